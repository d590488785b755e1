// GMC warps: every point count against a reference of the warping formulas
// in exact integer arithmetic, on parameters built from sprite trajectories;
// a warp without displacement equals a copy for every point count, a
// translation equals the half-sample prediction kernels, and the perspective
// warp stays sound where its mapping breaks down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp_slots.h"
#include "dsp/gmc_warp.h"
#include "dsp/halfpel.h"
#include "test_dsp_support.h"

namespace m4v {
namespace {

using test::ExactBuffer;
using test::GuardedArea;
using i128 = __int128;

// ---- Parameters of a trajectory (the trajectory decoding's arithmetic) ----

int32_t pow2AtLeast(int32_t v) {
    int32_t p = 1;
    while (p < v) p *= 2;
    return p;
}
int32_t log2Of(int32_t p) {
    int32_t n = 0;
    while ((1 << n) < p) ++n;
    return n;
}
// n / d rounded to the nearest integer, halves away from zero; d > 0.
int64_t roundHalfAway(i128 n, int64_t d) {
    const i128 m = (2 * (n < 0 ? -n : n) + d) / (2 * d);
    return int64_t(n < 0 ? -m : m);
}
int64_t fits64(i128 v) {
    EXPECT_TRUE(v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max());
    return int64_t(v);
}

GMCParams paramsFor(int32_t W, int32_t H, int32_t accuracy, int32_t points, const int32_t (&du)[4],
                    const int32_t (&dv)[4]) {
    GMCParams g;
    g.points = points;
    g.s = 2 << accuracy;
    g.r = 16 / g.s;
    g.accuracyShift = 3 - accuracy;
    g.Wpow = pow2AtLeast(W), g.Hpow = pow2AtLeast(H);
    g.log2Wpow = log2Of(g.Wpow), g.log2Hpow = log2Of(g.Hpow);
    g.W = W, g.H = H, g.chromaW = W / 2, g.chromaH = H / 2;
    const int32_t t = g.s / 2, r = g.r, Wp = g.Wpow, Hp = g.Hpow;
    g.i0 = t * du[0], g.j0 = t * dv[0];
    g.i1 = t * (2 * W + du[1] + du[0]), g.j1 = t * (dv[1] + dv[0]);
    g.i2 = t * (du[2] + du[0]), g.j2 = t * (2 * H + dv[2] + dv[0]);
    g.i3 = t * (2 * W + du[3] + du[2] + du[1] + du[0]), g.j3 = t * (2 * H + dv[3] + dv[2] + dv[1] + dv[0]);
    g.vi1 = int32_t(roundHalfAway(i128(16) * Wp * W + i128(W - Wp) * r * g.i0 + i128(Wp) * (r * g.i1 - 16 * W), W));
    g.vj1 = int32_t(roundHalfAway(i128(W - Wp) * r * g.j0 + i128(Wp) * r * g.j1, W));
    g.vi2 = int32_t(roundHalfAway(i128(H - Hp) * r * g.i0 + i128(Hp) * r * g.i2, H));
    g.vj2 = int32_t(roundHalfAway(i128(16) * Hp * H + i128(H - Hp) * r * g.j0 + i128(Hp) * (r * g.j2 - 16 * H), H));
    if (points == 2) {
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

i128 floorDiv(i128 n, i128 d) {  // d > 0
    i128 q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// Numerators of the perspective quotients below this stay exact in double,
// so the kernel's truncation of the double quotient is the exact one.
constexpr i128 kExactInDouble = i128(1) << 53;

struct Pos {
    i128 X, Y;
};

Pos lumaPosition(const GMCParams& g, int k, i128 x, i128 y) {
    const i128 s = g.s, rW = i128(g.r) * g.Wpow, rH = i128(g.r) * g.Hpow;
    switch (k) {
        case 0: return {s * x, s * y};
        case 1: return {s * x + g.i0, s * y + g.j0};
        case 2:  // floor(N / rW + 1/2) = floor((2N + rW) / 2rW)
            return {floorDiv(2 * (g.K1 * x + g.K2 * y) + rW, 2 * rW) + g.i0,
                    floorDiv(2 * (g.K3 * x + g.K4 * y) + rW, 2 * rW) + g.j0};
        case 3:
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

Pos chromaPosition(const GMCParams& g, int k, i128 x, i128 y) {
    const i128 s = g.s, r = g.r, rW = i128(g.r) * g.Wpow, rH = i128(g.r) * g.Hpow;
    const i128 u = 4 * x + 1, v = 4 * y + 1;
    switch (k) {
        case 0: return {s * x, s * y};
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
            const i128 nx = g.a2 * u + g.b2 * v + g.c4 - s * q, ny = g.d2 * u + g.e2 * v + g.f4 - s * q;
            EXPECT_LT(nx < 0 ? -nx : nx, kExactInDouble);
            EXPECT_LT(ny < 0 ? -ny : ny, kExactInDouble);
            return {nx / (4 * q), ny / (4 * q)};
        }
    }
}

struct RefPlane {
    const uint8_t* p;
    int32_t stride, w, h;
    int at(i128 x, i128 y) const {
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        return p[int64_t(y) * stride + int64_t(x)];
    }
};

uint8_t referenceSample(const RefPlane& pl, int32_t s, Pos pos, int32_t rt) {
    const i128 ix = floorDiv(pos.X, s), iy = floorDiv(pos.Y, s);
    const int fx = int(pos.X - ix * s), fy = int(pos.Y - iy * s);
    const int v = ((s - fx) * pl.at(ix, iy) + fx * pl.at(ix + 1, iy)) * (s - fy) +
                  ((s - fx) * pl.at(ix, iy + 1) + fx * pl.at(ix + 1, iy + 1)) * fy + s * s / 2 - rt;
    return static_cast<uint8_t>(v / (s * s));
}

struct RefBlock {
    std::vector<uint8_t> samples;
    int64_t sumX = 0, sumY = 0;
};

RefBlock referenceWarp(const GMCParams& g, int k, bool chroma, const RefPlane& pl, int32_t x0, int32_t y0,
                       int32_t rt) {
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

const WarpLumaFn kLuma[5] = {warpLuma0, warpLuma1, warpLuma2, warpLuma3, warpLuma4};
const WarpChromaFn kChroma[5] = {warpChroma0, warpChroma1, warpChroma2, warpChroma3, warpChroma4};

// A layer of W x H with its luma and chroma reference planes (stride = width,
// the last sample being the last byte of its allocation) and the blocks of
// the current picture (same strides, guarded).
struct Layer {
    int32_t W, H;
    ExactBuffer luma, chroma;
    Layer(int32_t W, int32_t H, std::mt19937& rng) : W(W), H(H), luma(size_t(W) * H), chroma(size_t(W / 2) * (H / 2)) {
        // Smooth content with detail, so that every fraction of a position matters.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) luma.data()[y * W + x] = test::clamp255(128 + 90 * std::sin(x * 0.3 + y * 0.11) + int(rng() % 31) - 15);
        for (size_t i = 0; i < chroma.size(); ++i) chroma.data()[i] = test::edgySample(rng);
    }
    RefPlane lumaPlane() { return {luma.data(), W, W, H}; }
    RefPlane chromaPlane() { return {chroma.data(), W / 2, W / 2, H / 2}; }
};

// Checks every macroblock of the layer (and one beyond its right and bottom
// edges) with both rounding types.
void checkLayer(Layer& L, const GMCParams& g, const std::string& what) {
    const int k = g.points;
    GuardedArea lumaDst(16, 16, L.W, 1), chromaDst(8, 8, L.W / 2, 2);
    for (int32_t my = 0; my * 16 <= L.H; ++my) {
        for (int32_t mx = 0; mx * 16 <= L.W; ++mx) {
            for (int32_t rt : {0, 1}) {
                const RefBlock want = referenceWarp(g, k, false, L.lumaPlane(), 16 * mx, 16 * my, rt);
                lumaDst.reset();
                int32_t sumX = 12345, sumY = 12345;
                kLuma[k](lumaDst.data(), 16, L.luma.data(), L.W, 16 * mx, 16 * my, g, rt, &sumX, &sumY);
                ASSERT_TRUE(lumaDst.check(want.samples.data())) << what << " luma MB " << mx << "," << my << " rt " << rt;
                ASSERT_EQ(sumX, want.sumX) << what << " MB " << mx << "," << my;
                ASSERT_EQ(sumY, want.sumY) << what << " MB " << mx << "," << my;
                for (int plane = 0; plane < 2; ++plane) {
                    const RefBlock wantC = referenceWarp(g, k, true, L.chromaPlane(), 8 * mx, 8 * my, rt);
                    chromaDst.reset();
                    kChroma[k](chromaDst.data(), 8, L.chroma.data(), L.W / 2, 8 * mx, 8 * my, g, rt);
                    ASSERT_TRUE(chromaDst.check(wantC.samples.data()))
                        << what << " chroma MB " << mx << "," << my << " rt " << rt;
                }
            }
        }
    }
}

std::string describe(int32_t W, int32_t H, int32_t acc, int32_t k, const int32_t (&du)[4], const int32_t (&dv)[4]) {
    std::string s = std::to_string(W) + "x" + std::to_string(H) + " accuracy " + std::to_string(acc) + " points " +
                    std::to_string(k) + " du/dv";
    for (int i = 0; i < 4; ++i) s += " " + std::to_string(du[i]) + "/" + std::to_string(dv[i]);
    return s;
}

// Every point count and accuracy, on trajectories of small and large
// displacements (pans, zooms, rotations and perspective), several layer sizes
// including ones that are no multiple of 16 and no power of two.
TEST(DSPGMC, EveryWarpMatchesTheFormulas) {
    std::mt19937 rng(test::kSeed);
    const std::pair<int32_t, int32_t> sizes[] = {{64, 48}, {176, 144}, {80, 34}, {40, 72}, {128, 128}};
    for (auto [W, H] : sizes) {
        Layer L(W, H, rng);
        for (int32_t k = 0; k <= 4; ++k) {
            for (int32_t acc = 0; acc <= 3; ++acc) {
                for (int trial = 0; trial < 4; ++trial) {
                    const int range = trial < 2 ? 8 : 120;
                    int32_t du[4] = {}, dv[4] = {};
                    for (int i = 0; i < k; ++i) {
                        du[i] = int32_t(rng() % (2 * range + 1)) - range;
                        dv[i] = int32_t(rng() % (2 * range + 1)) - range;
                    }
                    const GMCParams g = paramsFor(W, H, acc, k, du, dv);
                    checkLayer(L, g, describe(W, H, acc, k, du, dv));
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// Without displacement, every point count copies the co-located block (the
// 2- to 4-point mappings reduce to the identity), with sums of 0.
TEST(DSPGMC, NoDisplacementIsACopyForEveryPointCount) {
    std::mt19937 rng(test::kSeed + 1);
    Layer L(80, 48, rng);
    const int32_t zero[4] = {};
    for (int32_t k = 0; k <= 4; ++k) {
        for (int32_t acc = 0; acc <= 3; ++acc) {
            const GMCParams g = paramsFor(L.W, L.H, acc, k, zero, zero);
            GuardedArea dst(16, 16, L.W), cdst(8, 8, L.W / 2);
            for (int32_t rt : {0, 1}) {
                for (int32_t mx = 0; mx < 5; ++mx) {
                    std::vector<uint8_t> want(256), wantC(64);
                    for (int i = 0; i < 256; ++i) want[i] = L.luma.data()[(16 * 1 + i / 16) * L.W + 16 * mx + i % 16];
                    for (int i = 0; i < 64; ++i) wantC[i] = L.chroma.data()[(8 + i / 8) * (L.W / 2) + 8 * mx + i % 8];
                    dst.reset();
                    int32_t sx = -1, sy = -1;
                    kLuma[k](dst.data(), 16, L.luma.data(), L.W, 16 * mx, 16, g, rt, &sx, &sy);
                    ASSERT_TRUE(dst.check(want.data())) << "points " << k << " accuracy " << acc << " rt " << rt;
                    EXPECT_EQ(sx, 0);
                    EXPECT_EQ(sy, 0);
                    cdst.reset();
                    kChroma[k](cdst.data(), 8, L.chroma.data(), L.W / 2, 8 * mx, 8, g, rt);
                    ASSERT_TRUE(cdst.check(wantC.data())) << "chroma, points " << k << " accuracy " << acc;
                }
            }
        }
    }
}

// One point is a translation: at half-sample accuracy (s = 2) the warp of a
// block inside the picture is the half-sample prediction with rounding value
// 1 - vop_rounding_type, for luma and chroma; at s = 4, 1.5 samples to the
// right averages the samples one and two columns further right.
TEST(DSPGMC, OnePointIsATranslation) {
    std::mt19937 rng(test::kSeed + 2);
    Layer L(96, 80, rng);
    const int32_t x0 = 32, y0 = 32;  // luma block; the chroma block is at (16, 16)
    const int32_t cs = L.W / 2;
    for (int32_t dx = -5; dx <= 5; ++dx) {
        for (int32_t dy = -5; dy <= 5; ++dy) {
            const int32_t du[4] = {dx}, dv[4] = {dy};
            const GMCParams g = paramsFor(L.W, L.H, 0, 1, du, dv);  // i0' = dx, j0' = dy half samples
            for (int32_t rt : {0, 1}) {
                alignas(16) uint8_t want[256];
                const int entry = (dy & 1) * 2 + (dx & 1);
                const uint32_t r = 1 - rt + (entry == PRED_HALF_XY ? 1 : 0);
                const uint8_t* src = L.luma.data() + (y0 + (dy >> 1)) * L.W + x0 + (dx >> 1);
                const PredictMB16Fn mb16[4] = {predictMB16FullPlain, predictMB16HalfXPlain, predictMB16HalfYPlain,
                                               predictMB16HalfXYPlain};
                mb16[entry](want, src, L.W, r);
                GuardedArea dst(16, 16, L.W);
                int32_t sx, sy;
                warpLuma1(dst.data(), 16, L.luma.data(), L.W, x0, y0, g, rt, &sx, &sy);
                ASSERT_TRUE(dst.check(want)) << "dx " << dx << " dy " << dy << " rt " << rt;
                EXPECT_EQ(sx, 256 * dx);
                EXPECT_EQ(sy, 256 * dy);

                // Chroma moves by (i0' >> 1) | (i0' & 1) half samples: 3 -> 1, -3 -> -1, 4 -> 2.
                const int32_t cx = (dx >> 1) | (dx & 1), cy = (dy >> 1) | (dy & 1);
                const int centry = (cy & 1) * 2 + (cx & 1);
                const uint32_t cr = 1 - rt + (centry == PRED_HALF_XY ? 1 : 0);
                uint8_t wantC[64];
                const PredictBlock8Fn b8[4] = {predictBlock8FullPlain, predictBlock8HalfXPlain,
                                               predictBlock8HalfYPlain, predictBlock8HalfXYPlain};
                b8[centry](wantC, 8, L.chroma.data() + (16 + (cy >> 1)) * cs + 16 + (cx >> 1), cs, cr);
                GuardedArea cdst(8, 8, cs);
                warpChroma1(cdst.data(), 8, L.chroma.data(), cs, 16, 16, g, rt);
                ASSERT_TRUE(cdst.check(wantC)) << "chroma dx " << dx << " dy " << dy << " rt " << rt;
            }
        }
    }
    // s = 4, i0' = 6: each sample is (8 (P1 + P2) + 8 - rt) / 16.
    const int32_t du[4] = {3}, dv[4] = {0};
    const GMCParams g = paramsFor(L.W, L.H, 1, 1, du, dv);
    ASSERT_EQ(g.i0, 6);
    for (int32_t rt : {0, 1}) {
        uint8_t want[256];
        for (int i = 0; i < 256; ++i) {
            const uint8_t* p = L.luma.data() + (y0 + i / 16) * L.W + x0 + i % 16;
            want[i] = uint8_t((8 * (p[1] + p[2]) + 8 - rt) / 16);
        }
        GuardedArea dst(16, 16, L.W);
        int32_t sx, sy;
        warpLuma1(dst.data(), 16, L.luma.data(), L.W, x0, y0, g, rt, &sx, &sy);
        ASSERT_TRUE(dst.check(want));
        EXPECT_EQ(sx, 1536);
        EXPECT_EQ(sy, 0);
    }
}

// Positions outside the picture take the border samples: a translation far
// to the left and up gives the top-left sample everywhere, far to the right
// and down the bottom-right one.
TEST(DSPGMC, PositionsOutsideThePictureTakeTheBorder) {
    std::mt19937 rng(test::kSeed + 3);
    Layer L(48, 32, rng);
    for (int32_t sign : {-1, 1}) {
        const int32_t du[4] = {sign * 400}, dv[4] = {sign * 400};
        for (int32_t k = 1; k <= 4; ++k) {
            const GMCParams g = paramsFor(L.W, L.H, 2, k, du, dv);
            GuardedArea dst(16, 16, L.W);
            int32_t sx, sy;
            kLuma[k](dst.data(), 16, L.luma.data(), L.W, 16, 16, g, 0, &sx, &sy);
            const uint8_t corner = sign < 0 ? L.luma.data()[0] : L.luma.data()[L.W * L.H - 1];
            std::vector<uint8_t> want(256, corner);
            ASSERT_TRUE(dst.check(want.data())) << "points " << k << " sign " << sign;
        }
    }
}

// The perspective warp where its denominator is 0 (a sample on the line the
// mapping sends to infinity) takes the sample at its own position, and
// coefficients that drive the quotients far beyond any plane, up to the
// 64-bit limits, read only border samples and saturate the sums.
TEST(DSPGMC, PerspectiveWarpIsSoundWhereTheMappingBreaksDown) {
    std::mt19937 rng(test::kSeed + 4);
    Layer L(64, 64, rng);
    {
        // Luma, s = 2: X = 4x / (x - 21), Y = 0; the denominator vanishes in
        // column 5 of the block at x0 = 16.
        GMCParams g;
        g.points = 4, g.s = 2, g.r = 8, g.W = L.W, g.H = L.H, g.chromaW = L.W / 2, g.chromaH = L.H / 2;
        g.g = 1, g.h = 0, g.DpWH = -21, g.a = 4;
        for (int32_t rt : {0, 1}) {
            const RefBlock want = referenceWarp(g, 4, false, L.lumaPlane(), 16, 16, rt);
            GuardedArea dst(16, 16, L.W);
            int32_t sx, sy;
            warpLuma4(dst.data(), 16, L.luma.data(), L.W, 16, 16, g, rt, &sx, &sy);
            ASSERT_TRUE(dst.check(want.samples.data()));
            EXPECT_EQ(sx, want.sumX);
            EXPECT_EQ(sy, want.sumY);
            EXPECT_EQ(dst.data()[5], L.luma.data()[16 * L.W + 21]);  // the co-located sample
        }
        // Chroma: q = 2v - 66 vanishes at v = 33, the first row (y = 8) of the
        // block at (0, 8), which is then the co-located row.
        GMCParams c = g;
        c.g = 0, c.h = 2, c.DpWH = -33, c.a2 = 8;
        const RefBlock want = referenceWarp(c, 4, true, L.chromaPlane(), 0, 8, 0);
        GuardedArea cdst(8, 8, L.W / 2);
        warpChroma4(cdst.data(), 8, L.chroma.data(), L.W / 2, 0, 8, c, 0);
        ASSERT_TRUE(cdst.check(want.samples.data()));
        for (int x = 0; x < 8; ++x) EXPECT_EQ(cdst.data()[x], L.chroma.data()[8 * (L.W / 2) + x]);
    }
    {
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
        const struct {
            int64_t a, c, f, g, DpWH;
            bool right;  // X far right (else far left); Y far down with f > 0
        } cases[] = {
            {kMax, kMax, kMax, 0, 1, true},
            {kMin, kMin, kMin, 0, 1, false},
            // Numerators and denominators far beyond 64 bits, quotients near 1 and 0:
            {kMax, kMax, kMax, kMax, kMax, false},
            {1, kMax, kMax, kMin, kMin, false},
        };
        for (const auto& t : cases) {
            GMCParams g;
            g.points = 4, g.s = 16, g.r = 1, g.W = L.W, g.H = L.H, g.chromaW = L.W / 2, g.chromaH = L.H / 2;
            g.a = t.a, g.b = t.a, g.c = t.c, g.d = t.a, g.e = t.a, g.f = t.f, g.g = t.g, g.h = t.g, g.DpWH = t.DpWH;
            g.a2 = t.a, g.b2 = t.a, g.c4 = t.c, g.d2 = t.a, g.e2 = t.a, g.f4 = t.f;
            GuardedArea dst(16, 16, L.W), cdst(8, 8, L.W / 2);
            int32_t sx = 0, sy = 0;
            warpLuma4(dst.data(), 16, L.luma.data(), L.W, 48, 48, g, 1, &sx, &sy);
            warpChroma4(cdst.data(), 8, L.chroma.data(), L.W / 2, 24, 24, g, 1);
            // Every sample is one of the plane's (no read outside it: the
            // sanitizer build checks the plane's end), and the sums stay in range.
            if (t.g == 0) {
                const uint8_t corner = t.right ? L.luma.data()[L.W * L.H - 1] : L.luma.data()[0];
                for (int i = 0; i < 16; ++i)
                    for (int j = 0; j < 16; ++j) EXPECT_EQ(dst.data()[i * L.W + j], corner);
                EXPECT_EQ(sx, t.right ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min());
                EXPECT_EQ(sy, sx);
            }
        }
    }
}

// Entry k of both warp slots is the k-point warp on every processor.
TEST(DSPGMC, SlotEntries) {
    for (CPUFeatureWord word : {CPUFeatureWord(CPU_DETECTED), CPUFeatureWord(CPU_DETECTED | CPU_MMX),
                                CPUFeatureWord(CPU_DETECTED | CPU_MMX | CPU_SSE),
                                CPUFeatureWord(CPU_DETECTED | CPU_MMX | CPU_SSE | CPU_SSE2)}) {
        DSPSlots s;
        initDispatchTables(s, word, 0);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(s.warpLuma[k], kLuma[k]);
            EXPECT_EQ(s.warpChroma[k], kChroma[k]);
        }
    }
}

}  // namespace
}  // namespace m4v
