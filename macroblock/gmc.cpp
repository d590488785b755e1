/*
 * Turns a sprite trajectory into integer warp coefficients and uses them to predict and finish
 * macroblocks. prepareGMC must succeed once per S-VOP before macroblocks are decoded; it fills
 * d.vop.gmc, which predictGMCMB then reads for each macroblock. predictGMCMB runs with the
 * macroblock's head and warps straight into the picture, the residual is decoded after that, and
 * reconstructGMCMB then joins the two through the forward work buffers. The coefficients are
 * formed in wide integers and narrowed only after their size has been checked or reduced.
 */
#include "macroblock/gmc.h"

#include <cstring>
#include <initializer_list>
#include <limits>

#include "decoder/decoder.h"
#include "decoder/headers/headers.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_prediction.h"

namespace m4v {

namespace {

using i128 = __int128;

constexpr int32_t kMaxLayerSize = 8191;        // 13-bit layer width and height
constexpr int32_t kMaxDisplacement = 16383;    // 14-bit trajectory values
constexpr int kPerspectiveBits = 60;           // |term| < 2^60, so 4 * term fits 64 bits

// A power of two comes back unchanged: 720 gives 1024 with log2 10, 1024 gives 1024 with log2 10,
// and 1 gives 1 with log2 0. The largest accepted size, 8191, gives 8192, so the doubling cannot
// overflow.
int32_t pow2AtLeast(int32_t v, int32_t& log2) {
    int32_t p = 1;
    log2 = 0;
    while (p < v) {
        p *= 2;
        ++log2;
    }
    return p;
}

// n / d rounded to the nearest integer, halves away from zero; d > 0.
int64_t roundHalfAway(int64_t n, int64_t d) {
    // Integer division truncates, so the rounding is done on the magnitude and the sign put back:
    // -3 / 2 becomes (6 + 2) / 4 = 2, hence -2.
    const int64_t m = ((n < 0 ? -n : n) * 2 + d) / (2 * d);
    return n < 0 ? -m : m;
}

bool fits32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

i128 magnitude(i128 v) { return v < 0 ? -v : v; }

// gcd(0, v) is |v|, so a running divisor can start at 0, and zero terms leave it as it is.
i128 gcd(i128 a, i128 b) {
    a = magnitude(a), b = magnitude(b);
    while (b != 0) {
        const i128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int bitLength(i128 v) {
    int n = 0;
    // The magnitude is needed for the loop to end: a negative value shifted right stays at -1 and
    // never reaches 0.
    for (v = magnitude(v); v != 0; v >>= 1) ++n;
    return n;
}

// The perspective terms from the four warped corners, exactly, then brought
// into 64 bits (see gmc.h).
void perspectiveTerms(GMCParams& p) {
    // Widened before the first product, since products of several corners and sizes would overflow
    // narrower types.
    const i128 i0 = p.i0, j0 = p.j0, i1 = p.i1, j1 = p.j1, i2 = p.i2, j2 = p.j2, i3 = p.i3, j3 = p.j3;
    const i128 W = p.W, H = p.H;
    // Both sums are 0 when the four corners form a parallelogram; g and h are then 0 and the
    // mapping is affine.
    const i128 Si = i0 - i1 - i2 + i3, Sj = j0 - j1 - j2 + j3;
    const i128 g = ((j2 - j3) * Si - (i2 - i3) * Sj) * H;
    const i128 h = ((i1 - i3) * Sj - (j1 - j3) * Si) * W;
    const i128 Dp = (i1 - i3) * (j2 - j3) - (i2 - i3) * (j1 - j3);
    // The mapping is X = (a x + b y + c) / (g x + h y + Dp W H), Y = (d x + e y + f) / (same).
    i128 t[9] = {
        Dp * (i1 - i0) * H + g * i1,  // a
        Dp * (i2 - i0) * W + h * i2,  // b
        Dp * i0 * W * H,              // c
        Dp * (j1 - j0) * H + g * j1,  // d
        Dp * (j2 - j0) * W + h * j2,  // e
        Dp * j0 * W * H,              // f
        g,
        h,
        Dp * W * H,
    };
    // A common factor of all terms leaves every quotient as it is.
    i128 common = 0;
    for (const i128 v : t) common = gcd(common, v);
    int widest = 0;
    // The divisor is 0 when all nine terms are 0, so this test also keeps the division below from
    // dividing by zero.
    if (common > 1) {
        for (i128& v : t) {
            v /= common;
            const int b = bitLength(v);
            widest = b > widest ? b : widest;
        }
    } else {
        for (const i128 v : t) widest = bitLength(v) > widest ? bitLength(v) : widest;
    }
    // Still too wide: scale all terms down together, rounding each.
    if (widest > kPerspectiveBits) {
        // For a widest term of 63 bits the shift is 3 and half is 4, so each term becomes (v + 4)
        // >> 3. All nine must take the same shift, or their ratios would change.
        const int shift = widest - kPerspectiveBits;
        const i128 half = i128(1) << (shift - 1);
        for (i128& v : t) v = (v + half) >> shift;
    }
    // Dp is stored as computed, while DpWH and the other terms may have been reduced, so Dp * W *
    // H need not equal p.DpWH.
    p.Dp = int64_t(Dp);  // |Dp| < 2^43 for the sizes and displacements accepted
    p.a = int64_t(t[0]), p.b = int64_t(t[1]), p.c = int64_t(t[2]);
    p.d = int64_t(t[3]), p.e = int64_t(t[4]), p.f = int64_t(t[5]);
    p.g = int64_t(t[6]), p.h = int64_t(t[7]), p.DpWH = int64_t(t[8]);
    p.g4 = 4 * p.g, p.h4 = 4 * p.h;
    p.a2 = 2 * p.a, p.b2 = 2 * p.b, p.c4 = 4 * p.c;
    p.d2 = 2 * p.d, p.e2 = 2 * p.e, p.f4 = 4 * p.f;
}

}  // namespace

bool computeGMCParams(GMCParams& g, const SpriteTrajectory& t, uint32_t accuracy, int32_t W, int32_t H,
                      int32_t areaW, int32_t areaH) {
    if (t.points > 4 || accuracy > 3 || W < 1 || H < 1 || W > kMaxLayerSize || H > kMaxLayerSize) return false;
    if (areaW < W || areaH < H || areaW > W + 15 || areaH > H + 15) return false;
    for (int k = 0; k < 4; ++k) {
        if (t.du[k] < -kMaxDisplacement || t.du[k] > kMaxDisplacement || t.dv[k] < -kMaxDisplacement ||
            t.dv[k] > kMaxDisplacement)
            return false;
    }
    // Work goes on in a copy, so a later failure leaves g untouched and fields not set here keep
    // their old values.
    GMCParams p = g;
    p.points = int32_t(t.points);
    // Accuracy 0..3 gives s = 2, 4, 8, 16, r = 8, 4, 2, 1 and accuracyShift = 3, 2, 1, 0, so s * r
    // is 16 and r is 1 << accuracyShift.
    p.s = 2 << accuracy;
    p.r = 16 / p.s;
    p.accuracyShift = 3 - int32_t(accuracy);
    p.Wpow = pow2AtLeast(W, p.log2Wpow);
    p.Hpow = pow2AtLeast(H, p.log2Hpow);
    p.W = W, p.H = H;

    // Corners and virtual points: the sizes and displacements bound every
    // value below 2^40, so 64-bit sums are exact.
    const int64_t tt = p.s / 2, r = p.r, Wp = p.Wpow, Hp = p.Hpow;
    const int32_t* du = t.du;
    const int32_t* dv = t.dv;
    // Displacements count half samples and tt brings them to 1/s sample: at accuracy 3, du 3
    // becomes 24 sixteenths, or 1.5 samples.
    const int64_t i0 = tt * du[0], j0 = tt * dv[0];
    const int64_t i1 = tt * (2 * int64_t(W) + du[1] + du[0]), j1 = tt * (int64_t(dv[1]) + dv[0]);
    const int64_t i2 = tt * (int64_t(du[2]) + du[0]), j2 = tt * (2 * int64_t(H) + dv[2] + dv[0]);
    const int64_t i3 = tt * (2 * int64_t(W) + du[3] + du[2] + du[1] + du[0]);
    const int64_t j3 = tt * (2 * int64_t(H) + dv[3] + dv[2] + dv[1] + dv[0]);
    // The virtual points extend the lines through the corners to Wp and Hp, in 1/16 sample, so the
    // slopes get a power of two as denominator. With W = 720 and no displacement, r * i1 is 11520
    // and vi1 is 16 * 1024 = 16384.
    const int64_t vi1 = roundHalfAway(16 * Wp * W + (W - Wp) * r * i0 + Wp * (r * i1 - 16 * int64_t(W)), W);
    const int64_t vj1 = roundHalfAway((W - Wp) * r * j0 + Wp * r * j1, W);
    const int64_t vi2 = roundHalfAway((H - Hp) * r * i0 + Hp * r * i2, H);
    const int64_t vj2 = roundHalfAway(16 * Hp * H + (H - Hp) * r * j0 + Hp * (r * j2 - 16 * int64_t(H)), H);
    int64_t K[4] = {0, 0, 0, 0};
    if (t.points == 2) {
        // Two points fix only a shift, a rotation and a uniform zoom, hence the equal K[0] and
        // K[3] and the opposite K[1] and K[2]. Three points leave all four free.
        K[0] = K[3] = vi1 - r * i0;
        K[1] = r * j0 - vj1;
        K[2] = vj1 - r * j0;
    } else if (t.points == 3) {
        K[0] = vi1 - r * i0;
        K[1] = vi2 - r * i0;
        K[2] = vj1 - r * j0;
        K[3] = vj2 - r * j0;
    }
    // Checked before the narrowing below, and for every point count, even where the K values stay
    // 0.
    for (const int64_t v : {i0, j0, i1, j1, i2, j2, i3, j3, vi1, vj1, vi2, vj2, K[0], K[1], K[2], K[3]})
        if (!fits32(v)) return false;
    p.i0 = int32_t(i0), p.j0 = int32_t(j0), p.i1 = int32_t(i1), p.j1 = int32_t(j1);
    p.i2 = int32_t(i2), p.j2 = int32_t(j2), p.i3 = int32_t(i3), p.j3 = int32_t(j3);
    p.vi1 = int32_t(vi1), p.vj1 = int32_t(vj1), p.vi2 = int32_t(vi2), p.vj2 = int32_t(vj2);
    if (t.points == 2 || t.points == 3) {
        p.K1 = int32_t(K[0]), p.K2 = int32_t(K[1]), p.K3 = int32_t(K[2]), p.K4 = int32_t(K[3]);
    } else if (t.points == 4) {
        // Needs the corners stored above and p.W, p.H still holding the layer size, so it must run
        // before they are replaced by the area.
        perspectiveTerms(p);
    }
    p.W = areaW, p.H = areaH, p.chromaW = areaW / 2, p.chromaH = areaH / 2;
    g = p;
    return true;
}

bool prepareGMC(CVideoObjectDecoder& d) {
    // The warps read the decoded picture of whole macroblocks, the area whose
    // borders the reference padding extends (so a 1-point warp is the
    // translation an inter macroblock with that vector predicts).
    const int32_t areaW = int32_t(16 * d.mbWidth), areaH = int32_t(16 * d.mbHeight);
    if (!computeGMCParams(d.vop.gmc, d.vop.spriteTrajectory, d.vol.sprite_warping_accuracy, d.layerWidth,
                          d.layerHeight, areaW, areaH)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    return true;
}

void readRepeatedSpriteTrajectory(CVideoObjectDecoder& d) {
    // The trajectory is decoded to move through the bitstream; restoring the saved one keeps it in
    // step with the coefficients in d.vop.gmc.
    const SpriteTrajectory own = d.vop.spriteTrajectory;
    decodeSpriteTrajectory(d);
    d.vop.spriteTrajectory = own;
}

// A uniform displacement of 8 at s = 16 sums to 2048: 2048 * 2 / 256 = 16, and 16 / 16 gives 1
// half sample, or 2 quarter samples with quarterSample. The product is formed in 64 bits because
// sum * 4 may not fit 32.
int32_t gmcVectorComponent(int32_t sum, int32_t s, bool quarterSample) {
    const int64_t v = int64_t(sum) * (quarterSample ? 4 : 2) / 256;
    return int32_t(roundHalfAway(v, s));
}

int32_t limitGMCVectorComponent(int32_t v, int32_t halfRange) {
    if (v < -halfRange) return -halfRange;
    if (v > halfRange - 1) return halfRange - 1;
    return v;
}

void predictGMCMB(CVideoObjectDecoder& d, uint32_t col, uint32_t row, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                  const uint8_t* refLuma, const uint8_t* refCb, const uint8_t* refCr, uint32_t lumaOrigin,
                  uint32_t chromaOrigin, CVideoMV* mvs) {
    const GMCParams& g = d.vop.gmc;
    // Indexes the warp slots; computeGMCParams accepts no count above 4.
    const int k = g.points;
    const int32_t rounding = int32_t(d.vop.vop_rounding_type);
    const int32_t lumaStride = int32_t(d.lumaStride), chromaStride = int32_t(d.chromaStride);
    int32_t sumX = 0, sumY = 0;
    d.dsp.warpLuma[k](luma, 16, refLuma + lumaOrigin, lumaStride, int32_t(16 * col), int32_t(16 * row), g,
                      rounding, &sumX, &sumY);
    d.dsp.warpChroma[k](cb, 8, refCb + chromaOrigin, chromaStride, int32_t(8 * col), int32_t(8 * row), g, rounding);
    d.dsp.warpChroma[k](cr, 8, refCr + chromaOrigin, chromaStride, int32_t(8 * col), int32_t(8 * row), g, rounding);

    const bool qpel = d.vol.quarter_sample != 0;
    const int32_t h = int32_t(d.vop.mvRangeForward.halfRange);
    const CVideoVector v{limitGMCVectorComponent(gmcVectorComponent(sumX, g.s, qpel), h),
                         limitGMCVectorComponent(gmcVectorComponent(sumY, g.s, qpel), h)};
    // The block entries repeat the macroblock vector, so a reader of either finds the same motion.
    // The caller clears the set before this call; clearing it afterwards would erase the vector.
    mvs[MV_MB].fromVector(v);
    for (int b = MV_BLOCK1; b < MV_BLOCK1 + 4; ++b) mvs[b] = mvs[MV_MB];
}

void copyMBToWorkBuffers(CVideoObjectDecoder& d, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr) {
    for (int y = 0; y < 16; ++y) std::memcpy(d.forwardMBPlane[PLANE_Y] + 16 * y, luma + int64_t(y) * d.lumaStride, 16);
    for (int y = 0; y < 8; ++y) {
        std::memcpy(d.forwardMBPlane[PLANE_U] + 8 * y, cb + int64_t(y) * d.chromaStride, 8);
        std::memcpy(d.forwardMBPlane[PLANE_V] + 8 * y, cr + int64_t(y) * d.chromaStride, 8);
    }
}

// The prediction waits in the picture, not in the work buffers, because the look-ahead loop reads
// the next macroblock's head before it reconstructs the current one, which may overwrite those
// buffers.
void reconstructGMCMB(CVideoObjectDecoder& d, const MBRecord& mb, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    copyMBToWorkBuffers(d, luma, cb, cr);
    // The picture already holds the final samples, and no residual was decoded for this
    // macroblock, so the residual buffer may still hold another one's.
    if (mb.notCoded) return;
    uint8_t* const* pred = d.forwardMBPlane;
    int16_t* const* res = d.residualMBPlane;
    addResidualMB(d.mbContext, luma, cb, cr, pred[PLANE_Y], res[PLANE_Y], pred[PLANE_U], res[PLANE_U], pred[PLANE_V],
                  res[PLANE_V], d.lumaStride, d.chromaStride);
}

}  // namespace m4v
