// The RGB row kernels of every kernel set against the conversion formulas:
// all 2^24 (Y, U, V) through the frame driver template over a 512x512
// fixture of 64 pictures (U = x >> 1, V = y >> 1, Y = 4f + (x & 1) +
// 2 (y & 1)); the named cases; every set against the model at every width
// (sources ending at their allocation, guarded destinations); and the sets'
// agreement but for R32C's listed greens.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "convert/drivers420/packed.h"
#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/lanes.h"
#include "convert/row_forms.h"
#include "ffmpeg_peer.h"
#include "test_convert_support.h"
#include "test_dsp_support.h"

namespace m4v::test {
namespace {

using namespace m4v::cc;

enum RgbFormat { ARGB, BGRA, R32C, BGR3, R24C, R565, R555, kRgbFormats };
constexpr const char* kNames[kRgbFormats] = {"ARGB", "BGRA", "R32C", "BGR3", "R24C", "R565", "R555"};
constexpr int kBytes[kRgbFormats] = {4, 4, 4, 3, 3, 2, 2};
constexpr int kIndex[kRgbFormats] = {FMT_ARGB, FMT_BGRA, FMT_R32C, FMT_BGR3, FMT_R24C, FMT_R565, FMT_R555};

RowFn kernel(int f, int set) { return kRowForms[kIndex[f]].form[set]; }

// The frame driver template of destination kIndex[f] in each set.
template <class T, int... F>
constexpr std::array<DriverFn, kRgbFormats> frameDrivers(std::integer_sequence<int, F...>) {
    return {&packedRows<T, kIndex[F], FrameSchedule>...};
}
constexpr auto kSeq = std::make_integer_sequence<int, kRgbFormats>();
const std::array<DriverFn, kRgbFormats> kFrameDrivers[kKernelSetCount] = {
    frameDrivers<PlainTraits>(kSeq), frameDrivers<MMXTraits>(kSeq), frameDrivers<MMX2Traits>(kSeq),
    frameDrivers<SSE2Traits>(kSeq)};

// ---- the model: the formulas as written ------------------------------------

int lim(int v) { return std::clamp(v, 0, 255); }

struct RGB {
    int r, g, b;
};

RGB expanded(int Y, int U, int V) {
    const int y = Y - 16, u = U - 128, v = V - 128;
    return {lim((26149 * v + 19077 * y + 8192) >> 14), lim((19077 * y - 6419 * u - 13320 * v + 8192) >> 14),
            lim((16525 * u + 9539 * y + 4096) >> 13)};
}

// The plain set's R32C green is Y - ((5506 u + 11437 v + 8192) >> 14); every
// other studio kernel's Y + ((-5506 u - 11437 v + 8192) >> 14).
RGB studio(int Y, int U, int V, bool plainGreen) {
    const int u = U - 128, v = V - 128;
    const int g = plainGreen ? Y - ((5506 * u + 11437 * v + 8192) >> 14) : Y + ((-5506 * u - 11437 * v + 8192) >> 14);
    return {lim(Y + ((22463 * v + 8192) >> 14)), lim(g), lim(Y + ((28378 * u + 8192) >> 14))};
}

void layoutPixel(int f, RGB c, uint8_t* d) {
    switch (f) {
        case ARGB: d[0] = 255, d[1] = uint8_t(c.r), d[2] = uint8_t(c.g), d[3] = uint8_t(c.b); break;
        case BGRA:
        case R32C: d[0] = uint8_t(c.b), d[1] = uint8_t(c.g), d[2] = uint8_t(c.r), d[3] = 255; break;
        case BGR3:
        case R24C: d[0] = uint8_t(c.b), d[1] = uint8_t(c.g), d[2] = uint8_t(c.r); break;
        case R565: {
            const int w = (c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3;
            d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
            break;
        }
        case R555: {
            const int w = (c.r & 0xF8) << 7 | (c.g & 0xF8) << 2 | c.b >> 3;
            d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
            break;
        }
    }
}

// The colours of a row: level-expanded, studio with the SIMD green, studio
// with the plain green.
enum Colours { EXPANDED, STUDIO, STUDIO_PLAIN_GREEN };
std::vector<RGB> colours(Colours kind, const uint8_t* y, const uint8_t* u, const uint8_t* v, int64_t width) {
    std::vector<RGB> out(static_cast<size_t>(width));
    for (int64_t x = 0; x < width; ++x)
        out[size_t(x)] = kind == EXPANDED ? expanded(y[x], u[x >> 1], v[x >> 1])
                                          : studio(y[x], u[x >> 1], v[x >> 1], kind == STUDIO_PLAIN_GREEN);
    return out;
}

Colours coloursOf(int f, int set) {
    if (f == R32C && set == KS_PLAIN) return STUDIO_PLAIN_GREEN;
    return f == R32C || f == R24C ? STUDIO : EXPANDED;
}

std::vector<uint8_t> layoutRow(int f, const std::vector<RGB>& c) {
    std::vector<uint8_t> out(c.size() * size_t(kBytes[f]));
    for (size_t x = 0; x < c.size(); ++x) layoutPixel(f, c[x], &out[x * size_t(kBytes[f])]);
    return out;
}

// A row of `width` pixels of format f in set `set`.
std::vector<uint8_t> modelRow(int f, int set, const uint8_t* y, const uint8_t* u, const uint8_t* v, int64_t width) {
    return layoutRow(f, colours(coloursOf(f, set), y, u, v, width));
}

void runKernel(RowFn fn, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int64_t width) {
    const RowJob job{y, u, v, dst, width};
    fn(&job);
    fenceStreamingStores();
}

// ---- every (Y, U, V) ----------------------------------------------------------

TEST(RgbRows, EveryInputInEverySet) {
    constexpr int W = 512, H = 512, kPictures = 64;
    constexpr int kStep = peertest::kSweepStep;
    alignas(64) static uint8_t lumaPlane[H][W];
    alignas(64) static uint8_t uPlane[H / 2][W / 2];
    alignas(64) static uint8_t vPlane[H / 2][W / 2];
    alignas(64) static uint8_t out[H * W * 4];
    for (int r = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c) uPlane[r][c] = uint8_t(c), vPlane[r][c] = uint8_t(r);
    ConvertJob job{};
    job.srcY = &lumaPlane[0][0], job.srcU = &uPlane[0][0], job.srcV = &vPlane[0][0];
    job.dstPlane[0] = out;
    job.width = W, job.height = H;
    job.srcStride[0] = W, job.srcStride[1] = job.srcStride[2] = W / 2;
    job.srcBitDepth = job.dstBitDepth = 8;
    int64_t mismatches[kRgbFormats][kKernelSetCount] = {};
    for (int pic = 0; pic < kPictures; pic += kStep) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) lumaPlane[y][x] = uint8_t(4 * pic + (x & 1) + 2 * (y & 1));
        // The picture's colours of each kind, row after row.
        std::vector<RGB> pictureColours[3];
        for (int kind = 0; kind < 3; ++kind)
            for (int y = 0; y < H; ++y) {
                const auto row = colours(Colours(kind), lumaPlane[y], uPlane[y >> 1], vPlane[y >> 1], W);
                pictureColours[kind].insert(pictureColours[kind].end(), row.begin(), row.end());
            }
        for (int f = 0; f < kRgbFormats; ++f) {
            std::vector<uint8_t> expected[3];
            job.dstStride[0] = W * kBytes[f];
            for (int set = 0; set < kKernelSetCount; ++set) {
                const int kind = coloursOf(f, set);
                if (expected[kind].empty()) expected[kind] = layoutRow(f, pictureColours[kind]);
                kFrameDrivers[set][f](&job);
                fenceStreamingStores();
                mismatches[f][set] += std::memcmp(out, expected[kind].data(), expected[kind].size()) != 0;
            }
        }
    }
    for (int f = 0; f < kRgbFormats; ++f)
        for (int set = 0; set < kKernelSetCount; ++set)
            EXPECT_EQ(mismatches[f][set], 0) << kNames[f] << " in " << kKernelSetNames[set] << ": pictures differing";
}

// ---- named cases ----------------------------------------------------------------

TEST(RgbRows, NamedCases) {
    struct Case {
        int f;
        uint8_t Y, U, V;
        std::array<uint8_t, 4> plain, simd;  // the pixel's bytes
    };
    const Case cases[] = {
        {BGRA, 16, 128, 128, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {ARGB, 235, 128, 128, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {BGR3, 0, 128, 128, {0, 0, 0}, {0, 0, 0}},
        {BGR3, 255, 128, 128, {255, 255, 255}, {255, 255, 255}},
        {R32C, 16, 128, 128, {16, 16, 16, 255}, {16, 16, 16, 255}},
        {R32C, 235, 128, 128, {235, 235, 235, 255}, {235, 235, 235, 255}},
        {R32C, 128, 7, 250, {0, 83, 255, 255}, {0, 84, 255, 255}},
        {R24C, 128, 7, 250, {0, 84, 255}, {0, 84, 255}},
    };
    for (const Case& c : cases) {
        for (int set = 0; set < kKernelSetCount; ++set) {
            alignas(64) uint8_t y[32], u[16], v[16], out[128];
            std::memset(y, c.Y, 32), std::memset(u, c.U, 16), std::memset(v, c.V, 16);
            runKernel(kernel(c.f, set), y, u, v, out, 32);
            const auto& want = set == KS_PLAIN ? c.plain : c.simd;
            EXPECT_EQ(0, std::memcmp(out + 31 * kBytes[c.f], want.data(), size_t(kBytes[c.f])))
                << kNames[c.f] << " " << kKernelSetNames[set] << " Y " << int(c.Y);
        }
    }
    // R = 255, G = 128, B = 7 (from Y 147, U 56, V 193): R565 0xFC00, R555 0x7E00.
    ASSERT_EQ(expanded(147, 56, 193).r, 255);
    ASSERT_EQ(expanded(147, 56, 193).g, 128);
    ASSERT_EQ(expanded(147, 56, 193).b, 7);
    for (int f : {R565, R555}) {
        for (int set = 0; set < kKernelSetCount; ++set) {
            alignas(64) uint8_t y[32], u[16], v[16], out[64];
            std::memset(y, 147, 32), std::memset(u, 56, 16), std::memset(v, 193, 16);
            runKernel(kernel(f, set), y, u, v, out, 32);
            for (int x = 0; x < 32; ++x)
                EXPECT_EQ(out[2 * x] | out[2 * x + 1] << 8, f == R565 ? 0xFC00 : 0x7E00) << kNames[f] << " " << set;
        }
    }
}

// ---- any width, exact counts, guarded rows ----------------------------------

// Rows of every width: sources end at their allocation (the sanitizer build
// sees any read past them), destinations have canaries around them.
TEST(RgbRows, EveryWidthInEverySetMatchesTheModel) {
    std::mt19937 rng(kSeed);
    std::vector<int64_t> widths;
    for (int64_t w = 1; w <= 72; ++w) widths.push_back(w);
    for (int64_t w : {95, 96, 97, 127, 128, 129, 704, 711, 712, 720, 1920}) widths.push_back(w);
    for (int64_t width : widths) {
        const int64_t chroma = (width + 1) / 2;
        for (int set = 0; set < kKernelSetCount; ++set) {
            // The SSE2 forms load and store aligned: their rows start at a
            // 16-byte boundary; the others start anywhere.
            const size_t misalign = set == KS_SSE2 ? 0 : size_t(width % 13);
            ExactBuffer y(size_t(width), misalign), u(size_t(chroma), misalign), v(size_t(chroma), misalign);
            for (int64_t x = 0; x < width; ++x) y.data()[x] = edgySample(rng);
            for (int64_t x = 0; x < chroma; ++x) u.data()[x] = edgySample(rng), v.data()[x] = edgySample(rng);
            for (int f = 0; f < kRgbFormats; ++f) {
                const size_t bytes = size_t(width * kBytes[f]);
                GuardedArea out(1, bytes, bytes, misalign);
                runKernel(kernel(f, set), y.data(), u.data(), v.data(), out.data(), width);
                EXPECT_TRUE(out.check(modelRow(f, set, y.data(), u.data(), v.data(), width).data()))
                    << kNames[f] << " " << kKernelSetNames[set] << " width " << width;
            }
        }
    }
}

// Every set writes the same bytes but for R32C's listed greens, and R24C is
// the first three bytes of SIMD R32C in every set.
TEST(RgbRows, SetsAgreeButForTheR32CGreens) {
    constexpr int W = 256;
    alignas(64) uint8_t y[W], u[W / 2], v[W / 2], out[kKernelSetCount][W * 4], r24c[W * 3];
    int exempted = 0;
    for (int V = 0; V < 256; ++V) {
        for (int x = 0; x < W; ++x) y[x] = uint8_t(x);
        for (int x = 0; x < W / 2; ++x) u[x] = uint8_t(2 * x + (V & 1)), v[x] = uint8_t(V);
        for (int f = 0; f < kRgbFormats; ++f) {
            for (int set = 0; set < kKernelSetCount; ++set) runKernel(kernel(f, set), y, u, v, out[set], W);
            for (int set = 1; set < kKernelSetCount; ++set)
                for (int x = 0; x < W; ++x)
                    for (int b = 0; b < kBytes[f]; ++b) {
                        const uint8_t p = out[KS_PLAIN][x * kBytes[f] + b], s = out[set][x * kBytes[f] + b];
                        if (p == s) continue;
                        const bool exempt = f == R32C && b == 1 && s == p + 1 && r32cGreensDiffer(u[x >> 1], V);
                        ASSERT_TRUE(exempt) << kNames[f] << " " << kKernelSetNames[set] << " x " << x << " V " << V;
                        exempted += set == KS_SSE2;
                    }
        }
        runKernel(kernel(R32C, KS_SSE2), y, u, v, out[KS_SSE2], W);
        for (int set = 0; set < kKernelSetCount; ++set) {
            runKernel(kernel(R24C, set), y, u, v, r24c, W);
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(0, std::memcmp(&r24c[3 * x], &out[KS_SSE2][4 * x], 3)) << kKernelSetNames[set] << " " << x;
        }
    }
    EXPECT_GT(exempted, 0) << "the fixture must reach the greens that differ";
}

}  // namespace
}  // namespace m4v::test
