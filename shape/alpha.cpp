/*
 * Decodes the grey-scale alpha of one macroblock and writes it to the picture's A plane. A header
 * function comes first and leaves alphaStatus, qpAlpha and the coded flags in the macroblock
 * record, which the texture functions then act on. Intra texture goes straight into the picture;
 * inter texture goes to a residual area that reconstructAlphaMB adds to the prediction, while
 * copyAlphaPrediction and copyAlphaMB serve alpha without a residual. Both prediction functions
 * leave their result in the forward work area, the one place where reconstruction looks. Failures
 * are reported through d.unitError, which callers have to test.
 */
#include "shape/alpha.h"

#include <cstring>

#include "decoder/decoder.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_header.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/texture.h"

namespace m4v {

namespace {

constexpr int32_t MAX_ALPHA_QP = 63;

// Records the error without stopping the caller, which carries on until its next test of
// unitError.
void flagAlphaError(CVideoObjectDecoder& d) {
    d.shape.packetErrorFlag = 1;
    d.unitError = UNIT_ERROR_SYNTAX;
}

inline bool isIntraMB(const MBRecord& mb) { return mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q; }
inline bool isInterMB(const MBRecord& mb) { return mb.mbType == MBTYPE_INTER || mb.mbType == MBTYPE_INTER_Q; }

// Offset of the quarter of luma block k (0..3) in a 16x16 area.
inline int64_t quarter(int k, int64_t stride) { return (k & 1) * 8 + (k >> 1) * 8 * stride; }

// The A plane has the luma plane's stride.
void fillOpaque(CVideoObjectDecoder& d, uint8_t* alpha) {
    for (int r = 0; r < 16; ++r) std::memset(alpha + int64_t(r) * d.lumaStride, 255, 16);
}

// cbpa: the CBPY code for the macroblock's N non-transparent luma blocks,
// inverted, its bits in block order to the alpha blocks over them.
void clearAlphaCoded(MBRecord& mb) {
    // Alpha flags follow those of the four luma and two chroma blocks. They are cleared before the
    // status bits are read, so an opaque or uncoded macroblock keeps no flags from earlier use of
    // the record.
    for (int k = 6; k < 10; ++k) mb.blockCoded[k] = 0;
}

// The code table depends on n, the number of non-transparent luma blocks. Example: blocks 0, 2 and
// 3 are present, so n = 3; symbol 2 gives cbpa = 7 - 2 = 5, binary 101. Taken from the top bit
// down, block 0 is coded, block 2 is not and block 3 is; transparent block 1 uses no bit and keeps
// its 0.
void readCBPA(CVideoObjectDecoder& d, MBRecord& mb) {
    static constexpr VLCId kTables[4] = {VLC_CBPY1, VLC_CBPY2, VLC_CBPY3, VLC_CBPY4};
    const uint32_t n = countCodedLumaBlocks(mb);
    // With no block present the stream holds no code, and n - 1 would index outside the table.
    if (n == 0) return;
    const uint32_t symbol = vlc(d, kTables[n - 1]);
    // A larger symbol would make the subtraction below wrap around.
    if (symbol >= (1u << n)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    const uint32_t cbpa = ((1u << n) - 1) - symbol;
    int bit = int(n) - 1;
    for (int k = 0; k < 4; ++k)
        if (mb.blockStatus[k] != MB_TRANSPARENT) mb.blockCoded[6 + k] = int32_t((cbpa >> bit--) & 1);
}

// The inter header after the quantiser: coda_pb, then cbpa when coded.
void decodeInterAlphaHead(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP) {
    const int32_t q = alphaQuantiser(d, qp, defaultAlphaQP, int32_t(d.vop.vop_quant), int32_t(d.vop.vop_alpha_quant));
    // Clamped at once, without an error, unlike the intra header, which keeps the raw value so the
    // texture function can report it.
    mb.qpAlpha = clampValue(q, 1, MAX_ALPHA_QP);
    clearAlphaCoded(mb);
    if (readBit(d.bits)) {
        mb.alphaStatus = ALPHA_NOT_CODED;
    } else if (readBit(d.bits)) {
        mb.alphaStatus = ALPHA_OPAQUE;
    } else {
        mb.alphaStatus = ALPHA_CODED;
        readCBPA(d, mb);
    }
}

// Null for a missing reference; the prediction functions turn that into a unit error.
uint8_t* alphaPlaneOf(const CVideoFrame* f) { return f ? f->planeData[SLOT_A] : nullptr; }

// One direction of a B macroblock's alpha into `dst`: the macroblock vector,
// or the block vectors of the non-transparent blocks.
void predictAlphaDirection(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* plane, const MBRecord& mb,
                           const CVideoMV* set, bool blocks, int32_t x, int32_t y, const CVideoRect* clip) {
    if (!blocks) {
        predictBidirBlock(d.mbContext, dst, plane, 16, x, y, set[MV_MB].vector, clip);
        return;
    }
    // Block k uses vector 1 + k of the set and its own quarter of the 16-wide work area: k = 3
    // starts at 8 * 16 + 8 = 136. Quarters of transparent blocks are not written.
    for (int k = 0; k < 4; ++k) {
        if (mb.blockStatus[k] == MB_TRANSPARENT) continue;
        const int32_t bx = (k & 1) * 8, by = (k >> 1) * 8;
        predictBidirBlock(d.mbContext, dst + by * 16 + bx, plane, 8, x + bx, y + by, set[1 + k].vector, clip);
    }
}

}  // namespace

int32_t alphaQuantiser(const CVideoObjectDecoder& d, int32_t qp, int32_t defaultAlphaQP, int32_t vopQuant,
                       int32_t vopAlphaQuant) {
    // A VOP quantiser of 0 would divide by zero: the VOP's alpha quantiser
    // stands as it is then.
    if (d.vol.no_gray_quant_update || vopQuant == 0) return defaultAlphaQP;
    // The product is formed in 64 bits and the division truncates: qp 10, VOP alpha quantiser 20
    // and VOP quantiser 8 give 200 / 8 = 25, while 1 * 4 / 8 gives 0 and is raised to 1.
    const int64_t q = int64_t(qp) * vopAlphaQuant / vopQuant;
    return q < 1 ? 1 : q > INT32_MAX ? INT32_MAX : int32_t(q);
}

void decodeAlphaHeadOfIVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP,
                           int32_t vopQuant, int32_t vopAlphaQuant) {
    // The range is checked (and the value clamped) with the texture.
    mb.qpAlpha = alphaQuantiser(d, qp, defaultAlphaQP, vopQuant, vopAlphaQuant);
    clearAlphaCoded(mb);
    if (readBit(d.bits)) {
        mb.alphaStatus = ALPHA_OPAQUE;
        return;
    }
    mb.alphaStatus = ALPHA_CODED;
    // Bitstream order: the AC prediction flag comes before cbpa.
    mb.acPredAlpha = int32_t(readBit(d.bits));
    readCBPA(d, mb);
}

void decodeAlphaHeadOfPVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP) {
    if (isIntraMB(mb)) {
        decodeAlphaHeadOfIVOP(d, mb, qp, defaultAlphaQP, int32_t(d.vop.vop_quant), int32_t(d.vop.vop_alpha_quant));
        return;
    }
    decodeInterAlphaHead(d, mb, qp, defaultAlphaQP);
}

void decodeAlphaHeadOfBVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP) {
    decodeInterAlphaHead(d, mb, qp, defaultAlphaQP);
}

void decodeIntraAlphaTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* alpha) {
    if (mb.mbStatus == MB_TRANSPARENT) return;
    if (!isIntraMB(mb)) flagAlphaError(d);
    if (mb.qpAlpha < 1 || mb.qpAlpha > MAX_ALPHA_QP) flagAlphaError(d);
    // Clamped even after an error, so the DC scaler and the block decoder get a quantiser within
    // 1..63.
    const int32_t q = mb.qpAlpha = clampValue(mb.qpAlpha, 1, MAX_ALPHA_QP);
    int32_t scaler = 8, chromaScaler = 8;
    getDCScalers(d, q, scaler, chromaScaler);
    mb.dcWithACVLCAlpha = 0;
    // Alpha prediction needs at least ten cells per macroblock, because its own are cells 6..9.
    if (!d.currentRow.cells || col >= d.currentRow.columns || d.currentRow.blocksPerMB < 10 || !d.currentFrame) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    ACDCPredictorCell* own = d.currentRow.column(col);
    if (mb.alphaStatus == ALPHA_OPAQUE) {
        fillOpaque(d, alpha);
        for (int k = 6; k < 10; ++k) {
            // No DC was transmitted, yet later neighbours predict from this cell, so it gets the
            // value a coded block would leave: 255 * 8 = 2040, quantised and scaled back. With
            // scaler 8 that is 255 * 8 = 2040 again. The AC entries are zero, as a flat block has
            // none.
            own[k].v[0] = divideRound(2040, scaler) * scaler;  // the DC of a block of 255
            for (int i = 1; i < 15; ++i) own[k].v[i] = 0;
        }
        return;
    }
    // the alpha blocks are there where the luma blocks under them are
    for (int k = 0; k < 4; ++k) mb.blockStatus[6 + k] = mb.blockStatus[k];
    const MBNeighbours n = findMBNeighbours(d, d.currentFrame->mbRecords, pictureMBWidth(*d.currentFrame), col, row);
    for (int k = 0; k < 4; ++k) {
        if (mb.blockStatus[k] == MB_TRANSPARENT) continue;
        // The block functions number blocks from 1, so alpha blocks 7..10 match array entries
        // 6..9.
        const int block = 7 + k;
        const ACDCPrediction p = predictACDCDirection(d, mb, block, n, own);
        decodeIntraBlock(d, alpha + quarter(k, d.lumaStride), d.lumaStride, q, scaler, block, own, mb, p);
        // The quarters after a failed block are not written.
        if (d.unitError) return;
    }
}

void decodeInterAlphaTexture(CVideoObjectDecoder& d, MBRecord& mb, uint8_t* alpha) {
    if (mb.mbStatus == MB_TRANSPARENT) return;
    // These are final samples, written to the picture itself; running reconstructAlphaMB
    // afterwards would overwrite them.
    if (mb.alphaStatus == ALPHA_OPAQUE) {
        fillOpaque(d, alpha);
        return;
    }
    // The residual area keeps its old contents here, so such a macroblock needs
    // copyAlphaPrediction; reconstructAlphaMB would add a stale residual.
    if (mb.alphaStatus == ALPHA_NOT_CODED) return;
    if (!isInterMB(mb)) flagAlphaError(d);
    int16_t* residual = d.residualMBPlane[PLANE_A];
    if (!residual) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    const int32_t q = mb.qpAlpha = clampValue(mb.qpAlpha, 1, MAX_ALPHA_QP);
    for (int k = 0; k < 4; ++k) {
        // quarters over transparent luma blocks too: the reconstruction
        // writes the prediction there
        int16_t* area = residual + quarter(k, 16);
        // Only 8 of the 16 entries in a row are cleared, as the rest belong to the adjoining
        // quarter. This precedes the coded test, so an uncoded block adds zero.
        for (int r = 0; r < 8; ++r) std::memset(area + 16 * r, 0, 8 * sizeof(int16_t));
        if (mb.blockStatus[k] == MB_TRANSPARENT || !mb.blockCoded[6 + k]) continue;
        decodeInterBlock(d, area, 16, q, 7 + k);
        if (d.unitError) return;
    }
}

void predictAlphaMB(CVideoObjectDecoder& d, const CVideoMV* mvs, const MBRecord& mb, uint32_t col, uint32_t row,
                    int32_t x, int32_t y, const CVideoRect* clip) {
    const uint8_t* reference = alphaPlaneOf(d.forwardRef);
    uint8_t* dst = d.forwardMBPlane[PLANE_A];
    if (!reference || !dst) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    predictLumaMB(d, dst, reference, mvs, mb, col, row, x, y, 0, 1, clip);
}

void predictAlphaBidir(CVideoObjectDecoder& d, const CVideoMV* forwardSet, const CVideoMV* backwardSet,
                       const MBRecord& mb, int32_t x, int32_t y, const CVideoRect* forwardClip,
                       const CVideoRect* backwardClip) {
    const uint8_t* forward = alphaPlaneOf(d.forwardRef);
    const uint8_t* backward = alphaPlaneOf(d.backwardRef);
    uint8_t* f = d.forwardMBPlane[PLANE_A];
    uint8_t* b = d.backwardMBPlane[PLANE_A];
    if (!forward || !backward || !f || !b) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    // One direction only, always with the macroblock vector. A backward prediction also goes into
    // the forward area, where the later steps read it.
    if (mb.bType == 3 || mb.bType == 2) {
        const bool back = mb.bType == 2;
        predictAlphaDirection(d, f, back ? backward : forward, mb, back ? backwardSet : forwardSet, false, x, y,
                              back ? backwardClip : forwardClip);
        return;
    }
    predictAlphaDirection(d, f, forward, mb, forwardSet, bidirUsesBlockVectors(mb, false), x, y, forwardClip);
    predictAlphaDirection(d, b, backward, mb, backwardSet, bidirUsesBlockVectors(mb, true), x, y, backwardClip);
    // Rounds halves up: 10 and 13 give 24 >> 1 = 12. Both areas are 16x16 without gaps, so one
    // index covers them.
    for (int i = 0; i < 256; ++i) f[i] = uint8_t((f[i] + b[i] + 1) >> 1);
}

void reconstructAlphaMB(CVideoObjectDecoder& d, uint8_t* alpha) {
    const uint8_t* prediction = d.forwardMBPlane[PLANE_A];
    const int16_t* residual = d.residualMBPlane[PLANE_A];
    // Without work areas the picture is left as it is and no error is set.
    if (!prediction || !residual) return;
    for (int r = 0; r < 16; ++r) {
        uint8_t* out = alpha + int64_t(r) * d.lumaStride;
        // The sum is an int, so it cannot wrap before the clamp: 250 + 20 becomes 255, not 14.
        for (int i = 0; i < 16; ++i) out[i] = uint8_t(clampValue(prediction[16 * r + i] + residual[16 * r + i], 0, 255));
    }
}

void copyAlphaPrediction(CVideoObjectDecoder& d, uint8_t* alpha) {
    const uint8_t* prediction = d.forwardMBPlane[PLANE_A];
    if (!prediction) return;
    for (int r = 0; r < 16; ++r) std::memcpy(alpha + int64_t(r) * d.lumaStride, prediction + 16 * r, 16);
}

void copyAlphaMB(CVideoObjectDecoder& d, const CVideoFrame& ref, int32_t x, int32_t y, uint8_t* alpha,
                 const CVideoRect* clip) {
    const CVideoPlane* plane = ref.planes[SLOT_A];
    // a rectangle larger than the reference's storage is narrowed to it
    CVideoRect area = clip ? *clip : d.vopPaddedRect;
    if (plane) area.intersect(plane->rect);
    // A 16x16 block has to fit into the narrowed area, otherwise no clipped position could keep
    // the copy inside the plane. The narrowing must therefore come before this test, and the
    // clipping after it.
    if (!plane || !plane->data || area.width < 16 || area.height() < 16) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    clipMVFullPel(x, y, &area, 16);
    // Whole-sample copy straight from the reference to the picture, using neither work area.
    for (int r = 0; r < 16; ++r) std::memcpy(alpha + int64_t(r) * d.lumaStride, plane->at(x, y + r), 16);
}

}  // namespace m4v
