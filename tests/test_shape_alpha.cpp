// Grey-scale alpha of a macroblock: the three headers and the alpha
// quantiser as a table of bit patterns, cbpa for every count and pattern of
// transparent luma blocks, the all-opaque alpha, DC-only intra blocks with
// prediction across macroblocks and packets, AC-coded alpha blocks against
// the same bits decoded as luma, the inter residual, the clamped
// reconstruction over every residual, and every alpha prediction against
// the luma prediction of the same vectors from a copy of the luma.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/bitstream/vlc_tables.h"
#include "macroblock/bidir_loop.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_header.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/texture.h"
#include "macroblock/vop_body.h"
#include "shape/alpha.h"
#include "shape/padding.h"
#include "tests/shape_harness.h"
#include "tests/shaped_mb_bits.h"

namespace m4v {
namespace {

using shapetest::cbpyCode;
using shapetest::putCode;
using shapetest::putDC;
using shapetest::ShapeHarness;

// The record of a non-transparent macroblock whose luma blocks set in
// `transparent` (bit k: block k + 1) are transparent.
void setShape(MBRecord& mb, uint32_t transparent, int32_t mbType) {
    for (int k = 0; k < 4; ++k) mb.blockStatus[k] = (transparent >> k) & 1 ? MB_TRANSPARENT : MB_OPAQUE;
    mb.mbStatus = transparent ? MB_BOUNDARY : MB_OPAQUE;
    mb.mbType = mbType;
}

std::string codedAlphaBlocks(const MBRecord& mb) {
    std::string s;
    for (int k = 6; k < 10; ++k) s += char('0' + mb.blockCoded[k]);
    return s;
}

// --- headers and quantiser ---

TEST(ShapeAlpha, HeadersAndQuantiserByBitPattern) {
    enum Vop { I, P, B };
    struct Case {
        const char* name;
        Vop vop;
        int32_t mbType;
        uint32_t noUpdate;
        int32_t qp, vopQuant, vopAlphaQuant, defaultQ;
        uint32_t transparent;
        const char* head;     // bits before cbpa
        int32_t cbpySymbol;   // -1: no cbpa follows
        int32_t status, qpAlpha, acPred;
        const char* coded;    // blockCoded[6..9]
    };
    constexpr int32_t IN = MBTYPE_INTRA, IQ = MBTYPE_INTRA_Q, PN = MBTYPE_INTER, PQ = MBTYPE_INTER_Q;
    const Case cases[] = {
        {"10 x 12 / 8", I, IN, 0, 10, 8, 12, 9, 0, "01", 6, ALPHA_CODED, 15, 1, "1001"},
        {"1 x 4 / 8 truncates to 0, raised to 1", I, IN, 0, 1, 8, 4, 9, 0, "1", -1, ALPHA_OPAQUE, 1, -1, "0000"},
        {"vop_quant 0 takes the VOP's alpha quantiser", I, IN, 0, 10, 0, 12, 12, 0, "1", -1, ALPHA_OPAQUE, 12, -1,
         "0000"},
        {"no_gray_quant_update keeps it", I, IQ, 1, 10, 8, 30, 12, 0, "00", 0, ALPHA_CODED, 12, 0, "1111"},
        {"intra header not clamped (the texture clamps)", I, IN, 0, 511, 1, 63, 9, 0, "1", -1, ALPHA_OPAQUE, 32193,
         -1, "0000"},
        {"P intra, blocks 1 and 3 transparent, cbpa 10", P, IQ, 0, 10, 8, 12, 9, 0b0101, "00", 1, ALPHA_CODED, 15, 0,
         "0100"},
        {"P coda_pb 1: not coded", P, PN, 0, 10, 8, 12, 9, 0, "1", -1, ALPHA_NOT_CODED, 15, -1, "0000"},
        {"P coda_pb 01: all opaque", P, PQ, 0, 10, 8, 12, 9, 0, "01", -1, ALPHA_OPAQUE, 15, -1, "0000"},
        {"P coda_pb 00: coded, cbpa 1111", P, PN, 0, 10, 8, 12, 9, 0, "00", 0, ALPHA_CODED, 15, -1, "1111"},
        {"P inter clamped to 63 (9-bit quantisers)", P, PN, 0, 511, 1, 63, 9, 0, "1", -1, ALPHA_NOT_CODED, 63, -1,
         "0000"},
        {"B inter clamped to 1", B, PN, 1, 10, 8, 12, 0, 0, "1", -1, ALPHA_NOT_CODED, 1, -1, "0000"},
        {"B vop_quant 0", B, PN, 0, 10, 0, 12, 20, 0, "00", 15, ALPHA_CODED, 20, -1, "0000"},
        {"B one block, cbpa 1", B, PQ, 0, 6, 6, 6, 9, 0b1110, "00", 0, ALPHA_CODED, 6, -1, "1000"},
    };
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::BitWriter w;
        putCode(w, c.head);
        if (c.cbpySymbol >= 0) putCode(w, cbpyCode(4 - uint32_t(__builtin_popcount(c.transparent)), uint32_t(c.cbpySymbol)));
        const uint32_t bits = w.bitCount();
        w.put(0x5A, 8);
        h.start(w);
        d.vol.no_gray_quant_update = c.noUpdate;
        d.vop.vop_quant = uint32_t(c.vopQuant);
        d.vop.vop_alpha_quant = uint32_t(c.vopAlphaQuant);
        MBRecord mb{};
        setShape(mb, c.transparent, c.mbType);
        mb.acPredAlpha = -1;
        for (int k = 6; k < 10; ++k) mb.blockCoded[k] = 1;
        if (c.vop == I) decodeAlphaHeadOfIVOP(d, mb, c.qp, c.defaultQ, c.vopQuant, c.vopAlphaQuant);
        else if (c.vop == P) decodeAlphaHeadOfPVOP(d, mb, c.qp, c.defaultQ);
        else decodeAlphaHeadOfBVOP(d, mb, c.qp, c.defaultQ);
        EXPECT_EQ(d.unitError, 0u);
        EXPECT_EQ(mb.alphaStatus, c.status);
        EXPECT_EQ(mb.qpAlpha, c.qpAlpha);
        EXPECT_EQ(mb.acPredAlpha, c.acPred);
        EXPECT_EQ(codedAlphaBlocks(mb), c.coded);
        EXPECT_EQ(h.consumed(), bits);
        EXPECT_EQ(readBits(d.bits, 8), 0x5Au);
    }
}

TEST(ShapeAlpha, CbpaIsTheInvertedCBPYSymbolForEveryBlockPattern) {
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    for (uint32_t transparent = 0; transparent < 15; ++transparent) {
        const uint32_t n = 4 - uint32_t(__builtin_popcount(transparent));
        for (uint32_t symbol = 0; symbol < (1u << n); ++symbol)
            for (bool intra : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "transparent " << transparent << " symbol " << symbol
                                                  << (intra ? " intra" : " inter"));
                test::BitWriter w;
                putCode(w, "00");  // coda_i 0 and acpred 0, or coda_pb 00
                putCode(w, cbpyCode(n, symbol));
                h.start(w);
                MBRecord mb{};
                setShape(mb, transparent, intra ? MBTYPE_INTRA : MBTYPE_INTER);
                decodeAlphaHeadOfPVOP(*h.d, mb, 4, 4);
                // the bits of cbpa, most significant first, over the
                // non-transparent blocks in block order
                const uint32_t cbpa = (1u << n) - 1 - symbol;
                std::string expect;
                int bit = int(n) - 1;
                for (int k = 0; k < 4; ++k)
                    expect += (transparent >> k) & 1 ? '0' : char('0' + ((cbpa >> bit--) & 1));
                EXPECT_EQ(codedAlphaBlocks(mb), expect);
                EXPECT_EQ(h.consumed(), 2 + cbpyCode(n, symbol).size());
            }
    }
}

// --- textures ---

TEST(ShapeAlpha, AllOpaqueAlphaFillsTheMacroblockAndItsCells) {
    struct Case {
        int32_t q, dc;
    };
    const Case cases[] = {{4, 2040}, {12, 2040}, {30, 2024}};
    ShapeHarness h(32, 16, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "alpha quantiser " << c.q);
        MBRecord& mb = h.record(h.current, 1, 0);
        setShape(mb, 0b1001, MBTYPE_INTRA);  // blocks 1 and 4 transparent: still all 255
        mb.alphaStatus = ALPHA_OPAQUE;
        mb.qpAlpha = c.q;
        uint8_t* alpha = shapedMBPositions(d, *h.current, 1, 0).a;
        const int64_t ls = d.lumaStride;
        for (int r = 0; r < 16; ++r) std::memset(alpha + r * ls - 1, 7, 18);
        d.unitError = 0;
        decodeIntraAlphaTexture(d, mb, 1, 0, alpha);
        EXPECT_EQ(d.unitError, 0u);
        for (int r = 0; r < 16; ++r) {
            ASSERT_EQ(alpha[r * ls - 1], 7);
            ASSERT_EQ(alpha[r * ls + 16], 7);
            for (int i = 0; i < 16; ++i) ASSERT_EQ(alpha[r * d.lumaStride + i], 255);
        }
        for (int k = 6; k < 10; ++k) {
            EXPECT_EQ(d.currentRow.column(1)[k].v[0], c.dc);
            for (int i = 1; i < 15; ++i) EXPECT_EQ(d.currentRow.column(1)[k].v[i], 0);
        }
        // the inter form fills the plane the same way
        for (int r = 0; r < 16; ++r) std::memset(alpha + r * d.lumaStride, 7, 16);
        mb.mbType = MBTYPE_INTER;
        decodeInterAlphaTexture(d, mb, alpha);
        for (int r = 0; r < 16; ++r)
            for (int i = 0; i < 16; ++i) ASSERT_EQ(alpha[r * d.lumaStride + i], 255);
    }
}

TEST(ShapeAlpha, TextureChecks) {
    struct Case {
        const char* name;
        bool intraTexture;
        int32_t mbType, qpAlpha;
        bool flagged;
        int32_t qpAfter;
    };
    const Case cases[] = {
        {"intra texture in an inter macroblock", true, MBTYPE_INTER, 8, true, 8},
        {"intra quantiser 0", true, MBTYPE_INTRA, 0, true, 1},
        {"intra quantiser 64", true, MBTYPE_INTRA_Q, 64, true, 63},
        {"intra quantiser 32193", true, MBTYPE_INTRA, 32193, true, 63},
        {"intra quantiser 63", true, MBTYPE_INTRA, 63, false, 63},
        {"inter texture in an intra macroblock", false, MBTYPE_INTRA, 8, true, 8},
        {"inter quantiser 100", false, MBTYPE_INTER_Q, 100, false, 63},
    };
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MBRecord& mb = h.record(h.current, 0, 0);
        setShape(mb, 0b0010, c.mbType);
        mb.qpAlpha = c.qpAlpha;
        // intra: an all-opaque alpha; inter: coded without coefficients,
        // over a residual holding garbage
        mb.alphaStatus = c.intraTexture ? ALPHA_OPAQUE : ALPHA_CODED;
        for (int k = 6; k < 10; ++k) mb.blockCoded[k] = 0;
        int16_t* residual = d.residualMBPlane[PLANE_A];
        for (int i = 0; i < 256; ++i) residual[i] = int16_t(1000 + i);
        d.unitError = 0;
        d.shape.packetErrorFlag = 0;
        test::BitWriter w;
        h.start(w);
        uint8_t* alpha = shapedMBPositions(d, *h.current, 0, 0).a;
        if (c.intraTexture) decodeIntraAlphaTexture(d, mb, 0, 0, alpha);
        else decodeInterAlphaTexture(d, mb, alpha);
        EXPECT_EQ(d.unitError != 0, c.flagged);
        EXPECT_EQ(d.shape.packetErrorFlag != 0, c.flagged);
        EXPECT_EQ(mb.qpAlpha, c.qpAfter);
        // the texture is decoded all the same
        if (c.intraTexture) EXPECT_EQ(alpha[0], 255);
        else
            for (int i = 0; i < 256; ++i) ASSERT_EQ(residual[i], 0) << i;
        EXPECT_EQ(h.consumed(), 0u);
    }
}

// Intra alpha blocks with their DC alone, every block of the VOP at one
// value per video packet: only the first block of each packet has a
// differential (from the default predictor), every other block predicts
// its value from a neighbour of its own packet.
TEST(ShapeAlpha, DCOnlyBlocksPredictAcrossMacroblocksNotAcrossPackets) {
    constexpr int kCols = 3, kRows = 2;
    ShapeHarness h(16 * kCols, 16 * kRows, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    const int32_t q = 8, scaler = 16;
    const int32_t level[2] = {10, 13};  // DC level of each packet's blocks
    test::BitWriter w;
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kCols; ++col) {
            putCode(w, "00" + cbpyCode(4, 15));  // coda_i 0, acpred 0, cbpa 0
            for (int k = 0; k < 4; ++k) {
                const bool first = col == 0 && k == 0;  // each row is a packet
                putDC(w, first ? level[row] - divideRound(DEFAULT_DC_PREDICTOR, scaler) : 0);
            }
        }
    w.put(0x5A, 8);
    h.start(w);
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            MBRecord& mb = h.record(h.current, col, row);
            setShape(mb, 0, MBTYPE_INTRA);
            mb.packetNumber = row;
            decodeAlphaHeadOfIVOP(d, mb, q, q, q, q);
            decodeIntraAlphaTexture(d, mb, col, row, shapedMBPositions(d, *h.current, col, row).a);
            ASSERT_EQ(d.unitError, 0u);
        }
        swapACDCPredictorRows(d);
    }
    EXPECT_EQ(readBits(d.bits, 8), 0x5Au);
    for (int row = 0; row < kRows; ++row) {
        const uint8_t value = uint8_t((level[row] * scaler + 4) >> 3);
        for (int col = 0; col < kCols; ++col) {
            const uint8_t* a = shapedMBPositions(d, *h.current, col, row).a;
            for (int r = 0; r < 16; ++r)
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(a[r * d.lumaStride + i], value) << "macroblock " << col << "," << row;
        }
    }
}

// An intra alpha block reads its bits as luma block 1 does: the same
// samples, cells, directions and bit count, over random bits, random
// shapes, quantisers, neighbours' cells and AC prediction flags.
TEST(ShapeAlpha, IntraBlocksDecodeAsLumaBlocksOfTheSameBits) {
    ShapeHarness h(48, 32, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    d.vop.intra_dc_vlc_thr = 0;
    std::mt19937 rng(106);
    int clean = 0;
    constexpr int kTrials = 400;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        // neighbours at (0..2, 0) and (0, 1); the macroblock at (1, 1). The
        // luma decode runs with the alpha quantisers and flags in the luma
        // fields, the alpha decode with other values there.
        MBRecord* records = h.current->mbRecords;
        for (int i = 0; i < 6; ++i) {
            setShape(records[i], 0, rng() % 4 ? MBTYPE_INTRA : MBTYPE_INTER);
            records[i].packetNumber = rng() % 5 ? 0 : 1;
            records[i].qpAlpha = int32_t(1 + rng() % 31);
        }
        MBRecord& mb = h.record(h.current, 1, 1);
        setShape(mb, uint32_t(rng() % 15), MBTYPE_INTRA);
        mb.packetNumber = 0;
        mb.acPredAlpha = int32_t(rng() % 2);
        auto lumaFields = [&](bool alphaValues) {
            for (int i = 0; i < 6; ++i) records[i].qp = alphaValues ? records[i].qpAlpha : records[i].qpAlpha % 7 + 2;
            mb.ac_pred_flag = alphaValues ? mb.acPredAlpha : 1 - mb.acPredAlpha;
            mb.dcWithACVLC = alphaValues ? 0 : 1;
        };
        mb.dcWithACVLCAlpha = 1;  // the alpha path clears it
        for (int k = 0; k < 4; ++k) mb.blockCoded[k] = mb.blockCoded[6 + k] = int32_t(rng() % 4 != 0);
        // the neighbours' cells: the alpha cells, and in the luma decode the
        // same values in the luma cells (other values in the alpha decode)
        ACDCPredictorCell cells[2][3][4];
        for (auto& r : cells)
            for (auto& c : r)
                for (ACDCPredictorCell& cell : c)
                    for (int v = 0; v < 15; ++v) cell.v[v] = int32_t(rng() % 2048) - (v ? 1024 : 0);
        auto setCells = [&](bool alphaValues) {
            const ACDCPredictorRow* rows[2] = {&d.aboveRow, &d.currentRow};
            for (int r = 0; r < 2; ++r)
                for (uint32_t col = 0; col < 3; ++col)
                    for (int k = 0; k < 4; ++k) {
                        rows[r]->column(col)[6 + k] = cells[r][col][k];
                        rows[r]->column(col)[k] = cells[r][col][k];
                        if (!alphaValues) rows[r]->column(col)[k].v[0] ^= 0x155;
                    }
        };
        test::BitWriter w;
        for (int i = 0; i < 600; ++i) w.bit(rng() & 1);
        uint8_t* y = shapedMBPositions(d, *h.current, 1, 1).y;
        uint8_t* a = shapedMBPositions(d, *h.current, 1, 1).a;

        lumaFields(true);
        setCells(true);
        h.start(w);
        int32_t scaler = 8, chroma = 8;
        getDCScalers(d, mb.qp, scaler, chroma);
        const MBNeighbours n = findMBNeighbours(d, h.current->mbRecords, 3, 1, 1);
        for (int k = 0; k < 4 && !d.unitError; ++k) {
            if (mb.blockStatus[k] == MB_TRANSPARENT) continue;
            const ACDCPrediction p = predictACDCDirection(d, mb, 1 + k, n, d.currentRow.column(1));
            const int64_t at = (k & 1) * 8 + (k >> 1) * 8 * int64_t(d.lumaStride);
            decodeIntraBlock(d, y + at, d.lumaStride, mb.qp, scaler, 1 + k, d.currentRow.column(1), mb, p);
        }
        const uint32_t lumaError = d.unitError, lumaBits = h.consumed();
        ACDCPredictorCell lumaCells[4];
        std::memcpy(lumaCells, d.currentRow.column(1), sizeof lumaCells);

        lumaFields(false);
        setCells(false);
        h.start(w);
        decodeIntraAlphaTexture(d, mb, 1, 1, a);
        EXPECT_EQ(d.unitError, lumaError);
        EXPECT_EQ(h.consumed(), lumaBits);
        EXPECT_EQ(mb.dcWithACVLCAlpha, 0);
        if (lumaError) continue;
        ++clean;
        for (int k = 0; k < 4; ++k) {
            if (mb.blockStatus[k] == MB_TRANSPARENT) continue;
            EXPECT_EQ(mb.predDirection[6 + k], mb.predDirection[k]) << k;
            for (int v = 0; v < 15; ++v)
                ASSERT_EQ(d.currentRow.column(1)[6 + k].v[v], lumaCells[k].v[v]) << k << "," << v;
            const int64_t at = (k & 1) * 8 + (k >> 1) * 8 * int64_t(d.lumaStride);
            for (int r = 0; r < 8; ++r)
                for (int i = 0; i < 8; ++i)
                    ASSERT_EQ(a[at + r * d.lumaStride + i], y[at + r * d.lumaStride + i]) << k << ":" << r << "," << i;
        }
    }
    EXPECT_GT(clean, kTrials / 5);
}

TEST(ShapeAlpha, InterResidualLandsInItsQuartersAsLumaResidual) {
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    std::mt19937 rng(7);
    int clean = 0;
    for (int trial = 0; trial < 200; ++trial) {
        MBRecord& mb = h.record(h.current, 0, 0);
        setShape(mb, uint32_t(rng() % 15), MBTYPE_INTER);
        mb.alphaStatus = ALPHA_CODED;
        mb.qpAlpha = int32_t(1 + rng() % 63);
        for (int k = 0; k < 4; ++k) mb.blockCoded[6 + k] = int32_t(rng() % 2);
        test::BitWriter w;
        for (int i = 0; i < 800; ++i) w.bit(rng() & 1);
        // the luma residual of the same bits, block by block
        alignas(32) int16_t luma[256] = {};
        h.start(w);
        for (int k = 0; k < 4 && !d.unitError; ++k)
            if (mb.blockStatus[k] != MB_TRANSPARENT && mb.blockCoded[6 + k])
                decodeInterBlock(d, luma + (k & 1) * 8 + (k >> 1) * 128, 16, mb.qpAlpha, 1 + k);
        const uint32_t lumaError = d.unitError, lumaBits = h.consumed();
        h.start(w);
        decodeInterAlphaTexture(d, mb, shapedMBPositions(d, *h.current, 0, 0).a);
        ASSERT_EQ(d.unitError, lumaError);
        ASSERT_EQ(h.consumed(), lumaBits);
        if (lumaError) continue;
        ++clean;
        for (int i = 0; i < 256; ++i) ASSERT_EQ(d.residualMBPlane[PLANE_A][i], luma[i]) << i;
    }
    EXPECT_GT(clean, 40);
}

TEST(ShapeAlpha, ReconstructionClampsEveryResidual) {
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    uint8_t* prediction = d.forwardMBPlane[PLANE_A];
    int16_t* residual = d.residualMBPlane[PLANE_A];
    uint8_t* alpha = shapedMBPositions(d, *h.current, 0, 0).a;
    for (int p : {0, 3, 128, 250, 255})
        for (int32_t base = INT16_MIN; base <= INT16_MAX; base += 256) {
            std::memset(prediction, p, 256);
            for (int i = 0; i < 256; ++i) residual[i] = int16_t(base + i);
            reconstructAlphaMB(d, alpha);
            for (int i = 0; i < 256; ++i) {
                const int32_t sum = p + base + i;
                ASSERT_EQ(alpha[(i / 16) * d.lumaStride + i % 16], sum < 0 ? 0 : sum > 255 ? 255 : sum)
                    << p << " + " << base + i;
            }
        }
    // the examples: 3 - 10 and 250 + 900
    std::memset(prediction, 3, 256);
    residual[0] = -10;
    std::memset(prediction + 1, 250, 1);
    residual[1] = 900;
    reconstructAlphaMB(d, alpha);
    EXPECT_EQ(alpha[0], 0);
    EXPECT_EQ(alpha[1], 255);
    // the prediction alone, and a reference's alpha copied
    copyAlphaPrediction(d, alpha);
    EXPECT_EQ(alpha[0], 3);
    EXPECT_EQ(alpha[1], 250);
}

// --- predictions ---

// A grey layer of 3x2 macroblocks whose references hold random luma and a
// copy of it in A, a quarter-sample or half-sample layer.
struct PredictionFixture {
    ShapeHarness h{48, 32, 3};
    CVideoFrame* backward = nullptr;
    std::mt19937 rng{9};

    PredictionFixture() {
        if (!h.ready) return;
        backward = createFrame(h.d->alloc, SHAPE_GREY, h.d->paddedLumaRect);
        if (!backward || !allocateFrameMBData(*h.d, *backward)) return;
        for (CVideoFrame* f : {h.reference, backward}) {
            for (int s : {SLOT_Y, SLOT_U, SLOT_V}) {
                const CVideoPlane* p = f->planes[s];
                for (int64_t i = 0; i < int64_t(p->rect.width) * p->rect.height(); ++i) p->data[i] = uint8_t(rng());
            }
            std::memcpy(f->planes[SLOT_A]->data, f->planes[SLOT_Y]->data,
                        size_t(f->planes[SLOT_Y]->rect.width) * f->planes[SLOT_Y]->rect.height());
        }
        h.d->forwardRef = h.reference;
        h.d->backwardRef = backward;
    }
    ~PredictionFixture() { destroyFrame(backward); }

    CVideoVector randomVector() { return {int32_t(rng() % 97) - 48, int32_t(rng() % 97) - 48}; }
    void randomSet(CVideoMV* set, bool blocks) {
        set[0].fromVector(randomVector());
        for (int k = 1; k <= 4; ++k) set[k].fromVector(blocks ? randomVector() : set[0].vector);
    }
    // The predicted quarters of the non-transparent luma blocks are equal.
    void expectEqual(const uint8_t* alpha, const uint8_t* luma, int64_t lumaStride, const MBRecord& mb) {
        for (int k = 0; k < 4; ++k) {
            if (mb.blockStatus[k] == MB_TRANSPARENT) continue;
            for (int r = 0; r < 8; ++r)
                for (int i = 0; i < 8; ++i) {
                    const int rr = (k >> 1) * 8 + r, ii = (k & 1) * 8 + i;
                    ASSERT_EQ(alpha[rr * 16 + ii], luma[rr * lumaStride + ii]) << "block " << k << " " << rr << "," << ii;
                }
        }
    }
};

TEST(ShapeAlpha, PVOPAlphaPredictionIsTheLumaPredictionOfItsVectors) {
    PredictionFixture f;
    ASSERT_TRUE(f.h.ready && f.backward);
    CVideoObjectDecoder& d = *f.h.d;
    d.vol.obmc_disable = 0;  // alpha is never overlapped
    for (uint32_t qpel : {0u, 1u})
        for (uint32_t rounding : {0u, 1u})
            for (int fourMV : {0, 1})
                for (int trial = 0; trial < 12; ++trial) {
                    SCOPED_TRACE(::testing::Message() << "quarter " << qpel << " rounding " << rounding << " 4MV "
                                                      << fourMV << " trial " << trial);
                    d.vol.quarter_sample = qpel;
                    d.vop.vop_rounding_type = rounding;
                    const uint32_t col = f.rng() % 3, row = f.rng() % 2;
                    MBRecord& mb = f.h.record(f.h.current, col, row);
                    setShape(mb, uint32_t(f.rng() % 15), MBTYPE_INTER);
                    mb.fourMV = fourMV;
                    mb.field_prediction = 0;
                    CVideoMV mvs[MV_PER_MB];
                    f.randomSet(mvs, fourMV);
                    const int32_t x = int32_t(16 * col), y = int32_t(16 * row);
                    alignas(16) uint8_t luma[256];
                    predictLumaMB(d, luma, f.h.reference->planes[SLOT_Y]->data, mvs, mb, col, row, x, y, 0, 1,
                                  &d.vopPaddedRect);
                    predictAlphaMB(d, mvs, mb, col, row, x, y, &d.vopPaddedRect);
                    f.expectEqual(d.forwardMBPlane[PLANE_A], luma, 16, mb);
                }
}

TEST(ShapeAlpha, BVOPAlphaPredictionIsTheLumaPredictionOfItsVectors) {
    PredictionFixture f;
    ASSERT_TRUE(f.h.ready && f.backward);
    CVideoObjectDecoder& d = *f.h.d;
    d.vop.interlaced = 0;
    d.vop.vop_rounding_type = 0;
    struct Kind {
        const char* name;
        int32_t bType;
        int fourMV;
    };
    const Kind kinds[] = {{"forward", 3, 0},         {"backward", 2, 0}, {"interpolated", 1, 0},
                          {"direct, one vector", 0, 0}, {"direct, four vectors", 0, 1}};
    for (uint32_t qpel : {0u, 1u})
        for (const Kind& k : kinds)
            for (int trial = 0; trial < 10; ++trial) {
                SCOPED_TRACE(::testing::Message() << k.name << " quarter " << qpel << " trial " << trial);
                d.vol.quarter_sample = qpel;
                setMBContext(d);  // the B predictions read the layer's settings from the VOP's context
                const uint32_t col = f.rng() % 3, row = f.rng() % 2;
                MBRecord& mb = f.h.record(f.h.current, col, row);
                setShape(mb, uint32_t(f.rng() % 15), MBTYPE_INTER);
                mb.bType = k.bType;
                mb.fourMV = mb.directFourMV = k.fourMV;
                mb.field_prediction = 0;
                CVideoMV sets[B_MV_PER_MB];
                f.randomSet(sets, k.fourMV);
                f.randomSet(sets + B_BACKWARD_SET, k.fourMV);
                const int32_t x = int32_t(16 * col), y = int32_t(16 * row);
                const MBPlanePositions at = shapedMBPositions(d, *f.h.current, col, row);
                predictProgressiveBidirMB(d, sets, sets + B_BACKWARD_SET, mb, x, y, at.y, at.u, at.v,
                                          &d.vopPaddedRect, &d.vopPaddedRect);
                predictAlphaBidir(d, sets, sets + B_BACKWARD_SET, mb, x, y, &d.vopPaddedRect, &d.vopPaddedRect);
                f.expectEqual(d.forwardMBPlane[PLANE_A], at.y, d.lumaStride, mb);
            }
}

TEST(ShapeAlpha, CopiedAlphaIsTheReferencesClippedToItsArea) {
    PredictionFixture f;
    ASSERT_TRUE(f.h.ready && f.backward);
    CVideoObjectDecoder& d = *f.h.d;
    const CVideoPlane& a = *f.h.reference->planes[SLOT_A];
    uint8_t* dst = shapedMBPositions(d, *f.h.current, 0, 0).a;
    struct Case {
        int32_t x, y, fromX, fromY;
    };
    // inside; beyond the padded area on each side (clipped to its edge)
    const Case cases[] = {{16, 0, 16, 0}, {-100, 5, -32, 5}, {40, 1000, 40, 48}, {1 << 30, -(1 << 30), 64, -32}};
    for (const Case& c : cases) {
        copyAlphaMB(d, *f.h.reference, c.x, c.y, dst, nullptr);
        for (int r = 0; r < 16; ++r)
            for (int i = 0; i < 16; ++i) ASSERT_EQ(dst[r * d.lumaStride + i], *a.at(c.fromX + i, c.fromY + r));
    }
    // a rectangle larger than the reference is narrowed to its storage
    const CVideoRect huge(-1000, -1000, 1000, 1000);
    copyAlphaMB(d, *f.h.reference, -500, 500, dst, &huge);
    EXPECT_EQ(dst[0], *a.at(-32, 48));
}

}  // namespace
}  // namespace m4v
