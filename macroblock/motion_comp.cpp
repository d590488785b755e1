/*
 * Builds the inter prediction of a macroblock from a bordered reference picture and turns it into
 * output samples. predictLumaMB picks the luma method (overlapped, field, one vector or four) and
 * writes to a work block with rows 16 samples apart; deriveChromaMV reduces the luma vectors to
 * chroma ones, which predictChroma applies. The result is then copied to the picture or added to
 * the residual, while skipped and one-vector macroblocks have shorter paths that write straight
 * into the picture. The decoder's forwardMBPlane and residualMBPlane buffers carry data between
 * these steps, so prediction and residual must be complete before the add.
 */
#include "macroblock/motion_comp.h"

#include <cstring>
#include <initializer_list>

#include "decoder/decoder.h"
#include "dsp/block_store.h"
#include "dsp/halfpel.h"
#include "dsp/qpel.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_context.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_prediction.h"

namespace m4v {

namespace {

// px and py are picture positions in half samples. The arithmetic shift rounds down, which keeps
// negative positions right: py = -3 gives row -2 with the half flag set, that is -1.5. The border
// offset turns such rows and columns into addresses inside the stored plane.
const uint8_t* lumaAt(const uint8_t* plane, uint32_t stride, int32_t px, int32_t py) {
    return plane + (int64_t)((py >> 1) + LUMA_BORDER) * stride + (px >> 1) + LUMA_BORDER;
}

// Bit 0 is the horizontal half and bit 1 the vertical half, so (5, 4) gives 1 and (4, 5) gives 2.
// The kernel tables of the DSP are indexed by this value.
int32_t subPelIndex(int32_t px, int32_t py) { return ((py & 1) << 1) | (px & 1); }

// The x and y of an entry in the units chroma derivation works in: the
// vector itself, or halved (truncated toward zero) for quarter samples.
CVideoVector chromaUnits(const MBContext& c, const CVideoMV& mv) {
    if (c.quarterSample) return {mv.intX(), mv.intY()};
    return mv.vector;
}

// OBMC weights of one source: `full` is the weight of a full-sample source
// (4 for the own block, 2 for the others); the diagonal term of a weight-2
// source is (a + b + c + d) >> 1.
inline int32_t obmcTerm(const uint8_t* s, uint32_t stride, int32_t hx, int32_t hy, int32_t full) {
    // Every result is scaled by its source's weight, so own (4) plus two neighbours (2 each) sum
    // to 8 times a sample. With weight 2 and the four samples 10, 11, 12 and 14, the diagonal case
    // gives 47 >> 1 = 23. The right and lower samples are read only when the matching half flag is
    // set.
    const int32_t a = s[0];
    if (!hx && !hy) return full * a;
    if (hx && !hy) return (full >> 1) * (a + s[1]);
    if (!hx && hy) return (full >> 1) * (a + s[stride]);
    const int32_t sum = a + s[1] + s[stride] + s[stride + 1];
    return full == 4 ? sum : sum >> 1;
}

}  // namespace

// ---------------------------------------------------------------- half sample

void motionCompensate16(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, int32_t px, int32_t py,
                        uint32_t roundingType, const CVideoRect* clip, uint32_t stride) {
    // The clip changes px and py, so it has to come before both the kernel index and the source
    // address are taken from them; otherwise the fraction and the position could belong to
    // different vectors.
    clipMVHalfPel(px, py, clip, 16);
    const int32_t k = subPelIndex(px, py);
    const uint8_t* src = lumaAt(refPlane, stride, px, py);
    prefetchBlockAhead<16>(src, stride);
    c.dsp.predictMB16[k](dst, src, stride, halfPelRounding(k, roundingType));
}

namespace {

// motionCompensate16Into, inline in the macroblock-level forms.
[[gnu::always_inline]] inline void mc16Into(const MBContext& c, uint8_t* dst, uint32_t dstStride,
                                            const uint8_t* refPlane, int32_t px, int32_t py, uint32_t roundingType,
                                            const CVideoRect* clip, uint32_t stride) {
    clipMVHalfPel(px, py, clip, 16);
    const int32_t k = subPelIndex(px, py);
    const uint8_t* src = lumaAt(refPlane, stride, px, py);
    prefetchBlockAhead<16>(src, stride);
    // Unlike predictMB16, this kernel takes a destination stride of its own, which lets the
    // macroblock go straight into a picture instead of a work block.
    c.dsp.predictBlock16[k](dst, dstStride, src, stride, halfPelRounding(k, roundingType));
}

}  // namespace

void motionCompensate16Into(const MBContext& c, uint8_t* dst, uint32_t dstStride, const uint8_t* refPlane, int32_t px,
                            int32_t py, uint32_t roundingType, const CVideoRect* clip, uint32_t stride) {
    mc16Into(c, dst, dstStride, refPlane, px, py, roundingType, clip, stride);
}

void motionCompensate8(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, int32_t px, int32_t py,
                       uint32_t roundingType, const CVideoRect* clip, uint32_t stride) {
    clipMVHalfPel(px, py, clip, 8);
    const int32_t k = subPelIndex(px, py);
    const uint8_t* src = lumaAt(refPlane, stride, px, py);
    prefetchBlockAhead<8>(src, stride);
    // The destination stride is fixed at 16, so an 8x8 block lands in its quarter of a 16x16 work
    // macroblock.
    c.dsp.predictBlock8[k](dst, 16, src, stride, halfPelRounding(k, roundingType));
}

// ---------------------------------------------------------------- quarter sample

namespace {

// The quarter-sample counterpart of lumaAt: the shift rounds down and the callers take the
// fraction with & 3. For px = -5 this is column -2 with fraction 3, that is -1.25.
const uint8_t* qpelSource(const uint8_t* refPlane, uint32_t stride, int32_t px, int32_t py) {
    return refPlane + (int64_t)((py >> 2) + LUMA_BORDER) * stride + (px >> 2) + LUMA_BORDER;
}

}  // namespace

// Does not clip: the position must already be one whose source area lies within the stored plane.
// The output is packed, with rows n samples apart, and each size other than 8 is treated as 16.
void interpolateQpel(const MBContext& c, const uint8_t* refPlane, uint32_t stride, int32_t size, int32_t px, int32_t py,
                     uint8_t* out, uint32_t roundingType) {
    const int32_t n = size == 8 ? 8 : 16;
    interpolateQpelPlain(qpelSource(refPlane, stride, px, py), stride, n, px & 3, py & 3, roundingType, c.maxSample,
                         out, (uint32_t)n);
}

void predictQpelOfFewerBits(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, uint32_t stride, int32_t size,
                            int32_t px, int32_t py, uint32_t roundingType, const CVideoRect* clip) {
    const int32_t n = size == 8 ? 8 : 16;
    // Clipped here, unlike in interpolateQpel, and written with rows 16 samples apart rather than
    // packed.
    clipQpelMV(px, py, clip, n);
    interpolateQpelPlain(qpelSource(refPlane, stride, px, py), stride, n, px & 3, py & 3, roundingType, c.maxSample,
                         dst, 16);
}

void predictQpelBlocksOfVector(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, uint32_t stride, int32_t x,
                               int32_t y, const CVideoVector& v, uint32_t roundingType, const CVideoRect* clip) {
    const int32_t px = 4 * x + v.x, py = 4 * y + v.y;
    // At a full-sample position no filter runs, so four 8x8 blocks and one 16x16 block give the
    // same samples. The shortcut also needs 8-bit samples and a position where none of the four
    // blocks would be clipped, because the loop below clips each block on its own.
    if (((px | py) & 3) == 0 && c.maxSample == 255 && qpelBlocksUnclipped(px, py, clip)) {
        putQpelBlock<16>(c.dsp.interpolateQpel16, dst, 16, refPlane, stride, px, py, roundingType, nullptr);
        return;
    }
    for (int32_t b = 0; b < 4; ++b) {
        // Block offsets are in samples and the vector position in quarter samples, hence the
        // factor 4: block 3 has bx = by = 8, so it goes to dst + 136 and reads 32 units further
        // right and down.
        const int32_t bx = (b & 1) * 8, by = (b >> 1) * 8;
        predictQpel(c, dst + by * 16 + bx, refPlane, stride, 8, px + 4 * bx, py + 4 * by, roundingType, clip);
    }
}

// ---------------------------------------------------------------- luma

void predictLumaMB(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoMV* mvs,
                   const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y, int notCoded, int noOBMC,
                   const CVideoRect* clip) {
    // Tested first, so in this mode neither `notCoded` nor `noOBMC` has a say.
    if (d.vop.annexF) {
        predictLumaOBMCH263(d, dst, refLuma, mvs, mb, col, row, x, y, clip);
        return;
    }
    // Comes before the test of `notCoded`: a macroblock without a vector of its own is still
    // blended with the vectors of its neighbours, so its prediction is not a plain copy.
    if (!noOBMC && !d.vol.obmc_disable && !mb.field_prediction) {
        predictLumaOBMC(d, dst, refLuma, mvs, mb, col, row, x, y, clip);
        return;
    }
    // `dst` is left unwritten here, so the caller has to produce the samples of such a macroblock
    // by another way, such as copySkippedMB.
    if (notCoded) return;
    const MBContext& c = d.mbContext;
    const uint32_t stride = d.lumaStride;
    const uint32_t rt = d.vop.vop_rounding_type;
    if (mb.field_prediction) {
        // The vector array has separate entries for each pairing of predicted and reference field,
        // and the reference flag selects the one that applies.
        const CVideoVector& top = mvs[mb.forward_top_field_reference ? MV_TOP_FROM_BOTTOM : MV_TOP_FROM_TOP].vector;
        const CVideoVector& bottom =
            mvs[mb.forward_bottom_field_reference ? MV_BOTTOM_FROM_BOTTOM : MV_BOTTOM_FROM_TOP].vector;
        if (d.vol.quarter_sample && d.fieldQuarterSample) {
            predictLumaFieldQpel(d, dst, refLuma + (mb.forward_top_field_reference ? stride : 0), top, x, y, clip);
            predictLumaFieldQpel(d, dst + 16, refLuma + (mb.forward_bottom_field_reference ? stride : 0), bottom, x,
                                 y, clip);
            return;
        }
        int32_t px = 2 * x + top.x, py = 2 * y + top.y;
        clipMVHalfPel(px, py, clip, 16);
        // Adding one stride to the reference starts at its first bottom-field line. The
        // destination works likewise: the top field starts at row 0 of the work block and the
        // bottom field at row 1 (dst + 16).
        predictLumaField(d, dst, refLuma + (mb.forward_top_field_reference ? stride : 0), px, py);
        px = 2 * x + bottom.x;
        py = 2 * y + bottom.y;
        clipMVHalfPel(px, py, clip, 16);
        predictLumaField(d, dst + 16, refLuma + (mb.forward_bottom_field_reference ? stride : 0), px, py);
        return;
    }
    if (!mb.fourMV) {
        const CVideoVector& v = mvs[MV_MB].vector;
        if (d.vol.quarter_sample) predictQpel(c, dst, refLuma, stride, 16, 4 * x + v.x, 4 * y + v.y, rt, clip);
        else motionCompensate16(c, dst, refLuma, 2 * x + v.x, 2 * y + v.y, rt, clip, stride);
        return;
    }
    for (int b = 1; b <= 4; ++b) {
        // The samples of a transparent block keep whatever the work block held before.
        if (mb.blockStatus[b - 1] == MB_TRANSPARENT) continue;
        // Blocks 1 to 4 run left to right, then down: block 2 is at (8, 0) and block 3 at (0, 8).
        const int32_t bx = (b - 1) & 1 ? 8 : 0, by = b > 2 ? 8 : 0;
        const CVideoVector& v = mvs[b].vector;
        uint8_t* out = dst + by * 16 + bx;
        if (d.vol.quarter_sample)
            predictQpel(c, out, refLuma, stride, 8, 4 * (x + bx) + v.x, 4 * (y + by) + v.y, rt, clip);
        else motionCompensate8(c, out, refLuma, 2 * (x + bx) + v.x, 2 * (y + by) + v.y, rt, clip, stride);
    }
}

namespace {

// Where each block's four neighbour vectors come from: the neighbouring
// macroblock and the entry, or the block's own vector.
struct OBMCSource {
    int which;  // 0 own macroblock, 1 above, 2 left, 3 right, -1 the block's own vector
    int entry;
};
// Block 1, for instance, takes block 3 of the macroblock above, its own block 3 below, block 2 of
// the left macroblock and its own block 2 on the right. Blocks 3 and 4 have no source below, since
// that macroblock comes later in decoding order. Blocks 2 and 4 use the right neighbour, so its
// vectors must be decoded before this macroblock is predicted.
constexpr OBMCSource kOBMCSources[4][4] = {
    // above, below, left, right
    {{1, 3}, {0, 3}, {2, 2}, {0, 2}},
    {{1, 4}, {0, 4}, {0, 1}, {3, 1}},
    {{0, 1}, {-1, 0}, {2, 4}, {0, 4}},
    {{0, 2}, {-1, 0}, {0, 3}, {3, 3}},
};

// The neighbours whose vectors OBMC takes: above, left and right, or null.
struct OBMCNeighbours {
    // Index 0 stays null; obmcVectors puts the macroblock itself in its place.
    const MBRecord* holder[4];  // indexed by OBMCSource::which (0 is the own macroblock)
    int64_t offset[4];          // in macroblocks
};

// The five vectors of luma block b (1 to 4): own, above, below, left, right.
// A neighbour that is not there, or whose block is transparent, gives the
// block's own vector; a not-coded one its zero vectors.
void obmcVectors(const CVideoMV* mvs, const MBRecord& mb, const OBMCNeighbours& n, int b,
                 CVideoVector (&v)[OBMC_SOURCES]) {
    const CVideoVector& own = mvs[b].vector;
    v[OBMC_OWN] = own;
    for (int i = 0; i < 4; ++i) {
        const OBMCSource s = kOBMCSources[b - 1][i];
        // A `which` of -1 gives a null holder, and the test of `usable` then stops before
        // blockStatus is indexed with entry - 1 = -1.
        const MBRecord* holder = s.which >= 0 ? (s.which == 0 ? &mb : n.holder[s.which]) : nullptr;
        const int64_t offset = s.which > 0 ? n.offset[s.which] : 0;
        const bool usable = holder && holder->blockStatus[s.entry - 1] != MB_TRANSPARENT;
        // The column order of kOBMCSources must match the order of the OBMC_* indices from
        // OBMC_ABOVE on. `mvs` points at this macroblock's own entries inside the picture's array,
        // so a negative offset reaches the macroblocks above and to the left.
        v[OBMC_ABOVE + i] = usable ? mvs[offset * (int64_t)MV_PER_MB + s.entry].vector : own;
    }
}

// An intra macroblock has no motion of its own; leaving it out makes the block fall back to its
// own vector.
bool obmcCounts(const MBRecord& n) { return n.mbType != MBTYPE_INTRA && n.mbType != MBTYPE_INTRA_Q; }

// The neighbours inside the picture that are not intra. GOB and slice
// boundaries do not count: the neighbours' vectors are decoded by then.
OBMCNeighbours obmcNeighbours(const CVideoObjectDecoder& d, const MBRecord& mb, uint32_t col, uint32_t row) {
    // Signed and 64 bits wide, so that -w is a real negative index. `mb` must be an element of the
    // picture's record array, as its neighbours are reached from its address.
    const int64_t w = d.mbWidth;
    OBMCNeighbours n{};
    n.holder[1] = row > 0 && obmcCounts((&mb)[-w]) ? &(&mb)[-w] : nullptr;
    n.holder[2] = col > 0 && obmcCounts((&mb)[-1]) ? &(&mb)[-1] : nullptr;
    n.holder[3] = (int64_t)col + 1 < w && obmcCounts((&mb)[1]) ? &(&mb)[1] : nullptr;
    n.offset[1] = -w;
    n.offset[2] = -1;
    n.offset[3] = 1;
    return n;
}

// H.263's weights of the own, the vertical and the horizontal prediction
// by position in the block; every position sums to 8.
constexpr uint8_t kH263OwnWeight[8][8] = {
    {4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
    {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4},
};
// Largest near the upper and lower block edges, where the vertical neighbour matters most. At row
// 0, column 3 the three tables give 5 + 2 + 1 = 8, and at the corner 4 + 2 + 2 = 8.
constexpr uint8_t kH263VerticalWeight[8][8] = {
    {2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2},
};
constexpr uint8_t kH263HorizontalWeight[8][8] = {
    {2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
    {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2},
};

}  // namespace

void predictLumaOBMC(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoMV* mvs,
                     const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y, const CVideoRect* clip) {
    const uint32_t stride = d.lumaStride;
    const OBMCNeighbours n = obmcNeighbours(d, mb, col, row);
    for (int b = 1; b <= 4; ++b) {
        if (mb.blockStatus[b - 1] == MB_TRANSPARENT) continue;
        const int32_t bx = (b - 1) & 1 ? 8 : 0, by = b > 2 ? 8 : 0;
        CVideoVector v[OBMC_SOURCES];
        obmcVectors(mvs, mb, n, b, v);
        const uint8_t* src[OBMC_SOURCES];
        int32_t hx[OBMC_SOURCES], hy[OBMC_SOURCES];
        for (int i = 0; i < OBMC_SOURCES; ++i) {
            // A neighbour lends its vector, not its position: each of the five is applied to this
            // block's own place and clipped as an 8x8 block. The half flags are taken after the
            // clip, for the same reason as in motionCompensate16.
            int32_t px = 2 * (x + bx) + v[i].x, py = 2 * (y + by) + v[i].y;
            clipMVHalfPel(px, py, clip, 8);
            src[i] = lumaAt(refLuma, stride, px, py);
            hx[i] = px & 1;
            hy[i] = py & 1;
        }
        blendOBMC(src, dst, bx, by, hx, hy, stride);
    }
}

void predictLumaOBMCH263(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoMV* mvs,
                         const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y,
                         const CVideoRect* clip) {
    const uint32_t stride = d.lumaStride;
    const OBMCNeighbours n = obmcNeighbours(d, mb, col, row);
    const uint32_t rt = d.vop.vop_rounding_type;
    for (int b = 1; b <= 4; ++b) {
        // Transparent blocks are not skipped here, unlike in predictLumaOBMC.
        const int32_t bx = (b - 1) & 1 ? 8 : 0, by = b > 2 ? 8 : 0;
        CVideoVector v[OBMC_SOURCES];
        obmcVectors(mvs, mb, n, b, v);
        // Each source is an ordinary half-sample prediction of the block,
        // rounded as such, before the weighting.
        alignas(16) uint8_t pred[OBMC_SOURCES][8 * 16];
        for (int i = 0; i < OBMC_SOURCES; ++i) {
            // An equal vector gives the same samples, so the own prediction is copied instead of
            // being computed again. It must already exist by then, which holds because OBMC_OWN is
            // the first index of the loop.
            if (i > 0 && v[i].x == v[OBMC_OWN].x && v[i].y == v[OBMC_OWN].y) {
                std::memcpy(pred[i], pred[OBMC_OWN], sizeof pred[i]);
                continue;
            }
            motionCompensate8(d.mbContext, pred[i], refLuma, 2 * (x + bx) + v[i].x, 2 * (y + by) + v[i].y, rt, clip,
                              stride);
        }
        for (int32_t r = 0; r < 8; ++r) {
            // The upper four rows blend with the prediction from above and the lower four with the
            // one from below; columns split between left and right in the same way.
            const uint8_t* vert = pred[r < 4 ? OBMC_ABOVE : OBMC_BELOW] + r * 16;
            const uint8_t* own = pred[OBMC_OWN] + r * 16;
            for (int32_t c = 0; c < 8; ++c) {
                const uint8_t* horz = pred[c < 4 ? OBMC_LEFT : OBMC_RIGHT] + r * 16;
                const int32_t sum = own[c] * kH263OwnWeight[r][c] + vert[c] * kH263VerticalWeight[r][c] +
                                    horz[c] * kH263HorizontalWeight[r][c];
                // Rounds to nearest. At the corner, with own 101, vertical 80 and horizontal 121,
                // the sum is 404 + 160 + 242 = 806, and (806 + 4) >> 3 = 101.
                dst[(by + r) * 16 + bx + c] = (uint8_t)((sum + 4) >> 3);
            }
        }
    }
}

// Works on the reference samples directly and interpolates within the weighted sum, so there is no
// rounding of each source to 8 bits first. The weights are 4, 2 and 2 at every position of the
// block.
void blendOBMC(const uint8_t* const src[OBMC_SOURCES], uint8_t* dst, int32_t bx, int32_t by,
               const int32_t halfX[OBMC_SOURCES], const int32_t halfY[OBMC_SOURCES], uint32_t stride) {
    for (int32_t r = 0; r < 8; ++r) {
        const int vert = r < 4 ? OBMC_ABOVE : OBMC_BELOW;
        for (int32_t c = 0; c < 8; ++c) {
            const int horz = c < 4 ? OBMC_LEFT : OBMC_RIGHT;
            const int64_t at = (int64_t)r * stride + c;
            const int32_t sum = obmcTerm(src[OBMC_OWN] + at, stride, halfX[OBMC_OWN], halfY[OBMC_OWN], 4) +
                                obmcTerm(src[vert] + at, stride, halfX[vert], halfY[vert], 2) +
                                obmcTerm(src[horz] + at, stride, halfX[horz], halfY[horz], 2);
            // Truncates, with no rounding term: full-sample values of 101, 80 and 121 give 806 >>
            // 3 = 100, where predictLumaOBMCH263 would give 101 at a corner.
            dst[(by + r) * 16 + bx + c] = (uint8_t)(sum >> 3);
        }
    }
}

// ---------------------------------------------------------------- chroma

namespace {

// The rounding of one divisor: a division by a constant, so no divide instruction.
template <int64_t N>
int32_t chromaComponentOver(int32_t sum, const uint8_t (&table)[N]) {
    // Rounding works on the magnitude and the sign is put back afterwards, so opposite sums give
    // opposite vectors. Negating in 64 bits keeps the smallest 32-bit sum from overflowing. With N
    // = 16, a sum of -21 has magnitude 21, giving 2 * 1 + table[5] = 3 and a result of -3.
    const int64_t magnitude = sum < 0 ? -(int64_t)sum : (int64_t)sum;
    const int64_t value = 2 * (magnitude / N) + table[magnitude % N];
    return (int32_t)(sum > 0 ? value : -value);
}

}  // namespace

// `n` is four times the number of vectors in the sum, and a value other than 16, 12 or 8 is
// handled as 4. The tables round the remainder to 0, 1 or 2 half samples of chroma: for n = 8 a
// sum of 7 gives 2, for n = 4 it gives 2 + k4[3] = 3.
int32_t chromaVectorComponent(int32_t sum, int32_t n) {
    static constexpr uint8_t k4[4] = {0, 1, 1, 1};
    static constexpr uint8_t k8[8] = {0, 0, 1, 1, 1, 1, 1, 2};
    static constexpr uint8_t k12[12] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    static constexpr uint8_t k16[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    switch (n) {
        case 16: return chromaComponentOver(sum, k16);
        case 12: return chromaComponentOver(sum, k12);
        case 8: return chromaComponentOver(sum, k8);
        default: return chromaComponentOver(sum, k4);
    }
}

// `cx2` and `cy2` are written only for field prediction, where cx, cy belong to the top field and
// cx2, cy2 to the bottom one. In the other cases they keep their old values.
void deriveChromaMV(const MBContext& c, const MBRecord& mb, const CVideoMV* mvs, int32_t& cx, int32_t& cy, int32_t& cx2,
                    int32_t& cy2, int32_t x, int32_t y, const CVideoRect* clip) {
    if (mb.fourMV) {
        int32_t sx = 0, sy = 0;
        for (int b = 1; b <= 4; ++b) {
            const CVideoVector v = chromaUnits(c, mvs[b]);
            sx += v.x;
            sy += v.y;
        }
        // The sum is passed on undivided, so that averaging and rounding happen in a single step.
        cx = chromaOfFourVectors(sx);
        cy = chromaOfFourVectors(sy);
        return;
    }
    if (mb.field_prediction) {
        CVideoVector t = chromaUnits(c, mvs[mb.forward_top_field_reference ? MV_TOP_FROM_BOTTOM : MV_TOP_FROM_TOP]);
        CVideoVector b =
            chromaUnits(c, mvs[mb.forward_bottom_field_reference ? MV_BOTTOM_FROM_BOTTOM : MV_BOTTOM_FROM_TOP]);
        for (CVideoVector* v : {&t, &b}) {
            // Chroma follows the luma vector as clipped, so the vector is turned into a position,
            // clipped and turned back. If x = 16 and the clip moved px from -40 to -36, a vector
            // of -72 would become -68.
            int32_t px = 2 * x + v->x, py = 2 * y + v->y;
            clipMVHalfPel(px, py, clip, 16);
            *v = {px - 2 * x, py - 2 * y};
        }
        fieldChromaVector(t.x, t.y, cx, cy);
        fieldChromaVector(b.x, b.y, cx2, cy2);
        return;
    }
    const CVideoVector v = chromaUnits(c, mvs[MV_MB]);
    cx = chromaOfOneVector(v.x);
    cy = chromaOfOneVector(v.y);
}

void deriveChromaMVWithShape(const MBContext& c, const MBRecord& mb, const CVideoMV* set, int32_t& cx, int32_t& cy) {
    // Direct mode (bType 0) goes on to the block vectors even without fourMV, so entries 1 to 4 of
    // `set` must be filled for it.
    if (!mb.fourMV && mb.bType != 0) {
        const CVideoVector v = chromaUnits(c, set[MV_MB]);
        cx = chromaOfOneVector(v.x);
        cy = chromaOfOneVector(v.y);
        return;
    }
    int32_t sx = 0, sy = 0, count = 0;
    for (int b = 1; b <= 4; ++b) {
        if (mb.blockStatus[b - 1] == MB_TRANSPARENT) continue;
        const CVideoVector v = chromaUnits(c, set[b]);
        sx += v.x;
        sy += v.y;
        ++count;
    }
    if (count == 0) count = 1;  // never passed: every such macroblock has a visible block
    // Only visible blocks are averaged, so the divisor follows their number: two blocks whose x
    // components sum to 7 use divisor 8 and give 2.
    cx = count == 4 ? chromaOfFourVectors(sx) : chromaVectorComponent(sx, 4 * count);
    cy = count == 4 ? chromaOfFourVectors(sy) : chromaVectorComponent(sy, 4 * count);
}

namespace {

// The reference blocks, kernel entry and rounding of the chroma prediction
// of the macroblock at luma position (x, y) with chroma vector (cx, cy),
// their rows asked for ahead.
struct ChromaSource {
    const uint8_t *u, *v;
    int32_t k;
    uint32_t rounding;
};
inline ChromaSource chromaSource(const uint8_t* refCb, const uint8_t* refCr, int32_t x, int32_t y, int32_t cx,
                                 int32_t cy, uint32_t roundingType, const CVideoRect* clip, uint32_t chromaStride) {
    // A luma position in full samples equals the chroma position in half samples, so x is used
    // unscaled and the clip can work with the 16-sample luma size. With x = 16 and cx = -5, px is
    // 11: chroma column 5 plus a half.
    int32_t px = x + cx, py = y + cy;
    clipMVFullPel(px, py, clip, 16);
    const int32_t k = (((py - y) & 1) << 1) | ((px - x) & 1);
    const int64_t offset = (int64_t)((py >> 1) + CHROMA_BORDER) * chromaStride + (px >> 1) + CHROMA_BORDER;
    const ChromaSource s{refCb + offset, refCr + offset, k, halfPelRounding((uint32_t)k, roundingType)};
    prefetchChromaAhead<8>(s.u, s.v, chromaStride);
    return s;
}

}  // namespace

void predictChroma(const MBContext& c, uint8_t* dstCb, uint8_t* dstCr, const CVideoFrame& ref, int32_t x, int32_t y,
                   int32_t cx, int32_t cy, uint32_t roundingType, const CVideoRect* clip, uint32_t chromaStride,
                   uint32_t dstStride) {
    const ChromaSource s = chromaSource(ref.planes[SLOT_U]->data, ref.planes[SLOT_V]->data, x, y, cx, cy,
                                        roundingType, clip, chromaStride);
    // The pair kernel has one stride for source and destination, so it fits only when both are
    // equal. A work block with its own row distance takes the two single calls.
    if (dstStride == chromaStride) {
        // Into the picture: both blocks in one call.
        c.dsp.predictChromaPair[s.k](dstCb, dstCr, s.u, s.v, chromaStride, s.rounding);
        return;
    }
    c.dsp.predictBlock8[s.k](dstCb, dstStride, s.u, chromaStride, s.rounding);
    c.dsp.predictBlock8[s.k](dstCr, dstStride, s.v, chromaStride, s.rounding);
}

void predictOneVectorMBInto(const MBContext& c, uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* const ref[3],
                            int32_t x, int32_t y, CVideoVector v, uint32_t roundingType, const CVideoRect* clip) {
    const uint32_t ls = c.lumaStride, cs = c.chromaStride;
    // `v` is in half samples. Luma clips its own copy of the position, while chroma is derived
    // from the unclipped vector and clipped separately in chromaSource.
    mc16Into(c, luma, ls, ref[0], 2 * x + v.x, 2 * y + v.y, roundingType, clip, ls);
    const ChromaSource s =
        chromaSource(ref[1], ref[2], x, y, chromaOfOneVector(v.x), chromaOfOneVector(v.y), roundingType, clip, cs);
    c.dsp.predictChromaPair[s.k](cb, cr, s.u, s.v, cs, s.rounding);
}

// ---------------------------------------------------------------- reconstruction

void copySkippedMB(const MBContext& c, const CVideoFrame& ref, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr, const CVideoRect* clip) {
    // The vector is zero, yet the position itself may lie outside the clip rectangle, so x and y
    // can change before the source addresses are formed.
    clipMVFullPel(x, y, clip, 16);
    const uint32_t ls = c.lumaStride, cs = c.chromaStride;
    const uint8_t* y0 = ref.planes[SLOT_Y]->data + (int64_t)(y + LUMA_BORDER) * ls + x + LUMA_BORDER;
    const int64_t offset = (int64_t)((y + 1) / 2 + CHROMA_BORDER) * cs + (x + 1) / 2 + CHROMA_BORDER;
    copyReferenceMB(c, y0, ref.planes[SLOT_U]->data + offset, ref.planes[SLOT_V]->data + offset, luma, cb, cr);
}

void copyReferenceMB(const MBContext& c, const uint8_t* srcLuma, const uint8_t* srcCb, const uint8_t* srcCr,
                     uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const uint32_t ls = c.lumaStride, cs = c.chromaStride;
    // A copy reads no row below the block.
    prefetchBlockAhead<15>(srcLuma, ls);
    prefetchChromaAhead<7>(srcCb, srcCr, cs);
    // Source and destination use the same strides, so both pictures must have the same layout.
    copyMB16(luma, ls, srcLuma, ls);
    c.dsp.predictChromaPair[PRED_FULL](cb, cr, srcCb, srcCr, cs, 0);
}

void copyWorkPrediction(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    uint8_t* const* p = d.forwardMBPlane;
    // The work planes are packed: 16 samples per row for luma and 8 for chroma, against the
    // strides of the picture. This serves a macroblock whose prediction is its final result.
    copyMB16(luma, d.lumaStride, p[PLANE_Y], 16);
    d.dsp.predictBlock8[PRED_FULL](cb, d.chromaStride, p[PLANE_U], 8, 0);
    d.dsp.predictBlock8[PRED_FULL](cr, d.chromaStride, p[PLANE_V], 8, 0);
}

void reconstructSkippedMBOBMC(CVideoObjectDecoder& d, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                              uint8_t* cr, const CVideoRect* clip) {
    // Affects the chroma copy alone, because luma was already predicted with its own clipping.
    // forwardMBPlane must hold the overlapped luma prediction before this call; chroma has no
    // overlap and comes straight from the reference.
    clipMVFullPel(x, y, clip, 16);
    const uint32_t ls = d.lumaStride, cs = d.chromaStride;
    const uint8_t* pred = d.forwardMBPlane[PLANE_Y];
    for (int r = 0; r < 16; ++r) std::memcpy(luma + (int64_t)r * ls, pred + r * 16, 16);
    const CVideoFrame& ref = *d.forwardRef;
    const int64_t offset = (int64_t)(y / 2 + CHROMA_BORDER) * cs + x / 2 + CHROMA_BORDER;
    const uint8_t* u = ref.planes[SLOT_U]->data + offset;
    const uint8_t* v = ref.planes[SLOT_V]->data + offset;
    for (int r = 0; r < 8; ++r) {
        std::memcpy(cb + (int64_t)r * cs, u + (int64_t)r * cs, 8);
        std::memcpy(cr + (int64_t)r * cs, v + (int64_t)r * cs, 8);
    }
}

void addResidualMB(const MBContext& c, uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* predY,
                   const int16_t* resY, const uint8_t* predCb, const int16_t* resCb, const uint8_t* predCr,
                   const int16_t* resCr, uint32_t lumaStride, uint32_t chromaStride) {
    // Predictions and residuals are passed without a stride: they are packed blocks, and only the
    // picture side needs one.
    c.dsp.addResidual16(luma, lumaStride, predY, resY);
    c.dsp.addResidual8(cb, chromaStride, predCb, resCb);
    c.dsp.addResidual8(cr, chromaStride, predCr, resCr);
}

namespace {

int16_t* residualBlock(CVideoObjectDecoder& d, int b) {
    // The luma residual is 16 values wide, so block 3 starts at 8 + 128 = 136. Blocks 4 and 5 are
    // whole planes of their own.
    if (b < 4) return d.residualMBPlane[PLANE_Y] + (b & 1) * 8 + (b >> 1) * 128;
    return d.residualMBPlane[b == 4 ? PLANE_U : PLANE_V];
}

void copyPrediction(uint8_t* dst, uint32_t stride, const uint8_t* pred, int size) {
    for (int r = 0; r < size; ++r) std::memcpy(dst + (int64_t)r * stride, pred + r * size, (size_t)size);
}

}  // namespace

// A set bit b in `unstored` means that block b has a zero residual that was never written, so its
// buffer may still hold old values. This writes the zeros and clears the mask. The row distance is
// in bytes: 32 for the 16-value luma rows, 16 for the 8-value chroma rows.
void storeUnstoredResidual(CVideoObjectDecoder& d, uint32_t& unstored) {
    for (int b = 0; b < 6; ++b)
        if (unstored & (1u << b)) zeroBlock16x8(residualBlock(d, b), b < 4 ? 32 : 16);
    unstored = 0;
}

void addResidualMBUnstored(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr, uint32_t& unstored) {
    uint8_t* const* pred = d.forwardMBPlane;
    int16_t* const* res = d.residualMBPlane;
    // With no luma residual at all, the prediction is the result and the buffers need no clearing.
    if ((unstored & 0xF) == 0xF) {
        copyPrediction(luma, d.lumaStride, pred[PLANE_Y], 16);
    } else {
        // addResidual16 reads all four blocks, so the missing ones must be zeroed first. The work
        // is done on a copy of the luma bits, since storeUnstoredResidual clears the mask it is
        // given and the chroma bits are still needed below.
        uint32_t lumaSet = unstored & 0xF;
        storeUnstoredResidual(d, lumaSet);
        unstored &= ~0xFu;
        d.dsp.addResidual16(luma, d.lumaStride, pred[PLANE_Y], res[PLANE_Y]);
    }
    // Chroma bits, and luma bits in the all-copy case, stay set on return: those residual buffers
    // are still unwritten, and the caller's mask goes on saying so.
    if (unstored & 0x10) copyPrediction(cb, d.chromaStride, pred[PLANE_U], 8);
    else d.dsp.addResidual8(cb, d.chromaStride, pred[PLANE_U], res[PLANE_U]);
    if (unstored & 0x20) copyPrediction(cr, d.chromaStride, pred[PLANE_V], 8);
    else d.dsp.addResidual8(cr, d.chromaStride, pred[PLANE_V], res[PLANE_V]);
}

}  // namespace m4v
