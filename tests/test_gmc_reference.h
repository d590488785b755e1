// The warping parameters of a sprite trajectory and the warps themselves,
// computed exactly (128-bit integers) from the warping formulas: the
// reference that the warp kernel tests and the trajectory tests compare with.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dsp/gmc_warp.h"

namespace m4v::gmcref {

using i128 = __int128;

// ---- Parameters of a trajectory (the trajectory decoding's arithmetic) ----

inline int32_t pow2AtLeast(int32_t v) {
    // The result is the smallest power of two not below v, so 112 gives 128 and 128 stays 128;
    // anything up to 1 gives 1.
    int32_t p = 1;
    while (p < v) p *= 2;
    return p;
}
inline int32_t log2Of(int32_t p) {
    int32_t n = 0;
    while ((1 << n) < p) ++n;
    return n;
}
// n / d rounded to the nearest integer, halves away from zero; d > 0.
inline int64_t roundHalfAway(i128 n, int64_t d) {
    // Rounding the magnitude and restoring the sign afterwards makes the halves symmetric: -5 / 2
    // becomes (10 + 2) / 4 = 3, hence -3.
    const i128 m = (2 * (n < 0 ? -n : n) + d) / (2 * d);
    return int64_t(n < 0 ? -m : m);
}
// An overflow fails the running test but does not stop it; the narrowed value is still returned.
inline int64_t fits64(i128 v) {
    EXPECT_TRUE(v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max());
    return int64_t(v);
}

// W and H must be positive, since both are divisors below. du and dv are in half samples, and each
// point after the first is coded relative to earlier ones, hence the growing sums.
inline GMCParams paramsFor(int32_t W, int32_t H, int32_t accuracy, int32_t points, const int32_t (&du)[4],
                    const int32_t (&dv)[4]) {
    GMCParams g;
    g.points = points;
    g.s = 2 << accuracy;
    g.r = 16 / g.s;
    g.accuracyShift = 3 - accuracy;
    g.Wpow = pow2AtLeast(W), g.Hpow = pow2AtLeast(H);
    g.log2Wpow = log2Of(g.Wpow), g.log2Hpow = log2Of(g.Hpow);
    g.W = W, g.H = H, g.chromaW = W / 2, g.chromaH = H / 2;
    // t turns half samples into 1/s samples, and r turns 1/s samples into sixteenths, because r *
    // s is 16.
    const int32_t t = g.s / 2, r = g.r, Wp = g.Wpow, Hp = g.Hpow;
    g.i0 = t * du[0], g.j0 = t * dv[0];
    g.i1 = t * (2 * W + du[1] + du[0]), g.j1 = t * (dv[1] + dv[0]);
    g.i2 = t * (du[2] + du[0]), g.j2 = t * (2 * H + dv[2] + dv[0]);
    g.i3 = t * (2 * W + du[3] + du[2] + du[1] + du[0]), g.j3 = t * (2 * H + dv[3] + dv[2] + dv[1] + dv[0]);
    // The 16 * Wp * W terms cancel, leaving r * i0 + Wp * r * (i1 - i0) / W: the top edge extended
    // from W to the power of two Wp, in sixteenths. Without displacement, W = 112 and s = 16 give
    // 128 * 1792 / 112 = 2048, which is 16 * 128.
    g.vi1 = int32_t(roundHalfAway(i128(16) * Wp * W + i128(W - Wp) * r * g.i0 + i128(Wp) * (r * g.i1 - 16 * W), W));
    g.vj1 = int32_t(roundHalfAway(i128(W - Wp) * r * g.j0 + i128(Wp) * r * g.j1, W));
    g.vi2 = int32_t(roundHalfAway(i128(H - Hp) * r * g.i0 + i128(Hp) * r * g.i2, H));
    g.vj2 = int32_t(roundHalfAway(i128(16) * Hp * H + i128(H - Hp) * r * g.j0 + i128(Hp) * (r * g.j2 - 16 * H), H));
    if (points == 2) {
        // Two points fix only rotation, uniform zoom and shift, so K4 equals K1 and K2 is the
        // negative of K3.
        g.K1 = g.K4 = g.vi1 - r * g.i0;
        g.K2 = r * g.j0 - g.vj1;
        g.K3 = g.vj1 - r * g.j0;
    } else if (points == 3) {
        g.K1 = g.vi1 - r * g.i0, g.K2 = g.vi2 - r * g.i0;
        g.K3 = g.vj1 - r * g.j0, g.K4 = g.vj2 - r * g.j0;
    } else if (points == 4) {
        const i128 i0 = g.i0, j0 = g.j0, i1 = g.i1, j1 = g.j1, i2 = g.i2, j2 = g.j2, i3 = g.i3, j3 = g.j3;
        const i128 Si = i0 - i1 - i2 + i3, Sj = j0 - j1 - j2 + j3;
        const i128 gg = ((j2 - j3) * Si - (i2 - i3) * Sj) * H, hh = ((i1 - i3) * Sj - (j1 - j3) * Si) * W;
        // Dp is the common denominator that keeps the perspective coefficients integers. They are
        // built so that each corner maps to its point: at x = W, y = 0 the numerator a * W + c is
        // i1 times the denominator g * W + DpWH.
        const i128 Dp = (i1 - i3) * (j2 - j3) - (i2 - i3) * (j1 - j3);
        const i128 a = Dp * (i1 - i0) * H + gg * i1, b = Dp * (i2 - i0) * W + hh * i2, c = Dp * i0 * W * H;
        const i128 d = Dp * (j1 - j0) * H + gg * j1, e = Dp * (j2 - j0) * W + hh * j2, f = Dp * j0 * W * H;
        g.g = fits64(gg), g.h = fits64(hh), g.Dp = fits64(Dp), g.DpWH = fits64(Dp * W * H);
        g.a = fits64(a), g.b = fits64(b), g.c = fits64(c), g.d = fits64(d), g.e = fits64(e), g.f = fits64(f);
        g.g4 = fits64(4 * gg), g.h4 = fits64(4 * hh);
        g.a2 = fits64(2 * a), g.b2 = fits64(2 * b), g.c4 = fits64(4 * c);
        g.d2 = fits64(2 * d), g.e2 = fits64(2 * e), g.f4 = fits64(4 * f);
    }
    return g;
}

// ---- Reference of the warps, in exact integers ----

inline i128 floorDiv(i128 n, i128 d) {  // d > 0
    i128 q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// Numerators of the perspective quotients below this stay exact in double,
// so the kernel's truncation of the double quotient is the exact one.
inline constexpr i128 kExactInDouble = i128(1) << 53;

struct Pos {
    i128 X, Y;
};

// Positions are absolute, in 1/s samples of the reference plane. k selects the formula
// independently of g.points, so g must have been filled for a matching number of points.
inline Pos lumaPosition(const GMCParams& g, int k, i128 x, i128 y) {
    const i128 s = g.s, rW = i128(g.r) * g.Wpow, rH = i128(g.r) * g.Hpow;
    switch (k) {
        case 0: return {s * x, s * y};
        case 1: return {s * x + g.i0, s * y + g.j0};
        case 2:  // floor(N / rW + 1/2) = floor((2N + rW) / 2rW)
            return {floorDiv(2 * (g.K1 * x + g.K2 * y) + rW, 2 * rW) + g.i0,
                    floorDiv(2 * (g.K3 * x + g.K4 * y) + rW, 2 * rW) + g.j0};
        case 3:
            // Both fractions are brought over rW * rH and summed before the single rounding;
            // rounding each one separately could give a different position.
            return {floorDiv(2 * g.K1 * x * rH + 2 * g.K2 * y * rW + rW * rH, 2 * rW * rH) + g.i0,
                    floorDiv(2 * g.K3 * x * rH + 2 * g.K4 * y * rW + rW * rH, 2 * rW * rH) + g.j0};
        default: {
            const i128 den = g.g * x + g.h * y + g.DpWH;
            if (den == 0) return {s * x, s * y};  // the mapping is singular here: no displacement
            const i128 nx = g.a * x + g.b * y + g.c, ny = g.d * x + g.e * y + g.f;
            EXPECT_LT(nx < 0 ? -nx : nx, kExactInDouble);
            EXPECT_LT(ny < 0 ? -ny : ny, kExactInDouble);
            return {nx / den, ny / den};  // truncating
        }
    }
}

inline Pos chromaPosition(const GMCParams& g, int k, i128 x, i128 y) {
    const i128 s = g.s, r = g.r, rW = i128(g.r) * g.Wpow, rH = i128(g.r) * g.Hpow;
    // A chroma sample lies at luma position 2x + 1/2, which is u / 2. Halving the warped luma
    // position and taking off a quarter sample (s / 4) returns to chroma coordinates, so an
    // undisplaced sample stays at s * x.
    const i128 u = 4 * x + 1, v = 4 * y + 1;
    switch (k) {
        case 0: return {s * x, s * y};
        // Halving keeps the odd bit, so an odd displacement stays odd: 5 gives 2 | 1 = 3, and 7
        // also gives 3.
        case 1: return {s * x + ((g.i0 >> 1) | (g.i0 & 1)), s * y + ((g.j0 >> 1) | (g.j0 & 1))};
        case 2:
            return {floorDiv(2 * (g.K1 * u + g.K2 * v + 2 * g.Wpow * (r * g.i0 - 8)) + 4 * rW, 8 * rW),
                    floorDiv(2 * (g.K3 * u + g.K4 * v + 2 * g.Wpow * (r * g.j0 - 8)) + 4 * rW, 8 * rW)};
        case 3: {
            // Over the common denominator L (all denominators are powers of two).
            const i128 L = 4 * std::max(rW, rH);
            auto at = [&](i128 k1, i128 k2, i128 off) {
                return floorDiv(k1 * u * (L / (4 * rW)) + k2 * v * (L / (4 * rH)) + off * (L / 2) - 4 * (L / r) + L / 2,
                                L);
            };
            return {at(g.K1, g.K2, g.i0), at(g.K3, g.K4, g.j0)};
        }
        default: {
            const i128 q = g.g * u + g.h * v + 2 * i128(g.DpWH);
            if (q == 0) return {s * x, s * y};
            // q is twice the luma denominator at (u / 2, v / 2), which is why the numerators use
            // the doubled and quadrupled coefficients; s * q over 4 * q is the quarter-sample
            // offset.
            const i128 nx = g.a2 * u + g.b2 * v + g.c4 - s * q, ny = g.d2 * u + g.e2 * v + g.f4 - s * q;
            EXPECT_LT(nx < 0 ? -nx : nx, kExactInDouble);
            EXPECT_LT(ny < 0 ? -ny : ny, kExactInDouble);
            return {nx / (4 * q), ny / (4 * q)};
        }
    }
}

// A view of samples owned by the caller. Coordinates outside the plane repeat the nearest edge
// sample, and clamping happens before narrowing so that distant positions cannot wrap.
struct RefPlane {
    const uint8_t* p;
    int32_t stride, w, h;
    int at(i128 x, i128 y) const {
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        return p[int64_t(y) * stride + int64_t(x)];
    }
};

inline uint8_t referenceSample(const RefPlane& pl, int32_t s, Pos pos, int32_t rt) {
    // Flooring keeps the fractions within 0 to s - 1 left of and above the plane too: X = -1 with
    // s = 16 gives ix = -1 and fx = 15.
    const i128 ix = floorDiv(pos.X, s), iy = floorDiv(pos.Y, s);
    const int fx = int(pos.X - ix * s), fy = int(pos.Y - iy * s);
    // The four weights add up to s * s. rt = 1 turns exact halves downwards: halfway between 10
    // and 11 with s = 2, the sum is 42 + 2 - rt, giving 11 for rt = 0 and 10 for rt = 1.
    const int v = ((s - fx) * pl.at(ix, iy) + fx * pl.at(ix + 1, iy)) * (s - fy) +
                  ((s - fx) * pl.at(ix, iy + 1) + fx * pl.at(ix + 1, iy + 1)) * fy + s * s / 2 - rt;
    return static_cast<uint8_t>(v / (s * s));
}

// Samples are stored row by row. The sums add up the displacements from the unwarped positions
// over the whole block, in 1/s samples, and are not averaged.
struct RefBlock {
    std::vector<uint8_t> samples;
    int64_t sumX = 0, sumY = 0;
};

inline RefBlock referenceWarp(const GMCParams& g, int k, bool chroma, const RefPlane& pl, int32_t x0, int32_t y0,
                       int32_t rt) {
    // x0, y0 and pl belong to the plane being warped, so a chroma block needs chroma coordinates
    // and a chroma plane.
    const int n = chroma ? 8 : 16;
    RefBlock b;
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            const i128 x = x0 + col, y = y0 + row;
            const Pos p = chroma ? chromaPosition(g, k, x, y) : lumaPosition(g, k, x, y);
            b.samples.push_back(referenceSample(pl, g.s, p, rt));
            b.sumX += int64_t(p.X - g.s * x);
            b.sumY += int64_t(p.Y - g.s * y);
        }
    }
    return b;
}

}  // namespace m4v::gmcref
