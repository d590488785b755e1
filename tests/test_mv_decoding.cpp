// Motion vector prediction and decoding of P-VOP macroblocks: the predictor
// rules at picture and packet edges, the differential codes, the range
// wrap, and the vectors a macroblock leaves in its entries.
#include <gtest/gtest.h>

#include <vector>

#include "bit_writer.h"
#include "decoder/decoder.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_decoding.h"
#include "macroblock/mv_prediction.h"

using namespace m4v;
using m4v::test::BitWriter;

namespace {

// A decoder with a picture of W x H macroblocks of records and vectors.
struct MVFixture : ::testing::Test {
    CVideoObjectDecoder* d = nullptr;
    uint32_t w = 5, h = 3;
    std::vector<MBRecord> records;
    std::vector<CVideoMV> mvs;
    std::vector<uint8_t> bits;

    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        resize(5, 3);
    }
    void TearDown() override { destroyDecoder(d); }

    void resize(uint32_t width, uint32_t height) {
        w = width;
        h = height;
        d->mbWidth = w;
        d->mbHeight = h;
        d->packetFirstMB = 0;
        records.assign(w * h, MBRecord{});
        initMBRecords(records.data(), w * h);
        mvs.assign(MV_PER_MB * w * h, CVideoMV{});
    }
    uint32_t index(uint32_t col, uint32_t row) const { return row * w + col; }
    CVideoMV* at(uint32_t col, uint32_t row) { return &mvs[MV_PER_MB * index(col, row)]; }
    MBRecord& rec(uint32_t col, uint32_t row) { return records[index(col, row)]; }
    void setEntry(uint32_t col, uint32_t row, int entry, CVideoVector v) { at(col, row)[entry].fromVector(v); }
    // Every macroblock's entries 1..4 hold distinct vectors.
    void fillDistinct() {
        for (uint32_t n = 0; n < w * h; ++n)
            for (int e = 1; e <= 4; ++e)
                mvs[MV_PER_MB * n + e].fromVector({int32_t(100 * n + 10 * e), -int32_t(100 * n + e)});
    }
    CVideoVector entryOf(uint32_t col, uint32_t row, int e) { return at(col, row)[e].vector; }

    void startBits(const BitWriter& bw) {
        bits = bw.bytes();
        bits.resize(bits.size() + 8, 0);
        initBitReader(d->bits, bits.data(), uint32_t(bits.size()));
        d->unitError = 0;
    }
};

// The motion_code codes used below (H.263 Table 14 with the MPEG-4 +32).
const char* mvdCode(int v) {
    switch (v) {
        case 0: return "1";
        case 1: return "010";
        case -1: return "011";
        case 2: return "0010";
        case -2: return "0011";
        case 3: return "00010";
        case -3: return "00011";
        case 32: return "0000000000100";
    }
    ADD_FAILURE() << "no code for " << v;
    return "1";
}

void putCode(BitWriter& bw, const char* code) {
    for (const char* c = code; *c; ++c) bw.bit(*c == '1');
}

}  // namespace

TEST(MVDecoding, CombineMotionCode) {
    struct Case {
        int32_t code;
        uint32_t residual, f;
        int32_t want;
    } cases[] = {
        {0, 0, 1, 0},      {5, 0, 1, 5},        {-5, 0, 1, -5},     {32, 0, 1, 32},   {-32, 0, 1, -32},
        {0, 0, 4, 0},      {1, 0, 4, 1},        {-1, 0, 4, -1},     {1, 3, 4, 4},     {-1, 3, 4, -4},
        {-2, 1, 4, -6},    {2, 1, 4, 6},        {32, 3, 4, 128},    {-32, 3, 4, -128}, {2, 0, 2, 3},
        {-2, 1, 2, -4},    {32, 63, 64, 2048},  {-32, 63, 64, -2048},
    };
    for (const Case& c : cases)
        EXPECT_EQ(combineMotionCode(c.code, c.residual, c.f), c.want)
            << "code " << c.code << " residual " << c.residual << " f " << c.f;
}

TEST_F(MVFixture, MotionCodeResidualBitsOnlyForNonZeroCodesAboveFCode1) {
    // f_code 3: -2 with residual 01, then 0 (no residual), then +1 with 11.
    BitWriter bw;
    putCode(bw, mvdCode(-2));
    bw.put(1, 2);
    putCode(bw, mvdCode(0));
    putCode(bw, mvdCode(1));
    bw.put(3, 2);
    putCode(bw, mvdCode(0));
    startBits(bw);
    const MVRangeParams range{128, 3, 4};
    EXPECT_EQ(decodeMVD(*d, range), (CVideoVector{-6, 0}));
    EXPECT_EQ(decodeMVD(*d, range), (CVideoVector{4, 0}));
    EXPECT_EQ(d->bits.bitsConsumed(), bw.bitCount());
    EXPECT_EQ(d->unitError, 0u);

    // f_code 1 reads no residual bits at all.
    BitWriter one;
    putCode(one, mvdCode(3));
    putCode(one, mvdCode(-3));
    startBits(one);
    EXPECT_EQ(decodeMVD(*d, MVRangeParams{32, 1, 1}), (CVideoVector{3, -3}));
    EXPECT_EQ(d->bits.bitsConsumed(), one.bitCount());
}

// The table-free decoding of the short motion codes agrees with the table
// for every 13 bits ahead, and covers every code of up to five bits.
TEST_F(MVFixture, ShortMotionCodesMatchTheTable) {
    const VLCLookupTable* table = d->tables->vlcMVD;
    ASSERT_NE(table, nullptr);
    uint32_t taken = 0;
    for (uint32_t bits = 0; bits < (1u << vlcMVDBits); ++bits) {
        const VLCLookupTable e = shortMotionCode(bits);
        if (e.length == 0) {
            EXPECT_TRUE(table[bits].length > 5 || table[bits].symbol == VLC_INVALID) << bits;
            continue;
        }
        ++taken;
        EXPECT_EQ(e.symbol, table[bits].symbol) << bits;
        EXPECT_EQ(e.length, table[bits].length) << bits;
    }
    // "1", 01x, 001x and 0001x: half, a quarter, an eighth and a sixteenth of the patterns
    EXPECT_EQ(taken, (1u << vlcMVDBits) / 32 * 30);
}

TEST_F(MVFixture, InvalidMotionCodeGivesZeroAndAnError) {
    BitWriter bw;
    bw.put(0, 16).put(0, 16);
    startBits(bw);
    EXPECT_EQ(decodeMVD(*d, MVRangeParams{1024, 7, 64}), (CVideoVector{0, 0}));
    EXPECT_NE(d->unitError, 0u);
}

TEST_F(MVFixture, UniversalVLC) {
    struct Case {
        const char* bits;
        int32_t want;
    } cases[] = {
        {"1", 0},          {"000", 1},         {"010", -1},       {"00100", 2},    {"00110", -2},
        {"01100", 3},      {"01110", -3},      {"0010100", 4},    {"0011110", -5}, {"0110110", -6},
        {"00111111100", 23},
    };
    for (const Case& c : cases) {
        BitWriter bw;
        putCode(bw, c.bits);
        bw.bit(1);  // what follows must stay unread
        startBits(bw);
        EXPECT_EQ(decodeUMVComponent(*d), c.want) << c.bits;
        EXPECT_EQ(d->bits.bitsConsumed(), bw.bitCount() - 1) << c.bits;
        EXPECT_EQ(d->unitError, 0u);
    }
}

TEST_F(MVFixture, UniversalVLCLongestCodeAndRefusal) {
    // UMV_MAX_CONTINUATION_BITS pairs decode; one more pair is refused.
    for (uint32_t pairs : {UMV_MAX_CONTINUATION_BITS, UMV_MAX_CONTINUATION_BITS + 1}) {
        BitWriter bw;
        bw.bit(0).bit(0);
        for (uint32_t i = 0; i < pairs; ++i) bw.bit(1).bit(1);
        bw.bit(0);
        startBits(bw);
        const int32_t v = decodeUMVComponent(*d);
        if (pairs == UMV_MAX_CONTINUATION_BITS) {
            EXPECT_EQ(v, -int32_t((3u << (pairs - 1)) - 1));
            EXPECT_EQ(d->unitError, 0u);
        } else {
            EXPECT_EQ(v, 0);
            EXPECT_NE(d->unitError, 0u);
        }
    }
}

TEST_F(MVFixture, UniversalVLCPairOfOnesDropsOneBit) {
    d->shortHeader = 1;
    d->vop.umvMode = 2;
    for (int second : {1, -1}) {
        BitWriter bw;
        putCode(bw, "000");
        putCode(bw, second == 1 ? "000" : "010");
        bw.bit(1);  // dropped only after (1, 1)
        startBits(bw);
        EXPECT_EQ(decodeMVD(*d, d->vop.mvRangeForward), (CVideoVector{1, second}));
        EXPECT_EQ(d->bits.bitsConsumed(), bw.bitCount() - (second == 1 ? 0 : 1));
    }
}

TEST_F(MVFixture, WrapRegimes) {
    struct Case {
        uint32_t shortHeader, umvMode, halfRange;
        int32_t p, v, want;
    } cases[] = {
        // MPEG-4 and short header without unrestricted vectors: [-H, H - 1]
        {0, 1, 32, 30, 35, -29},  {0, 1, 32, -32, -33, 31}, {0, 1, 32, 0, 31, 31},   {0, 1, 32, 0, -32, -32},
        {0, 1, 32, 0, 32, -32},   {0, 1, 64, 60, 70, -58},  {0, 1, 64, -60, -65, 63}, {1, 0, 32, 30, 35, -29},
        {1, 0, 32, -32, -33, 31},
        // Annex D windows in baseline pictures
        {1, 1, 64, 40, 70, 6},    {1, 1, 64, -40, -70, -6}, {1, 1, 64, 40, 63, 63},  {1, 1, 64, -40, -63, -63},
        {1, 1, 64, 0, -32, -32},  {1, 1, 64, 0, 31, 31},    {1, 1, 64, 0, 40, 8},    {1, 1, 64, 0, -40, -8},
        {1, 1, 64, 10, -30, 2},   {1, 1, 64, 32, 64, 32},   {1, 1, 64, 33, 64, 0},   {1, 1, 64, -32, -64, 0},
        // PLUSPTYPE unrestricted vectors: never wrapped
        {1, 2, 64, 0, 500, 500},  {1, 2, 64, 0, -700, -700},
    };
    for (const Case& c : cases) {
        d->shortHeader = c.shortHeader;
        d->vop.umvMode = c.umvMode;
        const CVideoVector v =
            wrapMVRange(*d, CVideoVector{c.v, c.v}, CVideoVector{c.p, c.p}, MVRangeParams{c.halfRange, 1, 1});
        EXPECT_EQ(v, (CVideoVector{c.want, c.want}))
            << "short " << c.shortHeader << " umv " << c.umvMode << " p " << c.p << " v " << c.v;
    }
}

TEST_F(MVFixture, MedianOf3) {
    EXPECT_EQ(medianOf3(1, 2, 3), 2);
    EXPECT_EQ(medianOf3(3, 1, 2), 2);
    EXPECT_EQ(medianOf3(2, 3, 1), 2);
    EXPECT_EQ(medianOf3(5, 5, -1), 5);
    EXPECT_EQ(medianOf3(-4, 7, -4), -4);
}

TEST_F(MVFixture, MPEG4PredictorAtPictureEdges) {
    fillDistinct();
    CVideoVector p{9, 9};
    // First macroblock: nothing counts.
    predictMV(*d, p, at(0, 0), rec(0, 0), 0, 0, 0);
    EXPECT_EQ(p, (CVideoVector{0, 0}));
    // First row: the left candidate alone, not a median with zeros.
    predictMV(*d, p, at(3, 0), rec(3, 0), 0, 3, 0);
    EXPECT_EQ(p, entryOf(2, 0, 2));
    // First column: above and above-right with the missing left one as zero.
    predictMV(*d, p, at(0, 1), rec(0, 1), 0, 0, 1);
    const CVideoVector above = entryOf(0, 0, 3), aboveRight = entryOf(1, 0, 3);
    EXPECT_EQ(p, (CVideoVector{medianOf3(0, above.x, aboveRight.x), medianOf3(0, above.y, aboveRight.y)}));
    // Last column: the above-right candidate does not count.
    predictMV(*d, p, at(4, 1), rec(4, 1), 0, 4, 1);
    const CVideoVector left = entryOf(3, 1, 2), up = entryOf(4, 0, 3);
    EXPECT_EQ(p, (CVideoVector{medianOf3(left.x, up.x, 0), medianOf3(left.y, up.y, 0)}));
    // Interior: the median of the three.
    predictMV(*d, p, at(2, 1), rec(2, 1), 0, 2, 1);
    const CVideoVector l = entryOf(1, 1, 2), a = entryOf(2, 0, 3), ar = entryOf(3, 0, 3);
    EXPECT_EQ(p, (CVideoVector{medianOf3(l.x, a.x, ar.x), medianOf3(l.y, a.y, ar.y)}));
}

TEST_F(MVFixture, MPEG4PredictorInAPacketThatStartsMidRow) {
    fillDistinct();
    const uint32_t first = index(2, 1);  // F
    d->packetFirstMB = first;
    CVideoVector p;
    // Later in the packet's first row: only the left candidate counts.
    predictMV(*d, p, at(3, 1), rec(3, 1), 0, 3, 1);
    EXPECT_EQ(p, entryOf(2, 1, 2));
    // F + W - 1: left counts, above does not, above-right (F) does.
    predictMV(*d, p, at(1, 2), rec(1, 2), 0, 1, 2);
    const CVideoVector left = entryOf(0, 2, 2), aboveRight = entryOf(2, 1, 3);
    EXPECT_EQ(p, (CVideoVector{medianOf3(left.x, 0, aboveRight.x), medianOf3(left.y, 0, aboveRight.y)}));
    // The same macroblock field predicted (H.263 rule, above unavailable):
    // the left candidate alone.
    predictMVH263(*d, p, at(1, 2), 0, 0, 1);
    EXPECT_EQ(p, left);
    // The packet's first macroblock: left is in the previous packet.
    predictMV(*d, p, at(2, 1), rec(2, 1), 0, 2, 1);
    EXPECT_EQ(p, (CVideoVector{0, 0}));
}

TEST_F(MVFixture, OneMacroblockWidePicture) {
    resize(1, 3);
    fillDistinct();
    CVideoVector p;
    predictMV(*d, p, at(0, 2), rec(0, 2), 0, 0, 2);
    EXPECT_EQ(p, entryOf(0, 1, 3));
    // H.263 rule with left and above-right unavailable: median(0, above, 0).
    predictMVH263(*d, p, at(0, 2), 1, 1, 0);
    EXPECT_EQ(p, (CVideoVector{0, 0}));
}

TEST_F(MVFixture, TransparentCandidatesDoNotCount) {
    fillDistinct();
    rec(1, 1).mbStatus = MB_TRANSPARENT;
    CVideoVector p;
    // Left (transparent) gone: above and above-right are two valid ones.
    predictMV(*d, p, at(2, 1), rec(2, 1), 0, 2, 1);
    const CVideoVector a = entryOf(2, 0, 3), ar = entryOf(3, 0, 3);
    EXPECT_EQ(p, (CVideoVector{medianOf3(0, a.x, ar.x), medianOf3(0, a.y, ar.y)}));
    rec(3, 0).mbStatus = MB_TRANSPARENT;
    predictMV(*d, p, at(2, 1), rec(2, 1), 0, 2, 1);
    EXPECT_EQ(p, a);
    // A transparent own block does not count for block 2.
    rec(2, 1).blockStatus[0] = MB_TRANSPARENT;
    rec(2, 0).mbStatus = MB_TRANSPARENT;
    predictMV(*d, p, at(2, 1), rec(2, 1), 2, 2, 1);
    EXPECT_EQ(p, (CVideoVector{0, 0}));
    // Without shape the records are not asked: every candidate counts, in
    // the interior and at the picture's edge alike.
    const CVideoVector l = entryOf(1, 1, 2);
    predictMVRectangular(*d, p, at(2, 1), 0, 2, 1);
    EXPECT_EQ(p, (CVideoVector{medianOf3(l.x, a.x, ar.x), medianOf3(l.y, a.y, ar.y)}));
    predictMVRectangular(*d, p, at(2, 1), 2, 2, 1);
    const CVideoVector own = entryOf(2, 1, 1), a4 = entryOf(2, 0, 4);
    EXPECT_EQ(p, (CVideoVector{medianOf3(own.x, a4.x, ar.x), medianOf3(own.y, a4.y, ar.y)}));
}

TEST_F(MVFixture, H263PredictorRules) {
    fillDistinct();
    CVideoVector p;
    const CVideoVector left = entryOf(1, 1, 2), above = entryOf(2, 0, 3), aboveRight = entryOf(3, 0, 3);
    // Above unavailable (first row of a GOB with a header): left alone.
    predictMVH263(*d, p, at(2, 1), 0, 1, 1);
    EXPECT_EQ(p, left);
    predictMVH263(*d, p, at(2, 1), 1, 1, 1);
    EXPECT_EQ(p, (CVideoVector{0, 0}));
    // Above-right missing counts as zero in the median.
    predictMVH263(*d, p, at(2, 1), 0, 1, 0);
    EXPECT_EQ(p, (CVideoVector{medianOf3(left.x, above.x, 0), medianOf3(left.y, above.y, 0)}));
    predictMVH263(*d, p, at(2, 1), 1, 0, 0);
    EXPECT_EQ(p, (CVideoVector{medianOf3(0, above.x, aboveRight.x), medianOf3(0, above.y, aboveRight.y)}));
}

TEST_F(MVFixture, BlockPredictorsOfFourVectorMacroblocks) {
    fillDistinct();
    CVideoMV* own = at(2, 1);
    auto med = [](CVideoVector a, CVideoVector b, CVideoVector c) {
        return CVideoVector{medianOf3(a.x, b.x, c.x), medianOf3(a.y, b.y, c.y)};
    };
    const CVideoVector o1 = own[1].vector, o2 = own[2].vector, o3 = own[3].vector;
    struct Case {
        int block;
        CVideoVector interior;
    } cases[] = {
        {1, med(entryOf(1, 1, 2), entryOf(2, 0, 3), entryOf(3, 0, 3))},
        {2, med(o1, entryOf(2, 0, 4), entryOf(3, 0, 3))},
        {3, med(entryOf(1, 1, 4), o1, o2)},
        {4, med(o3, o1, o2)},
    };
    for (const Case& c : cases) {
        CVideoVector p;
        predictBlockMVInterior(*d, p, own, c.block);
        EXPECT_EQ(p, c.interior) << "interior block " << c.block;
        predictBlockMVH263(*d, p, own, 0, 0, 0, c.block);
        EXPECT_EQ(p, c.interior) << "H.263 block " << c.block;
        predictMV(*d, p, own, rec(2, 1), c.block, 2, 1);
        EXPECT_EQ(p, c.interior) << "MPEG-4 block " << c.block;
    }
    // Block 4 never looks outside, block 3 only to the left.
    CVideoVector p;
    predictBlockMVH263(*d, p, own, 1, 1, 1, 4);
    EXPECT_EQ(p, med(o3, o1, o2));
    predictBlockMVH263(*d, p, own, 1, 1, 1, 3);
    EXPECT_EQ(p, med({0, 0}, o1, o2));
    predictBlockMVH263(*d, p, own, 0, 1, 1, 2);
    EXPECT_EQ(p, o1);
    predictBlockMVH263(*d, p, own, 0, 1, 0, 2);
    EXPECT_EQ(p, med(o1, entryOf(2, 0, 4), {0, 0}));
}

TEST_F(MVFixture, NotCodedIntraAndForcedZeroMacroblocksGetZeroVectors) {
    fillDistinct();
    for (int kind = 0; kind < 3; ++kind) {
        MBRecord& mb = rec(2, 1);
        mb.notCoded = kind == 0;
        mb.mbType = kind == 1 ? MBTYPE_INTRA_Q : MBTYPE_INTER;
        startBits(BitWriter().put(0x5555, 16));
        decodePMotionVectors(*d, mb, at(2, 1), 0, 0, 0, kind == 2, 2, 1);
        for (int e = 0; e < 9; ++e) EXPECT_EQ(entryOf(2, 1, e), (CVideoVector{0, 0})) << kind << " " << e;
        EXPECT_EQ(d->bits.bitsConsumed(), 0u);
        fillDistinct();
    }
}

TEST_F(MVFixture, OneVectorMacroblockFillsEntries0To4) {
    setEntry(0, 0, 2, {6, -2});  // left candidate of (1, 0)
    setEntry(0, 0, 3, {50, 50});
    MBRecord& mb = rec(1, 0);
    mb.mbType = MBTYPE_INTER;
    BitWriter bw;
    putCode(bw, mvdCode(-3));
    putCode(bw, mvdCode(32));
    startBits(bw);
    decodePMotionVectors(*d, mb, at(1, 0), 0, 1, 1, 0, 1, 0);
    // (6 - 3, -2 + 32) = (3, 30): inside [-32, 31]; halves split toward zero.
    for (int e = 0; e <= 4; ++e) {
        EXPECT_EQ(entryOf(1, 0, e), (CVideoVector{3, 30}));
        EXPECT_EQ(at(1, 0)[e].intX(), 1);
        EXPECT_EQ(at(1, 0)[e].halfX(), 1);
    }
}

TEST_F(MVFixture, FourVectorMacroblockPredictsLaterBlocksFromEarlierOnes) {
    MBRecord& mb = rec(0, 0);
    mb.mbType = MBTYPE_INTER;
    mb.fourMV = 1;
    BitWriter bw;
    for (int v : {1, 0, 0, 0, 0, 0, -1, 1}) putCode(bw, mvdCode(v));
    startBits(bw);
    at(0, 0)[0].fromVector({77, 77});
    decodePMotionVectors(*d, mb, at(0, 0), 1, 1, 1, 0, 0, 0);
    EXPECT_EQ(entryOf(0, 0, 1), (CVideoVector{1, 0}));  // from zero
    EXPECT_EQ(entryOf(0, 0, 2), (CVideoVector{1, 0}));  // block 1 alone
    EXPECT_EQ(entryOf(0, 0, 3), (CVideoVector{1, 0}));  // median(0, b1, b2)
    EXPECT_EQ(entryOf(0, 0, 4), (CVideoVector{0, 1}));  // median(b3, b1, b2) + (-1, 1)
    EXPECT_EQ(entryOf(0, 0, 0), (CVideoVector{77, 77}));  // not written
    EXPECT_EQ(d->bits.bitsConsumed(), bw.bitCount());
}

TEST_F(MVFixture, FieldPredictedMacroblock) {
    d->vop.interlaced = 1;
    setEntry(0, 1, 2, {0, -3});  // left candidate; above unavailable
    MBRecord& mb = rec(1, 1);
    mb.mbType = MBTYPE_INTER;
    mb.field_prediction = 1;
    mb.forward_top_field_reference = 0;
    mb.forward_bottom_field_reference = 1;
    BitWriter bw;
    for (int v : {0, 1, -1, 0}) putCode(bw, mvdCode(v));
    startBits(bw);
    decodePMotionVectors(*d, mb, at(1, 1), 0, 1, 1, 0, 1, 1);
    // The predictor's y -3 becomes -2; a difference y of 1 adds 2.
    EXPECT_EQ(entryOf(1, 1, MV_TOP_FROM_TOP), (CVideoVector{0, 0}));
    EXPECT_EQ(entryOf(1, 1, MV_BOTTOM_FROM_BOTTOM), (CVideoVector{-1, -2}));
    // Block entries: the field average, sums -1 and -2 -> (-1, -1).
    for (int b = 1; b <= 4; ++b) EXPECT_EQ(entryOf(1, 1, b), (CVideoVector{-1, -1}));
}

TEST(MVDecoding, FieldAverage) {
    struct Case {
        int32_t sum, want;
    } cases[] = {{0, 0}, {4, 2}, {-4, -2}, {8, 4}, {1, 1}, {2, 1}, {3, 1}, {5, 3}, {6, 3}, {-1, -1}, {-2, -1},
                 {-3, -1}, {-5, -3}, {-6, -3}};
    for (const Case& c : cases) EXPECT_EQ(fieldAverage(c.sum), c.want) << c.sum;
}
