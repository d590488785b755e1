// Planar destinations (I420, YV12, I422, YV16 and the exchanged-chroma
// format) through the converter: every kernel set against a sample model of
// each plane's schedule, over widths on and off the block sizes and every
// small height, with guarded, canary-filled planes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/drivers420/schedule_planar.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/tables.h"
#include "test_convert_planes.h"

namespace m4v::cc {
namespace {

using test::DestPlanes;
using m4v::test::GuardedPlane;
using test::Source420;
using test::SourcePlanes;
using test::Plan;
using test::planarModel;

// Variants of the planar destinations: flags, and the schedule of each plane.
struct Variant {
    const char* name;
    uint32_t flags;
    Plan plan;
};
const Variant kVariants[] = {
    {"Frame", 0x0, Plan::Copy},           {"Field", 0x100, Plan::Copy},
    {"ChromaFilter", 0x200, Plan::Copy},  {"FieldSwap", 0x800, Plan::Swap},
    {"Blend", 0x2, Plan::Blend},          {"FieldInterp", 0x1, Plan::InterpTop},
    {"FieldInterpBottom", 0x401, Plan::InterpBottom},
};

bool variantBuilt(const Variant& v) {
    const DriverFn d = convertTable(KS_PLAIN)[convertTableIndex(LAYOUT_420, FMT_I420, chooseVariant(v.flags).variant)];
    return d != nullptr;
}

void checkPlanar(const Source420& s, SourcePlanes& src, const char* code, const Variant& v, int strideSign,
                 size_t misalign) {
    const auto want = planarModel(s, code, v.plan);
    for (const auto& fs : test::kFeatureSets) {
        SCOPED_TRACE(testing::Message() << code << " " << v.name << " " << fs.name << " " << s.w << "x" << s.h
                                        << " bits " << s.bits << " stride sign " << strideSign);
        DestPlanes d(code, s.w, s.h, strideSign, misalign);
        ASSERT_EQ(test::convertWith(fs.features, d, src, v.flags), 1);
        for (int p = 0; p < 3; ++p) {
            ASSERT_EQ(d.planes[p]->bytes(), want[p]) << "plane " << p;
            ASSERT_TRUE(d.planes[p]->gapsIntact()) << "plane " << p;
        }
    }
}

TEST(ConvertPlanar, EveryVariantAndSetGivesThePlaneModel) {
    const int32_t widths[] = {16, 24, 32, 48, 64, 168, 712, 720, 17, 65};
    std::vector<int32_t> heights;
    for (int32_t h = 1; h <= 18; ++h) heights.push_back(h);
    heights.push_back(24);
    for (int32_t w : widths)
        for (int32_t h : heights) {
            const Source420 s(w, h, 8, uint32_t(w * 1000 + h));
            SourcePlanes src(s);
            for (const auto& v : kVariants)
                if (variantBuilt(v)) checkPlanar(s, src, "I420", v, 1, 0);
            checkPlanar(s, src, "YV12", kVariants[0], 1, 0);
            checkPlanar(s, src, "I422", kVariants[0], 1, 0);
            checkPlanar(s, src, "I422", kVariants[6], 1, 0);  // the variant is ignored
            checkPlanar(s, src, "YV16", kVariants[3], 1, 0);
        }
}

TEST(ConvertPlanar, DeepSourcesTallPlanesAndOtherLayouts) {
    struct Case {
        int32_t w, h, bits, strideSign;
        size_t misalign;
    };
    const Case cases[] = {
        {16, 5, 10, 1, 0}, {32, 18, 12, 1, 0}, {65, 7, 9, 1, 0}, {712, 16, 11, 1, 0}, {64, 13, 10, -1, 0},
        {64, 9, 8, -1, 0}, {48, 6, 8, 1, 8},   {24, 11, 8, 1, 1}, {720, 486, 8, 1, 0}, {704, 486, 10, 1, 0},
    };
    for (const auto& c : cases) {
        const Source420 s(c.w, c.h, c.bits, uint32_t(c.w * 7 + c.h));
        SourcePlanes src(s, c.strideSign, c.misalign);
        for (const auto& v : kVariants)
            if (variantBuilt(v)) checkPlanar(s, src, "I420", v, c.strideSign, c.misalign);
        checkPlanar(s, src, "YV16", kVariants[0], c.strideSign, c.misalign);
    }
}

// The exchanged-chroma format, which no FourCC names: plane 1 from the
// V-role plane with its stride, plane 2 from the U-role plane, and the job
// it was given unchanged; from either source layout.
TEST(ConvertPlanar, ExchangedChromaFormatSwapsPlanesInItsOwnCopy) {
    for (int layout = 0; layout < kLayoutCount; ++layout) {
        const Source420 s(64, 16, 8, 5, layout == LAYOUT_422);
        // The chroma planes at different strides, so a plane read at the other's
        // stride shows.
        GuardedPlane y(16, 64, 64), u(s.chromaRows(), 32, 64), v(s.chromaRows(), 32, 96);
        y.setRows(Source420::stored(s.y, 1));
        u.setRows(Source420::stored(s.u, 1));
        v.setRows(Source420::stored(s.v, 1));
        for (int set = 0; set < kKernelSetCount; ++set)
            for (int variant = 0; variant < kVariantCount; ++variant) {
                const DriverFn direct = convertTable(KernelSet(set))[convertTableIndex(layout, FMT_I420, variant)];
                const DriverFn swapped =
                    convertTable(KernelSet(set))[convertTableIndex(layout, FMT_I420_SWAPPED, variant)];
                ASSERT_EQ(direct == nullptr, swapped == nullptr);
                if (!direct) continue;
                SCOPED_TRACE(testing::Message() << "layout " << layout << " " << kKernelSetNames[set] << " "
                                                << kVariantNames[variant]);
                std::vector<uint8_t> line(55 * 64 * 4);
                DestPlanes a("I420", 64, 16), b("I420", 64, 16);
                auto job = [&](DestPlanes& d) {
                    ConvertJob j{};
                    j.srcY = y.origin();
                    j.srcU = u.origin();
                    j.srcV = v.origin();
                    j.srcStride[0] = y.stride();
                    j.srcStride[1] = u.stride();
                    j.srcStride[2] = v.stride();
                    for (int p = 0; p < 3; ++p) j.dstPlane[p] = d.planes[p]->origin(), j.dstStride[p] = d.planes[p]->stride();
                    j.width = 64;
                    j.height = 16;
                    for (int k = 0; k < kLineRowSlots; ++k) j.lineRows[k] = line.data() + 64 * 4 * (k < 3 ? k : 3 + 4 * (k - 3));
                    j.srcBitDepth = j.dstBitDepth = 8;
                    return j;
                };
                const ConvertJob ja = job(a), jb = job(b);
                ConvertJob before;
                std::memcpy(&before, &jb, sizeof jb);
                direct(&ja);
                swapped(&jb);
                EXPECT_EQ(0, std::memcmp(&before, &jb, sizeof jb));
                EXPECT_EQ(a.planes[0]->bytes(), b.planes[0]->bytes());
                EXPECT_EQ(a.planes[1]->bytes(), b.planes[2]->bytes());
                EXPECT_EQ(a.planes[2]->bytes(), b.planes[1]->bytes());
                EXPECT_NE(a.planes[1]->bytes(), b.planes[1]->bytes());
            }
    }
}

// The listed cases on a picture whose rows carry their own numbers: which
// source rows reach which destination rows, plane by plane.
TEST(ConvertPlanar, RowsLandWhereTheSchedulesSay) {
    auto numbered = [](int32_t w, int32_t h) {
        Source420 s(w, h, 8, 1);
        for (int32_t r = 0; r < h; ++r) std::fill_n(s.y.begin() + r * w, w, uint16_t(10 * r));
        for (int32_t r = 0; r < s.hc(); ++r) {
            std::fill_n(s.u.begin() + r * s.cw(), s.cw(), uint16_t(100 + 10 * r));
            std::fill_n(s.v.begin() + r * s.cw(), s.cw(), uint16_t(200 + 10 * r));
        }
        return s;
    };
    auto firstColumn = [](DestPlanes& d, int p) {
        std::vector<int> col;
        for (int64_t r = 0; r < d.rowCount[p]; ++r) col.push_back(d.planes[p]->row(r)[0]);
        return col;
    };
    using V = std::vector<int>;
    {   // FieldSwap, h = 8.
        const Source420 s = numbered(64, 8);
        SourcePlanes src(s);
        DestPlanes d("I420", 64, 8);
        ASSERT_EQ(test::convertWith(m4v::test::kFeaturesUpTo[3], d, src, 0x800), 1);
        EXPECT_EQ(firstColumn(d, 0), (V{10, 0, 30, 20, 50, 40, 70, 60}));
        EXPECT_EQ(firstColumn(d, 1), (V{110, 100, 130, 120}));
        EXPECT_EQ(firstColumn(d, 2), (V{210, 200, 230, 220}));
    }
    {   // I422, h = 4 and h = 5: chroma rows 0, 0, 1, 1 (, 2).
        for (int32_t h : {4, 5}) {
            const Source420 s = numbered(64, h);
            SourcePlanes src(s);
            DestPlanes d("I422", 64, h);
            ASSERT_EQ(test::convertWith(m4v::test::kFeaturesUpTo[3], d, src, 0x1), 1);
            V want{100, 100, 110, 110, 120};
            want.resize(size_t(h));
            EXPECT_EQ(firstColumn(d, 1), want);
        }
    }
    {   // YV12 to I420: plane 1 from U (source plane 2); to YV12 from V.
        const Source420 s = numbered(64, 16);
        SourcePlanes src(s);
        DestPlanes i("I420", 64, 16), y("YV12", 64, 16);
        ASSERT_EQ(test::convertWith(m4v::test::kFeaturesUpTo[3], i, src, 0), 1);
        ASSERT_EQ(test::convertWith(m4v::test::kFeaturesUpTo[3], y, src, 0), 1);
        EXPECT_EQ(firstColumn(i, 1)[3], 130);
        EXPECT_EQ(firstColumn(y, 1)[3], 230);
    }
}

}  // namespace
}  // namespace m4v::cc
