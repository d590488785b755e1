/*
 * Decodes the texture of one macroblock, from coefficient bits to samples or residuals. Intra
 * blocks run in order 1 to 6: a predictor is chosen from neighbouring cells, coefficients are
 * read, prediction is added, and the block is dequantised and transformed, while its DC and edge
 * values are saved as a cell for later blocks and macroblocks. Inter blocks have no coefficient
 * prediction and are either stored as residuals or added to samples already in place. Work
 * buffers, quantiser matrices and unitError belong to the decoder, and an error ends the
 * macroblock at the block where it shows.
 */
#include "macroblock/texture.h"

#include <cstddef>
#include <cstring>

#include "decoder/headers/headers.h"
#include "dsp/block_store.h"
#include "dsp/idct.h"
#include "macroblock/coefficients.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_header.h"

namespace m4v {

// Quantisers at or above the chosen entry have the intra DC coded with the AC events. Entry 7 is
// 0, so each valid quantiser reaches it.
const int32_t g_intraDCThreshold[8] = {512, 13, 15, 17, 19, 21, 23, 0};

// For positive b, rounds to nearest with halves away from zero: 7 / 2 gives 4 and -7 / 2 gives -4.
// A zero divisor gives 0 in place of a trap.
int32_t divideRound(int32_t a, int32_t b) {
    if (b == 0) return 0;
    return a >= 0 ? (a + b / 2) / b : (a - b / 2) / b;
}

int32_t clampValue(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

static bool isIntra(const MBRecord* r) { return r && (r->mbType == MBTYPE_INTRA || r->mbType == MBTYPE_INTRA_Q); }

namespace {

// Macroblocks a predictor comes from.
enum { OWN, LEFT, ABOVE, ABOVE_LEFT };

// The macroblock and block (1..10) of the left, above and above-left
// neighbour of each block; the grey alpha blocks 7..10 lie like luma.
constexpr int8_t g_acdcSource[10][3][2] = {
    {{LEFT, 2}, {ABOVE, 3}, {ABOVE_LEFT, 4}}, {{OWN, 1}, {ABOVE, 4}, {ABOVE, 3}},
    {{LEFT, 4}, {OWN, 1}, {LEFT, 2}},         {{OWN, 3}, {OWN, 2}, {OWN, 1}},
    {{LEFT, 5}, {ABOVE, 5}, {ABOVE_LEFT, 5}}, {{LEFT, 6}, {ABOVE, 6}, {ABOVE_LEFT, 6}},
    {{LEFT, 8}, {ABOVE, 9}, {ABOVE_LEFT, 10}}, {{OWN, 7}, {ABOVE, 10}, {ABOVE, 9}},
    {{LEFT, 10}, {OWN, 7}, {LEFT, 8}},         {{OWN, 9}, {OWN, 8}, {OWN, 7}},
};

// Grey alpha blocks (7..10) have their own quantiser, AC prediction flag
// and DC coding flag in the record.
inline bool isAlphaBlock(int block) { return block >= 7; }
inline int32_t acPredOf(const MBRecord& mb, int block) {
    return isAlphaBlock(block) ? mb.acPredAlpha : mb.ac_pred_flag;
}

// The cells of the own macroblock and of the neighbours that count (intra,
// with cells; null otherwise), with their quantisers: found once per
// macroblock.
struct ACDCSources {
    const ACDCPredictorCell* cells[4];
    int32_t qp[4];
};

ACDCSources acdcSources(const MBNeighbours& n, const MBRecord& mb, const ACDCPredictorCell* own,
                        bool alpha = false) {
    ACDCSources s;
    // The own cells are taken without a test: they fill up as the blocks are decoded, and
    // g_acdcSource points only at lower-numbered blocks among them.
    s.cells[OWN] = own;
    s.qp[OWN] = alpha ? mb.qpAlpha : mb.qp;
    const MBRecord* records[4] = {nullptr, n.left, n.above, n.aboveLeft};
    const ACDCPredictorCell* cells[4] = {nullptr, n.leftCells, n.aboveCells, n.aboveLeftCells};
    for (int k = LEFT; k <= ABOVE_LEFT; ++k) {
        const bool counts = isIntra(records[k]) && cells[k];
        s.cells[k] = counts ? cells[k] : nullptr;
        s.qp[k] = counts ? (alpha ? records[k]->qpAlpha : records[k]->qp) : 0;
    }
    return s;
}

inline const ACDCPredictorCell* sourceCell(const ACDCSources& s, const MBRecord& mb, int block, int which,
                                           int32_t& qp) {
    const int src = g_acdcSource[block - 1][which - 1][0];
    const int b = g_acdcSource[block - 1][which - 1][1];
    const ACDCPredictorCell* cells = s.cells[src];
    // qp is written only when a cell is returned, so the caller's value stands otherwise.
    // Transparency is tested for own blocks; a neighbouring macroblock is judged by its type and
    // cells alone.
    if (!cells || (src == OWN && mb.blockStatus[b - 1] == MB_TRANSPARENT)) return nullptr;
    qp = s.qp[src];
    return cells + (b - 1);
}

// ShortHeader false: an MPEG-4 picture, never Annex I.
template <bool ShortHeader = true>
inline ACDCPrediction predictFromSources(CVideoObjectDecoder& d, MBRecord& mb, int block, const ACDCSources& s) {
    ACDCPrediction p;
    p.qp = s.qp[OWN];
    int32_t qpLeft = 0, qpAbove = 0, qpAboveLeft = 0;
    const ACDCPredictorCell* left = sourceCell(s, mb, block, 1, qpLeft);
    const ACDCPredictorCell* above = sourceCell(s, mb, block, 2, qpAbove);
    const ACDCPredictorCell* aboveLeft = sourceCell(s, mb, block, 3, qpAboveLeft);
    // a is left, b above-left and c above; a missing one takes the default, so the comparison
    // below also works at picture edges.
    int32_t a = left ? left->v[0] : DEFAULT_DC_PREDICTOR;
    int32_t b = aboveLeft ? aboveLeft->v[0] : DEFAULT_DC_PREDICTOR;
    int32_t c = above ? above->v[0] : DEFAULT_DC_PREDICTOR;
    int dir;
    if (ShortHeader && d.shortHeader && d.vop.annexI) {
        if (mb.ac_pred_flag == 0) {
            mb.predDirection[block - 1] = PRED_DC_ONLY;
            if (left && above) p.advancedDC = (a + c) / 2;
            else if (left) p.advancedDC = a;
            else if (above) p.advancedDC = c;
            else p.advancedDC = DEFAULT_DC_PREDICTOR;
            return p;
        }
        dir = mb.ac_pred_flag == 1 ? PRED_FROM_ABOVE : PRED_FROM_LEFT;
    } else {
        int32_t ab = a - b, bc = b - c;
        // Left 500, above-left 510 and above 900 give 10 < 390, so the block is predicted from
        // above. A tie goes to the left.
        dir = (ab < 0 ? -ab : ab) < (bc < 0 ? -bc : bc) ? PRED_FROM_ABOVE : PRED_FROM_LEFT;
    }
    // Recorded even if that neighbour turns out not to count, because the MPEG-4 scan choice in
    // intraScan reads the direction without asking for a cell.
    mb.predDirection[block - 1] = dir;
    // Without a cell, the users of p fall back to the default DC and skip the AC part.
    if (dir == PRED_FROM_ABOVE && above) {
        p.cell = above;
        p.qp = qpAbove;
    } else if (dir == PRED_FROM_LEFT && left) {
        p.cell = left;
        p.qp = qpLeft;
    }
    return p;
}

}  // namespace

const ACDCPredictorCell* getACDCPredictor(CVideoObjectDecoder&, int block, int which, const MBNeighbours& n,
                                          const MBRecord& mb, const ACDCPredictorCell* ownCells, int32_t& qp) {
    return sourceCell(acdcSources(n, mb, ownCells, isAlphaBlock(block)), mb, block, which, qp);
}

ACDCPrediction predictACDCDirection(CVideoObjectDecoder& d, MBRecord& mb, int block, const MBNeighbours& n,
                                    const ACDCPredictorCell* ownCells) {
    return predictFromSources(d, mb, block, acdcSources(n, mb, ownCells, isAlphaBlock(block)));
}

namespace {

// The AC part of reconstructACDCPrediction, for a predictor cell. Returns
// how far apart the seven levels it changed lie (8: the first column, 1:
// the first row), or 0 where it changed none.
int addACPrediction(CVideoObjectDecoder& d, MBRecord& mb, int blockIndex, int16_t* qf, int32_t qp,
                    const ACDCPrediction& p) {
    if (!acPredOf(mb, blockIndex + 1)) return 0;
    // Cell levels are in units of p.qp. Level 6 at quantiser 10 becomes 60 / 15 = 4 at quantiser
    // 15; equal quantisers skip the division.
    auto scaled = [&](int32_t v) { return p.qp != qp ? divideRound(v * p.qp, qp) : v; };
    int dir = mb.predDirection[blockIndex];
    if (dir == PRED_FROM_LEFT) {
        // In a cell v[0] is the DC, v[1..7] the rest of the first row and v[8..14] the rest of the
        // first column, hence 7 + k here.
        for (int k = 1; k < 8; ++k) qf[8 * k] = (int16_t)(qf[8 * k] + scaled(p.cell->v[7 + k]));
        return 8;
    }
    if (dir == PRED_FROM_ABOVE) {
        for (int k = 1; k < 8; ++k) qf[k] = (int16_t)(qf[k] + scaled(p.cell->v[k]));
        return 1;
    }
    d.unitError = UNIT_ERROR_SYNTAX;
    return 0;
}

// The H.263 method's value of one level (dequantH263's for quantisers 1 to
// 1024).
inline int16_t h263IntraValue(int32_t level, int32_t qp) {
    if (!level) return 0;
    // Odd qp adds qp, even qp adds qp - 1: level 3 gives 35 at qp 5 and 27 at qp 4. The clip to
    // [-2048, 2047] comes after the offset.
    const int32_t mag = 2 * qp * (level < 0 ? -level : level) + ((qp & 1) ? qp : qp - 1);
    return (int16_t)(level < 0 ? (mag > 2048 ? -2048 : -mag) : (mag > 2047 ? 2047 : mag));
}

}  // namespace

void reconstructACDCPrediction(CVideoObjectDecoder& d, MBRecord& mb, int blockIndex, int16_t* qf, int32_t qp,
                               int32_t dcScaler, const ACDCPrediction& p) {
    if (!p.cell) {
        qf[0] = (int16_t)(qf[0] + divideRound(DEFAULT_DC_PREDICTOR, dcScaler));
        return;
    }
    // The cell holds the neighbour's dequantised DC, so it is divided by this block's scaler: 801
    // with scaler 8 gives 100.
    qf[0] = (int16_t)(qf[0] + divideRound(p.cell->v[0], dcScaler));
    addACPrediction(d, mb, blockIndex, qf, qp, p);
}

void reconstructAdvancedIntraPrediction(CVideoObjectDecoder& d, MBRecord& mb, int blockIndex, int16_t* f,
                                        const ACDCPrediction& p) {
    // The reconstructed DC is made odd in every mode (DC-only prediction
    // included), then clipped to [0, 2047].
    int dir = mb.predDirection[blockIndex];
    int32_t dc = f[0];
    if (dir == PRED_DC_ONLY) dc += p.advancedDC;
    else dc += p.cell ? p.cell->v[0] : DEFAULT_DC_PREDICTOR;
    // Oddness comes before the clip, so 2048 ends as 2047 and a negative sum as 0.
    if ((dc & 1) == 0) dc += 1;
    f[0] = (int16_t)clampValue(dc, 0, 2047);
    if (dir == PRED_DC_ONLY || !p.cell) return;
    if (dir == PRED_FROM_ABOVE) {
        for (int k = 1; k < 8; ++k) f[k] = (int16_t)clampValue(f[k] + p.cell->v[k], -2048, 2047);
    } else if (dir == PRED_FROM_LEFT) {
        for (int k = 1; k < 8; ++k) f[8 * k] = (int16_t)clampValue(f[8 * k] + p.cell->v[7 + k], -2048, 2047);
    } else {
        d.unitError = UNIT_ERROR_SYNTAX;
    }
}

void dequantH263Intra(const int16_t* levels, int start, int32_t qp, int16_t* out) {
    for (int i = start; i < 64; ++i) out[i] = h263IntraValue(levels[i], qp);
}

void dequantAdvancedIntra(const int16_t* levels, int start, int32_t qp, int16_t* out) {
    // Unlike the H.263 intra rule this has no odd offset: level 3 at qp 5 gives 30.
    for (int i = start; i < 64; ++i) out[i] = (int16_t)clampValue(levels[i] * 2 * qp, -2048, 2047);
}

void dequantShortHeaderDC(const int16_t* levels, int32_t factor, int16_t* out) {
    out[0] = (int16_t)clampValue(levels[0] * factor, -2048, 2047);
}

namespace {

const uint8_t* intraScan(const CVideoObjectDecoder& d, const MBRecord& mb, int bi, bool advanced) {
    if (advanced) {
        // Flag 1 means prediction from above and 2 from the left, matching predictFromSources.
        if (mb.ac_pred_flag == 1) return g_alternateHorizontalScan;
        if (mb.ac_pred_flag == 2) return g_alternateVerticalScan;
        return g_zigzagScan;
    }
    if (d.vop.alternate_vertical_scan_flag || acPredOf(mb, bi + 1)) {
        // predDirection must already be set for this block. The picture-wide flag wins over the
        // direction; otherwise prediction from the left takes the vertical scan and prediction
        // from above the horizontal one.
        if (d.vop.alternate_vertical_scan_flag || mb.predDirection[bi] == PRED_FROM_LEFT)
            return g_alternateVerticalScan;
        return g_alternateHorizontalScan;
    }
    return g_zigzagScan;
}

void storeCell(ACDCPredictorCell& cell, int16_t dc, const int16_t* edge) {
    // The DC is passed apart from the edge because MPEG-4 blocks keep it dequantised while their
    // edge entries remain levels; edge[0] is not read.
    cell.v[0] = dc;
    for (int k = 1; k < 8; ++k) {
        cell.v[k] = edge[k];
        cell.v[7 + k] = edge[8 * k];
    }
}

// A block whose only coefficient is the DC: both DC-only transforms make
// all 64 values (8 * DC + 32) >> 6, which every form of putBlock stores
// saturated to [0, 255], so the samples are stored directly. Other kernels
// in the two slots are called.
inline bool storesDCDirectly(const DSPSlots& s) {
    return (s.idctDC == idctDCSSE2 || s.idctDC == idctDCPlain) &&
           (s.putBlock == putBlockSSE2 || s.putBlock == putBlockMMX);
}

inline void putDCBlock(uint8_t* dst, uint32_t stride, int32_t dc) {
    // The multiplication copies one byte into all eight: DC 1024 gives 8224 >> 6 = 128, so each
    // byte is 0x80. With equal bytes, byte order does not matter.
    const uint64_t row = 0x0101010101010101ull * (uint64_t)clampValue((dc * 8 + 32) >> 6, 0, 255);
    for (int r = 0; r < 8; ++r) std::memcpy(dst + (size_t)r * stride, &row, 8);
}

// `directDC`: storesDCDirectly of the decoder's slots.
[[gnu::always_inline]] inline void transformAndPut(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride,
                                                   int16_t* coef, bool full, bool directDC) {
    // When full is false only coef[0] is sure to be valid; the rest of the buffer may hold an
    // earlier block.
    if (full) return d.dsp.idctPut(coef, dst, stride);
    if (directDC) return putDCBlock(dst, stride, coef[0]);
    d.dsp.idctDC(coef);
    d.dsp.putBlock(dst, coef, stride);
}

// Short-header blocks: the coefficients are placed dequantised. Plain H.263
// pictures predict nothing, so their blocks keep no cells.
[[gnu::always_inline]] inline void decodeShortHeaderIntraBlock(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride,
                                                             int32_t qp, int block, ACDCPredictorCell* ownCells,
                                                             MBRecord& mb, const ACDCPrediction& p, bool directDC) {
    int16_t* coef = d.coeffBlock();
    const int bi = block - 1;
    const bool advanced = d.vop.annexI != 0;
    int32_t dc = 0;
    if (!advanced) dc = readShortHeaderIntraDC(d.bits);
    if (d.unitError) return;
    const bool coded = mb.blockCoded[bi] != 0;
    // AC prediction can fill the first row or column of a block without coded coefficients, so
    // such a block needs the full transform.
    const bool full = coded || mb.ac_pred_flag;
    if (full || advanced) d.dsp.clearResidual8(coef);
    if (coded) {
        decodeShortHeaderIntraCoefficients(d, coef, intraScan(d, mb, bi, advanced), qp);
        if (d.unitError) return;
    }
    if (advanced) {
        reconstructAdvancedIntraPrediction(d, mb, bi, coef, p);
        // Stored after reconstruction, since the next blocks predict from the finished values.
        storeCell(ownCells[bi], coef[0], coef);
    } else {
        // The short-header DC has a fixed step of 8: 100 becomes 800.
        coef[0] = (int16_t)clampValue((int16_t)dc * 8, -2048, 2047);
    }
    transformAndPut(d, dst, stride, coef, full, directDC);
}

// The MPEG-4 blocks: levels, their prediction, then the inverse
// quantisation of the whole block.
[[gnu::always_inline]] inline void decodeMPEG4IntraBlock(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride,
                                                       int32_t qp, const RoundingDivisor& scaler, int block,
                                                       ACDCPredictorCell* ownCells, MBRecord& mb,
                                                       const ACDCPrediction& p, bool directDC) {
    const int32_t dcScaler = scaler.b;
    int16_t* coef = d.coeffBlock();
    const int bi = block - 1;
    int16_t dc = 0;
    int start = 0;
    const bool alpha = isAlphaBlock(block);
    // Either the DC has its own code and the events start at index 1, or it is part of the AC
    // events and start stays 0.
    if (!(alpha ? mb.dcWithACVLCAlpha : mb.dcWithACVLC)) {
        dc = (int16_t)decodeIntraDCDifferential(bitContext(d), block <= 4 || alpha);
        start = 1;
    }
    if (d.unitError) return;
    const bool coded = mb.blockCoded[bi] != 0;
    ACDCPredictorCell& cell = ownCells[bi];
    // The cell's DC is in coefficient units; division by the scaler brings it to the units of the
    // coded difference.
    const int32_t dcPrediction = scaler.divide(p.cell ? p.cell->v[0] : DEFAULT_DC_PREDICTOR);
    if (!coded && !acPredOf(mb, block)) {
        // The DC alone: reconstructACDCPrediction without AC prediction, and
        // every other level 0.
        dc = (int16_t)(dc + dcPrediction);
        // With scaler 8, difference 3 plus prediction 100 gives 824; the clipped value is also
        // what the cell keeps.
        coef[0] = (int16_t)clampValue(dc * dcScaler, -2048, 2047);
        cell.v[0] = coef[0];
        // Zero levels, so a later block that predicts AC from this cell adds nothing rather than
        // old contents.
        for (int k = 1; k < 15; ++k) cell.v[k] = 0;
        transformAndPut(d, dst, stride, coef, false, directDC);
        return;
    }
    // Levels live apart from coef because prediction and the cell work on levels, the transform on
    // dequantised values.
    alignas(32) int16_t levels[64];
    d.dsp.clearResidual8(levels);
    levels[0] = dc;
    // The H.263 method's values are placed with the levels; the levels that
    // AC prediction changes get their values again afterwards.
    const bool valuesPlaced = !d.vol.quant_type && qp >= 1 && qp <= 1024;
    // Cleared because only coded positions get a value; this path does not run a dequantiser over
    // the whole block.
    if (valuesPlaced) d.dsp.clearResidual8(coef);
    if (coded) {
        const uint8_t* scan = intraScan(d, mb, bi, false);
        if (valuesPlaced) decodeIntraCoefficientsAndH263Values(d, levels, coef, start, scan, qp);
        else decodeIntraCoefficients(d, levels, start, scan);
        if (d.unitError) return;
    }
    // reconstructACDCPrediction
    levels[0] = (int16_t)(levels[0] + dcPrediction);
    const int changed = p.cell ? addACPrediction(d, mb, bi, levels, qp, p) : 0;
    if (valuesPlaced) {
        // changed is the step between the altered levels: 8 revisits positions 8 to 56, 1
        // positions 1 to 7. Zero ends the loop at once.
        for (int k = 1; k < 8 && changed; ++k) coef[k * changed] = h263IntraValue(levels[k * changed], qp);
    } else if (d.vol.quant_type) {
        d.dsp.dequantMPEG(coef, levels, (uint32_t)qp, (int16_t)dcScaler, d.intraQuantMatrix);
    } else {
        d.dsp.dequantH263(coef, levels, (uint32_t)qp, (int16_t)dcScaler, d.intraQuantMatrix);
    }
    // Set after all three dequantisation paths: the DC follows dcScaler, not qp, and replaces
    // whatever they put there.
    coef[0] = (int16_t)clampValue(levels[0] * dcScaler, -2048, 2047);
    // Saves the predicted levels, not the coefficients, so that addACPrediction can rescale them
    // by quantiser.
    storeCell(cell, coef[0], levels);
    transformAndPut(d, dst, stride, coef, true, directDC);
}

}  // namespace

// Decodes one block on its own. Where prediction applies, p and the block's predDirection must be
// set beforehand, as predictACDCDirection does.
void decodeIntraBlock(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride, int32_t qp, int32_t dcScaler, int block,
                      ACDCPredictorCell* ownCells, MBRecord& mb, const ACDCPrediction& p) {
    const bool directDC = storesDCDirectly(d.dsp);
    if (d.shortHeader) return decodeShortHeaderIntraBlock(d, dst, stride, qp, block, ownCells, mb, p, directDC);
    decodeMPEG4IntraBlock(d, dst, stride, qp, RoundingDivisor(dcScaler), block, ownCells, mb, p, directDC);
}

namespace {

// What the blocks of one intra macroblock share.
struct IntraMBContext {
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
    uint32_t lumaStride, chromaStride;
    int32_t qp;
    RoundingDivisor lumaScaler{0}, chromaScaler{0};  // MPEG-4 only
    ACDCPredictorCell* own;
    const ACDCSources* sources;  // null: plain H.263, nothing is predicted
    bool directDC;               // storesDCDirectly
};

// One block; the block number is a constant, so are its predictor sources.
// False once an error stops the macroblock.
template <int Block, bool ShortHeader>
[[gnu::always_inline]] inline bool decodeIntraMBBlock(CVideoObjectDecoder& d, MBRecord& mb, const IntraMBContext& c) {
    constexpr int k = Block - 1;
    // True lets the remaining blocks go on; the transparency state is consulted for luma blocks
    // only.
    if (Block <= 4 && mb.blockStatus[k] == MB_TRANSPARENT) return true;
    uint8_t* dst;
    uint32_t stride;
    int32_t bq = c.qp;
    if constexpr (Block <= 4) {
        dst = c.luma + (k & 1) * 8 + (k >> 1) * 8 * (int64_t)c.lumaStride;
        stride = c.lumaStride;
    } else {
        dst = Block == 5 ? c.cb : c.cr;
        stride = c.chromaStride;
        // With Annex T, chroma has a quantiser of its own in the record.
        if (ShortHeader && d.vop.annexT) bq = mb.qpChroma;
    }
    // Predicted just before decoding, because blocks 2 to 4 use cells that the blocks before them
    // have only now stored.
    const ACDCPrediction p =
        c.sources ? predictFromSources<ShortHeader>(d, mb, Block, *c.sources) : ACDCPrediction{};
    if constexpr (ShortHeader) {
        decodeShortHeaderIntraBlock(d, dst, stride, bq, Block, c.own, mb, p, c.directDC);
    } else {
        decodeMPEG4IntraBlock(d, dst, stride, bq, Block <= 4 ? c.lumaScaler : c.chromaScaler, Block, c.own, mb, p,
                              c.directDC);
    }
    return !d.unitError;
}

template <bool ShortHeader>
[[gnu::always_inline]] inline void decodeIntraMBBlocks(CVideoObjectDecoder& d, MBRecord& mb, const IntraMBContext& c) {
    // The && chain keeps the coding order and stops at the first block that reports an error.
    decodeIntraMBBlock<1, ShortHeader>(d, mb, c) && decodeIntraMBBlock<2, ShortHeader>(d, mb, c) &&
        decodeIntraMBBlock<3, ShortHeader>(d, mb, c) && decodeIntraMBBlock<4, ShortHeader>(d, mb, c) &&
        decodeIntraMBBlock<5, ShortHeader>(d, mb, c) && decodeIntraMBBlock<6, ShortHeader>(d, mb, c);
}

// The texture of one intra macroblock, one form for short-header pictures
// and one for MPEG-4's.
template <bool ShortHeader>
[[gnu::noinline]] void intraMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* luma,
                                      uint8_t* cb, uint8_t* cr) {
    if (mb.mbStatus == MB_TRANSPARENT) return;
    if (mb.mbType != MBTYPE_INTRA && mb.mbType != MBTYPE_INTRA_Q) d.unitError = UNIT_ERROR_SYNTAX;
    int32_t qp = mb.qp;
    if (qp < 1) {
        d.unitError = UNIT_ERROR_SYNTAX;
        qp = 1;
    }
    IntraMBContext c;
    int32_t lumaScaler, chromaScaler;
    getDCScalers(d, qp, lumaScaler, chromaScaler);
    uint32_t thr = d.vop.intra_dc_vlc_thr & 7;
    // With thr = 1 the threshold is 13: at qp 12 the DC is coded apart, at qp 13 with the AC
    // events.
    mb.dcWithACVLC = qp >= g_intraDCThreshold[thr] ? 1 : 0;
    // Without prediction rows for this column there is nowhere to keep the cells.
    if (!d.currentRow.cells || col >= d.currentRow.columns) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    c.own = d.currentRow.column(col);
    // Plain H.263 pictures need no predictors.
    ACDCSources sources;
    c.sources = nullptr;
    if (!ShortHeader || d.vop.annexI) {
        sources = acdcSources(findMBNeighbours(d, d.currentFrame->mbRecords, pictureMBWidth(*d.currentFrame), col, row),
                              mb, c.own);
        // c keeps a pointer, so sources is declared at function scope to outlive this branch.
        c.sources = &sources;
    }
    c.luma = luma;
    c.cb = cb;
    c.cr = cr;
    c.lumaStride = (uint32_t)d.currentFrame->planes[SLOT_Y]->rect.width;
    c.chromaStride = (uint32_t)d.currentFrame->planes[SLOT_U]->rect.width;
    c.qp = qp;
    c.directDC = storesDCDirectly(d.dsp);
    if (!ShortHeader) {
        c.lumaScaler = RoundingDivisor(lumaScaler);
        c.chromaScaler = RoundingDivisor(chromaScaler);
    }
    decodeIntraMBBlocks<ShortHeader>(d, mb, c);
}

}  // namespace

void decodeIntraMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* luma,
                          uint8_t* cb, uint8_t* cr) {
    if (d.shortHeader) intraMBTexture<true>(d, mb, col, row, luma, cb, cr);
    else intraMBTexture<false>(d, mb, col, row, luma, cb, cr);
}

namespace {

// The coefficients of one coded inter block into the decoder's zero block;
// the caller's transform slot clears it again.
int16_t* decodeInterCoefficientsOf(CVideoObjectDecoder& d, int32_t qp) {
    // Must be handed to a transform that clears it, even after an error, or the next block starts
    // with leftovers.
    int16_t* coef = d.zeroCoeffBlock();
    const uint8_t* scan = d.vop.alternate_vertical_scan_flag ? g_alternateVerticalScan : g_zigzagScan;
    decodeInterBlockCoefficients(d, coef, scan, qp, d.nonIntraQuantMatrix);
    return coef;
}

// The blocks of an inter macroblock in order: visit(block, qp) for each
// block that is not transparent, until an error.
template <class Visit>
void forEachInterBlock(CVideoObjectDecoder& d, MBRecord& mb, Visit&& visit) {
    if (mb.mbType != MBTYPE_INTER && mb.mbType != MBTYPE_INTER_Q) d.unitError = UNIT_ERROR_SYNTAX;
    for (int block = 1; block <= 6; ++block) {
        if (block <= 4 && mb.blockStatus[block - 1] == MB_TRANSPARENT) continue;
        int32_t qp = mb.qp;
        if (block > 4 && d.shortHeader && d.vop.annexT) qp = mb.qpChroma;
        visit(block, qp);
        // Tested after the visit, so for a coded block the visitor's transform has run and cleared
        // the coefficient block.
        if (d.unitError) return;
    }
}

}  // namespace

void decodeInterBlock(CVideoObjectDecoder& d, int16_t* dst, uint32_t stride, int32_t qp, int) {
    d.dsp.idctStore(decodeInterCoefficientsOf(d, qp), dst, stride);
}

void decodeInterMBTexture(CVideoObjectDecoder& d, MBRecord& mb, int16_t* residualLuma, int16_t* residualCb,
                          int16_t* residualCr, uint32_t* unstored) {
    if (mb.mbStatus == MB_TRANSPARENT || mb.notCoded) return;
    forEachInterBlock(d, mb, [&](int block, int32_t qp) {
        int16_t* dst;
        uint32_t stride;
        if (block <= 4) {
            // residualLuma is a 16 x 16 array: block 4 starts at 8 + 128 = 136.
            dst = residualLuma + ((block - 1) & 1) * 8 + ((block - 1) >> 1) * 128;
            stride = 16;
        } else {
            dst = block == 5 ? residualCb : residualCr;
            stride = 8;
        }
        // Block 1 is bit 0 and block 6 is bit 5. A set bit tells the caller that the block is zero
        // but was not written; without the mask the zeros are stored. Transparent blocks change
        // neither mask nor residual.
        const uint32_t bit = 1u << (block - 1);
        if (mb.blockCoded[block - 1]) {
            decodeInterBlock(d, dst, stride, qp, block);
            if (unstored) *unstored &= ~bit;
        } else if (unstored) {
            *unstored |= bit;
        } else {
            zeroBlock16x8(dst, (ptrdiff_t)stride * 2);
        }
    });
}

void addInterMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                       uint32_t lumaStride, uint32_t chromaStride) {
    // The residual is added to the prediction already in these samples, so a macroblock without
    // one needs no work.
    if (mb.mbStatus == MB_TRANSPARENT || mb.notCoded) return;
    if (mb.mbType != MBTYPE_INTER && mb.mbType != MBTYPE_INTER_Q) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    // forEachInterBlock's order and quantisers, with the block positions unrolled.
    const int32_t qp = mb.qp;
    uint8_t* const lumaBlock[4] = {luma, luma + 8, luma + 8 * (size_t)lumaStride, luma + 8 * (size_t)lumaStride + 8};
    for (int k = 0; k < 4; ++k) {
        if (!mb.blockCoded[k] || mb.blockStatus[k] == MB_TRANSPARENT) continue;
        d.dsp.idctAdd(decodeInterCoefficientsOf(d, qp), lumaBlock[k], lumaStride);
        if (d.unitError) return;
    }
    const int32_t qpChroma = d.shortHeader && d.vop.annexT ? mb.qpChroma : qp;
    if (mb.blockCoded[4]) {
        d.dsp.idctAdd(decodeInterCoefficientsOf(d, qpChroma), cb, chromaStride);
        if (d.unitError) return;
    }
    // No test follows: this is the last block, and unitError stays set for the caller.
    if (mb.blockCoded[5]) d.dsp.idctAdd(decodeInterCoefficientsOf(d, qpChroma), cr, chromaStride);
}

}  // namespace m4v
