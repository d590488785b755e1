// Macroblock layer: header quantiser changes, escapes, rounding division,
// AC/DC prediction, field reordering, the meaning tables against their
// limits, and damaged intra pictures through the public interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/bitstream/vlc_tables.h"
#include "macroblock/coefficients.h"
#include "macroblock/mb_header.h"
#include "macroblock/mb_records.h"
#include "macroblock/texture.h"
#include "tests/bit_writer.h"
#include "tests/test_reliability_support.h"

namespace m4v {
namespace {

// Fixture for calling the macroblock functions directly, without a stream around them. A test
// writes bits, passes them to start(), sets the picture state it needs in d, calls one function
// and looks at mb, the bit position and unitError.
class MBTest : public ::testing::Test {
protected:
    void SetUp() override {
        d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        // The escape tests take their VLC tables from here.
        ASSERT_NE(d->tables, nullptr);
        initMBRecords(&mb, 1);
    }
    void TearDown() override { destroyDecoder(d); }
    // Starts the reader on the writer's bits (followed by zero bytes).
    void start(const test::BitWriter& w) {
        // The reader is given the address of these bytes, so they are kept in a member that lives
        // on after start() returns.
        unit = w.bytes();
        // The padding lets a code lookup peek beyond the last bit written without meeting the end
        // of the data.
        unit.resize(unit.size() + 8, 0);
        initBitReader(d->bits, unit.data(), uint32_t(unit.size()));
        // Several tests call start() in a loop, and an error from one case must not count in the
        // next.
        d->unitError = 0;
    }
    void shortHeader(bool annexT) {
        d->shortHeader = 1;
        // Written in both cases, so that a test can turn Annex T off again.
        d->vop.annexT = annexT ? 1 : 0;
    }

    CVideoObjectDecoder* d = nullptr;
    MBRecord mb;
    std::vector<uint8_t> unit;
};

TEST_F(MBTest, QuantiserChanges) {
    struct Case {
        bool h263, annexT;
        int32_t q;
        uint32_t bits, count;
        int32_t qp, qpChroma;
    };
    // Without Annex T chroma uses the luma quantiser. With it, "11" at 31 subtracts 5 and gives
    // 26, whose chroma quantiser is 14. In the six-bit form the five bits after the 0 are the new
    // value: 011001 sets 25, and a zero is raised to 1.
    const Case cases[] = {
        // DQUANT {-1, -2, +1, +2}, clamped to 1..31
        {false, false, 10, 0b00, 2, 9, 9},
        {false, false, 10, 0b01, 2, 8, 8},
        {false, false, 10, 0b10, 2, 11, 11},
        {false, false, 10, 0b11, 2, 12, 12},
        {false, false, 1, 0b01, 2, 1, 1},
        {false, false, 31, 0b11, 2, 31, 31},
        {true, false, 5, 0b00, 2, 4, 4},
        // Annex T: "1b" changes by the table, "0" + 5 bits sets QUANT
        {true, true, 31, 0b11, 2, 26, 14},
        {true, true, 1, 0b10, 2, 3, 3},
        {true, true, 8, 0b10, 2, 7, 6},
        {true, true, 20, 0b11, 2, 22, 14},
        {true, true, 12, 0b000111, 6, 7, 6},
        {true, true, 12, 0b011001, 6, 25, 14},
        {true, true, 12, 0b000000, 6, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "q " << c.q << " bits " << c.bits);
        d->shortHeader = c.h263;
        d->vop.annexT = c.annexT;
        test::BitWriter w;
        w.put(c.bits, c.count);
        start(w);
        readQuantiserChange(*d, mb, c.q);
        EXPECT_EQ(mb.qp, c.qp);
        EXPECT_EQ(mb.qpChroma, c.qpChroma);
        // The two forms differ in length, 2 against 6 bits. Taking the wrong one would shift all
        // that follows in the macroblock.
        EXPECT_EQ(d->bits.bitsConsumed(), c.count);
    }
}

TEST_F(MBTest, AnnexTChromaQuantiser) {
    shortHeader(true);
    // Chroma equals luma up to 6 and then grows more slowly, reaching 15 at luma 31.
    const int32_t expect[][2] = {{1, 1}, {6, 6}, {7, 6}, {8, 7}, {9, 8}, {10, 9}, {18, 12}, {31, 15}};
    for (auto e : expect) {
        mb.qp = e[0];
        setChromaQuantiser(*d, mb);
        EXPECT_EQ(mb.qpChroma, e[1]) << e[0];
    }
    shortHeader(false);
    mb.qp = 31;
    setChromaQuantiser(*d, mb);
    EXPECT_EQ(mb.qpChroma, 31);
}

TEST_F(MBTest, IntraHeaderWithStuffingAndDquant) {
    // stuffing, MCBPC intra+Q with cbpc 0, ac_pred_flag 1, CBPY "11" (15), DQUANT "11"
    test::BitWriter w;
    w.put(0b000000001, 9).put(0b000000001, 9).put(0b0001, 4).put(1, 1).put(0b11, 2).put(0b11, 2);
    start(w);
    // Left set as if by an earlier picture; an intra header has to clear it.
    mb.fourMV = 1;
    int32_t q = 7;
    decodeMBHeadOfIVOP(*d, mb, q);
    EXPECT_EQ(d->unitError, 0u);
    EXPECT_EQ(mb.mbType, MBTYPE_INTRA_Q);
    EXPECT_EQ(mb.ac_pred_flag, 1);
    EXPECT_EQ(mb.fourMV, 0);
    // q is both input and output: 7 plus the change of 2 gives 9, which becomes the running
    // quantiser for the next macroblock as well as this one's qp.
    EXPECT_EQ(q, 9);
    EXPECT_EQ(mb.qp, 9);
    // The four luma bits sit above the two chroma bits: 15 << 2 = 60, with both chroma blocks
    // uncoded.
    EXPECT_EQ(mb.cbp, 15 << 2);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(mb.blockCoded[b], 1);
    EXPECT_EQ(mb.blockCoded[4], 0);
    EXPECT_EQ(mb.blockCoded[5], 0);
    // 9 + 9 for the two stuffing codes, then 4 + 1 + 2 + 2.
    EXPECT_EQ(d->bits.bitsConsumed(), 27u);
}

TEST_F(MBTest, ShortHeaderIntraHeaderClearsACPredFlag) {
    shortHeader(false);
    test::BitWriter w;
    // The short header has no ac_pred_flag bit, so CBPY comes directly after MCBPC. The flag must
    // be cleared by the decoder, or the old 1 would turn on AC prediction.
    w.put(0b1, 1).put(0b11, 2);  // MCBPC intra cbpc 0, CBPY 15
    start(w);
    mb.ac_pred_flag = 1;  // from an older picture
    int32_t q = 4;
    decodeMBHeadOfIVOP(*d, mb, q);
    EXPECT_EQ(d->unitError, 0u);
    EXPECT_EQ(mb.ac_pred_flag, 0);
    EXPECT_EQ(mb.mbType, MBTYPE_INTRA);
}

TEST_F(MBTest, ShortHeaderEscapes) {
    struct Case {
        bool annexT;
        uint32_t level;       // the 8-bit LEVEL
        int32_t extLow, extHigh;  // extended level bits (-1: none)
        bool refused;
        int32_t value;
    };
    // LEVEL is a signed byte: 255 is -1 and 129 is -127. 0 is refused in both modes, and 128 is
    // refused unless Annex T makes it announce 11 more bits, the low five first: 00001 then 000001
    // is 1 * 32 + 1 = 33, and 00000 then 100000 is -1024.
    const Case cases[] = {
        {false, 0, -1, -1, true, 0},       {true, 0, -1, -1, true, 0},
        {false, 128, -1, -1, true, 0},     {false, 255, -1, -1, false, -1},
        {false, 1, -1, -1, false, 1},      {false, 127, -1, -1, false, 127},
        {false, 129, -1, -1, false, -127}, {true, 128, 0b11111, 0b000000, false, 31},
        {true, 128, 0b00000, 0b100000, false, -1024}, {true, 128, 0b00001, 0b000001, false, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "LEVEL " << c.level << " annexT " << c.annexT);
        shortHeader(c.annexT);
        test::BitWriter w;
        // LAST, RUN and LEVEL. The ESCAPE code itself is not written, because decodeEscape starts
        // after it.
        w.put(1, 1).put(5, 6).put(c.level, 8);
        if (c.extLow >= 0) w.put(uint32_t(c.extLow), 5).put(uint32_t(c.extHigh), 6);
        start(w);
        CoefEvent e;
        decodeEscape(*d, e, g_lmaxIntra, g_rmaxIntra, d->tables->vlcTCOEFIntra, 12, true);
        EXPECT_EQ(d->unitError != 0, c.refused);
        if (!c.refused) {
            // sign is 0 or -1 and level is the magnitude. With sign -1 the expression negates: (1
            // ^ -1) + 1 = -1.
            EXPECT_EQ((e.level ^ e.sign) - e.sign, c.value);
            EXPECT_EQ(e.run, 5);
            EXPECT_EQ(e.last, 1);
        }
    }
}

TEST_F(MBTest, MPEG4Escapes) {
    d->shortHeader = 0;
    {
        // type 3: last 1, run 9, marker, LEVEL 4095, marker
        test::BitWriter w;
        w.put(0b11, 2).put(1, 1).put(9, 6).put(1, 1).put(4095, 12).put(1, 1);
        start(w);
        CoefEvent e;
        decodeEscape(*d, e, g_lmaxInter, g_rmaxInter, d->tables->vlcTCOEFInter, 12, false);
        EXPECT_EQ(d->unitError, 0u);
        // 4095 is -1 as a signed 12-bit number.
        EXPECT_EQ((e.level ^ e.sign) - e.sign, -1);
        EXPECT_EQ(e.run, 9);
        EXPECT_EQ(e.last, 1);
        // 2 + 1 + 6 + 1 + 12 + 1 bits, both markers included.
        EXPECT_EQ(d->bits.bitsConsumed(), 23u);
    }
    {
        // type 1: code "10" (LAST 0, RUN 0, LEVEL 1) + sign: level + LMAX
        test::BitWriter w;
        w.put(0, 1).put(0b10, 2).put(0, 1);
        start(w);
        CoefEvent e;
        decodeEscape(*d, e, g_lmaxIntra, g_rmaxIntra, d->tables->vlcTCOEFIntra, 12, true);
        // LMAX is 27 for LAST 0 and RUN 0 in the intra table, so the coded level 1 becomes 28.
        EXPECT_EQ(e.level, 1 + 27);
        EXPECT_EQ(e.run, 0);
        EXPECT_EQ(d->unitError, 0u);
    }
    {
        // type 2: the same code, run + RMAX + 1 (inter: 26 + 1)
        test::BitWriter w;
        w.put(0b10, 2).put(0b10, 2).put(1, 1);
        start(w);
        CoefEvent e;
        decodeEscape(*d, e, g_lmaxInter, g_rmaxInter, d->tables->vlcTCOEFInter, 12, false);
        // The largest inter run at LAST 0 and LEVEL 1 is 26. The g_rmax tables already hold that
        // run plus one, so the limit is added to the coded run 0 without another 1.
        EXPECT_EQ(e.run, 27);
        EXPECT_EQ(e.level, 1);
        EXPECT_EQ(e.sign, -1);
    }
    // After a type 1 or 2 prefix, ESCAPE itself or an invalid code is an error.
    for (uint32_t prefix : {0u, 0b10u}) {
        // The 7-bit code is ESCAPE itself; the zero, written as 12 bits, matches no code.
        for (uint32_t code : {0b0000011u, 0u}) {
            test::BitWriter w;
            w.put(prefix, prefix ? 2 : 1).put(code, code ? 7 : 12).put(0xFFFF, 16);
            start(w);
            CoefEvent e;
            decodeEscape(*d, e, g_lmaxInter, g_rmaxInter, d->tables->vlcTCOEFInter, 12, false);
            EXPECT_NE(d->unitError, 0u) << prefix << " " << code;
        }
    }
}

TEST(MBArithmetic, DivideRound) {
    // Halves round away from zero: 7 / 2 gives 4, -7 / 2 gives -4 and -30 / 4 gives -8. A divisor
    // of 0 gives 0 instead of a fault.
    const int32_t cases[][3] = {{-7, 2, -4}, {7, 2, 4}, {5, 0, 0}, {30, 5, 6}, {-30, 4, -8}, {1, 2, 1},
                                {-1, 2, -1}, {0, 3, 0},  {1024, 8, 128}, {1024, 46, 22}, {-5, 3, -2}};
    for (auto c : cases) EXPECT_EQ(divideRound(c[0], c[1]), c[2]) << c[0] << " / " << c[1];
}

TEST(MBArithmetic, RoundingDivisorIsDivideRound) {
    // Every DC scaler a quantiser up to 511 gives and more, the ends of the
    // multiplying range and beyond; every 16-bit dividend and a few outside.
    std::vector<int32_t> divisors = {-3, 0x7FFE, 0x7FFF, 0x8000, 0x12345};
    // This range begins at 0, where the fast divisor has to return 0 just as divideRound does.
    for (int32_t b = 0; b <= 1100; ++b) divisors.push_back(b);
    for (int32_t b : divisors) {
        const RoundingDivisor r(b);
        int wrong = 0;
        // Mismatches are counted and checked once for each divisor, since a separate expectation
        // for each of the 65536 dividends would be far too slow.
        for (int32_t a = -0x8000; a <= 0x7FFF; ++a) wrong += r.divide(a) != divideRound(a, b);
        for (int32_t a : {-0x8001, 0x8000, -100000, 100000}) wrong += r.divide(a) != divideRound(a, b);
        EXPECT_EQ(wrong, 0) << b;
    }
}

TEST(MBRecords, FieldRowReorder) {
    // Rows are 20 bytes wide but a macroblock covers 16; the last four columns show whether
    // anything outside it is touched.
    uint8_t rows[16][20];
    for (int r = 0; r < 16; ++r) std::memset(rows[r], r, sizeof rows[r]);
    reorderFieldRowsOf<uint8_t>(&rows[0][0], 20, 16);
    // Rows 0 to 7 hold one field and 8 to 15 the other. The reorder interleaves them: an even row
    // r takes row r / 2, and an odd one takes row 8 + r / 2.
    const int expect[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) EXPECT_EQ(rows[r][c], expect[r]) << r;
        for (int c = 16; c < 20; ++c) EXPECT_EQ(rows[r][c], r) << "outside the macroblock";
    }
    int16_t res[16 * 16];
    // Signed values from -700 in row 0 to 800 in row 15. The stride passed below is 16, so it
    // counts samples and not bytes.
    for (int i = 0; i < 256; ++i) res[i] = int16_t((i / 16) * 100 - 700);
    reorderFieldRowsOf<int16_t>(res, 16, 16);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(res[r * 16 + 5], expect[r] * 100 - 700);
}

TEST(MBTables, ScansArePermutations) {
    for (const uint8_t* scan : {g_zigzagScan, g_alternateHorizontalScan, g_alternateVerticalScan}) {
        std::set<int> seen(scan, scan + 64);
        // 64 different values that are not negative and do not exceed 63 must be exactly 0 to 63.
        // Were one missing, a coefficient could never be placed.
        EXPECT_EQ(seen.size(), 64u);
        EXPECT_EQ(*seen.rbegin(), 63);
        EXPECT_EQ(scan[0], 0);
    }
}

// The limits of the escape types must agree with the meaning tables written
// separately: LMAX the largest level of each (last, run), RMAX one more than
// the largest run of each (last, level).
TEST(MBTables, EscapeLimitsMatchMeanings) {
    auto check = [](const char* name, auto meaning, const int32_t (*lmax)[64], const int32_t (*rmax)[32]) {
        // Pairs without a code stay at 0 here, so the limit tables must hold 0 in those places
        // too.
        int32_t l[2][64] = {}, r[2][32] = {};
        std::set<uint32_t> all;
        for (uint32_t s = 0; s < TCOEF_SYMBOLS; ++s) {
            auto [last, run, level] = meaning(s);
            // LAST, RUN and LEVEL are packed into separate bit ranges, so a failed insert means
            // that two symbols share one meaning.
            EXPECT_TRUE(all.insert(last << 16 | run << 8 | level).second) << name << " symbol " << s;
            l[last][run] = std::max(l[last][run], level);
            r[last][level] = std::max(r[last][level], int32_t(run) + 1);
        }
        for (int last = 0; last < 2; ++last) {
            for (int i = 0; i < 64; ++i) EXPECT_EQ(l[last][i], lmax[last][i]) << name << " LMAX " << last << "," << i;
            for (int i = 0; i < 32; ++i) EXPECT_EQ(r[last][i], rmax[last][i]) << name << " RMAX " << last << "," << i;
        }
    };
    struct M {
        uint32_t last, run;
        int32_t level;
    };
    check("inter", [](uint32_t s) {
        // Symbols from 58 on have LAST 1 and are counted from 0 again within their own table.
        uint32_t last = s >= 58, i = last ? s - 58 : s;
        return M{last, g_interRun[last][i], g_interLevel[last][i]};
    }, g_lmaxInter, g_rmaxInter);
    check("intra", [](uint32_t s) {
        // The packed intra meaning holds LAST in bit 10, RUN in bits 5 to 9 and LEVEL in bits 0 to
        // 4.
        uint32_t w = g_mpeg4IntraMeaning[s];
        return M{(w >> 10) & 1, (w >> 5) & 31, int32_t(w & 31)};
    }, g_lmaxIntra, g_rmaxIntra);
    // Annex I: every meaning once, LAST kept per code
    std::set<uint32_t> adv;
    for (uint32_t s = 0; s < TCOEF_SYMBOLS; ++s) {
        uint32_t last = s >= 58, i = last ? s - 58 : s;
        EXPECT_TRUE(adv.insert(last << 16 | g_advIntraRun[last][i] << 8 | g_advIntraLevel[last][i]).second) << s;
    }
}

// Neighbour cells for block 1: left MB block 2, above MB block 3, above-left MB block 4.
class PredictionTest : public MBTest {
protected:
    void SetUp() override {
        MBTest::SetUp();
        initMBRecords(recs, 4);
        // With all records intra, the neighbours differ only in their cells, their qp and whether
        // a test attaches them.
        for (MBRecord& r : recs) r.mbType = MBTYPE_INTRA;
        std::memset(cells, 0, sizeof cells);
        recs[3].qp = 5;
        recs[3].ac_pred_flag = 1;
    }
    // Neighbours that are not asked for keep the defaults of MBNeighbours, which is how a missing
    // macroblock at a picture edge is presented.
    MBNeighbours neighbours(bool left, bool above, bool aboveLeft) {
        MBNeighbours n;
        if (left) n.left = &recs[0], n.leftCells = cells[0];
        if (above) n.above = &recs[1], n.aboveCells = cells[1];
        if (aboveLeft) n.aboveLeft = &recs[2], n.aboveLeftCells = cells[2];
        return n;
    }
    MBRecord recs[4];  // left, above, above-left, current
    // One row for each record in recs, with six blocks in each. Blocks are indexed from 0 here.
    ACDCPredictorCell cells[4][6];
};

TEST_F(PredictionTest, Direction) {
    struct Case {
        int32_t a, b, c;  // DC left, above-left, above
        bool left, above, aboveLeft;
        int dir;
    };
    const Case cases[] = {
        {100, 100, 300, true, true, true, PRED_FROM_ABOVE},   // |a-b| 0 < |b-c| 200
        {300, 100, 100, true, true, true, PRED_FROM_LEFT},    // 200 > 0
        {200, 100, 0, true, true, true, PRED_FROM_LEFT},      // tie goes left
        {0, 0, 0, false, true, false, PRED_FROM_ABOVE},       // a = b = 1024 (missing), c = 0
        {0, 0, 0, true, false, false, PRED_FROM_LEFT},        // b = c = 1024 (missing), a = 0
    };
    for (const Case& c : cases) {
        // The function counts blocks from 1 while the arrays count from 0: for block 1 the left
        // cell is index 1, the above-left one index 3 and the above one index 2, and the result
        // goes to predDirection[0].
        cells[0][1].v[0] = c.a;
        cells[2][3].v[0] = c.b;
        cells[1][2].v[0] = c.c;
        MBNeighbours n = neighbours(c.left, c.above, c.aboveLeft);
        ACDCPrediction p = predictACDCDirection(*d, recs[3], 1, n, cells[3]);
        int expect = c.dir;
        EXPECT_EQ(recs[3].predDirection[0], expect) << c.a << " " << c.b << " " << c.c;
        // The cell is compared by address: the prediction must point at the neighbour's own cell.
        const ACDCPredictorCell* want = expect == PRED_FROM_ABOVE ? (c.above ? &cells[1][2] : nullptr)
                                                                  : (c.left ? &cells[0][1] : nullptr);
        EXPECT_EQ(p.cell, want);
    }
}

TEST_F(PredictionTest, ScaledACFromTheLeft) {
    recs[0].qp = 10;
    cells[0][1].v[0] = 800;
    // v[0] is the DC, and 7 + k holds the first column's coefficient at raster position 8 * k.
    cells[0][1].v[7 + 1] = 3;    // raster 8
    cells[0][1].v[7 + 7] = -3;   // raster 56
    cells[2][3].v[0] = 0;
    cells[1][2].v[0] = 0;
    MBNeighbours n = neighbours(true, true, true);  // |800 - 0| >= |0 - 0|: left
    ACDCPrediction p = predictACDCDirection(*d, recs[3], 1, n, cells[3]);
    ASSERT_EQ(recs[3].predDirection[0], PRED_FROM_LEFT);
    EXPECT_EQ(p.qp, 10);
    int16_t qf[64] = {};
    reconstructACDCPrediction(*d, recs[3], 0, qf, 5, 10, p);
    // The DC is divided by the scaler, 10 here, while the AC values are scaled by the neighbour's
    // qp over the current one, 10 / 5.
    EXPECT_EQ(qf[0], 80);         // 800 / 10
    EXPECT_EQ(qf[8], 6);          // divideRound(3 * 10, 5)
    EXPECT_EQ(qf[56], -6);
    EXPECT_EQ(qf[1], 0);          // the row is not predicted
    // Without a predictor: the default DC over the scaler (QP 1..4 -> 8).
    int16_t qf2[64] = {};
    reconstructACDCPrediction(*d, recs[3], 0, qf2, 3, 8, ACDCPrediction{});
    // The missing DC counts as 1024, and 1024 / 8 = 128.
    EXPECT_EQ(qf2[0], 128);
}

TEST_F(PredictionTest, AdvancedIntraDC) {
    d->shortHeader = 1;
    d->vop.annexI = 1;
    cells[0][1].v[0] = 1001;
    cells[1][2].v[0] = 1006;
    recs[3].ac_pred_flag = 0;  // INTRA_MODE 0: average of left and above
    ACDCPrediction p = predictACDCDirection(*d, recs[3], 1, neighbours(true, true, false), cells[3]);
    EXPECT_EQ(recs[3].predDirection[0], PRED_DC_ONLY);
    // (1001 + 1006) / 2 = 1003.5, and the half is dropped.
    EXPECT_EQ(p.advancedDC, 1003);
    p = predictACDCDirection(*d, recs[3], 1, neighbours(false, false, false), cells[3]);
    // With neither neighbour present the predictor falls back to the middle value 1024.
    EXPECT_EQ(p.advancedDC, 1024);
    // Reconstruction: odd, clipped to [0, 2047], in every mode.
    struct Case {
        int mode;
        int32_t f0, cellDC, expect;
    };
    // 1001 - 1 = 1000 is even and becomes 1001. 1001 + 1049 = 2050 is cut to 2047. 1001 - 1004 =
    // -3 is raised to 0, which then stays even.
    const Case cases[] = {{1, -1, 1001, 1001}, {1, 1049, 1001, 2047}, {2, -1004, 1001, 0}, {0, 0, 1000, 1001}};
    for (const Case& c : cases) {
        recs[3].ac_pred_flag = c.mode;
        ACDCPrediction q;
        // Both neighbours get the same DC, so the average, the one above and the one on the left
        // all predict the same value and a single expected number fits every mode.
        cells[1][2].v[0] = c.cellDC;
        cells[0][1].v[0] = c.cellDC;
        q = predictACDCDirection(*d, recs[3], 1, neighbours(true, true, false), cells[3]);
        int16_t f[64] = {};
        f[0] = int16_t(c.f0);
        reconstructAdvancedIntraPrediction(*d, recs[3], 0, f, q);
        EXPECT_EQ(f[0], c.expect) << c.mode << " " << c.f0;
    }
}

TEST(MBDequant, AdvancedIntraIs32BitAndClamped) {
    int16_t levels[64] = {}, out[64] = {};
    levels[1] = 600;
    levels[2] = -600;
    levels[3] = 7;
    // 600 * 2 * 31 = 37200 does not fit in 16 bits, so the product must be formed in 32 bits and
    // clamped before it is stored; wrapping first would turn it negative. The level 7 gives 434
    // with no clamping.
    dequantAdvancedIntra(levels, 1, 31, out);
    EXPECT_EQ(out[1], 2047);
    EXPECT_EQ(out[2], -2048);
    EXPECT_EQ(out[3], 434);
    int16_t h[64] = {};
    levels[4] = 1;
    // An odd quantiser gives 2 * 5 * 1 + 5 = 15; an even one takes off one more, 2 * 4 * 1 + 4 - 1
    // = 11.
    dequantH263Intra(levels, 1, 4, h);
    EXPECT_EQ(h[4], 11);
    dequantH263Intra(levels, 1, 5, h);
    EXPECT_EQ(h[4], 15);
}

// Damaged macroblock data of one I-picture: the stream decodes without a
// fault, and the next I-picture is the same as in the clean decode.
TEST(MBDamage, CorruptedIntraPictureRecovers) {
    for (const char* name : {"mpeg4_i_q8.m4v", "h263_i_qcif.263", "mpeg4_i_ps300.m4v", "h263p_i_aic.263"}) {
        SCOPED_TRACE(name);
        reliability::Bytes clean = reliability::corpus(name);
        ASSERT_FALSE(clean.empty());
        bool h263 = std::strstr(name, ".263") != nullptr;
        std::vector<size_t> sc = reliability::startCodes(clean, h263);
        // the picture start codes
        std::vector<size_t> pics;
        // In the .263 streams each start code found is taken as a picture. In the MPEG-4 ones the
        // fourth byte names the unit, and 0xB6 is a VOP.
        for (size_t at : sc)
            if (h263 || clean[at + 3] == 0xB6) pics.push_back(at);
        ASSERT_GE(pics.size(), 2u);
        reliability::Decode ref = reliability::decodeBytes(clean);
        // The clean decode is the yardstick, so a problem in it would make the comparisons below
        // meaningless.
        ASSERT_TRUE(ref.problem.empty());
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            reliability::Bytes bad = clean;
            // The damage starts 24 bytes in, to spare the first picture's header, and stops before
            // the second picture's start code, where decoding has to recover.
            size_t from = pics[0] + 24, to = pics[1];
            // A small generator with wrapping 32-bit arithmetic makes the same damage for a seed
            // on each run, so the seed printed with a failure is enough to repeat it.
            uint32_t x = seed * 2654435761u;
            for (int k = 0; k < 12; ++k) {
                x = x * 1664525u + 1013904223u;
                // The upper bits choose the byte and the lowest three the bit to flip in it.
                size_t at = from + (x >> 8) % (to - from);
                bad[at] ^= uint8_t(1u << (x % 8));
                if (bad[at] == 0) bad[at] = 0x55;  // keep start codes out of the data
            }
            reliability::Decode got = reliability::decodeBytes(bad);
            EXPECT_TRUE(got.problem.empty()) << got.problem;
            // The damaged picture must still be delivered: a dropped one would shift all the later
            // pictures against the reference.
            ASSERT_EQ(got.pictures.size(), ref.pictures.size()) << "seed " << seed;
            // Comparison begins at picture 1, because picture 0 is the damaged one and may differ.
            for (size_t i = 1; i < ref.pictures.size(); ++i)
                EXPECT_TRUE(got.pictures[i] == ref.pictures[i]) << "picture " << i << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace m4v
