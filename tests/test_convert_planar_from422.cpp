// Planar and 16-bit destinations of 4:2:2 sources through the converter:
// every kernel set against the sample models (each plane by its schedule;
// the 16-bit layouts with chroma row r for row r, P010/P016 with 8-bit
// means), every small height, widths on and off the blocks, 9- to 12-bit
// sources, guarded canary-filled planes; and the listed values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/drivers420/schedule_planar.h"
#include "convert/drivers422/schedule_planar422.h"
#include "test_convert_planes.h"

namespace m4v::cc {
namespace {

using test::DestPlanes;
using test::Deep;
using test::ModelPlane;
using test::Plan;
using test::Source420;
using test::SourcePlanes;

// Destination chroma rows of one plane by a 4:2:2 chroma schedule.
template <class S>
std::vector<uint8_t> chromaModel(const ModelPlane& p) {
    std::vector<uint8_t> out;
    auto mean = [&](RowPair q, int64_t i) { return test::mean2(p.row(q.a)[i], p.row(q.b)[i]); };
    for (int32_t j = 0; j < halfRowsOf(p.rows); ++j) {
        const ChromaPlan plan = S::plan(p.rows, j);
        for (int64_t i = 0; i < p.count; ++i)
            out.push_back(plan.blended ? test::mean2(mean(plan.q[0], i), mean(plan.q[1], i)) : mean(plan.q[0], i));
    }
    return out;
}

enum class Body { Frame, Field, Swap, Blend };

std::vector<uint8_t> chromaModel(const ModelPlane& p, Body b) {
    switch (b) {
        case Body::Frame: return chromaModel<ChromaFramePairs>(p);
        case Body::Field: return chromaModel<ChromaFieldPairs>(p);
        case Body::Swap: return chromaModel<ChromaFieldSwapPairs>(p);
        case Body::Blend: return chromaModel<ChromaBlendPairs>(p);
    }
    return {};
}

// The flags of every variant and the body each takes for I420/YV12 (I422,
// YV16: the field swap or the copy).
struct Variant {
    const char* name;
    uint32_t flags;
    Body body;
};
const Variant kVariants[] = {
    {"Frame", 0x0, Body::Frame},           {"Field", 0x100, Body::Field},
    {"FieldInterp", 0x1, Body::Field},     {"FieldInterpBottom", 0x401, Body::Field},
    {"Blend", 0x2, Body::Blend},           {"ChromaFilter", 0x200, Body::Frame},
    {"ChromaFilterField", 0x300, Body::Field}, {"FieldSwap", 0x800, Body::Swap},
};

std::vector<std::vector<uint8_t>> planarModel422(const Source420& s, const std::string& code, Body body) {
    const bool yv = code[0] == 'Y', i422 = code == "I422" || code == "YV16";
    const ModelPlane y = test::reducedPlane(s.y, s.h, s.w, s.bits);
    const ModelPlane u = test::reducedPlane(s.u, s.h, s.cw(), s.bits), v = test::reducedPlane(s.v, s.h, s.cw(), s.bits);
    const ModelPlane& p1 = yv ? v : u;
    const ModelPlane& p2 = yv ? u : v;
    const Plan plan = body == Body::Swap ? Plan::Swap : body == Body::Blend && !i422 ? Plan::Blend : Plan::Copy;
    if (i422) return {test::planeModel(y, s.h, plan), test::planeModel(p1, s.h, plan), test::planeModel(p2, s.h, plan)};
    return {test::planeModel(y, s.h, plan), chromaModel(p1, body), chromaModel(p2, body)};
}

void checkPlanes(const std::vector<std::vector<uint8_t>>& want, const Source420& s, const SourcePlanes& src,
                 const char* code, uint32_t flags, int strideSign, size_t misalign) {
    for (const auto& fs : test::kFeatureSets) {
        SCOPED_TRACE(testing::Message() << code << " " << fs.name << " " << s.w << "x" << s.h << " bits " << s.bits
                                        << " flags " << flags << " stride sign " << strideSign);
        DestPlanes d(code, s.w, s.h, strideSign, misalign);
        ASSERT_EQ(test::convertWith(fs.features, d, src, flags), 1);
        for (size_t p = 0; p < want.size(); ++p) {
            ASSERT_EQ(d.planes[p]->bytes(), want[p]) << "plane " << p;
            ASSERT_TRUE(d.planes[p]->gapsIntact()) << "plane " << p;
        }
    }
}

void checkAll(const Source420& s, int strideSign = 1, size_t misalign = 0) {
    SourcePlanes src(s, strideSign, misalign);
    for (const auto& v : kVariants) {
        SCOPED_TRACE(v.name);
        checkPlanes(planarModel422(s, "I420", v.body), s, src, "I420", v.flags, strideSign, misalign);
        if (v.body == Body::Frame || v.body == Body::Swap)
            checkPlanes(planarModel422(s, "YV16", v.body), s, src, "YV16", v.flags, strideSign, misalign);
    }
    checkPlanes(planarModel422(s, "YV12", Body::Blend), s, src, "YV12", 0x2, strideSign, misalign);
    checkPlanes(planarModel422(s, "I422", Body::Blend), s, src, "I422", 0x2, strideSign, misalign);
    // 16-bit destinations: one driver for every variant.
    for (const auto& f : test::kDeep)
        for (uint32_t flags : {0x0u, 0x800u})
            checkPlanes(test::deepModel(s, f), s, src, f.code, flags, strideSign, misalign);
}

TEST(ConvertFrom422, EverySetGivesTheModels) {
    const int32_t widths[] = {16, 24, 32, 48, 64, 168, 712, 17, 65};
    for (int32_t w : widths)
        for (int32_t h = 1; h <= 19; ++h) {
            const int32_t height = h == 19 ? 24 : h;
            checkAll(Source420(w, height, 8, uint32_t(w * 100 + height), true));
        }
}

TEST(ConvertFrom422, DeepSourcesTallPlanesAndOtherLayouts) {
    struct Case {
        int32_t w, h, bits, strideSign;
        size_t misalign;
    };
    const Case cases[] = {
        {16, 5, 10, 1, 0},  {32, 18, 12, 1, 0}, {65, 7, 9, 1, 0},  {712, 16, 11, 1, 0}, {64, 13, 10, -1, 0},
        {64, 9, 8, -1, 0},  {48, 6, 8, 1, 8},   {24, 11, 12, 1, 1}, {720, 486, 8, 1, 0}, {704, 24, 10, 1, 0},
        {168, 3, 9, 1, 0},  {48, 1, 11, 1, 0},
    };
    for (const auto& c : cases) checkAll(Source420(c.w, c.h, c.bits, uint32_t(c.w * 7 + c.h), true), c.strideSign, c.misalign);
}

// A picture of constant rows: luma 10, 20, 30, 40, chroma 0, 100, 200, 50
// (U; V the same plus one).
TEST(ConvertFrom422, FourRowValues) {
    Source420 s(64, 4, 8, 1, true);
    const int luma[] = {10, 20, 30, 40}, chroma[] = {0, 100, 200, 50};
    for (int32_t r = 0; r < 4; ++r) {
        std::fill_n(s.y.begin() + r * 64, 64, uint16_t(luma[r]));
        std::fill_n(s.u.begin() + r * 32, 32, uint16_t(chroma[r]));
        std::fill_n(s.v.begin() + r * 32, 32, uint16_t(chroma[r] + 1));
    }
    SourcePlanes src(s);
    struct Case {
        uint32_t flags;
        std::vector<int> luma, chroma;
    };
    const Case cases[] = {
        {0x0, {10, 20, 30, 40}, {50, 125}},  {0x100, {10, 20, 30, 40}, {100, 75}},
        {0x800, {20, 10, 40, 30}, {75, 100}}, {0x2, {10, 15, 25, 35}, {100, 88}},
    };
    for (const auto& c : cases)
        for (const auto& fs : test::kFeatureSets) {
            SCOPED_TRACE(testing::Message() << fs.name << " flags " << c.flags);
            DestPlanes d("I420", 64, 4);
            ASSERT_EQ(test::convertWith(fs.features, d, src, c.flags), 1);
            std::vector<int> y, u, v;
            for (int r = 0; r < 4; ++r) y.push_back(d.planes[0]->row(r)[5]);
            for (int r = 0; r < 2; ++r) u.push_back(d.planes[1]->row(r)[5]), v.push_back(d.planes[2]->row(r)[5] - 1);
            EXPECT_EQ(y, c.luma);
            EXPECT_EQ(u, c.chroma);
            EXPECT_EQ(v, c.chroma);
        }
}

// Reduction and widening of single sample values: the first luma byte of
// I422 and the first luma word of P210/P216, the first chroma word of P010.
TEST(ConvertFrom422, SampleValues) {
    struct Case {
        int bits;
        uint16_t x;
        uint8_t reduced;
        uint16_t p210, p216;
    };
    const Case cases[] = {{10, 1017, 254, 0xFE40, 0xFE40}, {10, 1018, 255, 0xFE80, 0xFE80}, {10, 1023, 255, 0xFFC0, 0xFFC0},
                          {12, 4095, 255, 0xFFC0, 0xFFF0}, {12, 8, 1, 0x0080, 0x0080},       {12, 7, 0, 0x0040, 0x0070},
                          {9, 511, 255, 0xFF80, 0xFF80},   {9, 510, 255, 0xFF00, 0xFF00},     {8, 0x80, 0x80, 0x8000, 0x8000}};
    for (const auto& c : cases) {
        Source420 s(32, 2, c.bits, 1, true);
        std::fill(s.y.begin(), s.y.end(), c.x);
        std::fill(s.u.begin(), s.u.end(), c.x);
        std::fill(s.v.begin(), s.v.end(), c.x);
        SourcePlanes src(s);
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.x);
        DestPlanes i422("I422", 32, 2), p210("P210", 32, 2), p216("P216", 32, 2), p010("P010", 32, 2);
        for (DestPlanes* d : {&i422, &p210, &p216, &p010}) ASSERT_EQ(test::convertWith(m4v::test::kFeaturesUpTo[3], *d, src, 0), 1);
        auto word = [](DestPlanes& d, int p) { return uint16_t(d.planes[p]->row(0)[0] | d.planes[p]->row(0)[1] << 8); };
        EXPECT_EQ(i422.planes[0]->row(0)[0], c.reduced);
        EXPECT_EQ(i422.planes[1]->row(1)[0], c.reduced);
        EXPECT_EQ(word(p210, 0), c.p210);
        EXPECT_EQ(word(p210, 1), c.p210);
        EXPECT_EQ(word(p216, 0), c.p216);
        EXPECT_EQ(word(p010, 1), uint16_t(c.reduced << 8));
    }
}

}  // namespace
}  // namespace m4v::cc
