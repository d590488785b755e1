// The YUV destinations' drivers in the SIMD kernel sets: every entry is the
// one template of its schedule instantiated with the set's traits; a
// counting traits type runs the field-interpolation template and counts its
// kernel calls; worked pictures (the six-tap step, a 16-pixel v210 row) in
// every set; any non-zero field selector keeps the bottom field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "convert/drivers420/deep.h"
#include "convert/drivers420/packed.h"
#include "convert/drivers420/planar.h"
#include "convert/lanes.h"
#include "convert/tables.h"
#include "test_convert_planes.h"

namespace m4v::cc {
namespace {

using test::DestPlanes;
using test::Source420;
using test::SourcePlanes;

// The template that entry (D, V) of traits T must hold.
template <class T, int D>
DriverFn templateOf(int v) {
    if constexpr (D == FMT_I420 || D == FMT_I420_SWAPPED) {
        constexpr bool sw = D == FMT_I420_SWAPPED;
        switch (v) {
            case V_FIELD_SWAP: return &convert420ToPlanar420<T, PlaneFieldSwapSchedule, sw>;
            case V_BLEND: return &convert420ToPlanar420<T, PlaneBlendSchedule, sw>;
            case V_FIELD_INTERP: return &convert420ToPlanar420<T, PlaneFieldInterpSchedule, sw>;
            default: return &convert420ToPlanar420<T, PlaneCopySchedule, sw>;
        }
    } else if constexpr (D == FMT_I422) {
        return &convert420ToI422<T>;
    } else if constexpr (D == FMT_Y210 || D == FMT_Y216 || D == FMT_V210) {
        return &convertToPacked16<T, D>;
    } else if constexpr (D >= FMT_P210 && D <= FMT_P016) {
        return &convertToSemiPlanar<T, D>;
    } else {
        constexpr bool pixels = D == FMT_AYUV || D == FMT_VUYA;
        switch (v) {
            case V_FIELD: return &packedRows<T, D, FieldSchedule>;
            case V_FIELD_SWAP: return &packedRows<T, D, FieldSwapSchedule>;
            case V_BLEND: return &blendRows<T, D>;
            case V_FIELD_INTERP: return &fieldInterpRows<T, D>;
            case V_CHROMA_FILTER: return pixels ? &packedRows<T, D, FrameSchedule> : &chromaFilterRows<T, D, false>;
            case V_CHROMA_FILTER_FIELD:
                return pixels ? &packedRows<T, D, FieldSchedule> : &chromaFilterRows<T, D, true>;
            default: return &packedRows<T, D, FrameSchedule>;
        }
    }
}

template <class T, int... D>
void expectTemplates(std::integer_sequence<int, D...>) {
    const ConvertTable& t = convertTable(T::set);
    auto check = [&t](int d, int v, DriverFn want) {
        EXPECT_EQ(t[convertTableIndex(LAYOUT_420, d, v)], want)
            << kKernelSetNames[T::set] << " destination " << d << " " << kVariantNames[v];
    };
    for (int v = 0; v < kVariantCount; ++v) (check(D, v, templateOf<T, D>(v)), ...);
}

TEST(ConvertYuvDrivers, EntriesAreTheSharedTemplates) {
    using YUV = std::integer_sequence<int, FMT_I420, FMT_I422, FMT_I420_SWAPPED, FMT_UYVY, FMT_UyVy, FMT_YUY2,
                                      FMT_YuYv, FMT_VUYA, FMT_AYUV, FMT_P210, FMT_P216, FMT_Y210, FMT_Y216, FMT_P010,
                                      FMT_P016, FMT_V210>;
    expectTemplates<PlainTraits>(YUV{});
    expectTemplates<MMXTraits>(YUV{});
    expectTemplates<MMX2Traits>(YUV{});
    expectTemplates<SSE2Traits>(YUV{});
}

// ---- Counting traits ------------------------------------------------------

struct Calls {
    int rows = 0, reductions = 0, filters = 0;
    int total() const { return rows + reductions + filters; }
};
Calls g_calls;

void countRow(const RowJob*) { ++g_calls.rows; }
void countReduction(const RowJobReduce*, uint32_t) { ++g_calls.reductions; }
void countFilter(const RowJobInterp4YUV*) { ++g_calls.filters; }

struct CountingTraits {
    template <int F>
    static constexpr RowFn row = &countRow;
    static constexpr ReduceFn reduce = &countReduction;
    static constexpr Interp4YUVFn interp4YUV = &countFilter;
};

// A job over real planes (the counting kernels touch no sample).
Calls countFieldInterp(int32_t h, int bits, uint32_t fieldSelect) {
    constexpr int32_t stride = 128;
    static std::vector<uint8_t> planes(size_t(stride) * 64 * 4);
    ConvertJob j{};
    j.srcY = planes.data(), j.srcU = planes.data() + stride * 64, j.srcV = planes.data() + stride * 96;
    j.dstPlane[0] = planes.data() + stride * 128;
    j.width = 32, j.height = h;
    j.srcStride[0] = j.srcStride[1] = j.srcStride[2] = j.dstStride[0] = stride;
    j.fieldSelect = fieldSelect;
    for (int k = 0; k < kLineRowSlots; ++k) j.lineRows[k] = planes.data() + stride * (192 + k);
    j.srcBitDepth = uint8_t(bits);
    g_calls = {};
    fieldInterpRows<CountingTraits, FMT_YUY2>(&j);
    return g_calls;
}

TEST(ConvertYuvDrivers, FieldInterpolationCallCounts) {
    // 16 rows: every row one packing call, each rebuilt row one filter call
    // (8 with the top field kept, 7 with the bottom: row 0 is kept too);
    // deep sources add 3 reductions per kept row and 12 per rebuilt row.
    const struct {
        int bits;
        uint32_t field;
        int rows, reductions, filters, total;
    } cases[] = {
        {8, 0, 16, 0, 8, 24},     {8, 1, 16, 0, 7, 23},     {8, 2, 16, 0, 7, 23},
        {10, 0, 16, 120, 8, 144}, {10, 1, 16, 111, 7, 134}, {12, 2, 16, 111, 7, 134},
    };
    for (const auto& c : cases) {
        const Calls n = countFieldInterp(16, c.bits, c.field);
        EXPECT_EQ(n.rows, c.rows) << c.bits << " " << c.field;
        EXPECT_EQ(n.reductions, c.reductions) << c.bits << " " << c.field;
        EXPECT_EQ(n.filters, c.filters) << c.bits << " " << c.field;
        EXPECT_EQ(n.total(), c.total) << c.bits << " " << c.field;
    }
    // 24 rows, 8-bit: 24 packing calls and 12 or 11 filter calls.
    EXPECT_EQ(countFieldInterp(24, 8, 0).total(), 36);
    EXPECT_EQ(countFieldInterp(24, 8, 1).total(), 35);
}

// ---- Worked pictures in every set -----------------------------------------

std::vector<uint8_t> convertedRows(const Source420& s, const char* code, uint32_t features, uint32_t flags) {
    SourcePlanes src(s);
    DestPlanes d(code, s.w, s.h);
    EXPECT_EQ(test::convertWith(features, d, src, flags), 1);
    EXPECT_TRUE(d.planes[0]->gapsIntact());
    return d.planes[0]->bytes();
}

TEST(ConvertYuvDrivers, SixTapStepPicture) {
    // U chroma rows 0-3 at 0 and 4-7 at 255; the U byte of every pixel pair
    // of destination rows 0-15 (frame six-tap, YUY2).
    Source420 s(32, 16, 8, 3);
    for (int32_t r = 0; r < s.hc(); ++r)
        for (int32_t i = 0; i < s.cw(); ++i) s.u[size_t(r * s.cw() + i)] = r < 4 ? 0 : 255;
    const uint8_t want[16] = {0, 0, 0, 3, 7, 0, 0, 54, 201, 255, 255, 248, 252, 255, 255, 255};
    for (const auto& fs : test::kFeatureSets) {
        const std::vector<uint8_t> out = convertedRows(s, "YUY2", fs.features, 0x200);
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(out[size_t(r * 64 + 4 * i + 1)], want[r]) << fs.name << " row " << r;
    }
}

TEST(ConvertYuvDrivers, V210SixteenPixelRows) {
    // Three groups, 48 bytes a row; the third carries pixels 12-15 and
    // repeats Y15 and the last chroma pair past the width.
    const Source420 s(16, 4, 10, 5);
    for (const auto& fs : test::kFeatureSets) {
        const std::vector<uint8_t> out = convertedRows(s, "v210", fs.features, 0);
        ASSERT_EQ(out.size(), size_t(48 * 4));
        for (int32_t r = 0; r < 4; ++r) {
            auto Y = [&](int i) { return uint32_t(s.y[size_t(r * 16 + i)]); };
            auto Cb = [&](int i) { return uint32_t(s.u[size_t((r >> 1) * 8 + i)]); };
            auto Cr = [&](int i) { return uint32_t(s.v[size_t((r >> 1) * 8 + i)]); };
            const uint32_t want[4] = {Cb(6) | Y(12) << 10 | Cr(6) << 20, Y(13) | Cb(7) << 10 | Y(14) << 20,
                                      Cr(7) | Y(15) << 10 | Cb(7) << 20, Y(15) | Cr(7) << 10 | Y(15) << 20};
            EXPECT_EQ(0, std::memcmp(out.data() + 48 * r + 32, want, 16)) << fs.name << " row " << r;
        }
    }
}

// The drivers read the field selector as "zero or not": 2 keeps the bottom
// field like 1, in the packed and the planar field interpolation.
TEST(ConvertYuvDrivers, AnyNonZeroFieldSelectKeepsTheBottomField) {
    const Source420 s(64, 22, 8, 17);
    SourcePlanes src(s);
    auto* line = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(kLineBufferRows) * 64));
    for (int d : {FMT_YUY2, FMT_I420})
        for (int set = 0; set < kKernelSetCount; ++set) {
            std::vector<uint8_t> out[3];
            for (uint32_t field : {0u, 1u, 2u}) {
                DestPlanes dst(d == FMT_YUY2 ? "YUY2" : "I420", s.w, s.h);
                ConvertJob j{};
                j.srcY = src.y.origin(), j.srcU = src.u.origin(), j.srcV = src.v.origin();
                j.srcStride[0] = src.y.stride(), j.srcStride[1] = src.u.stride(), j.srcStride[2] = src.v.stride();
                for (size_t p = 0; p < dst.planes.size(); ++p)
                    j.dstPlane[p] = dst.planes[p]->origin(), j.dstStride[p] = dst.planes[p]->stride();
                j.width = s.w, j.height = s.h, j.fieldSelect = field;
                for (int k = 0; k < kLineRowSlots; ++k) j.lineRows[k] = line + lineSlotOffset(k, 64);
                j.srcBitDepth = j.dstBitDepth = 8;
                convertTable(KernelSet(set))[convertTableIndex(LAYOUT_420, d, V_FIELD_INTERP)](&j);
                fenceStreamingStores();
                for (const auto& p : dst.planes) {
                    const auto b = p->bytes();
                    out[field].insert(out[field].end(), b.begin(), b.end());
                }
            }
            EXPECT_EQ(out[2], out[1]) << d << " " << kKernelSetNames[set];
            EXPECT_NE(out[0], out[1]) << d << " " << kKernelSetNames[set];
        }
    std::free(line);
}

// Each plane walks its own stride: source chroma planes and destination
// planes of unequal strides give the bytes of equal strides, for every YUV
// destination and variant, 8- and 10-bit.
TEST(ConvertYuvDrivers, UnequalPlaneStridesGiveTheEqualStrideBytes) {
    using m4v::test::GuardedPlane;
    // Planes with `extra[p]` bytes added to the stride of plane p (source
    // planes listed Y, V, U as a descriptor lists them).
    struct Planes {
        std::vector<std::unique_ptr<GuardedPlane>> p;
        PictureDesc desc{};
        void add(int64_t rows, int64_t bytes, int32_t extra) {
            p.push_back(std::make_unique<GuardedPlane>(rows, bytes, test::strideFor(bytes) + extra));
            desc.plane[p.size() - 1] = p.back()->origin();
            desc.stride[p.size() - 1] = p.back()->stride();
        }
        std::vector<uint8_t> bytes() const {
            std::vector<uint8_t> out;
            for (const auto& q : p) {
                const auto b = q->bytes();
                out.insert(out.end(), b.begin(), b.end());
            }
            return out;
        }
    };
    const char* codes[] = {"I420", "YV12", "I422", "YV16", "YUY2", "UYVY", "YuYv", "UyVy", "AYUV", "VUYA",
                           "P010", "P016", "P210", "P216", "Y210", "Y216", "v210"};
    const uint32_t flags[] = {0x000, 0x100, 0x800, 0x002, 0x001, 0x401, 0x200, 0x300};
    for (int bits : {8, 10})
        for (int32_t h : {8, 13}) {
            const Source420 s(64, h, bits, uint32_t(h * bits));
            const int bps = s.bytesPerSample();
            auto source = [&](int32_t extraV, int32_t extraU) {
                Planes src;
                src.add(s.h, int64_t(s.w) * bps, 0);
                src.add(s.hc(), int64_t(s.cw()) * bps, extraV);
                src.add(s.hc(), int64_t(s.cw()) * bps, extraU);
                src.p[0]->setRows(Source420::stored(s.y, bps));
                src.p[1]->setRows(Source420::stored(s.v, bps));
                src.p[2]->setRows(Source420::stored(s.u, bps));
                src.desc.width = uint32_t(s.w), src.desc.height = uint32_t(s.h), src.desc.fourcc = s.fourcc();
                return src;
            };
            const Planes equal = source(0, 0), unequal = source(64, 192);
            const m4v::test::ConverterPtr c = m4v::test::makeConverter(m4v::test::kFeaturesUpTo[3]);
            for (const char* code : codes) {
                const uint32_t fc = M4V_FOURCC(code[0], code[1], code[2], code[3]);
                const int f = fourccToFormatIndex(fc);
                auto destination = [&](bool spread) {
                    Planes d;
                    for (int p = 0; p < formatPlaneCount(f); ++p)
                        d.add(destinationRows(f, p, h), destinationRowBytes(f, p, s.w), spread ? 64 * p * p : 0);
                    d.desc.fourcc = fc;
                    return d;
                };
                for (uint32_t fl : flags) {
                    Planes a = destination(false), b = destination(true);
                    ASSERT_EQ(c->convert(c.get(), &a.desc, &equal.desc, fl), 1);
                    ASSERT_EQ(c->convert(c.get(), &b.desc, &unequal.desc, fl), 1);
                    EXPECT_EQ(b.bytes(), a.bytes()) << code << " flags " << fl << " h " << h << " bits " << bits;
                }
            }
        }
}

}  // namespace
}  // namespace m4v::cc
