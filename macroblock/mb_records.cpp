/*
 * Keeps the per-macroblock state that intra prediction looks back on: the records of a picture and
 * the decoder's two rows of prediction cells. The two rows are allocated and released together and
 * change places by a swap of their descriptors. findMBNeighbours pairs a neighbour's record with
 * its cells, taken from the row above or the current one, so the swap belongs between two
 * macroblock rows. Further helpers copy records and cells to and from sprite pieces, and put the
 * rows of field-ordered blocks into frame order in place.
 */
#include "macroblock/mb_records.h"

#include <cstring>

#include "decoder/decoder.h"

namespace m4v {

void initMBRecords(MBRecord* records, uint32_t count) {
    if (!records) return;
    // Clearing also sets each packetNumber to 0, so records not yet given another number compare
    // as one packet in findMBNeighbours.
    std::memset(static_cast<void*>(records), 0, sizeof(MBRecord) * (size_t)count);
    for (uint32_t i = 0; i < count; ++i) {
        MBRecord& r = records[i];
        r.mbStatus = MB_OPAQUE;
        for (int b = 0; b < 9; ++b) r.blockStatus[b] = MB_OPAQUE;
        r.blockStatus[9] = MB_TRANSPARENT;
        r.bType = 3;
        r.babType = 7;
    }
}

void copyMBRecord(MBRecord& dst, const MBRecord& src) { dst = src; }

void loadSpritePieceMB(const SpritePieceStore& piece, uint32_t col, uint32_t row, MBRecord& record) {
    if (!piece.records || !piece.present || col >= piece.width || row >= piece.height) return;
    const uint64_t n = (uint64_t)row * piece.width + col;
    if (piece.present[n] == SPRITE_PIECE_PRESENT) copyMBRecord(record, piece.records[n]);
}

void saveSpritePieceACDCRow(const ACDCPredictorRow& row, ACDCPredictorCell* store) {
    // The size comes from the row alone, so `store` must have room for columns x blocksPerMB
    // cells.
    if (row.cells && store) std::memcpy(store, row.cells, sizeof(ACDCPredictorCell) * (size_t)row.columns * row.blocksPerMB);
}

void loadSpritePieceACDCRow(ACDCPredictorRow& row, const ACDCPredictorCell* store) {
    if (row.cells && store) std::memcpy(row.cells, store, sizeof(ACDCPredictorCell) * (size_t)row.columns * row.blocksPerMB);
}

int checkSpritePieceMB(const SpritePieceStore& piece, uint32_t col, uint32_t row, MBRecord& record) {
    if (!piece.records || !piece.present) return 1;
    if (col >= piece.width || row >= piece.height) return 0;
    // A macroblock inside the piece without the presence mark leaves `record` as it was, and the
    // result is still 1.
    loadSpritePieceMB(piece, col, row, record);
    return 1;
}

uint32_t allocateACDCPredictorRows(CVideoObjectDecoder& d, uint32_t columns, uint32_t blocksPerMB) {
    // Released first, so a call with zero columns or blocks succeeds and leaves both rows empty.
    releaseACDCPredictorRows(d);
    if (columns == 0 || blocksPerMB == 0) return RESULT_OK;
    size_t bytes = sizeof(ACDCPredictorCell) * (size_t)columns * blocksPerMB;
    ACDCPredictorRow* rows[2] = {&d.aboveRow, &d.currentRow};
    for (ACDCPredictorRow* row : rows) {
        row->cells = static_cast<ACDCPredictorCell*>(allocAligned(d.alloc.mallocFn, bytes, 64));
        // The second row can fail after the first was allocated, so both are released together.
        if (!row->cells) {
            releaseACDCPredictorRows(d);
            return RESULT_OUT_OF_MEMORY;
        }
        std::memset(static_cast<void*>(row->cells), 0, bytes);
        row->columns = columns;
        row->blocksPerMB = blocksPerMB;
    }
    return RESULT_OK;
}

void releaseACDCPredictorRows(CVideoObjectDecoder& d) {
    ACDCPredictorRow* rows[2] = {&d.aboveRow, &d.currentRow};
    for (ACDCPredictorRow* row : rows) {
        if (row->cells) freeAligned(d.alloc.freeFn, row->cells);
        *row = ACDCPredictorRow();
    }
}

// Only the descriptors change places, no cells are copied. Afterwards `currentRow` still holds the
// cells of an older row until new ones are written over them.
void swapACDCPredictorRows(CVideoObjectDecoder& d) {
    ACDCPredictorRow t = d.aboveRow;
    d.aboveRow = d.currentRow;
    d.currentRow = t;
}

MBNeighbours findMBNeighbours(const CVideoObjectDecoder& d, const MBRecord* records, uint32_t mbWidth,
                              uint32_t col, uint32_t row) {
    MBNeighbours n;
    const MBRecord* self = records + (uint64_t)row * mbWidth + col;
    int32_t packet = self->packetNumber;
    // A row that does not cover this column (no frame store yet) gives no cells.
    bool aboveCells = d.aboveRow.cells && col < d.aboveRow.columns;
    bool leftCells = d.currentRow.cells && col > 0 && col - 1 < d.currentRow.columns;
    if (row > 0) {
        const MBRecord* a = self - mbWidth;
        if (a->packetNumber == packet) {
            n.above = a;
            n.aboveCells = aboveCells ? d.aboveRow.column(col) : nullptr;
        }
    }
    if (col > 0) {
        const MBRecord* l = self - 1;
        if (l->packetNumber == packet) {
            n.left = l;
            n.leftCells = leftCells ? d.currentRow.column(col - 1) : nullptr;
        }
    }
    // A left neighbour implies col > 0, so neither the record one to the left nor the unsigned col
    // - 1 can wrap round here.
    if (n.above && n.left) {
        const MBRecord* al = self - mbWidth - 1;
        if (al->packetNumber == packet) {
            n.aboveLeft = al;
            n.aboveLeftCells = (d.aboveRow.cells && col - 1 < d.aboveRow.columns) ? d.aboveRow.column(col - 1) : nullptr;
        }
    }
    // A neighbour without cells cannot serve as a predictor.
    if (!n.aboveCells) n.above = nullptr;
    if (!n.leftCells) n.left = nullptr;
    if (!n.aboveLeftCells) n.aboveLeft = nullptr;
    return n;
}

template <typename T>
void reorderFieldRowsOf(T* base, int64_t stride, int width) {
    // Four cycles of whole-row moves; frame row 2k takes field row k, frame
    // row 2k+1 takes field row 8+k. Rows 0 and 15 stay.
    static const int cycles[4][6] = {
        {1, 8, 4, 2, -1, 0}, {3, 9, 12, 6, -1, 0}, {5, 10, -1, 0, 0, 0}, {7, 11, 13, 14, -1, 0}};
    // Holds one row, so `width` may be at most 16.
    T temp[16];
    size_t bytes = sizeof(T) * (size_t)width;
    for (const auto& c : cycles) {
        // c lists the destination rows of the cycle: c[0] goes to temp, then
        // each row takes the one after it, the last takes temp.
        int len = 0;
        while (c[len] >= 0) ++len;
        // For the first cycle: row 1 goes to temp, row 1 takes row 8, row 8 takes row 4, row 4
        // takes row 2, and row 2 takes the old row 1 from temp.
        std::memcpy(temp, base + c[0] * stride, bytes);
        for (int i = 0; i + 1 < len; ++i) std::memcpy(base + c[i] * stride, base + c[i + 1] * stride, bytes);
        std::memcpy(base + c[len - 1] * stride, temp, bytes);
    }
}

// The template body is visible only here, so an element type used elsewhere needs its
// instantiation in this list.
template void reorderFieldRowsOf<uint8_t>(uint8_t*, int64_t, int);
template void reorderFieldRowsOf<int16_t>(int16_t*, int64_t, int);

void reorderFieldRows(CVideoObjectDecoder& d, uint8_t* luma) {
    reorderFieldRowsOf<uint8_t>(luma, d.currentFrame->planes[SLOT_Y]->rect.width, 16);
}

void reorderFieldResidual(CVideoObjectDecoder&, int16_t* residual) { reorderFieldRowsOf<int16_t>(residual, 16, 16); }

}  // namespace m4v
