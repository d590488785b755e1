// Per-macroblock records of a picture, the intra-prediction rows of the
// decoder and the field-to-frame reordering of field-DCT macroblocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "decoder/memory/frame.h"

namespace m4v {

class CVideoObjectDecoder;

// Shape status of a macroblock or block.
enum : int32_t { MB_TRANSPARENT = 0, MB_BOUNDARY = 1, MB_OPAQUE = 2 };

// Macroblock classes of `mbType`.
enum : int32_t { MBTYPE_INTRA = 0, MBTYPE_INTRA_Q = 1, MBTYPE_INTER = 2, MBTYPE_INTER_Q = 3 };

// Grey alpha of a macroblock (`alphaStatus`): coded, the prediction as it
// is, or every sample 255.
enum : int32_t { ALPHA_CODED = 0, ALPHA_NOT_CODED = 1, ALPHA_OPAQUE = 2 };

// AC/DC prediction directions of `predDirection`.
enum : int32_t { PRED_FROM_LEFT = 1, PRED_FROM_ABOVE = 2, PRED_DC_ONLY = 4 };

// One macroblock's decoded header and bookkeeping, kept with its picture.
// Small and dense: the loops write a record for every macroblock and read
// their neighbours' for the predictions, so the members they touch share
// the record's first cache line (the array is aligned to it, a record is
// two lines); the shape, alpha and padding members, which only shaped
// layers touch, take the second line. Flags and small values are bytes,
// quantisers 16 bits (up to 9-bit quantisers).
struct alignas(64) MBRecord {
    // --- first line: every macroblock ---
    int32_t packetNumber;
    int16_t qp;
    int16_t qpChroma;
    int16_t dquant;
    int8_t mbStatus;
    int8_t notCoded;
    int8_t mbType;                  // MBTYPE_*
    int8_t bType;                   // 0 direct, 1 interpolated, 2 backward, 3 forward
    int8_t fourMV;
    int8_t directFourMV;
    int8_t ac_pred_flag;            // MPEG-4: ac_pred_flag; Annex I: INTRA_MODE
    int8_t dct_type;
    int8_t field_prediction;
    uint8_t cbp;
    int8_t blockStatus[10];         // blocks 1..10 at index 0..9
    int8_t blockCoded[10];
    int8_t predDirection[10];
    int8_t colocatedNotCoded;
    int8_t forward_top_field_reference;
    int8_t forward_bottom_field_reference;
    int8_t backward_top_field_reference;
    int8_t backward_bottom_field_reference;
    int8_t dcWithACVLC;
    CVideoVector mvdb;
    // --- second line: shape, alpha and padding ---
    int16_t opaqueCount[11];
    int16_t qpAlpha;
    int16_t babType;                // BAB_* (BAB_INVALID 255 included)
    int8_t shapeField;
    int8_t alphaStatus;             // ALPHA_* (grey alpha of the macroblock)
    // shape classes of the fields: 1 luma top, 2 luma bottom, 3 chroma top,
    // 4 chroma bottom (0 unused)
    int8_t fieldTransparency[5];
    int8_t acPredAlpha;
    int8_t dcWithACVLCAlpha;
    // padding of shaped pictures: the macroblock, being transparent, was
    // filled from a neighbour in this VOP; the same per field block (1 luma
    // top, 2 luma bottom, 3 chroma top, 4 chroma bottom; 0 unused)
    int8_t padded;
    int8_t fieldPadded[5];
};
static_assert(offsetof(MBRecord, opaqueCount) <= 64, "the members of every macroblock share one line");
static_assert(sizeof(MBRecord) == 128, "two lines per record");

// Cache hints for the cache lines of the `Bytes` bytes at address `p`,
// whatever its alignment: address arithmetic only, the area need not exist,
// and a prefetch never faults. Inlined where it is called: as a function of
// its own the compiler finds it without effect and drops the call. The loops
// ask for records and vectors a few macroblocks ahead with it.
template <uintptr_t Bytes>
[[gnu::always_inline]] inline void prefetchArea(uintptr_t p) {
    for (uintptr_t o = 0; o < Bytes; o += 64) __builtin_prefetch(reinterpret_cast<const void*>(p + o), 1);
    __builtin_prefetch(reinterpret_cast<const void*>(p + Bytes - 1), 1);
}

// Clears `count` records and gives them their initial values (opaque
// shape, forward B type, bab type 7).
void initMBRecords(MBRecord* records, uint32_t count);

void copyMBRecord(MBRecord& dst, const MBRecord& src);

// The intra-prediction state kept for one decoded block: the reconstructed
// DC, the first row (raster 1..7) and the first column (raster 8..56), at
// v[0..14]; v[15] is unused. Sixteen bits hold every value (the block's
// coefficients and DC are 16-bit), and a cell is half a cache line: the
// cells of one macroblock row are written for every intra block and read a
// row later.
struct ACDCPredictorCell {
    int16_t v[16];
};
static_assert(sizeof(ACDCPredictorCell) == 32, "two cells per cache line");

// One macroblock row of prediction cells: `blocksPerMB` cells per column.
struct ACDCPredictorRow {
    ACDCPredictorCell* cells = nullptr;
    uint32_t columns = 0;
    uint32_t blocksPerMB = 0;

    // The cells of the macroblock in column `col` (blocks 1..blocksPerMB at
    // index 0..blocksPerMB-1).
    ACDCPredictorCell* column(uint32_t col) const { return cells + (uint64_t)col * blocksPerMB; }
};

// The saved state of a sprite piece (layers with static sprites and sprite
// pieces, which no accepted layer header has): per macroblock of the piece
// its record and a presence mark (2 = present), and the cells of one
// prediction row per macroblock row of the piece. The caller owns the
// arrays (width x height records and marks).
struct SpritePieceStore {
    uint32_t width = 0, height = 0;  // in macroblocks
    MBRecord* records = nullptr;
    uint8_t* present = nullptr;
};
constexpr uint8_t SPRITE_PIECE_PRESENT = 2;

// The record of macroblock (col, row) of the piece into `record`, when the
// piece holds it.
void loadSpritePieceMB(const SpritePieceStore& piece, uint32_t col, uint32_t row, MBRecord& record);
// The cells of a prediction row into `store` (columns x blocksPerMB cells),
// and back.
void saveSpritePieceACDCRow(const ACDCPredictorRow& row, ACDCPredictorCell* store);
void loadSpritePieceACDCRow(ACDCPredictorRow& row, const ACDCPredictorCell* store);
// 1 when macroblock (col, row) lies inside the piece (0 from its width or
// height on), and at once when the piece has no saved state; the saved
// record of a present macroblock is loaded into `record`.
int checkSpritePieceMB(const SpritePieceStore& piece, uint32_t col, uint32_t row, MBRecord& record);

// Allocates the two rows of the decoder for `columns` macroblock columns
// (6 cells each, 10 with grey-scale alpha), cleared. Releases rows held
// before. Returns 0, or RESULT_OUT_OF_MEMORY (both rows are then empty).
uint32_t allocateACDCPredictorRows(CVideoObjectDecoder& d, uint32_t columns, uint32_t blocksPerMB);
void releaseACDCPredictorRows(CVideoObjectDecoder& d);
// Exchanges `aboveRow` and `currentRow` (after each macroblock row).
void swapACDCPredictorRows(CVideoObjectDecoder& d);

// The neighbours of a macroblock that count for intra prediction: inside
// the picture and in the same video packet, GOB or slice.
struct MBNeighbours {
    const MBRecord* left = nullptr;
    const MBRecord* above = nullptr;
    const MBRecord* aboveLeft = nullptr;
    const ACDCPredictorCell* leftCells = nullptr;       // from currentRow
    const ACDCPredictorCell* aboveCells = nullptr;      // from aboveRow
    const ACDCPredictorCell* aboveLeftCells = nullptr;  // from aboveRow
};

// `records` is the picture's record array, `mbWidth` its row length.
MBNeighbours findMBNeighbours(const CVideoObjectDecoder& d, const MBRecord* records, uint32_t mbWidth,
                              uint32_t col, uint32_t row);

// Field order (rows 0..7 top field, 8..15 bottom field) to frame order, in
// place, for 16 rows of 16 luma samples at `luma` with the picture's stride.
void reorderFieldRows(CVideoObjectDecoder& d, uint8_t* luma);
// The same for the 16x16 residual macroblock (rows of 16 values).
void reorderFieldResidual(CVideoObjectDecoder& d, int16_t* residual);
// The row moves themselves, for any row width and stride (in elements).
template <typename T>
void reorderFieldRowsOf(T* base, int64_t stride, int width);

}  // namespace m4v
