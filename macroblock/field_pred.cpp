/*
 * Builds the motion-compensated prediction of B macroblocks and writes it into the picture planes.
 * The entry functions near the end choose the direction from bType, then fill the forward and
 * backward work planes kept in the decoder, which are averaged, or used alone, with or without the
 * residual. Those work planes hold one macroblock at a time, so they must be consumed before the
 * next is predicted. Progressive macroblocks arrive with their direct vectors already in the
 * vector sets, while interlaced direct mode derives them here from the co-located macroblock.
 * Impossible time distances there set unitError, but the prediction still runs to its end.
 */
#include "macroblock/field_pred.h"

#include <initializer_list>

#include "decoder/decoder.h"
#include "decoder/memory/frame_store.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_prediction.h"

namespace m4v {

namespace {

// Bilinear half-sample interpolation of `lines` lines of `width` samples:
// a the sample, b the one to its right, c the one a source line below, d
// below-right; r is 1 - rounding type.
void interpolateFieldLines(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int width, int lines,
                           bool halfX, bool halfY, int32_t r) {
    for (int l = 0; l < lines; ++l, dst += dstStep, src += srcStep) {
        // The callers pass twice the plane stride as srcStep, so this is the next line of the same
        // field, not the next line of the frame.
        const uint8_t* below = src + srcStep;
        for (int i = 0; i < width; ++i) {
            const int32_t a = src[i];
            // With r = 1 halves round up, with r = 0 they round down: samples 10 and 11 give (10 +
            // 11 + 1) >> 1 = 11 or (10 + 11) >> 1 = 10. The four-sample case adds r + 1, that is 2
            // or 1, before dividing by 4.
            int32_t v = a;
            if (halfX && halfY) v = (a + src[i + 1] + below[i] + below[i + 1] + r + 1) >> 2;
            else if (halfX) v = (a + src[i + 1] + r) >> 1;
            else if (halfY) v = (a + below[i] + r) >> 1;
            // No clipping is needed, because a rounded mean of bytes cannot exceed 255: (4 * 255 +
            // 2) >> 2 is still 255.
            dst[i] = (uint8_t)v;
        }
    }
}

int32_t roundingValue(const CVideoObjectDecoder& d) { return 1 - (int32_t)(d.vop.vop_rounding_type & 1); }

bool isIntra(const MBRecord& mb) { return mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q; }

// The work planes of one direction, by VideoPlaneId.
struct WorkPlanes {
    // Rows are 16 samples apart in y and 8 apart in u and v. The row offsets in this code and the
    // strides given to the averaging rely on that.
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};
WorkPlanes workPlanes(uint8_t* const planes[3]) { return {planes[PLANE_Y], planes[PLANE_U], planes[PLANE_V]}; }

// One field (field 0 top, 1 bottom of the destination) of a macroblock from
// field `select` of `ref` with field vector v: the luma into every other
// row of the work luma, the chroma, from the clipped position, into every
// other row of the work chroma.
void predictOneField(CVideoObjectDecoder& d, const WorkPlanes& w, int field, const CVideoFrame& ref,
                     const CVideoVector& v, int32_t select, int32_t x, int32_t y, const CVideoRect* clip) {
    // Only the parity counts, since it is used below as an offset of zero or one line.
    select &= 1;
    // Starting one frame line lower puts the bottom field's first line where the top field's would
    // be. The kernels then step two frame lines at a time and so stay inside the chosen field.
    const uint8_t* luma = ref.planes[SLOT_Y]->data + (int64_t)select * d.lumaStride;
    if (d.vol.quarter_sample && d.fieldQuarterSample) {
        // The vector goes in unclipped, because the quarter-sample kernel clips it in its own
        // units. The destination starts one row of 16 lower for the bottom field and advances 32
        // per line, which interleaves the two fields.
        predictLumaFieldQpel(d, w.y + 16 * field, luma, v, x, y, clip);
        // Chroma is derived in half samples, so the quarter-sample vector is halved toward zero:
        // with x = 16 and v.x = -5, px is 32 - 2 = 30.
        int32_t px = 2 * x + v.x / 2, py = 2 * y + v.y / 2;
        clipMVHalfPel(px, py, clip, 16);
        int32_t cx = 0, cy = 0;
        fieldChromaVector(px - 2 * x, py - 2 * y, cx, cy);
        predictChromaField(d, w.u + 8 * field, w.v + 8 * field, ref, x, y, cx, cy, select);
        return;
    }
    int32_t px = 2 * x + v.x, py = 2 * y + v.y;
    // Clip before both uses: luma is read at this position, and the chroma vector is what remains
    // after subtracting the macroblock's origin, so the two planes stay in step when the vector
    // points far outside.
    clipMVHalfPel(px, py, clip, 16);
    predictLumaField(d, w.y + 16 * field, luma, px, py);
    int32_t cx = 0, cy = 0;
    fieldChromaVector(px - 2 * x, py - 2 * y, cx, cy);
    predictChromaField(d, w.u + 8 * field, w.v + 8 * field, ref, x, y, cx, cy, select);
}

void predictLumaBlock(const MBContext& c, uint8_t* dst, const CVideoFrame& ref, int32_t size, int32_t x, int32_t y,
                      const CVideoVector& v, const CVideoRect* clip) {
    predictBidirBlock(c, dst, ref.planes[SLOT_Y]->data, size, x, y, v, clip);
}

// A component in the units of chroma derivation: halved (truncated toward
// zero) for quarter samples.
int32_t chromaUnit(const MBContext& c, int32_t v) { return c.quarterSample ? v / 2 : v; }

// Offsets of the four luma blocks in samples, in raster order. Block k of a vector set, counted
// from 1, uses entry k - 1.
constexpr int32_t kBlockX[4] = {0, 8, 0, 8};
constexpr int32_t kBlockY[4] = {0, 0, 8, 8};

// The 8x8 luma predictions of entries 1..4 of `set` for the macroblock's
// non-transparent blocks.
void predictLumaBlocks(const MBContext& c, uint8_t* dst, const CVideoFrame& ref, const MBRecord& mb,
                       const CVideoMV* set, int32_t x, int32_t y, const CVideoRect* clip) {
    for (int b = 1; b <= 4; ++b) {
        // Nothing is written for a transparent block; its quarter of the work luma keeps what it
        // held before.
        if (mb.blockStatus[b - 1] == MB_TRANSPARENT) continue;
        const int32_t bx = kBlockX[b - 1], by = kBlockY[b - 1];
        predictLumaBlock(c, dst + by * 16 + bx, ref, 8, x + bx, y + by, set[b].vector, clip);
    }
}

// The chroma of one direction of a B macroblock from its set of vectors.
void predictChromaOfSet(const MBContext& c, const WorkPlanes& w, const CVideoFrame& ref, const MBRecord& mb,
                        const CVideoMV* set, int32_t x, int32_t y, const CVideoRect* clip) {
    int32_t cx = 0, cy = 0;
    deriveChromaMVWithShape(c, mb, set, cx, cy);
    predictChroma(c, w.u, w.v, ref, x, y, cx, cy, 0, clip, c.chromaStride);
}

// Entries 1..4 of `set` are one vector, and every block is visible.
bool oneBlockVector(const MBRecord& mb, const CVideoMV* set) {
    const CVideoVector v = set[1].vector;
    for (int b = 1; b <= 4; ++b) {
        // One transparent block forces the general path, where its luma is skipped and the chroma
        // vector is derived from the shape as well as the vectors.
        if (mb.blockStatus[b - 1] == MB_TRANSPARENT) return false;
        if (set[b].vector.x != v.x || set[b].vector.y != v.y) return false;
    }
    return true;
}

// One direction of a direct macroblock (or the backward side of one with
// four co-located vectors) from entries 1..4 of `set`. With one vector for
// all blocks, the half-sample luma is one 16x16 prediction when its
// position lies inside the clip rectangle: no 8x8 position is then clipped
// either (each lies between it and it plus 8 samples) and the interpolation
// is the same sample by sample (quarter-sample prediction filters each block
// on its own: always per block). The chroma vector of four equal vectors
// is that of the one vector (the rounding of 4v over 16 is that of v over 4).
void predictFromBlockVectors(const MBContext& c, const WorkPlanes& w, const CVideoFrame& ref, const MBRecord& mb,
                             const CVideoMV* set, int32_t x, int32_t y, const CVideoRect* clip) {
    if (!oneBlockVector(mb, set)) {
        predictLumaBlocks(c, w.y, ref, mb, set, x, y, clip);
        predictChromaOfSet(c, w, ref, mb, set, x, y, clip);
        return;
    }
    const CVideoVector v = set[1].vector;
    int32_t px = 2 * x + v.x, py = 2 * y + v.y;
    clipMVHalfPel(px, py, clip, 16);
    // The clipped position serves only for this comparison. The prediction calls take the original
    // vector and the clip rectangle, so when clipping would move the 16x16 position, the 8x8
    // blocks are each clipped on their own. Quarter-sample layers ignore the result.
    const bool inside = px == 2 * x + v.x && py == 2 * y + v.y;
    if (c.quarterSample)
        predictQpelBlocksOfVector(c, w.y, ref.planes[SLOT_Y]->data, c.lumaStride, x, y, v, 0, clip);
    else if (inside) predictLumaBlock(c, w.y, ref, 16, x, y, v, clip);
    else predictLumaBlocks(c, w.y, ref, mb, set, x, y, clip);
    // The halving for quarter samples comes before the chroma rounding: a component of -5 enters
    // it as -2.
    const int32_t cx = chromaOfOneVector(chromaUnit(c, v.x));
    const int32_t cy = chromaOfOneVector(chromaUnit(c, v.y));
    predictChroma(c, w.u, w.v, ref, x, y, cx, cy, 0, clip, c.chromaStride);
}

// Both directions of an interpolated or direct macroblock of a progressive
// B-VOP: 16x16 for a one-vector interpolated macroblock, else from the
// vectors of the four 8x8 blocks (direct mode always; the backward side
// when directFourMV).
void predictBothDirections(CVideoObjectDecoder& d, const MBRecord& mb, const CVideoMV* forwardSet,
                           const CVideoMV* backwardSet, int32_t x, int32_t y, const CVideoRect* forwardClip,
                           const CVideoRect* backwardClip) {
    // Both references must be present, since each direction reads its own frame.
    const CVideoFrame& fwd = *d.forwardRef;
    const CVideoFrame& bwd = *d.backwardRef;
    const WorkPlanes f = workPlanes(d.forwardMBPlane), b = workPlanes(d.backwardMBPlane);
    const MBContext& c = d.mbContext;
    if (!bidirUsesBlockVectors(mb, false)) {
        predictLumaBlock(c, f.y, fwd, 16, x, y, forwardSet[MV_MB].vector, forwardClip);
        predictChromaOfSet(c, f, fwd, mb, forwardSet, x, y, forwardClip);
    } else {
        predictFromBlockVectors(c, f, fwd, mb, forwardSet, x, y, forwardClip);
    }
    // The backward side is asked separately because it can differ from the forward one: a direct
    // macroblock may need block vectors forward yet a single 16x16 vector backward.
    if (bidirUsesBlockVectors(mb, true)) {
        predictFromBlockVectors(c, b, bwd, mb, backwardSet, x, y, backwardClip);
    } else {
        predictLumaBlock(c, b.y, bwd, 16, x, y, backwardSet[MV_MB].vector, backwardClip);
        predictChromaOfSet(c, b, bwd, mb, backwardSet, x, y, backwardClip);
    }
}

// One direction of a forward or backward macroblock of a progressive B-VOP
// into the forward work buffers.
void predictOneDirection(CVideoObjectDecoder& d, const MBRecord& mb, const CVideoFrame& ref, const CVideoMV* set,
                         int32_t x, int32_t y, const CVideoRect* clip) {
    // Backward macroblocks use the forward buffers too, so one residual or copy step can finish
    // either direction.
    const WorkPlanes w = workPlanes(d.forwardMBPlane);
    predictLumaBlock(d.mbContext, w.y, ref, 16, x, y, set[MV_MB].vector, clip);
    predictChromaOfSet(d.mbContext, w, ref, mb, set, x, y, clip);
}

void addForwardResidual(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    uint8_t* const* p = d.forwardMBPlane;
    int16_t* const* r = d.residualMBPlane;
    // Prediction and residual are summed straight into the picture planes, so the work planes must
    // already be complete for luma and both chroma planes.
    addResidualMB(d.mbContext, luma, cb, cr, p[PLANE_Y], r[PLANE_Y], p[PLANE_U], r[PLANE_U], p[PLANE_V], r[PLANE_V],
                  d.lumaStride, d.chromaStride);
}

CVideoVector limitedVector(const CVideoVector& v) { return {clampDirectVector(v.x), clampDirectVector(v.y)}; }

// Forward and backward direct vectors from co-located vector v.
void directVectors(const CVideoVector& v, const CVideoVector& m, int64_t trb, int64_t trd, CVideoVector& f,
                   CVideoVector& b) {
    // The order matters: the backward component may be computed from the finished, already clamped
    // forward one.
    f = {directForwardComponent(v.x, trb, trd, m.x), directForwardComponent(v.y, trb, trd, m.y)};
    b = {directBackwardComponent(f.x, v.x, trb, trd, m.x), directBackwardComponent(f.y, v.y, trb, trd, m.y)};
}

}  // namespace

void predictBidirBlock(const MBContext& c, uint8_t* dst, const uint8_t* plane, int32_t size, int32_t x, int32_t y,
                       const CVideoVector& v, const CVideoRect* clip) {
    // The position is absolute, in the vector's own units. At x = 16, a component of 5 gives 69
    // quarter samples (17.25) in a quarter-sample layer, but 37 half samples (18.5) otherwise. Any
    // half-sample size other than 16 is treated as 8.
    if (c.quarterSample) predictQpel(c, dst, plane, c.lumaStride, size, 4 * x + v.x, 4 * y + v.y, 0, clip);
    else if (size == 16) motionCompensate16(c, dst, plane, 2 * x + v.x, 2 * y + v.y, 0, clip, c.lumaStride);
    else motionCompensate8(c, dst, plane, 2 * x + v.x, 2 * y + v.y, 0, clip, c.lumaStride);
}

// ---------------------------------------------------------------- field kernels

void predictLumaField(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, int32_t px, int32_t py) {
    const int64_t stride = d.lumaStride;
    const uint8_t* src = refLuma + (int64_t)(LUMA_BORDER + ((py >> 1) & ~1)) * stride + (px >> 1) + LUMA_BORDER;
    interpolateFieldLines(dst, 32, src, 2 * stride, 16, 8, (px & 1) != 0, (py & 2) != 0, roundingValue(d));
}

void predictLumaFieldQpel(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoVector& v,
                          int32_t x, int32_t y, const CVideoRect* clip) {
    const int64_t stride = d.lumaStride;
    int32_t px = 4 * x + v.x, py = 4 * y + v.y;
    clipQpelMV(px, py, clip, 16);
    py >>= 1;  // quarter lines of the field
    const uint8_t* src = refLuma + (int64_t)(LUMA_BORDER + 2 * (py >> 2)) * stride + (px >> 2) + LUMA_BORDER;
    const InterpolateQpelFn interpolate = d.dsp.interpolateQpel8[qpelEntry(px, py)];
    // Two 8-wide kernels side by side cover the 16 samples of a field line, and both use the same
    // fraction. The doubled steps keep source and destination on one field.
    for (int half = 0; half < 2; ++half)
        interpolate(dst + 8 * half, 32, src + 8 * half, (uint32_t)(2 * stride), d.vop.vop_rounding_type);
}

void predictChromaField(CVideoObjectDecoder& d, uint8_t* dstCb, uint8_t* dstCr, const CVideoFrame& ref, int32_t x,
                        int32_t y, int32_t cx, int32_t cy, int32_t fieldSelect) {
    const int64_t stride = d.chromaStride;
    // cy is in half frame lines of chroma. Its bits above bit 1 count field lines, each two frame
    // lines, and bit 1 is the half line: cy = 7 gives 2 * (7 >> 2) = 2 frame lines plus a half.
    // Horizontally x is the luma column, which equals the chroma column in half samples, so x = 16
    // with cx = 3 reads from column 9 with a half.
    const int64_t offset = (int64_t)(2 * (cy >> 2) + y / 2 + CHROMA_BORDER + (fieldSelect & 1)) * stride +
                           ((x + cx) >> 1) + CHROMA_BORDER;
    const bool halfX = (cx & 1) != 0, halfY = (cy & 2) != 0;
    const int32_t r = roundingValue(d);
    interpolateFieldLines(dstCb, 16, ref.planes[SLOT_U]->data + offset, 2 * stride, 8, 4, halfX, halfY, r);
    interpolateFieldLines(dstCr, 16, ref.planes[SLOT_V]->data + offset, 2 * stride, 8, 4, halfX, halfY, r);
}

void fieldChromaVector(int32_t dx, int32_t dy, int32_t& cx, int32_t& cy) {
    // Any displacement that misses a whole chroma sample is moved to the half position: dx = 4
    // gives 2, one whole sample, while 5 becomes 7 >> 1 = 3, one and a half.
    cx = ((dx & 3) != 0 ? (dx | 2) : dx) >> 1;
    // Vertically a chroma field line is 8 units of dy, so bits 1 and 2 decide. dy = 8 gives 4, one
    // full field line; dy = 2 gives 6 >> 1 = 3, whose bit 1 selects the half line.
    cy = ((dy & 6) != 0 ? (dy | 4) : dy) >> 1;
}

// ---------------------------------------------------------------- direct mode

DirectDistances directDistances(const CVideoFrame& current, const ReferencePair& refs) {
    DirectDistances t;
    // With a reference missing, the distances keep their default values.
    if (!refs.forward || !refs.backward) return t;
    // With timestamps 10, 11 and 13 for forward, current and backward, trb is 1 and trd is 3.
    t.trb = (int32_t)(current.timestamp - refs.forward->timestamp);
    t.trd = (int32_t)(refs.backward->timestamp - refs.forward->timestamp);
    return t;
}

int32_t directForwardComponent(int32_t v, int64_t trb, int64_t trd, int32_t m) {
    // Raising the divisor to 1 prevents division by zero when both references share a timestamp,
    // and keeps a reversed order from flipping the sign.
    if (trd < 1) trd = 1;
    // The product is formed in 64 bits and the division truncates toward zero: v = 7, trb = 1, trd
    // = 3, m = 2 gives 2 + 2 = 4, and v = -7 gives -2 + 2 = 0. Input and result are both clamped.
    return clampDirectVector((int64_t)clampDirectVector(v) * trb / trd + m);
}

int32_t directBackwardComponent(int32_t forward, int32_t v, int64_t trb, int64_t trd, int32_t m) {
    if (trd < 1) trd = 1;
    const int64_t c = clampDirectVector(v);
    // The delta is tested for each component separately, and the two formulas can differ by
    // rounding. With v = 7, trb = 1, trd = 3: m = 2 gives 4 - 7 = -3, while m = 0 gives -2 * 7 / 3
    // = -4, where forward minus v would be 2 - 7 = -5.
    if (m != 0) return clampDirectVector((int64_t)forward - c);
    return clampDirectVector((trb - trd) * c / trd);
}

DirectScaler::DirectScaler(int64_t trb, int64_t trd) : trb_(trb), trd_(trd) {
    constexpr int64_t kLimit = 1 << 17;
    // Distances outside these limits leave here with only trb_ and trd_ set, so the reciprocal
    // must not be used for them.
    if (trd < 1 || trd >= kLimit || trb <= -kLimit || trb >= kLimit) return;
    uint32_t log2 = 0;
    while (((int64_t)1 << log2) < trd) ++log2;
    // log2 is the base-2 logarithm of trd rounded up, at most 17 here. The reciprocal therefore
    // stays at or above 2^30 and below 2^31, and the shift does not exceed 47.
    shift_ = 30 + log2;
    // Rounded up, so that multiplying and shifting does not fall short of exact quotients. For trd
    // = 3, log2 is 2, the shift is 32 and the reciprocal is 1431655766.
    reciprocal_ = (((uint64_t)1 << shift_) + (uint64_t)trd - 1) / (uint64_t)trd;
    trb32_ = (int32_t)trb;
    // The same factor trb - trd that directBackwardComponent applies when the delta is zero. The
    // limits above keep it within 32 bits.
    backwardFactor32_ = (int32_t)(trb - trd);
    fast_ = true;
}

// The row is chosen by top_field_first and the two reference parities; the first column adjusts
// the top field's distances, the second the bottom field's.
const int8_t g_fieldDirectDelta[8][2] = {
    {0, -1}, {0, 0}, {1, -1}, {1, 0}, {0, 1}, {0, 0}, {-1, 1}, {-1, 0},
};

FieldDistances fieldDirectDistances(int64_t trb, int64_t trd, uint32_t topFieldFirst, int32_t topReference,
                                    int32_t bottomReference) {
    // Example: top field first, top from the bottom field, bottom from the top field gives row 6,
    // deltas -1 and 1. With trb = 1 and trd = 3 the distances are 1 and 5 for the top field, 3 and
    // 7 for the bottom.
    const int i = 4 * (int)(topFieldFirst & 1) + 2 * (topReference & 1) + (bottomReference & 1);
    const int64_t dt = g_fieldDirectDelta[i][0], db = g_fieldDirectDelta[i][1];
    FieldDistances f;
    // Frame distances are doubled to count fields. The same delta goes into trb and trd, because
    // both are measured from the same forward field.
    f.trbTop = 2 * trb + dt;
    f.trdTop = 2 * trd + dt;
    f.trbBottom = 2 * trb + db;
    f.trdBottom = 2 * trd + db;
    // One distance below 1 makes the whole set invalid, as with trb = 0 and a delta of -1.
    f.valid = f.trbTop >= 1 && f.trdTop >= 1 && f.trbBottom >= 1 && f.trdBottom >= 1;
    return f;
}

// ---------------------------------------------------------------- averaging

void averageBidir(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    uint8_t* const* f = d.forwardMBPlane;
    uint8_t* const* b = d.backwardMBPlane;
    // The work planes advance by 16 and 8 per row, while the picture uses its own strides. Both
    // directions must have been predicted before this call.
    d.dsp.averagePred16(luma, d.lumaStride, f[PLANE_Y], b[PLANE_Y], 16, 1);
    d.dsp.averagePred8(cb, d.chromaStride, f[PLANE_U], b[PLANE_U], 8, 1);
    d.dsp.averagePred8(cr, d.chromaStride, f[PLANE_V], b[PLANE_V], 8, 1);
}

void averageBidirWithResidual(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    uint8_t* const* f = d.forwardMBPlane;
    uint8_t* const* b = d.backwardMBPlane;
    int16_t* const* r = d.residualMBPlane;
    // Averaging and adding the residual happen in one step, so the picture receives only the final
    // samples.
    d.dsp.averagePredResid16(luma, d.lumaStride, f[PLANE_Y], b[PLANE_Y], r[PLANE_Y], 16, 1);
    d.dsp.averagePredResid8(cb, d.chromaStride, f[PLANE_U], b[PLANE_U], r[PLANE_U], 8, 1);
    d.dsp.averagePredResid8(cr, d.chromaStride, f[PLANE_V], b[PLANE_V], r[PLANE_V], 8, 1);
}

// ---------------------------------------------------------------- interlaced B-VOPs

void predictBidirField(CVideoObjectDecoder& d, uint8_t* const work[3], int direction, int32_t x, int32_t y,
                       const MBRecord& mb, const CVideoMV* set, const CVideoRect* clip, const ReferencePair& refs) {
    const bool backward = direction == BIDIR_BACKWARD;
    const CVideoFrame& ref = backward ? *refs.backward : *refs.forward;
    // The destination is passed separately from the direction, which lets a backward-only
    // macroblock be predicted into the forward buffers.
    const WorkPlanes w = workPlanes(work);
    if (mb.field_prediction) {
        const int32_t top = (backward ? mb.backward_top_field_reference : mb.forward_top_field_reference) & 1;
        const int32_t bottom = (backward ? mb.backward_bottom_field_reference : mb.forward_bottom_field_reference) & 1;
        // Entries 1 and 2 hold the top field's vector from the top or bottom reference field, 3
        // and 4 the bottom field's. A bottom field predicted from the bottom field thus uses entry
        // 4.
        predictOneField(d, w, 0, ref, set[1 + top].vector, top, x, y, clip);
        predictOneField(d, w, 1, ref, set[3 + bottom].vector, bottom, x, y, clip);
        return;
    }
    predictLumaBlock(d.mbContext, w.y, ref, 16, x, y, set[MV_MB].vector, clip);
    predictChromaOfSet(d.mbContext, w, ref, mb, set, x, y, clip);
}

void predictFieldDirect(CVideoObjectDecoder& d, int32_t x, int32_t y, const MBRecord& mb, const CVideoMV* colocated,
                        const MBRecord* colocatedRecord, const CVideoFrame& current, const ReferencePair& refs,
                        const CVideoRect* forwardClip, const CVideoRect* backwardClip) {
    const CVideoFrame& fwd = *refs.forward;
    const CVideoFrame& bwd = *refs.backward;
    const WorkPlanes f = workPlanes(d.forwardMBPlane), b = workPlanes(d.backwardMBPlane);
    const MBContext& c = d.mbContext;
    const DirectDistances t = directDistances(current, refs);
    const CVideoVector m = mb.mvdb;
    // The record and its vectors are useful only together; if either is missing, the macroblock
    // counts as having no co-located data.
    const MBRecord* co = colocatedRecord && colocated ? colocatedRecord : nullptr;
    const bool present = co && co->mbStatus != MB_TRANSPARENT;

    if (present && co->field_prediction) {
        // Field direct mode: each field's vector scaled by field distances.
        if (isIntra(*co)) d.unitError = UNIT_ERROR_SYNTAX;
        const int32_t topRef = co->forward_top_field_reference & 1;
        const int32_t bottomRef = co->forward_bottom_field_reference & 1;
        const FieldDistances fd = fieldDirectDistances(t.trb, t.trd, d.vop.top_field_first, topRef, bottomRef);
        // The error is recorded and prediction goes on; the component helpers raise a divisor
        // below 1 to 1, so the scaling cannot divide by zero.
        if (!fd.valid) d.unitError = UNIT_ERROR_SYNTAX;
        // The parity the co-located field referred to selects which of its stored vectors was in
        // use.
        const CVideoVector vt = colocated[topRef ? MV_TOP_FROM_BOTTOM : MV_TOP_FROM_TOP].vector;
        const CVideoVector vb = colocated[bottomRef ? MV_BOTTOM_FROM_BOTTOM : MV_BOTTOM_FROM_TOP].vector;
        CVideoVector ft, bt, fb, bb;
        if (d.fieldDirectInFieldLines) {
            // Vertical components in field lines: the co-located vectors
            // halved, the delta as decoded; the results back in frame units.
            directVectors({vt.x, vt.y >> 1}, m, fd.trbTop, fd.trdTop, ft, bt);
            directVectors({vb.x, vb.y >> 1}, m, fd.trbBottom, fd.trdBottom, fb, bb);
            // The switch changes rounding and the weight of the delta. For vt.y = 6, m.y = 2 and
            // distances 1 and 5, this branch gives 3 * 1 / 5 + 2 = 2, doubled to 4; the other
            // gives 6 * 1 / 5 + 2 = 3.
            for (CVideoVector* v : {&ft, &bt, &fb, &bb}) v->y *= 2;
        } else {
            directVectors(vt, m, fd.trbTop, fd.trdTop, ft, bt);
            directVectors(vb, m, fd.trbBottom, fd.trdBottom, fb, bb);
        }
        predictOneField(d, f, 0, fwd, ft, topRef, x, y, forwardClip);
        // Forward prediction follows the reference field of the co-located vector, but backward
        // prediction takes the field of the same parity as the one being predicted: 0 for top, 1
        // for bottom.
        predictOneField(d, b, 0, bwd, bt, 0, x, y, backwardClip);
        predictOneField(d, f, 1, fwd, fb, bottomRef, x, y, forwardClip);
        predictOneField(d, b, 1, bwd, bb, 1, x, y, backwardClip);
        return;
    }

    // Frame direct mode inside an interlaced VOP.
    if (t.trb < 1 || t.trd < 1) d.unitError = UNIT_ERROR_SYNTAX;
    CVideoVector fc{}, bc{};  // chroma vectors
    if (co && co->fourMV && present && !isIntra(*co)) {
        CVideoVector fs{}, bs{};
        int32_t count = 0;
        for (int k = 1; k <= 4; ++k) {
            if (mb.blockStatus[k - 1] == MB_TRANSPARENT) continue;
            CVideoVector fv, bv;
            directVectors(colocated[k].vector, m, t.trb, t.trd, fv, bv);
            const int32_t bx = kBlockX[k - 1], by = kBlockY[k - 1];
            predictLumaBlock(c, f.y + by * 16 + bx, fwd, 8, x + bx, y + by, fv, forwardClip);
            predictLumaBlock(c, b.y + by * 16 + bx, bwd, 8, x + bx, y + by, bv, backwardClip);
            // Each vector is converted before summing, so with quarter samples the truncation
            // happens per block rather than once on the total.
            fs = {fs.x + chromaUnit(c, fv.x), fs.y + chromaUnit(c, fv.y)};
            bs = {bs.x + chromaUnit(c, bv.x), bs.y + chromaUnit(c, bv.y)};
            ++count;
        }
        // With no visible block both sums are zero; this keeps the divisor below from being zero
        // too.
        if (count == 0) count = 1;
        // The divisor follows the number of visible blocks: 16 for four, 12 for three. Transparent
        // blocks do not pull the mean toward zero.
        fc = {chromaVectorComponent(fs.x, 4 * count), chromaVectorComponent(fs.y, 4 * count)};
        bc = {chromaVectorComponent(bs.x, 4 * count), chromaVectorComponent(bs.y, 4 * count)};
    } else {
        // Without a co-located record both directions use the clamped delta alone.
        CVideoVector fv = limitedVector(m), bv = fv;
        if (co) {
            // An intra or transparent co-located macroblock counts as a zero vector, which makes
            // both directions equal to the clamped delta.
            const CVideoVector v = present && !isIntra(*co) ? colocated[MV_MB].vector : CVideoVector{};
            directVectors(v, m, t.trb, t.trd, fv, bv);
        }
        // All four blocks share one vector here, but quarter-sample filtering treats each block on
        // its own, so four 8x8 predictions can differ from one 16x16.
        if (d.frameDirectInBlocks && d.vol.quarter_sample) {
            for (int k = 0; k < 4; ++k) {
                const int32_t bx = kBlockX[k], by = kBlockY[k];
                predictLumaBlock(c, f.y + by * 16 + bx, fwd, 8, x + bx, y + by, fv, forwardClip);
                predictLumaBlock(c, b.y + by * 16 + bx, bwd, 8, x + bx, y + by, bv, backwardClip);
            }
        } else {
            predictLumaBlock(c, f.y, fwd, 16, x, y, fv, forwardClip);
            predictLumaBlock(c, b.y, bwd, 16, x, y, bv, backwardClip);
        }
        fc = {chromaOfOneVector(chromaUnit(c, fv.x)), chromaOfOneVector(chromaUnit(c, fv.y))};
        bc = {chromaOfOneVector(chromaUnit(c, bv.x)), chromaOfOneVector(chromaUnit(c, bv.y))};
    }
    predictChroma(c, f.u, f.v, fwd, x, y, fc.x, fc.y, 0, forwardClip, c.chromaStride);
    predictChroma(c, b.u, b.v, bwd, x, y, bc.x, bc.y, 0, backwardClip, c.chromaStride);
}

// ---------------------------------------------------------------- B macroblocks

void predictBidirMB(CVideoObjectDecoder& d, const CVideoMV* forwardSet, const CVideoMV* backwardSet,
                    const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                    uint8_t* cr, const CVideoRect* forwardClip, const CVideoRect* backwardClip) {
    const ReferencePair refs{d.forwardRef, d.backwardRef};
    // bType 2 is backward and 3 forward; 1 is interpolated, and the remaining case is handled as
    // direct.
    const bool backward = mb.bType == 2;
    if (d.vop.interlaced) {
        if (mb.bType == 3 || backward) {
            // bType itself serves as the direction argument, so BIDIR_BACKWARD has to equal 2 for
            // backward macroblocks to read the right frame.
            predictBidirField(d, d.forwardMBPlane, mb.bType, x, y, mb, backward ? backwardSet : forwardSet,
                              backward ? backwardClip : forwardClip, refs);
            addForwardResidual(d, luma, cb, cr);
            return;
        }
        if (mb.bType == 1) {
            predictBidirField(d, d.forwardMBPlane, 3, x, y, mb, forwardSet, forwardClip, refs);
            predictBidirField(d, d.backwardMBPlane, BIDIR_BACKWARD, x, y, mb, backwardSet, backwardClip, refs);
        } else {
            const CVideoFrame& bwd = *refs.backward;
            // Raster index of the macroblock: row 2, column 3 in a picture 22 wide is 47. It
            // addresses the same position in the backward reference, whose vector array holds
            // MV_PER_MB entries for each macroblock.
            const uint64_t n = (uint64_t)row * d.mbWidth + col;
            predictFieldDirect(d, x, y, mb, bwd.mvArray + MV_PER_MB * n, bwd.mbRecords + n, *d.currentFrame, refs,
                               forwardClip, backwardClip);
        }
        averageBidirWithResidual(d, luma, cb, cr);
        return;
    }
    if (mb.bType == 3 || backward) {
        predictOneDirection(d, mb, backward ? *refs.backward : *refs.forward, backward ? backwardSet : forwardSet, x, y,
                            backward ? backwardClip : forwardClip);
        addForwardResidual(d, luma, cb, cr);
        return;
    }
    // Direct macroblocks share this path with interpolated ones, so their scaled block vectors
    // must already be in entries 1 to 4 of the sets.
    predictBothDirections(d, mb, forwardSet, backwardSet, x, y, forwardClip, backwardClip);
    averageBidirWithResidual(d, luma, cb, cr);
}

void predictProgressiveBidirMB(CVideoObjectDecoder& d, const CVideoMV* forwardSet, const CVideoMV* backwardSet,
                               const MBRecord& mb, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                               const CVideoRect* forwardClip, const CVideoRect* backwardClip) {
    const bool backward = mb.bType == 2;
    if (mb.bType == 3 || backward) {
        const CVideoFrame& ref = backward ? *d.backwardRef : *d.forwardRef;
        const CVideoMV* set = backward ? backwardSet : forwardSet;
        const CVideoRect* clip = backward ? backwardClip : forwardClip;
        // This function adds no residual. Quarter-sample predictions go through the work buffers
        // and are then copied.
        if (d.vol.quarter_sample) {
            predictOneDirection(d, mb, ref, set, x, y, clip);
            copyWorkPrediction(d, luma, cb, cr);
            return;
        }
        // Half-sample vectors: the work buffers' predictions, made where
        // they end up.
        const CVideoVector& v = set[MV_MB].vector;
        motionCompensate16Into(d.mbContext, luma, d.lumaStride, ref.planes[SLOT_Y]->data, 2 * x + v.x, 2 * y + v.y, 0,
                               clip, d.lumaStride);
        int32_t cx = 0, cy = 0;
        deriveChromaMVWithShape(d.mbContext, mb, set, cx, cy);
        // The picture's chroma stride is given for the destination as well as the source, because
        // the output is the picture and not the 8-wide work planes.
        predictChroma(d.mbContext, cb, cr, ref, x, y, cx, cy, 0, clip, d.chromaStride, d.chromaStride);
        return;
    }
    // Two directions still need the work buffers, since the average can be taken only once both
    // predictions exist.
    predictBothDirections(d, mb, forwardSet, backwardSet, x, y, forwardClip, backwardClip);
    averageBidir(d, luma, cb, cr);
}

void predictBidirMBNoResidual(CVideoObjectDecoder& d, const MBRecord& mb, const CVideoMV* forwardSet,
                              const CVideoMV* backwardSet, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                              uint8_t* cr, const CVideoRect* forwardClip, const CVideoRect* backwardClip) {
    // A forward macroblock is copied without consulting its vector set. Other types are predicted
    // from both references, so both sets and both frames must be valid for them.
    if (mb.bType == 3) {
        copySkippedMB(d.mbContext, *d.forwardRef, x, y, luma, cb, cr, forwardClip);
        return;
    }
    predictBothDirections(d, mb, forwardSet, backwardSet, x, y, forwardClip, backwardClip);
    averageBidir(d, luma, cb, cr);
}

}  // namespace m4v
