// B-VOP vectors: the direct-mode scaling of co-located vectors (frame and
// field distances, 64-bit products, distances below 1, clamping), the
// differences of forward, backward and interpolated macroblocks against the
// running predictors, and the resync marker length of B-VOPs.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "bit_writer.h"
#include "decoder/decoder.h"
#include "macroblock/bidir_loop.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/vop_body.h"

using namespace m4v;
using m4v::test::BitWriter;
using m4v::test::putMVD;

namespace {

// A decoder with three pictures (forward, backward, current) whose
// timestamps set the distances, a co-located macroblock and the two vector
// sets of one B macroblock.
struct DirectFixture : ::testing::Test {
    CVideoObjectDecoder* d = nullptr;
    // Only the pictures' timestamps are read.
    CVideoFrame* pictures[3] = {};
    CVideoFrame& fwd() { return *pictures[0]; }
    CVideoFrame& bwd() { return *pictures[1]; }
    CVideoFrame& cur() { return *pictures[2]; }
    MBRecord mb{}, co{};
    CVideoMV colocated[MV_PER_MB];
    CVideoMV sets[B_MV_PER_MB];
    CVideoMV* forwardSet = sets;
    CVideoMV* backwardSet = sets + B_BACKWARD_SET;
    std::vector<uint8_t> bits;

    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        for (CVideoFrame*& p : pictures) {
            p = createFrame(d->alloc, 0, CVideoRect(0, 0, 16, 16));
            ASSERT_NE(p, nullptr);
        }
        d->forwardRef = &fwd();
        d->backwardRef = &bwd();
        d->currentFrame = &cur();
        initMBRecords(&mb, 1);
        initMBRecords(&co, 1);
        co.mbType = MBTYPE_INTER;
        times(0, 1, 3);
    }
    void TearDown() override {
        d->forwardRef = d->backwardRef = d->currentFrame = nullptr;
        for (CVideoFrame* p : pictures) destroyFrame(p);
        destroyDecoder(d);
    }
    void times(uint32_t f, uint32_t c, uint32_t b) {
        fwd().timestamp = f;
        cur().timestamp = c;
        bwd().timestamp = b;
    }
    ReferencePair refs() { return {&fwd(), &bwd()}; }
    void colocatedAll(CVideoVector v) {
        for (CVideoMV& e : colocated) e.fromVector(v);
    }
    void startBits(const BitWriter& bw) {
        bits = bw.bytes();
        bits.resize(bits.size() + 8, 0);
        initBitReader(d->bits, bits.data(), uint32_t(bits.size()));
        d->unitError = 0;
    }
};

}  // namespace

TEST(DirectMode, ComponentScalingTruncatesTowardZeroAndClamps) {
    struct Case {
        int32_t v;
        int64_t trb, trd;
        int32_t m, forward, backward;
    } cases[] = {
        // (4, -6) with TRB 1, TRD 3: forward (1, -2), backward (-2, 4).
        {4, 1, 3, 0, 1, -2},
        {-6, 1, 3, 0, -2, 4},
        // A delta moves the forward vector; the backward one is then F - V.
        {4, 1, 3, 1, 2, -2},
        {-6, 1, 3, -1, -3, 3},
        // Truncation toward zero on both signs.
        {-5, 1, 3, 0, -1, 3},
        {5, 1, 3, 0, 1, -3},
        {7, 2, 3, 0, 4, -2},
        {-7, 2, 3, 0, -4, 2},
        // The B-VOP at the backward anchor's time, and at the forward one's.
        {9, 3, 3, 0, 9, 0},
        {9, 0, 3, 0, 0, -9},
        // A zero divisor (reported by the callers) counts as 1.
        {9, 1, 0, 0, 9, 0},
        // Distances beyond any vector: 64-bit products, clamped results.
        {2047, 0x7fffffffLL, 1, 0, DIRECT_MV_LIMIT - 1, DIRECT_MV_LIMIT - 1},
        {-2048, 0x7fffffffLL, 1, 0, -DIRECT_MV_LIMIT, -DIRECT_MV_LIMIT},
        {INT32_MIN, 1, 1, 0, -DIRECT_MV_LIMIT, 0},
        {INT32_MAX, -0x80000000LL, 1, 0, -DIRECT_MV_LIMIT, -DIRECT_MV_LIMIT},
        {100, 1, -0x80000000LL, 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v " << c.v << " trb " << c.trb << " trd " << c.trd << " m " << c.m);
        const int32_t f = directForwardComponent(c.v, c.trb, c.trd, c.m);
        EXPECT_EQ(f, c.forward);
        EXPECT_EQ(directBackwardComponent(f, c.v, c.trb, c.trd, c.m), c.backward);
    }
}

TEST_F(DirectFixture, ForwardAndBackwardSetsFromA16x16ColocatedVector) {
    colocatedAll({4, -6});
    for (CVideoVector m : {CVideoVector{0, 0}, CVideoVector{1, 0}}) {
        deriveDirectForwardMV(*d, m, forwardSet, colocated, &co, cur(), refs());
        ASSERT_EQ(d->unitError, 0u);
        const CVideoVector f = m.x ? CVideoVector{2, -2} : CVideoVector{1, -2};
        for (int e = 0; e <= 4; ++e) EXPECT_EQ(forwardSet[e].vector, f) << e;
        CVideoMV b;
        deriveDirectBackwardMV(*d, b, forwardSet[1], colocated[1], m, cur(), refs());
        EXPECT_EQ(b.vector, (CVideoVector{-2, 4}));
        EXPECT_EQ(b.intX(), -1);
        EXPECT_EQ(b.halfY(), 0);
    }
}

// A co-located block vector carrying the transparency mark of shaped
// layers has nothing to derive from; a forward vector that happens to hold
// the mark's integer parts is derived from as any other.
TEST_F(DirectFixture, ColocatedVectorWithTheTransparencyMarkIsRefused) {
    colocatedAll({4, -6});
    CVideoMV marked;
    marked.fromParts(TRANSPARENT_MV_MARK, TRANSPARENT_MV_MARK, 0, 0);
    CVideoMV b;
    deriveDirectBackwardMV(*d, b, forwardSet[1], marked, {0, 0}, cur(), refs());
    EXPECT_EQ(d->unitError, 1u);
    d->unitError = 0;
    deriveDirectBackwardMV(*d, b, marked, colocated[1], {0, 0}, cur(), refs());
    EXPECT_EQ(d->unitError, 0u);
}

TEST_F(DirectFixture, TimestampsThatWrapStillGiveTheShortDistance) {
    times(0xffffffffu, 0, 2);  // TRB 1, TRD 3 across the 32-bit wrap
    colocatedAll({4, -6});
    deriveDirectForwardMV(*d, {0, 0}, forwardSet, colocated, &co, cur(), refs());
    EXPECT_EQ(d->unitError, 0u);
    EXPECT_EQ(forwardSet[0].vector, (CVideoVector{1, -2}));
}

TEST_F(DirectFixture, ABackwardAnchorNotAfterTheForwardOneIsAnError) {
    colocatedAll({4, -6});
    struct Case {
        uint32_t f, c, b;
    } cases[] = {{5, 5, 5}, {10, 8, 6}, {0x80000000u, 1, 0}};
    for (const Case& c : cases) {
        times(c.f, c.c, c.b);
        for (CVideoMV& e : sets) e.fromVector({77, 77});
        d->unitError = 0;
        deriveDirectForwardMV(*d, {0, 0}, forwardSet, colocated, &co, cur(), refs());
        EXPECT_EQ(d->unitError, UNIT_ERROR_SYNTAX) << c.f << " " << c.b;
        for (int e = 0; e <= 4; ++e) EXPECT_EQ(forwardSet[e].vector, (CVideoVector{77, 77}));
    }
}

// A direct macroblock through the vector decoder: the delta vector read with
// f_code 1, the co-located macroblock's 4MV flag copied, the block vectors
// scaled one by one.
TEST_F(DirectFixture, DirectMacroblockTakesTheColocatedBlockVectors) {
    times(10, 11, 13);  // TRB 1, TRD 3
    mb.bType = 0;
    co.fourMV = 1;
    const CVideoVector blocks[4] = {{3, 6}, {-3, 9}, {12, -12}, {0, 1}};
    for (int b = 1; b <= 4; ++b) colocated[b].fromVector(blocks[b - 1]);
    colocated[MV_MB].fromVector({100, 100});  // not used with 4MV
    BitWriter bw;
    putMVD(bw, 1, -1);
    startBits(bw);
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, colocated, &co);
    ASSERT_EQ(d->unitError, 0u);
    EXPECT_EQ(d->bits.bitsConsumed(), bw.bitCount());
    EXPECT_EQ(mb.fourMV, 1);
    EXPECT_EQ(mb.directFourMV, 1);
    for (int b = 1; b <= 4; ++b) {
        const CVideoVector v = blocks[b - 1];
        const CVideoVector f{v.x / 3 + 1, v.y / 3 - 1};
        EXPECT_EQ(forwardSet[b].vector, f) << b;
        EXPECT_EQ(backwardSet[b].vector, (CVideoVector{f.x - v.x, f.y - v.y})) << b;
    }
    // Progressive VOPs leave the record's delta alone; interlaced ones keep it.
    EXPECT_EQ(mb.mvdb, (CVideoVector{0, 0}));
    d->vop.interlaced = 1;
    co.fourMV = 0;
    startBits(bw);
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, colocated, &co);
    EXPECT_EQ(mb.mvdb, (CVideoVector{1, -1}));
    EXPECT_EQ(mb.fourMV, 0);
    for (int e = 0; e <= 4; ++e) EXPECT_EQ(forwardSet[e].vector, (CVideoVector{34, 32})) << e;
    // One backward vector, from forward entry 1 and co-located entry 1 (3, 6).
    for (int b = 1; b <= 4; ++b) EXPECT_EQ(backwardSet[b].vector, (CVideoVector{31, 26})) << b;
}

TEST_F(DirectFixture, ANotCodedDirectMacroblockReadsNothing) {
    times(0, 2, 4);
    mb.bType = 0;
    mb.notCoded = 1;
    colocatedAll({-8, 6});
    startBits(BitWriter().put(0, 8));
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, colocated, &co);
    EXPECT_EQ(d->bits.bitsConsumed(), 0u);
    EXPECT_EQ(forwardSet[0].vector, (CVideoVector{-4, 3}));
    EXPECT_EQ(backwardSet[4].vector, (CVideoVector{4, -3}));
}

// Field direct mode: the distances are those between the fields involved.
// A frame at frame time t has its first field at 2t and its second at
// 2t + 1; the top field is the first one when top_field_first is set.
TEST(FieldDirect, DistancesAreTheDistancesBetweenTheFields) {
    for (uint32_t tff = 0; tff <= 1; ++tff) {
        auto fieldTime = [tff](int64_t t, int field) { return 2 * t + ((field == 0) == (tff == 1) ? 0 : 1); };
        for (int topRef = 0; topRef <= 1; ++topRef)
            for (int bottomRef = 0; bottomRef <= 1; ++bottomRef)
                for (int64_t trd = 1; trd <= 4; ++trd)
                    for (int64_t trb = 0; trb <= trd; ++trb) {
                        SCOPED_TRACE(testing::Message() << "tff " << tff << " refs " << topRef << bottomRef
                                                        << " trb " << trb << " trd " << trd);
                        const FieldDistances f = fieldDirectDistances(trb, trd, tff, topRef, bottomRef);
                        // The co-located top field (at the backward anchor)
                        // predicts from field topRef of the forward anchor.
                        EXPECT_EQ(f.trdTop, fieldTime(trd, 0) - fieldTime(0, topRef));
                        EXPECT_EQ(f.trbTop, fieldTime(trb, 0) - fieldTime(0, topRef));
                        EXPECT_EQ(f.trdBottom, fieldTime(trd, 1) - fieldTime(0, bottomRef));
                        EXPECT_EQ(f.trbBottom, fieldTime(trb, 1) - fieldTime(0, bottomRef));
                        EXPECT_EQ(f.valid, f.trbTop >= 1 && f.trbBottom >= 1 && f.trdTop >= 1 && f.trdBottom >= 1);
                    }
    }
    // top_field_first, top field from the bottom reference field, bottom
    // field from the top one: TRDt = 2 TRD - 1, TRDb = 2 TRD + 1.
    const FieldDistances f = fieldDirectDistances(1, 3, 1, 1, 0);
    EXPECT_EQ(f.trdTop, 5);
    EXPECT_EQ(f.trdBottom, 7);
    // A B-VOP at the forward anchor's time: some field lies before its reference field.
    EXPECT_FALSE(fieldDirectDistances(0, 1, 1, 1, 0).valid);
    EXPECT_FALSE(fieldDirectDistances(0, 1, 0, 0, 0).valid);
}

TEST_F(DirectFixture, ForwardAndBackwardVectorsFromTheRunningPredictors) {
    d->vop.mvRangeForward = {32, 1, 1};
    d->vop.mvRangeBackward = {32, 1, 1};
    // An interpolated frame macroblock, then a forward field macroblock,
    // then a backward one: each direction keeps its own predictors.
    d->bVectorPredictors[BPRED_FORWARD_TOP] = {3, 5};
    d->bVectorPredictors[BPRED_FORWARD_BOTTOM] = {3, 5};
    BitWriter bw;
    putMVD(bw, 1, 2);    // interpolated: forward
    putMVD(bw, -1, -2);  // interpolated: backward
    putMVD(bw, 1, 1);    // field forward: top
    putMVD(bw, 0, -1);   // field forward: bottom
    putMVD(bw, 2, 0);    // backward frame
    startBits(bw);

    mb.bType = 1;
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, nullptr, nullptr);
    for (int e = 0; e <= 4; ++e) {
        EXPECT_EQ(forwardSet[e].vector, (CVideoVector{4, 7})) << e;
        EXPECT_EQ(backwardSet[e].vector, (CVideoVector{-1, -2})) << e;
    }
    EXPECT_EQ(d->bVectorPredictors[BPRED_FORWARD_BOTTOM], (CVideoVector{4, 7}));
    EXPECT_EQ(d->bVectorPredictors[BPRED_BACKWARD_BOTTOM], (CVideoVector{-1, -2}));

    // Field vectors: the predictor's y halved (toward zero), the difference
    // added in field units, the result doubled: frame units.
    mb.bType = 3;
    mb.field_prediction = 1;
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, nullptr, nullptr);
    for (int e = 0; e <= 2; ++e) EXPECT_EQ(forwardSet[e].vector, (CVideoVector{5, 8})) << e;
    for (int e = 3; e <= 4; ++e) EXPECT_EQ(forwardSet[e].vector, (CVideoVector{4, 4})) << e;
    EXPECT_EQ(d->bVectorPredictors[BPRED_FORWARD_TOP], (CVideoVector{5, 8}));
    EXPECT_EQ(d->bVectorPredictors[BPRED_FORWARD_BOTTOM], (CVideoVector{4, 4}));

    mb.bType = 2;
    mb.field_prediction = 0;
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, nullptr, nullptr);
    EXPECT_EQ(backwardSet[0].vector, (CVideoVector{1, -2}));
    EXPECT_EQ(d->bVectorPredictors[BPRED_BACKWARD_TOP], (CVideoVector{1, -2}));
    EXPECT_EQ(d->bVectorPredictors[BPRED_FORWARD_TOP], (CVideoVector{5, 8}));
    EXPECT_EQ(d->bits.bitsConsumed(), bw.bitCount());
    EXPECT_EQ(d->unitError, 0u);
}

TEST_F(DirectFixture, FieldVectorsWrapInFrameUnits) {
    // f_code 1: the range is [-32, 31] for the doubled value too.
    d->vop.mvRangeForward = {32, 1, 1};
    d->bVectorPredictors[BPRED_FORWARD_TOP] = {0, 30};
    d->bVectorPredictors[BPRED_FORWARD_BOTTOM] = {0, -30};
    BitWriter bw;
    putMVD(bw, 0, 2);
    putMVD(bw, 0, -2);
    startBits(bw);
    mb.bType = 3;
    mb.field_prediction = 1;
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, nullptr, nullptr);
    EXPECT_EQ(forwardSet[0].vector, (CVideoVector{0, 34 - 64}));
    EXPECT_EQ(forwardSet[3].vector, (CVideoVector{0, -34 + 64}));
}

TEST_F(DirectFixture, InvalidMacroblockKindsAreErrors) {
    struct Case {
        int32_t bType, notCoded, fourMV;
    } cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 0, 1}, {2, 0, 1}};
    for (const Case& c : cases) {
        mb.bType = c.bType;
        mb.notCoded = c.notCoded;
        mb.fourMV = c.fourMV;
        startBits(BitWriter().put(0xff, 8));
        decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, colocated, &co);
        EXPECT_EQ(d->unitError, UNIT_ERROR_SYNTAX) << c.bType << c.notCoded << c.fourMV;
    }
    // A forward macroblock skipped by the co-located rule has zero vectors.
    for (CVideoMV& e : sets) e.fromVector({9, 9});
    mb = MBRecord{};
    mb.bType = 3;
    mb.notCoded = 1;
    startBits(BitWriter().put(0xff, 8));
    decodeBMotionVectors(*d, forwardSet, backwardSet, mb, 0, 0, colocated, &co);
    EXPECT_EQ(d->unitError, 0u);
    EXPECT_EQ(d->bits.bitsConsumed(), 0u);
    for (int e = 0; e <= 4; ++e) EXPECT_EQ(forwardSet[e].vector, (CVideoVector{0, 0}));
}

TEST_F(DirectFixture, ResyncMarkerOfBVOPsIsAtLeast18Bits) {
    struct Case {
        uint32_t type, f, b, length;
    } cases[] = {
        {0, 1, 1, 17}, {1, 1, 1, 17}, {1, 3, 1, 19}, {3, 2, 1, 18},
        {2, 1, 1, 18}, {2, 2, 1, 18}, {2, 1, 2, 18}, {2, 1, 3, 19}, {2, 4, 2, 20}, {2, 7, 7, 23},
    };
    for (const Case& c : cases) {
        d->vop.vop_coding_type = c.type;
        d->vop.vop_fcode_forward = c.f;
        d->vop.vop_fcode_backward = c.b;
        EXPECT_EQ(resyncMarkerLength(*d), c.length) << c.type << " " << c.f << " " << c.b;
    }
    // After stuffing, 17 zeros and a one are a marker in a B-VOP with both
    // f_codes 1; 16 zeros and a one are not.
    d->vop.vop_coding_type = 2;
    d->vop.vop_fcode_forward = d->vop.vop_fcode_backward = 1;
    startBits(BitWriter().put(0x7f, 8).put(0, 17).bit(1).put(0, 6));
    EXPECT_EQ(checkResyncMarker(*d), 1);
    startBits(BitWriter().put(0x7f, 8).put(0, 16).bit(1).put(0, 7));
    EXPECT_EQ(checkResyncMarker(*d), 0);
}
