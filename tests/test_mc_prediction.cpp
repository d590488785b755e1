// Motion compensation of P-VOP macroblocks: the quarter-sample filter and
// its mirroring at the block edges, the clips that keep predictions inside
// the padded reference, the chroma vectors, OBMC's weights, and chroma
// prediction at negative positions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/vop_body.h"

using namespace m4v;

namespace {

// A decoder laid out for a picture of mbW x mbH macroblocks, with one
// padded reference picture (borders of 32 luma and 16 chroma samples).
struct MCFixture : ::testing::Test {
    CVideoObjectDecoder* d = nullptr;
    CVideoFrame* ref = nullptr;
    uint32_t mbW = 3, mbH = 2;
    std::vector<MBRecord> records;
    std::vector<CVideoMV> mvs;

    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        const int32_t w = int32_t(16 * mbW), h = int32_t(16 * mbH);
        ref = createFrame(d->alloc, SHAPE_RECTANGULAR, CVideoRect(-32, -32, w + 32, h + 32));
        ASSERT_NE(ref, nullptr);
        d->mbWidth = mbW;
        d->mbHeight = mbH;
        d->lumaStride = uint32_t(w + 64);
        d->chromaStride = uint32_t(w / 2 + 32);
        d->vopPaddedRect = CVideoRect(-32, -32, w + 32, h + 32);
        ASSERT_EQ(ref->planes[SLOT_Y]->rect.width, int32_t(d->lumaStride));
        ASSERT_EQ(ref->planes[SLOT_U]->rect.width, int32_t(d->chromaStride));
        records.assign(mbW * mbH, MBRecord{});
        initMBRecords(records.data(), mbW * mbH);
        for (MBRecord& r : records) r.mbType = MBTYPE_INTER;
        mvs.assign(MV_PER_MB * mbW * mbH, CVideoMV{});
        setMBContext(*d);
    }
    void TearDown() override {
        destroyFrame(ref);
        destroyDecoder(d);
    }

    // The macroblock context of the decoder as the test has set it up.
    const MBContext& context() {
        setMBContext(*d);
        return d->mbContext;
    }
    uint8_t* luma() { return ref->planes[SLOT_Y]->data; }
    // Luma sample (x, y) of the picture (negative: the border).
    uint8_t& Y(int32_t x, int32_t y) { return luma()[(y + 32) * int64_t(d->lumaStride) + x + 32]; }
    uint8_t& U(int32_t x, int32_t y) { return ref->planes[SLOT_U]->data[(y + 16) * int64_t(d->chromaStride) + x + 16]; }
    template <class F>
    void fillLuma(F f) {
        for (int32_t y = -32; y < int32_t(16 * mbH) + 32; ++y)
            for (int32_t x = -32; x < int32_t(16 * mbW) + 32; ++x) Y(x, y) = uint8_t(f(x, y));
    }
    CVideoMV* at(uint32_t col, uint32_t row) { return &mvs[MV_PER_MB * (row * mbW + col)]; }
    MBRecord& rec(uint32_t col, uint32_t row) { return records[row * mbW + col]; }
    void setAll(uint32_t col, uint32_t row, CVideoVector v) {
        for (int e = 0; e <= 4; ++e) at(col, row)[e].fromVector(v);
    }
};

}  // namespace

TEST_F(MCFixture, ClipsKeepBlocksInsideThePaddedReference) {
    const CVideoRect* r = &d->vopPaddedRect;  // (-32, -32, 80, 64)
    struct Case {
        int kind;  // 0 half sample, 1 full sample, 2 quarter sample
        int32_t size, px, py, wantX, wantY;
    } cases[] = {
        // 40 samples left of the picture: half samples stop at -32 samples.
        {0, 16, -80, 0, -64, 0},   {0, 8, -80, 0, -64, 0},    {0, 16, 2 * 80, 0, 2 * 64, 0},
        {0, 8, 2 * 80, 2 * 64, 2 * 72, 2 * 56},          {0, 16, 5, -7, 5, -7},
        {1, 16, -40, 100, -32, 48}, {1, 16, 70, -33, 64, -32},
        // Quarter samples: from `size` samples before the left edge to the
        // right edge itself.
        {2, 16, -160, 0, -64, 0},  {2, 8, -160, 0, -32, 0},   {2, 0, -160, 0, -64, 0},
        {2, 16, 4 * 60, 4 * 40, 4 * 48, 4 * 32},          {2, 8, -3, 9, -3, 9},
    };
    for (const Case& c : cases) {
        int32_t x = c.px, y = c.py;
        if (c.kind == 0) clipMVHalfPel(x, y, r, c.size);
        else if (c.kind == 1) clipMVFullPel(x, y, r, c.size);
        else clipQpelMV(x, y, r, c.size);
        EXPECT_EQ(x, c.wantX) << c.kind << " size " << c.size << " at " << c.px << "," << c.py;
        EXPECT_EQ(y, c.wantY) << c.kind << " size " << c.size << " at " << c.px << "," << c.py;
    }
    int32_t x = -1000, y = 1000;
    clipMVHalfPel(x, y, nullptr, 16);
    EXPECT_EQ(x, -1000);
    EXPECT_EQ(y, 1000);
}

TEST_F(MCFixture, FarVectorsPredictTheBorder) {
    // Every row of the picture holds its own value, replicated into the
    // borders as padding does: a vector far to the left and one clipped to
    // the border's edge give the same prediction, the border column.
    fillLuma([](int32_t, int32_t y) { return 40 + y; });
    alignas(16) uint8_t far[256], edge[256], qpel[256];
    motionCompensate16(context(), far, luma(), -400, 2 * 8, 0, &d->vopPaddedRect, d->lumaStride);
    motionCompensate16(context(), edge, luma(), -64, 2 * 8, 0, &d->vopPaddedRect, d->lumaStride);
    predictQpel(context(), qpel, luma(), d->lumaStride, 16, -800, 4 * 8, 0, &d->vopPaddedRect);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            EXPECT_EQ(far[16 * r + c], 40 + 8 + r);
            EXPECT_EQ(edge[16 * r + c], 40 + 8 + r);
            EXPECT_EQ(qpel[16 * r + c], 40 + 8 + r);
        }
}

TEST_F(MCFixture, QuarterSampleFilterOnAConstantBlock) {
    fillLuma([](int32_t, int32_t) { return 77; });
    for (int32_t size : {8, 16})
        for (uint32_t rt : {0u, 1u})
            for (int32_t f = 0; f < 16; ++f) {
                uint8_t out[256];
                interpolateQpel(context(), luma(), d->lumaStride, size, 4 * 5 + (f & 3), 4 * 3 + (f >> 2), out, rt);
                for (int32_t i = 0; i < size * size; ++i)
                    ASSERT_EQ(out[i], 77) << "size " << size << " rt " << rt << " fx " << (f & 3) << " fy " << (f >> 2);
            }
}

// A macroblock whose four blocks share one vector: the same bytes as the
// four 8x8 predictions, for full-sample vectors (one 16x16 copy unless the
// clip moves a block) at and past each edge of the clip, and fractional ones.
TEST_F(MCFixture, QuarterSampleBlocksOfOneVectorAreTheFourBlocks) {
    std::mt19937 rng(7);
    fillLuma([&](int32_t, int32_t) { return int(rng() & 255); });
    // 8x8 blocks keep x in [-8, 48], y in [-8, 32]; the macroblock is at (16, 16).
    const CVideoVector vectors[] = {{0, 0},     {-96, 0},  {-100, 0}, {96, 0},  {100, 0},  {0, -96}, {0, -100},
                                    {0, 32},    {0, 36},   {-800, 600}, {1, 0}, {0, 2},    {5, -3},  {-101, 35}};
    const MBContext& c = context();
    for (const CVideoVector& v : vectors)
        for (uint32_t rt : {0u, 1u}) {
            alignas(16) uint8_t got[256], want[256];
            predictQpelBlocksOfVector(c, got, luma(), d->lumaStride, 16, 16, v, rt, &d->vopPaddedRect);
            for (int b = 0; b < 4; ++b) {
                const int32_t bx = (b & 1) * 8, by = (b >> 1) * 8;
                predictQpel(c, want + by * 16 + bx, luma(), d->lumaStride, 8, 4 * (16 + bx) + v.x, 4 * (16 + by) + v.y,
                            rt, &d->vopPaddedRect);
            }
            for (int r = 0; r < 16; ++r)
                ASSERT_EQ(0, std::memcmp(got + 16 * r, want + 16 * r, 16))
                    << "vector " << v.x << "," << v.y << " rounding " << rt << " row " << r;
        }
}

// An impulse of 32 at the block's first (or last) column: the samples
// outside the (N + 1)^2 block are never read, the block is mirrored instead.
TEST_F(MCFixture, QuarterSampleFilterMirrorsAtTheBlockEdges) {
    struct Case {
        bool lastColumn;
        int32_t fx;
        uint32_t rt;
        uint8_t want[8];
    } cases[] = {
        {false, 0, 0, {32, 0, 0, 0, 0, 0, 0, 0}},  {false, 2, 0, {14, 0, 2, 0, 0, 0, 0, 0}},
        {false, 2, 1, {14, 0, 2, 0, 0, 0, 0, 0}},  {false, 1, 0, {23, 0, 1, 0, 0, 0, 0, 0}},
        {false, 1, 1, {23, 0, 1, 0, 0, 0, 0, 0}},  {false, 3, 0, {7, 0, 1, 0, 0, 0, 0, 0}},
        {false, 3, 1, {7, 0, 1, 0, 0, 0, 0, 0}},   {true, 2, 0, {0, 0, 0, 0, 0, 2, 0, 14}},
        {true, 3, 0, {0, 0, 0, 0, 0, 1, 0, 23}},   {true, 3, 1, {0, 0, 0, 0, 0, 1, 0, 23}},
        {true, 1, 0, {0, 0, 0, 0, 0, 1, 0, 7}},
    };
    const int32_t bx = 8, by = 4;  // the block's top-left sample
    for (const Case& c : cases) {
        // Outside the 9x9 block: 200; inside: the impulse column.
        const int32_t hot = c.lastColumn ? bx + 8 : bx;
        fillLuma([&](int32_t x, int32_t y) {
            if (x < bx || x > bx + 8 || y < by || y > by + 8) return 200;
            return x == hot ? 32 : 0;
        });
        uint8_t out[64];
        interpolateQpel(context(), luma(), d->lumaStride, 8, 4 * bx + c.fx, 4 * by, out, c.rt);
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(out[8 * r + i], c.want[i]) << "last " << c.lastColumn << " fx " << c.fx << " rt " << c.rt
                                                    << " row " << r << " column " << i;
        // The same impulse as a row, filtered vertically.
        const int32_t hotRow = c.lastColumn ? by + 8 : by;
        fillLuma([&](int32_t x, int32_t y) {
            if (x < bx || x > bx + 8 || y < by || y > by + 8) return 200;
            return y == hotRow ? 32 : 0;
        });
        interpolateQpel(context(), luma(), d->lumaStride, 8, 4 * bx, 4 * by + c.fx, out, c.rt);
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i) EXPECT_EQ(out[8 * r + i], c.want[r]) << "vertical, row " << r;
    }
}

TEST(MCChroma, ChromaVectorComponent) {
    struct Case {
        int32_t sum, n, want;
    } cases[] = {
        {0, 4, 0},    {1, 4, 1},    {2, 4, 1},    {3, 4, 1},    {4, 4, 2},    {5, 4, 3},    {-3, 4, -1},
        {-4, 4, -2},  {-5, 4, -3},  {1, 8, 0},    {2, 8, 1},    {6, 8, 1},    {7, 8, 2},    {8, 8, 2},
        {9, 8, 2},    {15, 8, 4},   {-7, 8, -2},  {2, 12, 0},   {3, 12, 1},   {9, 12, 1},   {10, 12, 2},
        {12, 12, 2},  {23, 12, 4},  {-10, 12, -2}, {0, 16, 0},  {2, 16, 0},   {3, 16, 1},   {13, 16, 1},
        {14, 16, 2},  {16, 16, 2},  {17, 16, 2},  {30, 16, 4},  {-14, 16, -2}, {-17, 16, -2},
    };
    for (const Case& c : cases) EXPECT_EQ(chromaVectorComponent(c.sum, c.n), c.want) << c.sum << " / " << c.n;
    // k equal block vectors give the chroma vector of that one vector.
    for (int32_t k = 1; k <= 4; ++k)
        for (int32_t v = -40; v <= 40; ++v)
            EXPECT_EQ(chromaVectorComponent(k * v, 4 * k), chromaVectorComponent(v, 4)) << k << " x " << v;
    // The closed forms of one and of four vectors, over every component (sum) vectors can have.
    for (int32_t v = -70000; v <= 70000; ++v) ASSERT_EQ(chromaOfOneVector(v), chromaVectorComponent(v, 4)) << v;
    for (int32_t s = -280000; s <= 280000; ++s) ASSERT_EQ(chromaOfFourVectors(s), chromaVectorComponent(s, 16)) << s;
}

TEST_F(MCFixture, ChromaVectorsOfMacroblocks) {
    MBRecord& mb = rec(1, 1);
    CVideoMV* e = at(1, 1);
    int32_t cx, cy, cx2 = 99, cy2 = 99;
    // 16x16, half samples and quarter samples (halved toward zero first).
    setAll(1, 1, {3, -3});
    deriveChromaMV(context(), mb, e, cx, cy, cx2, cy2, 16, 16, &d->vopPaddedRect);
    EXPECT_EQ((CVideoVector{cx, cy}), (CVideoVector{1, -1}));
    setAll(1, 1, {7, -7});
    d->vol.quarter_sample = 1;
    deriveChromaMV(context(), mb, e, cx, cy, cx2, cy2, 16, 16, &d->vopPaddedRect);
    EXPECT_EQ((CVideoVector{cx, cy}), (CVideoVector{1, -1}));
    d->vol.quarter_sample = 0;
    // 4MV: the sum of the block vectors over 16.
    mb.fourMV = 1;
    struct FourCase {
        int32_t x[4], want;
    } four[] = {{{1, 1, 1, 0}, 1}, {{4, 4, 3, 3}, 2}, {{4, 4, 4, 4}, 2}, {{5, 4, 4, 4}, 2}, {{-1, -1, -1, 0}, -1}};
    for (const FourCase& c : four) {
        for (int b = 1; b <= 4; ++b) e[b].fromVector({c.x[b - 1], 0});
        deriveChromaMV(context(), mb, e, cx, cy, cx2, cy2, 16, 16, &d->vopPaddedRect);
        EXPECT_EQ(cx, c.want);
        EXPECT_EQ(cy, 0);
    }
    d->vol.quarter_sample = 1;
    for (int b = 1; b <= 4; ++b) e[b].fromVector({3, -3});  // halved: 1, -1 each
    deriveChromaMV(context(), mb, e, cx, cy, cx2, cy2, 16, 16, &d->vopPaddedRect);
    EXPECT_EQ((CVideoVector{cx, cy}), (CVideoVector{1, -1}));
    d->vol.quarter_sample = 0;
    mb.fourMV = 0;
    // Field prediction: one vector per field, from the named entries.
    mb.field_prediction = 1;
    mb.forward_top_field_reference = 1;
    mb.forward_bottom_field_reference = 0;
    struct FieldCase {
        CVideoVector top, bottom, wantTop, wantBottom;
    } fields[] = {
        {{3, 2}, {4, 4}, {1, 3}, {2, 2}},
        {{4, 8}, {-3, -2}, {2, 4}, {-1, -1}},
        // limited as the luma field prediction is clipped first
        {{1000, 0}, {0, -1000}, {48, 0}, {0, -48}},
    };
    for (const FieldCase& c : fields) {
        e[MV_TOP_FROM_BOTTOM].fromVector(c.top);
        e[MV_TOP_FROM_TOP].fromVector({55, 55});
        e[MV_BOTTOM_FROM_TOP].fromVector(c.bottom);
        e[MV_BOTTOM_FROM_BOTTOM].fromVector({55, 55});
        deriveChromaMV(context(), mb, e, cx, cy, cx2, cy2, 16, 16, &d->vopPaddedRect);
        EXPECT_EQ((CVideoVector{cx, cy}), c.wantTop);
        EXPECT_EQ((CVideoVector{cx2, cy2}), c.wantBottom);
    }
}

TEST_F(MCFixture, ChromaPredictionAtNegativePositions) {
    // Cb sample (x, y) holds 20 + 2x + y (border coordinates from 0) over
    // the whole padded plane.
    const int32_t cw = int32_t(8 * mbW), ch = int32_t(8 * mbH);
    for (int32_t y = -16; y < ch + 16; ++y)
        for (int32_t x = -16; x < cw + 16; ++x) U(x, y) = uint8_t(20 + 2 * (x + 16) + (y + 16));
    uint8_t cb[64], cr[64];
    // (-1, -2): half sample to the left of column 0, one full row up.
    for (uint32_t rt : {0u, 1u}) {
        predictChroma(context(), cb, cr, *ref, 0, 0, -1, -2, rt, &d->vopPaddedRect, d->chromaStride);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int a = U(c - 1, r - 1), b = U(c, r - 1);
                EXPECT_EQ(cb[8 * r + c], (a + b + 1 - int(rt)) >> 1) << "rt " << rt << " " << r << "," << c;
            }
    }
    // A far vector predicts from the border's edge.
    uint8_t far[64];
    predictChroma(context(), cb, cr, *ref, 16, 16, -500, 0, 0, &d->vopPaddedRect, d->chromaStride);
    predictChroma(context(), far, cr, *ref, 16, 16, -48, 0, 0, &d->vopPaddedRect, d->chromaStride);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(cb[i], far[i]);
    EXPECT_EQ(cb[0], U(-16, 8));
}

TEST_F(MCFixture, StridedPredictionsMatchThePackedOnes) {
    // Random reference planes; the 16x16 luma and the chroma predictions into
    // a destination with rows `stride` apart equal the packed ones, for
    // vectors at every half-sample position, inside and clipped at the border.
    std::mt19937 rng(0x5eed);
    for (int slot : {SLOT_Y, SLOT_U, SLOT_V}) {
        const CVideoPlane& p = *ref->planes[slot];
        for (int64_t i = 0; i < int64_t(p.rect.width) * p.rect.height(); ++i) p.data[i] = uint8_t(rng());
    }
    const CVideoVector vectors[] = {{0, 0}, {1, 0}, {0, 1}, {3, -5}, {-7, 9}, {-400, 3}, {301, -250}};
    constexpr uint32_t stride = 40;
    for (const CVideoVector& v : vectors) {
        for (uint32_t rt : {0u, 1u}) {
            alignas(16) uint8_t packed[256], cb[64], cr[64];
            uint8_t strided[16 * stride], cbs[8 * stride], crs[8 * stride];
            motionCompensate16(context(), packed, luma(), 2 * 16 + v.x, 2 * 16 + v.y, rt, &d->vopPaddedRect,
                               d->lumaStride);
            motionCompensate16Into(context(), strided, stride, luma(), 2 * 16 + v.x, 2 * 16 + v.y, rt,
                                   &d->vopPaddedRect, d->lumaStride);
            predictChroma(context(), cb, cr, *ref, 16, 16, v.x, v.y, rt, &d->vopPaddedRect, d->chromaStride);
            predictChroma(context(), cbs, crs, *ref, 16, 16, v.x, v.y, rt, &d->vopPaddedRect, d->chromaStride, stride);
            for (int r = 0; r < 16; ++r) {
                EXPECT_EQ(0, std::memcmp(strided + r * stride, packed + 16 * r, 16)) << v.x << "," << v.y << " row " << r;
                if (r >= 8) continue;
                EXPECT_EQ(0, std::memcmp(cbs + r * stride, cb + 8 * r, 8)) << v.x << "," << v.y << " row " << r;
                EXPECT_EQ(0, std::memcmp(crs + r * stride, cr + 8 * r, 8)) << v.x << "," << v.y << " row " << r;
            }
        }
    }
}

TEST_F(MCFixture, OBMCWeightsOwnAndNeighbourVectors) {
    // Macroblock row 0 holds 180, everything else 100; the current
    // macroblock is (1, 1) with zero vectors.
    fillLuma([](int32_t, int32_t y) { return y < 16 ? 180 : 100; });
    d->vol.obmc_disable = 0;
    alignas(16) uint8_t out[256];
    auto predict = [&]() {
        predictLumaMB(*d, out, luma(), at(1, 1), rec(1, 1), 1, 1, 16, 16, 0, 0, &d->vopPaddedRect);
    };
    // All vectors zero: the reference itself.
    predict();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 100);
    // The above macroblock points 16 rows up: the top halves of blocks 1 and
    // 2 take 2/8 of 180.
    setAll(1, 0, {0, -32});
    predict();
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_EQ(out[16 * r + c], r < 4 ? 120 : 100) << r << "," << c;
    // An intra macroblock above does not count.
    rec(1, 0).mbType = MBTYPE_INTRA;
    predict();
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], 100);
    // The right neighbour's block 1 and 3 vectors feed the right halves of
    // blocks 2 and 4.
    at(2, 1)[1].fromVector({0, -32});
    at(2, 1)[3].fromVector({0, -64});
    predict();
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_EQ(out[16 * r + c], c >= 12 ? 120 : 100) << r << "," << c;
}

TEST_F(MCFixture, OBMCHalfSamplesIgnoreTheRoundingType) {
    // Equal half-sample vectors everywhere: (a + b) >> 1, never rounded up.
    fillLuma([](int32_t x, int32_t) { return x + 42; });
    d->vol.obmc_disable = 0;
    for (uint32_t n = 0; n < mbW * mbH; ++n)
        for (int e = 0; e <= 4; ++e) mvs[MV_PER_MB * n + e].fromVector({1, 0});
    for (uint32_t rt : {0u, 1u}) {
        d->vop.vop_rounding_type = rt;
        alignas(16) uint8_t out[256];
        predictLumaMB(*d, out, luma(), at(1, 1), rec(1, 1), 1, 1, 16, 16, 0, 0, &d->vopPaddedRect);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) EXPECT_EQ(out[16 * r + c], 58 + c) << rt << " " << c;
    }
    // Without OBMC the half-sample kernel rounds by the rounding type.
    d->vol.obmc_disable = 1;
    for (uint32_t rt : {0u, 1u}) {
        d->vop.vop_rounding_type = rt;
        alignas(16) uint8_t out[256];
        predictLumaMB(*d, out, luma(), at(1, 1), rec(1, 1), 1, 1, 16, 16, 0, 0, &d->vopPaddedRect);
        EXPECT_EQ(out[0], 59 - rt);
    }
}
