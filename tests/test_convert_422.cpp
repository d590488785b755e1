// 4:2:2 sources into the packed YUV and RGB destinations: the entries are
// the schedule templates, the rows equal the scalar model at every height
// and variant (guard pages around every plane, unequal chroma strides, both
// stride signs, odd widths), the byte layouts and the reduction of deep
// samples in every set, and the band split.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/bands.h"
#include "convert/converter.h"
#include "convert/drivers422/packed422.h"
#include "convert/formats.h"
#include "convert/lanes.h"
#include "convert/tables.h"
#include "convert_filter_model.h"
#include "ffmpeg_peer.h"
#include "test_convert_support.h"

namespace m4v::test {
namespace {

using namespace m4v::cc;

const int kPacked[] = {FMT_UYVY, FMT_UyVy, FMT_YUY2, FMT_YuYv, FMT_VUYA, FMT_AYUV, FMT_BGRA,
                       FMT_R32C, FMT_ARGB, FMT_BGR3, FMT_R565, FMT_R555, FMT_R24C};

uint32_t codeOf(int f) {
    for (const RegisteredFourCC& r : registeredFourCCs())
        if (r.index == f) return fourcc(r.name);
    return 0;
}

template <class T, int D>
DriverFn scheduleTemplate(int served) {
    switch (served) {
        case V_FRAME: return &packedRows<T, D, Frame422Schedule>;
        case V_FIELD_SWAP: return &packedRows<T, D, FieldSwap422Schedule>;
        case V_BLEND: return &blendRows<T, D, Blend422Schedule>;
        case V_FIELD_INTERP: return &fieldInterpRows<T, D, FieldInterp422Schedule>;
        default: return nullptr;
    }
}

template <class T, int... D>
void expectTemplates(KernelSet s, std::integer_sequence<int, D...>) {
    const ConvertTable& table = convertTable(s);
    for (int v = 0; v < kVariantCount; ++v) {
        const int served = servingVariants(LAYOUT_422, FMT_YUY2)[v];
        auto expect = [&](auto d) {
            EXPECT_EQ(table[convertTableIndex(LAYOUT_422, d(), v)], (scheduleTemplate<T, d()>(served)))
                << kKernelSetNames[s] << " destination " << d() << " " << kVariantNames[v];
        };
        (expect(std::integral_constant<int, D>{}), ...);
        // R24C converts on its own kernel in every set, the plain one too.
        EXPECT_NE(table[convertTableIndex(LAYOUT_422, FMT_R24C, v)], table[convertTableIndex(LAYOUT_422, FMT_BGR3, v)]);
    }
}

// 4:2:2 sources convert into every destination in every variant and set.
TEST(Convert422Drivers, EveryEntryOfEverySetIsBuilt) {
    for (int s = 0; s < kKernelSetCount; ++s)
        for (int d = 0; d < kDestinationCount; ++d)
            for (int v = 0; v < kVariantCount; ++v)
                EXPECT_NE(convertTable(KernelSet(s))[convertTableIndex(LAYOUT_422, d, v)], nullptr)
                    << kKernelSetNames[s] << " destination " << d << " " << kVariantNames[v];
}

TEST(Convert422Drivers, EntriesAreTheScheduleTemplates) {
    // Frame for frame, field and both chroma filters; the rest their own.
    const VariantMap want = {V_FRAME, V_FRAME, V_FIELD_INTERP, V_BLEND, V_FRAME, V_FRAME, V_FIELD_SWAP};
    for (int d : kPacked) EXPECT_EQ(servingVariants(LAYOUT_422, d), want) << d;
    using Packed = std::integer_sequence<int, FMT_UYVY, FMT_UyVy, FMT_YUY2, FMT_YuYv, FMT_VUYA, FMT_AYUV, FMT_BGRA,
                                         FMT_R32C, FMT_ARGB, FMT_BGR3, FMT_R565, FMT_R555, FMT_R24C>;
    expectTemplates<PlainTraits>(KS_PLAIN, Packed{});
    expectTemplates<MMXTraits>(KS_MMX, Packed{});
    expectTemplates<MMX2Traits>(KS_MMX2, Packed{});
    expectTemplates<SSE2Traits>(KS_SSE2, Packed{});
}

// A 4:2:2 source in guarded planes, listed Y, V, U; the chroma planes walk
// strides of their own (U's 32 bytes longer than V's), each `pad` bytes
// over its row and rounded up to `align`. Deep samples are `bits` wide in
// 16-bit words.
struct Source422 {
    std::unique_ptr<GuardedPlane> y, u, v;
    PictureDesc desc;

    Source422(int32_t w, int32_t h, int bits, int sign, uint32_t code, int32_t pad, int32_t align = 1) {
        const int32_t bps = bits == 8 ? 1 : 2, cw = (w + 1) >> 1;
        auto plane = [&](int32_t rowBytes, int32_t extra) {
            const int32_t stride = (rowBytes + pad + extra + align - 1) / align * align;
            return std::make_unique<GuardedPlane>(h, rowBytes, stride * sign);
        };
        y = plane(w * bps, 0), v = plane(cw * bps, 0), u = plane(cw * bps, 32);
        desc = describe(code, w, h, y->origin(), y->stride(), v->origin(), v->stride(), u->origin(), u->stride());
    }
    // Sample i of row r of a plane.
    static void set(GuardedPlane& p, int bps, int64_t r, int64_t i, uint32_t x) {
        if (bps == 1) p.row(r)[i] = uint8_t(x);
        else p.row(r)[2 * i] = uint8_t(x), p.row(r)[2 * i + 1] = uint8_t(x >> 8);
    }
    void fill(const ModelPicture& m) {
        for (int32_t r = 0; r < m.h; ++r) {
            for (int32_t i = 0; i < m.w; ++i) set(*y, 1, r, i, m.Y(r)[i]);
            for (int32_t i = 0; i < m.cw; ++i) set(*u, 1, r, i, m.U(r)[i]), set(*v, 1, r, i, m.V(r)[i]);
        }
    }
    bool gapsIntact() { return y->gapsIntact() && u->gapsIntact() && v->gapsIntact(); }
};

struct Packed {
    GuardedPlane plane;
    PictureDesc desc;
    Packed(int f, int32_t w, int32_t h, int sign, int32_t pad = 0)
        : plane(h, destinationRowBytes(f, 0, w), int32_t(destinationRowBytes(f, 0, w) + pad) * sign),
          desc(describe(codeOf(f), 0, 0, plane.origin(), plane.stride())) {}
};

// The variants by their flags, field interpolation with either field kept.
struct Variant {
    const char* name;
    uint32_t flags;
};
const Variant kVariants[] = {{"Frame", 0},           {"Field", 0x100},           {"FieldInterp top", 0x01},
                             {"FieldInterp bottom", 0x401}, {"Blend", 0x02},     {"ChromaFilter", 0x200},
                             {"ChromaFilterField", 0x300},  {"FieldSwap", 0x800}};

TEST(Convert422Drivers, RowsEqualTheModel) {
    ConverterPtr conv = makeConverter(0);
    std::vector<int32_t> heights;
    for (int32_t h = 1; h <= 18; ++h) heights.push_back(h);
    heights.push_back(24);
    int n = 0;
    for (int32_t w : {16, 17, 33})
        for (int32_t h : heights) {
            const ModelPicture pic(w, h, uint32_t(w * 100 + h), LAYOUT_422);
            const int sign = (h & 1) ? -1 : 1;
            Source422 src(w, h, 8, sign, fourcc((h & 2) ? "I422" : "YV16"), w == 33 ? 3 : 16);
            src.fill(pic);
            for (int f : kPacked) {
                Packed dst(f, w, h, -sign, w == 17 ? 5 : 0);
                for (const Variant& var : kVariants) {
                    SCOPED_TRACE(std::string(var.name) + " destination " + std::to_string(f) + " " + std::to_string(w) +
                                 "x" + std::to_string(h));
                    dst.plane.fillRows((n++ & 1) ? 0xFF : 0x00);
                    ASSERT_EQ(conv->convert(conv.get(), &dst.desc, &src.desc, var.flags), 1);
                    ASSERT_EQ(dst.plane.bytes(), modelPacked(pic, f, var.flags));
                    ASSERT_TRUE(dst.plane.gapsIntact());
                }
            }
            ASSERT_TRUE(src.gapsIntact());
        }
}

// One row of each destination from the planes given, in every set (W = 32,
// aligned planes), in every variant for a picture of two equal rows.
std::vector<uint8_t> convertRows(int set, int f, uint32_t code, int bits, const std::vector<uint32_t>& y,
                                 const std::vector<uint32_t>& u, const std::vector<uint32_t>& v, uint32_t flags) {
    const int32_t w = int32_t(y.size()), h = 2;
    // Strides of whole 32 bytes, as every set takes them.
    Source422 src(w, h, bits, 1, code, 0, 32);
    const int bps = bits == 8 ? 1 : 2;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t i = 0; i < w; ++i) Source422::set(*src.y, bps, r, i, y[size_t(i)]);
        for (int32_t i = 0; i < w / 2; ++i)
            Source422::set(*src.u, bps, r, i, u[size_t(i)]), Source422::set(*src.v, bps, r, i, v[size_t(i)]);
    }
    const int32_t rowBytes = int32_t(destinationRowBytes(f, 0, w));
    Packed dst(f, w, h, 1, (64 - rowBytes % 64) % 64);
    const void* sp[3] = {src.desc.plane[0], src.desc.plane[1], src.desc.plane[2]};
    const void* dp[3] = {dst.desc.plane[0]};
    EXPECT_EQ(chooseKernelSet(kFeaturesUpTo[set], alignmentFacts(sp, src.desc.stride, 3),
                              alignmentFacts(dp, dst.desc.stride, 1), w, f),
              KernelSet(set));
    ConverterPtr conv = makeConverter(kFeaturesUpTo[set]);
    EXPECT_EQ(conv->convert(conv.get(), &dst.desc, &src.desc, flags), 1);
    const std::vector<uint8_t> all = dst.plane.bytes();
    const std::vector<uint8_t> row0(all.begin(), all.begin() + ptrdiff_t(all.size() / 2));
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + ptrdiff_t(all.size() / 2), all.end()), row0) << "row 1";
    return row0;
}

TEST(Convert422Drivers, PixelPairLayoutsInEverySet) {
    // Pair 0: Y 0, 255, U 0, V 255; the other pairs mid-grey.
    std::vector<uint32_t> y(32, 128), u(16, 128), v(16, 128);
    y[0] = 0, y[1] = 255, u[0] = 0, v[0] = 255;
    const struct {
        int f;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {FMT_YUY2, {0, 0, 255, 255}},
        {FMT_YuYv, {16, 16, 235, 240}},
        {FMT_UYVY, {0, 0, 255, 255}},
        {FMT_UyVy, {16, 16, 240, 235}},
        {FMT_AYUV, {255, 0, 0, 255, 255, 255, 0, 255}},
        {FMT_VUYA, {255, 0, 0, 255, 255, 0, 255, 255}},
    };
    for (const auto& c : cases)
        for (int set = 0; set < kKernelSetCount; ++set)
            for (const Variant& var : kVariants) {
                const std::vector<uint8_t> row = convertRows(set, c.f, fourcc("YV16"), 8, y, u, v, var.flags);
                EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + ptrdiff_t(c.bytes.size())), c.bytes)
                    << c.f << " " << kKernelSetNames[set] << " " << var.name;
            }
}

TEST(Convert422Drivers, DeepSamplesReduceInEverySet) {
    const struct {
        int fmt, bits;
        std::vector<uint32_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {FMT_W209, 9, {0, 1, 2, 3, 510, 511}, {0, 1, 1, 2, 255, 255}},
        {FMT_W210, 10, {1017, 1018, 1021, 1022, 1023, 512, 1, 2}, {254, 255, 255, 255, 255, 128, 0, 1}},
        {FMT_W211, 11, {2035, 2036, 2047, 3, 4, 1024}, {254, 255, 255, 0, 1, 128}},
        {FMT_W212, 12, {4071, 4072, 4095, 7, 8, 2048}, {254, 255, 255, 0, 1, 128}},
    };
    for (const auto& c : cases) {
        // The values in luma and in both chroma planes, the rest of each row 0.
        std::vector<uint32_t> y(32, 0), u(16, 0), v(16, 0);
        for (size_t i = 0; i < c.in.size(); ++i) y[i] = u[i] = v[15 - i] = c.in[i];
        for (int set = 0; set < kKernelSetCount; ++set)
            for (const Variant& var : kVariants) {
                const std::vector<uint8_t> row = convertRows(set, FMT_AYUV, codeOf(c.fmt), c.bits, y, u, v, var.flags);
                for (size_t i = 0; i < c.in.size(); ++i) {
                    SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.in[i]) + " " +
                                 kKernelSetNames[set] + " " + var.name);
                    EXPECT_EQ(row[4 * i + 1], c.out[i]) << "Y";
                    EXPECT_EQ(row[8 * i + 2], c.out[i]) << "U";
                    EXPECT_EQ(row[4 * (31 - 2 * i) + 3], c.out[i]) << "V";
                }
            }
    }
    // Full luma in the clamped layout: 255 and 235.
    std::vector<uint32_t> y(32, 1023), u(16, 512), v(16, 512);
    for (int set = 0; set < kKernelSetCount; ++set) {
        EXPECT_EQ(convertRows(set, FMT_YUY2, fourcc("W210"), 10, y, u, v, 0)[0], 255);
        EXPECT_EQ(convertRows(set, FMT_YuYv, fourcc("W210"), 10, y, u, v, 0)[0], 235);
    }
}

// The RGB kernels' fixture of every (Y, U, V) (U = x >> 1, V = y >> 1, Y =
// 4f + (x & 1) + 2 (y & 1)) laid out as 4:2:2, each chroma row stored for
// its luma row: the 4:2:2 frame entries write the bytes of the 4:2:0 ones,
// which the RGB row tests hold to the integer formulas.
TEST(Convert422Drivers, EveryInputAsFromTheFourTwoZeroLayout) {
    constexpr int W = 512, H = 512;
    constexpr int kStep = peertest::kSweepStep;
    alignas(64) static uint8_t luma[H][W], u420[H / 2][W / 2], v420[H / 2][W / 2], u422[H][W / 2], v422[H][W / 2];
    alignas(64) static uint8_t out420[H * W * 4], out422[H * W * 4];
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W / 2; ++c) u420[r / 2][c] = u422[r][c] = uint8_t(c), v420[r / 2][c] = v422[r][c] = uint8_t(r / 2);
    ConvertJob j420{}, j422{};
    j420.srcY = j422.srcY = &luma[0][0];
    j420.srcU = &u420[0][0], j420.srcV = &v420[0][0], j422.srcU = &u422[0][0], j422.srcV = &v422[0][0];
    j420.dstPlane[0] = out420, j422.dstPlane[0] = out422;
    j420.width = j422.width = W, j420.height = j422.height = H;
    j420.srcStride[0] = j422.srcStride[0] = W;
    j420.srcStride[1] = j420.srcStride[2] = j422.srcStride[1] = j422.srcStride[2] = W / 2;
    j420.srcBitDepth = j422.srcBitDepth = 8;
    const int rgb[] = {FMT_ARGB, FMT_BGRA, FMT_R32C, FMT_BGR3, FMT_R24C, FMT_R565, FMT_R555};
    int64_t differing = 0;
    for (int pic = 0; pic < 64; pic += kStep) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) luma[y][x] = uint8_t(4 * pic + (x & 1) + 2 * (y & 1));
        for (int f : rgb)
            for (int set : {int(KS_PLAIN), int(KS_SSE2)}) {
                const int64_t bytes = destinationRowBytes(f, 0, W);
                j420.dstStride[0] = j422.dstStride[0] = int32_t(bytes);
                convertTable(KernelSet(set))[convertTableIndex(LAYOUT_420, f, V_FRAME)](&j420);
                convertTable(KernelSet(set))[convertTableIndex(LAYOUT_422, f, V_FRAME)](&j422);
                fenceStreamingStores();
                differing += std::memcmp(out420, out422, size_t(bytes * H)) != 0;
            }
    }
    EXPECT_EQ(differing, 0) << "pictures differing in some format and set";
}

}  // namespace

// Bands of a 4:2:2 source give the bytes of one call.
TEST(ConvertBands, Source422BandedEqualsOneCall) {
    setBandWorkerCountForTesting(8);
    const int32_t w = 1920, h = 1080;
    const ModelPicture pic(w, h, 1080u, LAYOUT_422);
    for (int bits : {8, 10}) {
        Source422 src(w, h, bits, 1, bits == 8 ? fourcc("I422") : fourcc("W210"), 0, 64);
        const int bps = bits == 8 ? 1 : 2;
        // 10-bit samples: the model's bytes over varied low bits.
        auto sample = [bits](uint8_t x, int32_t low) { return bits == 8 ? x : uint32_t(x) << 2 | uint32_t(low & 3); };
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t i = 0; i < w; ++i) Source422::set(*src.y, bps, r, i, sample(pic.Y(r)[i], i));
            for (int32_t i = 0; i < pic.cw; ++i) {
                Source422::set(*src.u, bps, r, i, sample(pic.U(r)[i], r + i));
                Source422::set(*src.v, bps, r, i, sample(pic.V(r)[i], r));
            }
        }
        for (int f : {FMT_BGRA, FMT_YUY2}) {
            // RGB splits of itself, packed YUV with 0x2000.
            const uint32_t banded = f == FMT_BGRA ? 0 : 0x2000;
            Packed dst(f, w, h, 1);
            for (int set : {int(KS_PLAIN), int(KS_SSE2)}) {
                SCOPED_TRACE(std::to_string(bits) + "-bit destination " + std::to_string(f) + " " + kKernelSetNames[set]);
                ConverterPtr conv = makeConverter(kFeaturesUpTo[set]);
                ASSERT_EQ(conv->convert(conv.get(), &dst.desc, &src.desc, 0x1000), 1);
                EXPECT_EQ(liveWorkers(conv->state->workers), 0u);
                const std::vector<uint8_t> single = dst.plane.bytes();
                dst.plane.fillRows(0x5A);
                ASSERT_EQ(conv->convert(conv.get(), &dst.desc, &src.desc, banded), 1);
                EXPECT_EQ(liveWorkers(conv->state->workers), 8u);
                ASSERT_EQ(dst.plane.bytes(), single);
            }
        }
    }
    setBandWorkerCountForTesting(0);
}

}  // namespace m4v::test
