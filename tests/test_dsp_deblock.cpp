// Annex J deblocking: both forms of both edge kernels against a scalar
// reference of the edge filter, and the per-macroblock filter, run over whole
// pictures in raster order, against filtering the picture's horizontal block
// edges first and then its vertical ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsp/deblock.h"
#include "dsp/dsp_slots.h"
#include "macroblock/deblock_mb.h"
#include "macroblock/mb_context.h"
#include "macroblock/mb_header.h"
#include "macroblock/mb_records.h"
#include "platform/cpu.h"
#include "test_dsp_support.h"

namespace m4v {
namespace {

using test::GuardedArea;

// The edge filter on one column or row, from its definition: the ramp
// d1 = d for |d| < S, sign(d) (2S - |d|) for S <= |d| < 2S, 0 beyond.
void referenceEdge(int& A, int& B, int& C, int& D, int S) {
    const int d = (A - 4 * B + 4 * C - D) / 8;
    int d1 = 0;
    if (std::abs(d) < S) d1 = d;
    else if (std::abs(d) < 2 * S) d1 = (d < 0 ? -1 : 1) * (2 * S - std::abs(d));
    const int L = std::abs(d1) / 2;
    const int d2 = std::min(L, std::max(-L, (A - D) / 4));
    const int a = A - d2, b = test::clamp255(B + d1), c = test::clamp255(C - d1), dd = D + d2;
    A = a, B = b, C = c, D = dd;
}

struct EdgeForm {
    std::string name;
    DeblockEdgeFn fn;
    bool vertical;
};
const std::vector<EdgeForm> kEdgeForms = [] {
    std::vector<EdgeForm> forms;
    for (const auto* family : {&kDeblockHorzEdgeFamily, &kDeblockVertEdgeFamily})
        for (size_t i = 0; i < family->forms.size(); ++i)
            forms.push_back({family->kernelName(i), family->forms[i].entries[0], family == &kDeblockVertEdgeFamily});
    return forms;
}();

// One segment: lane i (column or row) holds A, B, C, D = s[i][0..3].
using Segment = std::array<std::array<uint8_t, 4>, 8>;

// Writes the segment into the guarded area of the form's shape (4 rows of 8
// for a horizontal edge, 8 rows of 4 for a vertical one), runs the form and
// checks the area against the reference and the bytes around it.
::testing::AssertionResult runForm(const EdgeForm& f, GuardedArea& area, uint32_t stride, const Segment& seg,
                                   int S) {
    area.reset();
    std::vector<uint8_t> want(32);
    for (int i = 0; i < 8; ++i) {
        int v[4] = {seg[i][0], seg[i][1], seg[i][2], seg[i][3]};
        for (int k = 0; k < 4; ++k) (f.vertical ? area.data()[i * stride + k] : area.data()[k * stride + i]) = seg[i][k];
        referenceEdge(v[0], v[1], v[2], v[3], S);
        for (int k = 0; k < 4; ++k) (f.vertical ? want[i * 4 + k] : want[k * 8 + i]) = static_cast<uint8_t>(v[k]);
    }
    f.fn(f.vertical ? area.data() + 2 : area.data() + 2 * stride, stride, S);
    return area.check(want.data());
}

// Segments of the kinds that reach every branch: random samples, samples
// biased to 0 and 255, and steps of every height between two smooth sides
// (where |d| sweeps through S and 2S and the clamps of B and C bite).
Segment makeSegment(std::mt19937& rng, int kind) {
    Segment s;
    const int base = int(rng() % 256), step = int(rng() % 121) - 60;
    for (auto& lane : s) {
        for (int k = 0; k < 4; ++k) {
            switch (kind) {
                case 0: lane[k] = static_cast<uint8_t>(rng()); break;
                case 1: lane[k] = test::edgySample(rng); break;
                default: lane[k] = test::clamp255(base + (k >= 2 ? step : 0) + int(rng() % 5) - 2); break;
            }
        }
    }
    return s;
}

// Both forms of a direction see the same segments and must both give the
// reference's samples, so they also agree with each other bit for bit.
TEST(DSPDeblock, EveryFormMatchesTheEdgeFilterForEveryStrength) {
    for (const auto& f : kEdgeForms) {
        std::mt19937 rng(test::kSeed);
        for (uint32_t stride : {8u, 37u}) {
            GuardedArea area(f.vertical ? 8 : 4, f.vertical ? 4 : 8, stride, 3);
            for (int S : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100, 32767}) {
                for (int n = 0; n < 6000; ++n) {
                    const Segment seg = makeSegment(rng, n % 3);
                    ASSERT_TRUE(runForm(f, area, stride, seg, S)) << f.name << " S=" << S << " stride=" << stride;
                }
            }
        }
    }
}

// The worked cases of the filter, on every form.
TEST(DSPDeblock, WorkedEdges) {
    const struct {
        int in[4], S, out[4];
    } cases[] = {
        {{100, 100, 100, 100}, 12, {100, 100, 100, 100}},  // flat: unchanged
        {{100, 100, 108, 108}, 4, {101, 103, 105, 107}},   // d = 3, d1 = 3, d2 = -1
        {{100, 100, 108, 108}, 2, {100, 101, 107, 108}},   // d1 = 2S - |d| = 1, d2 = 0
        {{0, 0, 200, 200}, 12, {0, 0, 200, 200}},          // |d| = 75 >= 2S: untouched
        {{200, 200, 0, 0}, 12, {200, 200, 0, 0}},
        {{108, 108, 100, 100}, 2, {108, 107, 101, 100}},   // d = -3: d1 = -(2S - |d|) = -1
        {{255, 255, 250, 200}, 12, {253, 255, 246, 202}},  // d1 = 4: B clamped; d2 = 2
        {{0, 5, 0, 40}, 3, {0, 5, 0, 40}},                 // d = -7, |d| >= 2S: untouched
    };
    for (const auto& c : cases) {
        int ref[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        referenceEdge(ref[0], ref[1], ref[2], ref[3], c.S);
        for (const auto& f : kEdgeForms) {
            uint8_t buf[8 * 8];
            for (int lane = 0; lane < 8; ++lane)
                for (int k = 0; k < 4; ++k) (f.vertical ? buf[lane * 8 + k] : buf[k * 8 + lane]) = uint8_t(c.in[k]);
            f.fn(f.vertical ? buf + 2 : buf + 16, 8, c.S);
            for (int lane = 0; lane < 8; ++lane) {
                for (int k = 0; k < 4; ++k) {
                    const int got = f.vertical ? buf[lane * 8 + k] : buf[k * 8 + lane];
                    EXPECT_EQ(got, c.out[k]) << f.name << " S=" << c.S << " sample " << k;
                    EXPECT_EQ(ref[k], c.out[k]) << "reference, sample " << k;
                }
            }
        }
    }
}

// The SSE2 forms wherever the feature word has SSE2, the plain ones elsewhere.
TEST(DSPDeblock, SlotSelection) {
    const CPUFeatureWord base = CPU_DETECTED | CPU_CPUID_BASIC;
    const struct {
        CPUFeatureWord word;
        bool sse2;
    } cases[] = {{base, false},
                 {base | CPU_MMX, false},
                 {base | CPU_MMX | CPU_MMXEXT | CPU_SSE, false},
                 {base | CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2, true},
                 {detectCPUFeatures(), true}};
    for (const auto& c : cases) {
        DSPSlots s;
        initDispatchTables(s, c.word, 1);
        EXPECT_EQ(s.deblockHorzEdge, c.sse2 ? deblockHorzEdgeSSE2 : deblockHorzEdgePlain) << std::hex << c.word;
        EXPECT_EQ(s.deblockVertEdge, c.sse2 ? deblockVertEdgeSSE2 : deblockVertEdgePlain) << std::hex << c.word;
    }
}

// ---- The per-macroblock filter ----

// A picture of mbW x mbH macroblocks: luma and chroma planes inside guarded
// areas (borders that must never change), one record per macroblock, and the
// filter's context over them (the processor's kernel slots).
struct DeblockPicture {
    uint32_t mbW, mbH;
    uint32_t ls, cs;
    GuardedArea luma, cb, cr;
    std::vector<MBRecord> records;
    MBContext context;

    DeblockPicture(uint32_t mbW, uint32_t mbH, uint32_t annexT)
        : mbW(mbW), mbH(mbH), ls(16 * mbW + 24), cs(8 * mbW + 13), luma(16 * mbH, 16 * mbW, ls, 5),
          cb(8 * mbH, 8 * mbW, cs, 1), cr(8 * mbH, 8 * mbW, cs, 2), records(mbW * mbH) {
        initDispatchTables(context.dsp, detectCPUFeatures(), 0);
        context.mbWidth = mbW;
        context.mbHeight = mbH;
        context.lumaStride = ls;
        context.chromaStride = cs;
        context.modifiedQuant = annexT;
        initMBRecords(records.data(), mbW * mbH);
    }

    // Runs the filter on every macroblock in raster order.
    void filterAll() {
        for (uint32_t row = 0; row < mbH; ++row)
            for (uint32_t col = 0; col < mbW; ++col)
                EXPECT_EQ(0, deblockMacroblockH263(context, records[row * mbW + col], col, row,
                                                   luma.data() + 16 * (row * ls + col),
                                                   cb.data() + 8 * (row * cs + col), cr.data() + 8 * (row * cs + col)));
    }
};

int quantOf(const MBRecord& m) { return m.notCoded ? 0 : m.qp; }

// QUANT of an edge: that of the macroblock below or right of it when it is
// coded, else that of the one above or left; 0 when neither is coded.
int edgeQuant(const MBRecord& first, const MBRecord& second) {
    return quantOf(second) ? quantOf(second) : quantOf(first);
}

// The picture filtered as one: every horizontal block edge inside the plane
// first, then every vertical one. `block` is 16 (luma) or 8 (chroma) samples
// per macroblock; each block edge takes the QUANT of the macroblocks on
// either side of it.
void filterPlaneAsOne(std::vector<uint8_t>& p, uint32_t w, uint32_t h, uint32_t block, const DeblockPicture& pic,
                      bool chroma) {
    auto mbAt = [&](uint32_t x, uint32_t y) -> const MBRecord& { return pic.records[(y / block) * pic.mbW + x / block]; };
    auto strengthOf = [&](int q) {
        if (chroma && pic.context.modifiedQuant) q = g_annexTChromaQuant[q];
        return int(g_deblockStrength[q]);
    };
    auto filter = [&](uint32_t i0, ptrdiff_t step, int S) {
        int A = p[i0 - 2 * step], B = p[i0 - step], C = p[i0], D = p[i0 + step];
        referenceEdge(A, B, C, D, S);
        p[i0 - 2 * step] = uint8_t(A), p[i0 - step] = uint8_t(B), p[i0] = uint8_t(C), p[i0 + step] = uint8_t(D);
    };
    for (uint32_t y = 8; y < h; y += 8)
        for (uint32_t x = 0; x < w; ++x)
            if (int q = edgeQuant(mbAt(x, y - 1), mbAt(x, y))) filter(y * w + x, w, strengthOf(q));
    for (uint32_t x = 8; x < w; x += 8)
        for (uint32_t y = 0; y < h; ++y)
            if (int q = edgeQuant(mbAt(x - 1, y), mbAt(x, y))) filter(y * w + x, 1, strengthOf(q));
}

std::vector<uint8_t> randomPlane(GuardedArea& area, uint32_t w, uint32_t h, uint32_t stride, std::mt19937& rng) {
    std::vector<uint8_t> packed(w * h);
    // Smooth blocks with random offsets: block edges of every step size.
    std::vector<int> offsets(64 * 64);
    for (auto& o : offsets) o = int(rng() % 41) - 20;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            packed[y * w + x] = test::clamp255(128 + offsets[(y / 8) * 64 + x / 8] * (rng() % 4 == 0 ? 5 : 1) +
                                               int(rng() % 7) - 3 + (rng() % 97 == 0 ? 200 : 0));
    area.reset();
    for (uint32_t y = 0; y < h; ++y) std::copy(&packed[y * w], &packed[y * w] + w, area.data() + y * stride);
    return packed;
}

TEST(DSPDeblockMacroblock, RasterOrderEqualsFilteringThePictureAtOnce) {
    std::mt19937 rng(test::kSeed + 2);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 1}, {1, 3}, {2, 2}, {4, 3}, {5, 4}};
    for (auto [mbW, mbH] : sizes) {
        for (uint32_t annexT : {0u, 1u}) {
            for (CPUFeatureWord word : {CPUFeatureWord(CPU_DETECTED), CPUFeatureWord(CPU_DETECTED | CPU_SSE2)}) {
                for (int trial = 0; trial < 12; ++trial) {
                    SCOPED_TRACE(::testing::Message() << mbW << "x" << mbH << " annexT " << annexT << " word "
                                                      << word << " trial " << trial);
                    DeblockPicture pic(mbW, mbH, annexT);
                    initDispatchTables(pic.context.dsp, word, 0);
                    // Trials 0 and 1: every macroblock coded / none coded.
                    for (auto& m : pic.records) {
                        m.notCoded = trial == 0 ? 0 : (trial == 1 ? 1 : int(rng() % 3 == 0));
                        m.qp = 1 + int(rng() % 31);
                    }
                    const uint32_t W = 16 * mbW, H = 16 * mbH;
                    auto y = randomPlane(pic.luma, W, H, pic.ls, rng);
                    auto u = randomPlane(pic.cb, W / 2, H / 2, pic.cs, rng);
                    auto v = randomPlane(pic.cr, W / 2, H / 2, pic.cs, rng);
                    const auto y0 = y;
                    filterPlaneAsOne(y, W, H, 16, pic, false);
                    filterPlaneAsOne(u, W / 2, H / 2, 8, pic, true);
                    filterPlaneAsOne(v, W / 2, H / 2, 8, pic, true);
                    if (trial == 1) {
                        EXPECT_EQ(y, y0);  // nothing coded, nothing filtered
                    }
                    pic.filterAll();
                    ASSERT_TRUE(pic.luma.check(y.data())) << "luma";
                    ASSERT_TRUE(pic.cb.check(u.data())) << "Cb";
                    ASSERT_TRUE(pic.cr.check(v.data())) << "Cr";
                }
            }
        }
    }
}

// Which segments a call filters, with which strength: the slots are replaced
// by recorders.
struct EdgeCall {
    char plane;  // 'Y', 'U', 'V'
    bool vertical;
    int x, y;  // first sample of the segment, in the plane
    int strength;
    bool operator==(const EdgeCall&) const = default;
};
std::vector<EdgeCall>* g_calls = nullptr;
DeblockPicture* g_pic = nullptr;

EdgeCall locate(uint8_t* p, bool vertical, int strength) {
    DeblockPicture& pic = *g_pic;
    auto in = [&](GuardedArea& a, uint32_t stride, char name) -> std::optional<EdgeCall> {
        const ptrdiff_t off = p - a.data();
        if (off < 0 || off >= ptrdiff_t(stride * (name == 'Y' ? 16 * pic.mbH : 8 * pic.mbH))) return std::nullopt;
        return EdgeCall{name, vertical, int(off % stride), int(off / stride), strength};
    };
    for (auto r : {in(pic.luma, pic.ls, 'Y'), in(pic.cb, pic.cs, 'U'), in(pic.cr, pic.cs, 'V')})
        if (r) return *r;
    ADD_FAILURE() << "edge outside the planes";
    return {};
}
void recordHorz(uint8_t* p, uint32_t, int32_t s) { g_calls->push_back(locate(p, false, s)); }
void recordVert(uint8_t* p, uint32_t, int32_t s) { g_calls->push_back(locate(p, true, s)); }

std::vector<EdgeCall> callsFor(DeblockPicture& pic, uint32_t col, uint32_t row) {
    std::vector<EdgeCall> calls;
    g_calls = &calls;
    g_pic = &pic;
    pic.context.dsp.deblockHorzEdge = recordHorz;
    pic.context.dsp.deblockVertEdge = recordVert;
    const uint32_t i = row * pic.mbW + col;
    deblockMacroblockH263(pic.context, pic.records[i], col, row, pic.luma.data() + 16 * (row * pic.ls + col),
                          pic.cb.data() + 8 * (row * pic.cs + col), pic.cr.data() + 8 * (row * pic.cs + col));
    g_calls = nullptr;
    return calls;
}

TEST(DSPDeblockMacroblock, EdgesAndStrengthsOfSingleMacroblocks) {
    {
        // A coded macroblock at (0, 0) of a picture one row high: its inner
        // edges only, the lower inner vertical edge at once.
        DeblockPicture pic(2, 1, 0);
        pic.records[0].qp = 10;
        const std::vector<EdgeCall> want = {
            {'Y', false, 0, 8, 5}, {'Y', false, 8, 8, 5}, {'Y', true, 8, 0, 5}, {'Y', true, 8, 8, 5}};
        EXPECT_EQ(callsFor(pic, 0, 0), want);
    }
    {
        // Two rows: the lower inner vertical edge waits for the next row.
        DeblockPicture pic(1, 2, 0);
        pic.records[0].qp = 7;
        const std::vector<EdgeCall> want = {{'Y', false, 0, 8, 4}, {'Y', false, 8, 8, 4}, {'Y', true, 8, 0, 4}};
        EXPECT_EQ(callsFor(pic, 0, 0), want);
    }
    for (uint32_t annexT : {0u, 1u}) {
        // Macroblock (1, 1) not coded under a coded one (QUANT 10, strength
        // 5; chroma QUANT 9 and strength 4 with Annex T): its top edge and the
        // deferred vertical edges of the row above take the upper QUANTs.
        // The left neighbour is coded with QUANT 3 (strength 2, chroma QUANT
        // 3 either way): the edge between them, both halves and chroma at
        // once in the last row, takes its QUANT.
        DeblockPicture pic(2, 2, annexT);
        pic.records[0].qp = 20;  // above-left
        pic.records[1].qp = 10;  // above
        pic.records[2].qp = 3;   // left
        pic.records[3].notCoded = 1;
        const int c = annexT ? 4 : 5;
        const std::vector<EdgeCall> want = {
            {'Y', false, 16, 16, 5}, {'Y', false, 24, 16, 5}, {'U', false, 8, 8, c}, {'V', false, 8, 8, c},
            {'Y', true, 24, 8, 5},  // inner edge, lower half of the macroblock above
            {'Y', true, 16, 8, 5},  // between above-left and above: the above one's QUANT
            {'U', true, 8, 0, c},   {'V', true, 8, 0, c},
            {'Y', true, 16, 16, 2}, {'Y', true, 16, 24, 2}, {'U', true, 8, 8, 2}, {'V', true, 8, 8, 2},
        };
        EXPECT_EQ(callsFor(pic, 1, 1), want) << "annexT " << annexT;
    }
    {
        // Two not-coded macroblocks side by side and above each other: nothing.
        DeblockPicture pic(2, 2, 0);
        for (auto& m : pic.records) m.notCoded = 1;
        EXPECT_TRUE(callsFor(pic, 1, 1).empty());
    }
}

}  // namespace
}  // namespace m4v
