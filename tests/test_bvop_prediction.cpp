// Prediction of B-VOP macroblocks and field prediction: the field kernels
// (which lines they read, half-sample rounding), the chroma vector of a
// field, the average of two predictions with and without residual, per-block
// direct prediction, the per-picture direct scaling, field direct mode
// end to end, and the prediction into the picture against the work buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/memory/frame_store.h"
#include "macroblock/bidir_loop.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/vop_body.h"

using namespace m4v;

namespace {

using Content = std::function<int(int32_t x, int32_t y)>;

// A decoder with the frame store of a 48x32 layer (3x2 macroblocks) and
// three pictures on its padded rectangles: forward and backward references
// and the picture being decoded.
struct BFixture : ::testing::Test {
    CVideoObjectDecoder* d = nullptr;
    CVideoFrame* pictures[3] = {};
    std::vector<MBRecord> backwardRecords;
    std::vector<CVideoMV> backwardVectors;
    MBRecord mb{};
    CVideoMV sets[B_MV_PER_MB];
    CVideoMV* forwardSet = sets;
    CVideoMV* backwardSet = sets + B_BACKWARD_SET;

    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        d->layerWidth = 48;
        d->layerHeight = 32;
        ASSERT_EQ(allocateFrameStore(*d), 0u);
        for (CVideoFrame*& p : pictures) {
            p = createFrame(d->alloc, SHAPE_RECTANGULAR, d->paddedLumaRect);
            ASSERT_NE(p, nullptr);
        }
        backwardRecords.assign(6, MBRecord{});
        initMBRecords(backwardRecords.data(), 6);
        backwardVectors.assign(MV_PER_MB * 6, CVideoMV{});
        bwd().mbRecords = backwardRecords.data();
        bwd().mvArray = backwardVectors.data();
        d->forwardRef = &fwd();
        d->backwardRef = &bwd();
        d->currentFrame = &cur();
        initMBRecords(&mb, 1);
        mb.mbType = MBTYPE_INTER;
        fill(cur(), 77, 77);
        setMBContext(*d);
        clearResidual();
    }
    void TearDown() override {
        d->forwardRef = d->backwardRef = d->currentFrame = nullptr;
        bwd().mbRecords = nullptr;
        bwd().mvArray = nullptr;
        for (CVideoFrame* p : pictures) destroyFrame(p);
        destroyDecoder(d);
    }
    CVideoFrame& fwd() { return *pictures[0]; }
    CVideoFrame& bwd() { return *pictures[1]; }
    CVideoFrame& cur() { return *pictures[2]; }

    // Samples by picture coordinates (negative: the border).
    uint8_t& Y(CVideoFrame& f, int32_t x, int32_t y) {
        return f.planes[SLOT_Y]->data[int64_t(y + LUMA_BORDER) * d->lumaStride + x + LUMA_BORDER];
    }
    uint8_t& C(CVideoFrame& f, int slot, int32_t x, int32_t y) {
        return f.planes[slot]->data[int64_t(y + CHROMA_BORDER) * d->chromaStride + x + CHROMA_BORDER];
    }
    void fill(CVideoFrame& f, const Content& luma, const Content& chroma) {
        for (int32_t y = -LUMA_BORDER; y < 32 + LUMA_BORDER; ++y)
            for (int32_t x = -LUMA_BORDER; x < 48 + LUMA_BORDER; ++x) Y(f, x, y) = uint8_t(luma(x, y));
        for (int slot : {SLOT_U, SLOT_V})
            for (int32_t y = -CHROMA_BORDER; y < 16 + CHROMA_BORDER; ++y)
                for (int32_t x = -CHROMA_BORDER; x < 24 + CHROMA_BORDER; ++x)
                    C(f, slot, x, y) = uint8_t(chroma(x, y) + (slot == SLOT_V ? 1 : 0));
    }
    void fill(CVideoFrame& f, int luma, int chroma) {
        fill(f, [luma](int32_t, int32_t) { return luma; }, [chroma](int32_t, int32_t) { return chroma; });
    }
    void clearResidual() {
        std::fill(d->residualMBPlane[PLANE_Y], d->residualMBPlane[PLANE_Y] + 256, int16_t(0));
        std::fill(d->residualMBPlane[PLANE_U], d->residualMBPlane[PLANE_U] + 64, int16_t(0));
        std::fill(d->residualMBPlane[PLANE_V], d->residualMBPlane[PLANE_V] + 64, int16_t(0));
    }
    void setSet(CVideoMV* set, CVideoVector v) {
        for (int e = 0; e <= 4; ++e) set[e].fromVector(v);
    }
    // Every sample of the current picture outside macroblock (col, row) as
    // filled in SetUp (77, V 78).
    void expectOnlyMacroblockWritten(uint32_t col, uint32_t row) {
        int changed = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 48; ++x)
                if (x / 16 != int32_t(col) || y / 16 != int32_t(row)) changed += Y(cur(), x, y) != 77;
        for (int slot : {SLOT_U, SLOT_V})
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 24; ++x)
                    if (x / 8 != int32_t(col) || y / 8 != int32_t(row))
                        changed += C(cur(), slot, x, y) != (slot == SLOT_V ? 78 : 77);
        EXPECT_EQ(changed, 0);
    }
};

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Content whose every line differs in a way a step or parity error shows.
int lumaPattern(int32_t x, int32_t y) { return (7 * x + 3 * y * y + (y & 1) * 50 + 1000) & 255; }
int chromaPattern(int32_t x, int32_t y) { return (5 * x + 11 * y * y + (y & 1) * 90 + 1000) & 255; }

// Half-sample interpolation of four samples as the field kernels do it,
// r = 1 - rounding type.
int halfSample(int a, int b, int c, int dd, bool hx, bool hy, int r) {
    if (hx && hy) return (a + b + c + dd + r + 1) >> 2;
    if (hx) return (a + b + r) >> 1;
    if (hy) return (a + c + r) >> 1;
    return a;
}

}  // namespace

// The chroma vector of a field: each component of the luma field vector
// halved and rounded to the nearest half sample of the chroma field, as
// (v >> 1) | (v & 1) in field units.
TEST(FieldChroma, HalvesToTheNearestHalfSampleOfTheField) {
    for (int32_t v = -70; v <= 70; ++v) {
        int32_t cx = 0, cy = 0;
        fieldChromaVector(v, 2 * v, cx, cy);  // vertical: v field half samples
        EXPECT_EQ(cx, (v >> 1) | (v & 1)) << v;
        const int32_t field = (v >> 1) | (v & 1);  // chroma field half samples
        EXPECT_EQ(cy >> 2, field >> 1) << v;          // whole chroma field lines
        EXPECT_EQ((cy & 2) != 0, (field & 1) != 0) << v;  // half line
    }
    struct Case {
        int32_t dy, cy;
    } cases[] = {{2, 3}, {4, 2}, {8, 4}, {6, 3}, {-2, -1}, {-4, -2}, {0, 0}};
    for (const Case& c : cases) {
        int32_t cx = 0, cy = 0;
        fieldChromaVector(0, c.dy, cx, cy);
        EXPECT_EQ(cy, c.cy) << c.dy;
    }
    int32_t cx = 0, cy = 0;
    fieldChromaVector(3, 0, cx, cy);
    EXPECT_EQ(cx, 1);
    fieldChromaVector(4, 0, cx, cy);
    EXPECT_EQ(cx, 2);
}

// The per-picture direct scaling against the per-component functions: every
// limited component (and some beyond the limit) with distances on both sides
// of the reciprocal's bounds, the largest divisors under them (where the
// reciprocal's rounding error is widest), negative and zero distances, and
// the error distance trd < 1.
TEST(DirectScalerTest, MatchesTheDivisionsForEveryComponent) {
    const int64_t big = 1 << 17;
    const int64_t distances[][2] = {
        {1, 3}, {2, 3}, {0, 3}, {3, 3}, {5, 3}, {-1, 3}, {1, 1}, {1, 2}, {7, 11}, {12345, 99991},
        // The bounds of the reciprocal: the largest divisors and factors under them, and just over.
        {1, big - 1}, {big - 1, big - 1}, {big - 2, big - 1}, {-(big - 1), big - 1}, {big - 1, 1},
        {-(big - 1), 1}, {1000, 65537}, {65535, 65537}, {big, 3}, {-big, 3}, {1, big},
        // Error distances (trd < 1) and 64-bit products.
        {1, 0}, {1, -3}, {0x7fffffffLL, 1}, {-0x80000000LL, 0x7fffffffLL},
    };
    const int32_t deltas[] = {0, 1, -1, 31, -32};
    for (const auto& t : distances) {
        SCOPED_TRACE(testing::Message() << "trb " << t[0] << " trd " << t[1]);
        const DirectScaler s(t[0], t[1]);
        for (int32_t v = -DIRECT_MV_LIMIT - 3; v <= DIRECT_MV_LIMIT + 3; ++v)
            for (int32_t m : deltas) {
                const int32_t f = directForwardComponent(v, t[0], t[1], m);
                ASSERT_EQ(s.forward(v, m), f) << v << " " << m;
                ASSERT_EQ(s.backward(f, v, m), directBackwardComponent(f, v, t[0], t[1], m)) << v << " " << m;
            }
        for (int32_t v : {INT32_MIN, INT32_MAX})
            EXPECT_EQ(s.forward(v, 0), directForwardComponent(v, t[0], t[1], 0));
    }
}

// One field of a macroblock: 8 lines of the chosen reference field (every
// other frame line) into every other row of the packed buffer, with the
// half-sample rounding of the VOP's rounding type.
TEST_F(BFixture, FieldKernelsReadOneFieldAtHalfSamplePositions) {
    fill(fwd(), lumaPattern, chromaPattern);
    const int32_t x = 16, y = 16;  // macroblock (1, 1)
    struct Case {
        int32_t vx, vy;  // field vector, vertical in frame units (even)
        int32_t select;
    } cases[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 2, 0}, {0, 2, 1}, {3, 6, 1}, {-5, -10, 0}, {-7, -30, 1}, {9, 22, 0}};
    for (uint32_t rounding = 0; rounding <= 1; ++rounding) {
        d->vop.vop_rounding_type = rounding;
        const int r = 1 - int(rounding);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "vector " << c.vx << "," << c.vy << " field " << c.select
                                            << " rounding " << rounding);
            // Luma: the field vector in field half samples.
            alignas(16) uint8_t luma[256];
            std::fill(luma, luma + 256, uint8_t(11));
            predictLumaField(*d, luma, fwd().planes[SLOT_Y]->data + c.select * int64_t(d->lumaStride), 2 * x + c.vx,
                             2 * y + c.vy);
            const int32_t fy = c.vy / 2;  // field half samples
            const int32_t lx = x + (c.vx >> 1), ly = y / 2 + (fy >> 1);
            for (int k = 0; k < 8; ++k)
                for (int i = 0; i < 16; ++i) {
                    auto at = [&](int dx, int dl) { return Y(fwd(), lx + i + dx, 2 * (ly + k + dl) + c.select); };
                    const int want = halfSample(at(0, 0), at(1, 0), at(0, 1), at(1, 1), c.vx & 1, fy & 1, r);
                    ASSERT_EQ(luma[32 * k + i], want) << "line " << k << " sample " << i;
                    ASSERT_EQ(luma[32 * k + 16 + i], 11) << "other field's row written";
                }
            // Chroma of the same field vector.
            int32_t cx = 0, cy = 0;
            fieldChromaVector(c.vx, c.vy, cx, cy);
            alignas(16) uint8_t cb[64], cr[64];
            std::fill(cb, cb + 64, uint8_t(11));
            std::fill(cr, cr + 64, uint8_t(11));
            predictChromaField(*d, cb, cr, fwd(), x, y, cx, cy, c.select);
            const int32_t chx = (c.vx >> 1) | (c.vx & 1), chy = (fy >> 1) | (fy & 1);  // chroma half samples
            const int32_t ux = x / 2 + (chx >> 1), uy = y / 4 + (chy >> 1);
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 8; ++i) {
                    for (int slot : {SLOT_U, SLOT_V}) {
                        auto at = [&](int dx, int dl) { return C(fwd(), slot, ux + i + dx, 2 * (uy + k + dl) + c.select); };
                        const int want = halfSample(at(0, 0), at(1, 0), at(0, 1), at(1, 1), chx & 1, chy & 1, r);
                        const uint8_t* out = slot == SLOT_U ? cb : cr;
                        ASSERT_EQ(out[16 * k + i], want) << "chroma line " << k << " sample " << i;
                        ASSERT_EQ(out[16 * k + 8 + i], 11);
                    }
                }
        }
    }
}

// An interpolated macroblock of a progressive B-VOP: forward and backward
// 16x16 predictions, averaged rounding up, plus the residual, clamped; only
// the macroblock is written.
TEST_F(BFixture, InterpolatedMacroblockAveragesBothPredictionsWithTheResidual) {
    fill(fwd(), lumaPattern, [](int32_t, int32_t) { return 100; });
    fill(bwd(), [](int32_t x, int32_t y) { return lumaPattern(y, x); }, [](int32_t, int32_t) { return 41; });
    int16_t* res = d->residualMBPlane[PLANE_Y];
    for (int i = 0; i < 256; ++i) res[i] = int16_t((i % 7 - 3) * 90);  // -270 .. 270: clamps both ways
    d->residualMBPlane[PLANE_U][5] = 200;
    d->residualMBPlane[PLANE_V][6] = -200;
    mb.bType = 1;
    setSet(forwardSet, {2, 0});    // one sample right
    setSet(backwardSet, {0, -4});  // two lines up
    const MBPlanePointers p = mbPlanePointers(cur(), 2, 1);
    predictBidirMB(*d, forwardSet, backwardSet, mb, 2, 1, 32, 16, p.luma, p.cb, p.cr, &d->vopPaddedRect,
                   &d->vopPaddedRect);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int f = Y(fwd(), 32 + c + 1, 16 + r), b = Y(bwd(), 32 + c, 16 + r - 2);
            ASSERT_EQ(Y(cur(), 32 + c, 16 + r), clamp255(((f + b + 1) >> 1) + res[16 * r + c])) << r << "," << c;
        }
    // Chroma: vectors (1, 0) and (0, -2) on flat chroma: (100 + 41 + 1) >> 1 = 71, V one more.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(C(cur(), SLOT_U, 16 + i % 8, 8 + i / 8), i == 5 ? 255 : 71) << i;
        EXPECT_EQ(C(cur(), SLOT_V, 16 + i % 8, 8 + i / 8), i == 6 ? 0 : 72) << i;
    }
    expectOnlyMacroblockWritten(2, 1);
}

// A not-coded direct macroblock of a progressive B-VOP: four 8x8 predictions
// per direction from the block vectors, averaged without residual, the
// chroma from the summed vectors.
TEST_F(BFixture, NotCodedDirectMacroblockPredictsEachBlock) {
    fill(fwd(), lumaPattern, [](int32_t x, int32_t) { return 4 * x + 20; });
    fill(bwd(), [](int32_t x, int32_t y) { return lumaPattern(x + 5, y); }, [](int32_t x, int32_t) { return 4 * x + 60; });
    d->residualMBPlane[PLANE_Y][0] = 100;  // not used
    mb.bType = 0;
    mb.notCoded = 1;
    mb.fourMV = mb.directFourMV = 1;
    const CVideoVector forward[4] = {{0, 0}, {2, 0}, {0, 2}, {4, 4}};
    const CVideoVector backward[4] = {{-2, 0}, {0, -2}, {-4, -4}, {2, 2}};
    for (int b = 1; b <= 4; ++b) {
        forwardSet[b].fromVector(forward[b - 1]);
        backwardSet[b].fromVector(backward[b - 1]);
    }
    const MBPlanePointers p = mbPlanePointers(cur(), 1, 0);
    predictBidirMBNoResidual(*d, mb, forwardSet, backwardSet, 16, 0, p.luma, p.cb, p.cr, &d->vopPaddedRect,
                             &d->vopPaddedRect);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int b = (r >= 8 ? 2 : 0) + (c >= 8 ? 1 : 0);
            const CVideoVector fv = forward[b], bv = backward[b];
            const int f = Y(fwd(), 16 + c + fv.x / 2, r + fv.y / 2), g = Y(bwd(), 16 + c + bv.x / 2, r + bv.y / 2);
            ASSERT_EQ(Y(cur(), 16 + c, r), (f + g + 1) >> 1) << r << "," << c;
        }
    // Chroma x: forward sum 6 over four vectors gives 1, backward sum -4 gives 0... -1;
    // on content 4x + k a chroma half sample adds 2 per half step.
    int32_t fcx = 0, fcy = 0, bcx = 0, bcy = 0;
    deriveChromaMVWithShape(d->mbContext, mb, forwardSet, fcx, fcy);
    deriveChromaMVWithShape(d->mbContext, mb, backwardSet, bcx, bcy);
    EXPECT_EQ(fcx, chromaVectorComponent(6, 16));
    EXPECT_EQ(bcx, chromaVectorComponent(-4, 16));
    for (int i = 0; i < 8; ++i) {
        const int f = 4 * (8 + i) + 20 + 2 * fcx, b = 4 * (8 + i) + 60 + 2 * bcx;
        EXPECT_EQ(C(cur(), SLOT_U, 8 + i, 3), (f + b + 1) >> 1) << i;
    }
    expectOnlyMacroblockWritten(1, 0);
}

// Direct mode with one vector for all four blocks: the luma of each direction
// is what four 8x8 half-sample predictions give, each with its own position
// clipped to the rectangle, also where the 16x16 position would be clipped
// differently (x = 16: a 16x16 position clips outside [-64, 128] x [-64, 96],
// an 8x8 one outside [-64, 144] x [-64, 112]).
TEST_F(BFixture, DirectMacroblockWithOneVectorIsItsFourBlockPredictions) {
    fill(fwd(), lumaPattern, [](int32_t, int32_t) { return 50; });
    fill(bwd(), [](int32_t x, int32_t y) { return lumaPattern(y + 3, x); }, [](int32_t, int32_t) { return 90; });
    const struct {
        CVideoVector forward, backward;
    } cases[] = {
        {{3, -5}, {-7, 1}},      // inside
        {{96, 96}, {-96, -64}},  // on the 16x16 limits
        {{97, 1}, {1, 97}},      // past them: the right or lower blocks clip alone
        {{-97, -67}, {-95, -65}},
        {{200, 150}, {-300, -200}},  // far outside: every block clips
    };
    auto sample = [&](CVideoFrame& ref, CVideoVector v, int r, int c) {
        const int32_t bx = c >= 8 ? 8 : 0, by = r >= 8 ? 8 : 0;
        const int32_t px = std::clamp(2 * (16 + bx) + v.x, -64, 144), py = std::clamp(2 * by + v.y, -64, 112);
        const int32_t x = (px >> 1) + c - bx, y = (py >> 1) + r - by;
        const bool hx = px & 1, hy = py & 1;  // the neighbours are read only when used: the last line has none below
        return halfSample(Y(ref, x, y), hx ? Y(ref, x + 1, y) : 0, hy ? Y(ref, x, y + 1) : 0,
                          hx && hy ? Y(ref, x + 1, y + 1) : 0, hx, hy, 1);
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << "forward " << k.forward.x << "," << k.forward.y);
        fill(cur(), 77, 77);
        mb.bType = 0;
        mb.notCoded = 1;
        mb.fourMV = mb.directFourMV = 0;
        setSet(forwardSet, k.forward);
        setSet(backwardSet, k.backward);
        const MBPlanePointers p = mbPlanePointers(cur(), 1, 0);
        predictBidirMBNoResidual(*d, mb, forwardSet, backwardSet, 16, 0, p.luma, p.cb, p.cr, &d->vopPaddedRect,
                                 &d->vopPaddedRect);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const int want = (sample(fwd(), k.forward, r, c) + sample(bwd(), k.backward, r, c) + 1) >> 1;
                ASSERT_EQ(Y(cur(), 16 + c, r), want) << r << "," << c;
            }
        expectOnlyMacroblockWritten(1, 0);
    }
}

// Field direct mode: top field first, the co-located macroblock's top field
// predicted from the bottom reference field and its bottom field from the
// top one (field distances 2 TRD - 1 and 2 TRD + 1). Each field of each
// direction lands in its own rows before the average.
TEST_F(BFixture, FieldDirectModePredictsEachFieldFromItsScaledVector) {
    d->vop.interlaced = 1;
    d->vop.top_field_first = 1;
    fwd().timestamp = 10;
    cur().timestamp = 11;
    bwd().timestamp = 12;  // TRB 1, TRD 2
    fill(fwd(), lumaPattern, chromaPattern);
    fill(bwd(), [](int32_t x, int32_t y) { return lumaPattern(x + 3, 40 - y); },
         [](int32_t x, int32_t y) { return chromaPattern(x + 1, 20 - y); });
    const uint32_t col = 1, row = 1, n = row * 3 + col;
    MBRecord& co = backwardRecords[n];
    co.mbType = MBTYPE_INTER;
    co.field_prediction = 1;
    co.forward_top_field_reference = 1;
    co.forward_bottom_field_reference = 0;
    CVideoMV* coMV = &backwardVectors[MV_PER_MB * n];
    coMV[MV_TOP_FROM_BOTTOM].fromVector({6, 24});     // 3 samples right, 6 field lines down
    coMV[MV_BOTTOM_FROM_TOP].fromVector({-10, -40});  // 5 left, 10 field lines up
    coMV[MV_TOP_FROM_TOP].fromVector({50, 50});       // not the chosen entries
    coMV[MV_BOTTOM_FROM_BOTTOM].fromVector({50, 50});
    mb.bType = 0;
    mb.mvdb = {0, 0};
    // Top: TRBt 1, TRDt 3: forward (2, 8), backward (-4, -16).
    // Bottom: TRBb 3, TRDb 5: forward (-6, -24), backward (4, 16).
    struct Field {
        CVideoVector forward, backward;
        int32_t forwardSelect;
    } fields[2] = {{{2, 8}, {-4, -16}, 1}, {{-6, -24}, {4, 16}, 0}};
    const MBPlanePointers p = mbPlanePointers(cur(), col, row);
    d->unitError = 0;
    predictBidirMB(*d, forwardSet, backwardSet, mb, col, row, 16, 16, p.luma, p.cb, p.cr, &d->vopPaddedRect,
                   &d->vopPaddedRect);
    EXPECT_EQ(d->unitError, 0u);
    for (int r = 0; r < 16; ++r) {
        const Field& f = fields[r & 1];
        const int k = r >> 1;
        // Whole-sample field vectors: field line offset y / 4 of the frame-unit vector.
        const int32_t fl = 8 + k + f.forward.y / 4, bl = 8 + k + f.backward.y / 4;
        for (int c = 0; c < 16; ++c) {
            const int a = Y(fwd(), 16 + c + f.forward.x / 2, 2 * fl + f.forwardSelect);
            const int b = Y(bwd(), 16 + c + f.backward.x / 2, 2 * bl + (r & 1));
            ASSERT_EQ(Y(cur(), 16 + c, 16 + r), (a + b + 1) >> 1) << r << "," << c;
        }
    }
    // Chroma of each field from the field chroma vector of its luma vector.
    for (int r = 0; r < 8; ++r) {
        const Field& f = fields[r & 1];
        const int k = r >> 1;
        int32_t fcx, fcy, bcx, bcy;
        fieldChromaVector(f.forward.x, f.forward.y, fcx, fcy);
        fieldChromaVector(f.backward.x, f.backward.y, bcx, bcy);
        // Forward x at a half sample (1 or -3 chroma half samples), the rest whole.
        ASSERT_EQ(fcx & 1, 1);
        ASSERT_EQ(bcx & 1, 0);
        ASSERT_EQ(fcy & 2, 0);
        ASSERT_EQ(bcy & 2, 0);
        for (int c = 0; c < 8; ++c) {
            auto fs = [&](int dx) { return C(fwd(), SLOT_U, 8 + c + (fcx >> 1) + dx, 2 * (4 + k + (fcy >> 2)) + f.forwardSelect); };
            const int a = (fs(0) + fs(1) + 1) >> 1;
            const int b = C(bwd(), SLOT_U, 8 + c + (bcx >> 1), 2 * (4 + k + (bcy >> 2)) + (r & 1));
            ASSERT_EQ(C(cur(), SLOT_U, 8 + c, 8 + r), (a + b + 1) >> 1) << r << "," << c;
        }
    }
    expectOnlyMacroblockWritten(col, row);

    // The same B-VOP at the forward anchor's time: a field distance below 1
    // is a bitstream error, and the macroblock is still predicted.
    cur().timestamp = 10;
    predictBidirMB(*d, forwardSet, backwardSet, mb, col, row, 16, 16, p.luma, p.cb, p.cr, &d->vopPaddedRect,
                   &d->vopPaddedRect);
    EXPECT_EQ(d->unitError, UNIT_ERROR_SYNTAX);
}

// Frame direct mode inside an interlaced VOP with a 4MV co-located
// macroblock: four 8x8 predictions per direction, chroma from the summed
// vectors with divisor 16.
TEST_F(BFixture, FrameDirectModeWithA4MVColocatedMacroblock) {
    d->vop.interlaced = 1;
    fwd().timestamp = 0;
    cur().timestamp = 1;
    bwd().timestamp = 2;  // TRB 1, TRD 2
    fill(fwd(), lumaPattern, [](int32_t x, int32_t) { return 3 * x + 10; });
    fill(bwd(), [](int32_t x, int32_t y) { return lumaPattern(y, x); }, [](int32_t x, int32_t) { return 3 * x + 40; });
    MBRecord& co = backwardRecords[0];
    co.mbType = MBTYPE_INTER;
    co.fourMV = 1;
    const CVideoVector blocks[4] = {{4, 0}, {0, 4}, {-4, 8}, {8, 4}};
    for (int b = 1; b <= 4; ++b) backwardVectors[b].fromVector(blocks[b - 1]);
    mb.bType = 0;
    mb.mvdb = {2, 0};
    const MBPlanePointers p = mbPlanePointers(cur(), 0, 0);
    predictBidirMB(*d, forwardSet, backwardSet, mb, 0, 0, 0, 0, p.luma, p.cb, p.cr, &d->vopPaddedRect,
                   &d->vopPaddedRect);
    int32_t fsx = 0, bsx = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const CVideoVector v = blocks[(r >= 8 ? 2 : 0) + (c >= 8 ? 1 : 0)];
            // F = V / 2 + m; B = F - V for the non-zero x delta, -V / 2 for y.
            const CVideoVector f{v.x / 2 + 2, v.y / 2}, b{f.x - v.x, -v.y / 2};
            if (r % 8 == 0 && c % 8 == 0) {
                fsx += f.x;
                bsx += b.x;
            }
            const int a = Y(fwd(), c + f.x / 2, r + f.y / 2), g = Y(bwd(), c + b.x / 2, r + b.y / 2);
            ASSERT_EQ(Y(cur(), c, r), (a + g + 1) >> 1) << r << "," << c;
        }
    const int32_t fcx = chromaVectorComponent(fsx, 16), bcx = chromaVectorComponent(bsx, 16);
    for (int i = 0; i < 8; ++i) {
        // Content 3x + k: a chroma half-sample step adds 1.5, rounded up by the kernel.
        auto at = [&](int32_t k, int32_t cx) { return (3 * (2 * i + cx) + 2 * k + 1) / 2; };
        EXPECT_EQ(C(cur(), SLOT_U, i, 0), (at(10, fcx) + at(40, bcx) + 1) >> 1) << i;
    }
}

namespace {

// The macroblock's bytes in the current picture, luma then both chroma blocks.
std::vector<uint8_t> macroblockBytes(BFixture& f, uint32_t col, uint32_t row) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) out.push_back(f.Y(f.cur(), int32_t(16 * col) + x, int32_t(16 * row) + y));
    for (int slot : {SLOT_U, SLOT_V})
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                out.push_back(f.C(f.cur(), slot, int32_t(8 * col) + x, int32_t(8 * row) + y));
    return out;
}

}  // namespace

// The loop predicts progressive macroblocks straight into the picture (the
// second direction averaged onto the first by the averaging kernels); the
// work-buffer path stays for shapes and samples of fewer bits. Both give the
// same bytes, half- and quarter-sample, for every macroblock type, one and
// four vectors, equal block vectors (one 16x16 copy where nothing clips)
// and vectors at and past the clip.
TEST_F(BFixture, PredictionIntoThePictureIsTheWorkBufferPrediction) {
    std::mt19937 rng(2718);
    auto noise = [&rng](int32_t, int32_t) { return int(rng() & 255); };
    fill(fwd(), noise, noise);
    fill(bwd(), noise, noise);
    // Components that land inside, on and past the limits of the 48x32
    // picture's clip for both units, and full-sample ones.
    const int32_t parts[] = {0, 1, -3, 6, 8, -16, 63, 64, 65, 96, 97, -96, -97, 128, 129, -128, -129, 130, -131, 400};
    auto component = [&]() { return parts[rng() % std::size(parts)] + (rng() % 4 == 0 ? int32_t(rng() % 9) - 4 : 0); };
    auto vector = [&]() { return CVideoVector{component(), component()}; };
    const ReferencePair refs{&fwd(), &bwd()};
    const CVideoRect* clip = &d->vopPaddedRect;
    for (uint32_t quarter : {0u, 1u}) {
        d->vol.quarter_sample = quarter;
        setMBContext(*d);
        for (int t = 0; t < 400; ++t) {
            SCOPED_TRACE(::testing::Message() << "quarter " << quarter << ", trial " << t);
            const uint32_t col = rng() % 3, row = rng() % 2;
            const int32_t x = int32_t(16 * col), y = int32_t(16 * row);
            mb.bType = int32_t(rng() % 4);
            mb.notCoded = (mb.bType == 0 || mb.bType == 3) && rng() % 3 == 0;
            mb.fourMV = mb.directFourMV = mb.bType == 0 ? int32_t(rng() % 2) : 0;
            for (CVideoMV* set : {forwardSet, backwardSet}) {
                setSet(set, vector());
                if (mb.bType == 0 && rng() % 2)
                    for (int b = 1; b <= 4; ++b) set[b].fromVector(vector());
            }
            const MBPlanePointers p = mbPlanePointers(cur(), col, row);
            fill(cur(), 77, 77);
            if (mb.notCoded)
                predictBidirMBNoResidual(*d, mb, forwardSet, backwardSet, x, y, p.luma, p.cb, p.cr, clip, clip);
            else predictProgressiveBidirMB(*d, forwardSet, backwardSet, mb, x, y, p.luma, p.cb, p.cr, clip, clip);
            const std::vector<uint8_t> want = macroblockBytes(*this, col, row);
            fill(cur(), 77, 77);
            predictBidirMBIntoPicture(d->mbContext, mb, forwardSet, backwardSet, refs, x, y, p, clip);
            ASSERT_EQ(macroblockBytes(*this, col, row), want) << "type " << mb.bType << " not coded " << mb.notCoded;
            expectOnlyMacroblockWritten(col, row);
        }
    }
    d->vol.quarter_sample = 0;
}
