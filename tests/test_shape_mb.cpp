// The shape of one macroblock: transparency classes and chroma shape, the
// intra and inter bab_type codes through the test writer, shape vector
// differences and predictors, the reference fetch inside, across and
// outside the reference, whole context-coded macroblocks through the test
// encoder, and the refusal of context-coded blocks while the library's
// probability tables are incomplete.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/bitstream/vlc_tables.h"
#include "macroblock/mv_prediction.h"
#include "shape/mb_shape.h"
#include "shape/shape_tables.h"
#include "shape/transparency.h"
#include "tests/shape_harness.h"
#include "tests/shaped_mb_bits.h"

namespace m4v {
namespace {

using shapetest::intraCode;
using shapetest::kInterCodes;
using shapetest::neighbourhoodOf;
using shapetest::putCode;
using shapetest::ShapeHarness;

// --- transparency and chroma shape ---

TEST(ShapeMB, TransparencyClasses) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    struct Case {
        const char* name;
        // A negative x is a marker and not a position; the loop below turns it into eight rows of
        // eight opaque samples.
        std::vector<std::pair<int, int>> opaque;  // samples set (x, y); {-1,-1}: the whole of block 0
        int32_t mbStatus;
        // The classes are 0 for transparent, 1 for boundary and 2 for opaque.
        int32_t blocks[4];
        bool becomesInter;
    };
    const Case cases[] = {
        {"single sample in block 3", {{12, 13}}, MB_BOUNDARY, {0, 0, 0, 1}, false},
        {"block 0 full", {{-1, -1}}, MB_BOUNDARY, {2, 0, 0, 0}, false},
        {"empty", {}, MB_TRANSPARENT, {0, 0, 0, 0}, true},
        {"one sample in each of blocks 1 and 2", {{15, 0}, {0, 15}}, MB_BOUNDARY, {0, 1, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bab[256] = {};
        for (auto [x, y] : c.opaque) {
            if (x < 0) {
                for (int r = 0; r < 8; ++r) std::memset(bab + r * 16, 255, 8);
            } else {
                bab[y * 16 + x] = 255;
            }
        }
        MBRecord mb{};
        // Starting from intra makes the side effect visible: a wholly transparent macroblock is
        // turned into an inter one, while the other classes keep their type.
        mb.mbType = MBTYPE_INTRA;
        deriveBlockTransparency(mb, bab);
        EXPECT_EQ(mb.mbStatus, c.mbStatus);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(mb.blockStatus[b], c.blocks[b]) << b;
        // Both chroma blocks take the class of the whole macroblock. The single sample at (12, 13)
        // marks them as boundary although it touches just luma block 3.
        EXPECT_EQ(mb.blockStatus[4], c.mbStatus);
        EXPECT_EQ(mb.blockStatus[5], c.mbStatus);
        EXPECT_EQ(mb.mbType, c.becomesInter ? MBTYPE_INTER : MBTYPE_INTRA);
    }
    uint8_t full[256];
    std::memset(full, 255, sizeof full);
    MBRecord mb{};
    deriveBlockTransparency(mb, full);
    EXPECT_EQ(mb.mbStatus, MB_OPAQUE);
    for (int b = 0; b < 6; ++b) EXPECT_EQ(mb.blockStatus[b], MB_OPAQUE);
    // Row 9, column 3 falls in the lower left block. That block and the macroblock become
    // boundary, while block 3 stays opaque.
    full[9 * 16 + 3] = 0;  // one hole in block 2
    deriveBlockTransparency(mb, full);
    EXPECT_EQ(mb.mbStatus, MB_BOUNDARY);
    EXPECT_EQ(mb.blockStatus[2], MB_BOUNDARY);
    EXPECT_EQ(mb.blockStatus[3], MB_OPAQUE);
    EXPECT_EQ(mb.blockStatus[4], MB_BOUNDARY);
}

TEST(ShapeMB, ChromaShapeFrameAndField) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        uint8_t bab[256];
        // One sample in five is opaque, so a group of four is empty with probability 0.8 to the
        // fourth power, about 0.41. Both chroma results therefore occur often.
        for (auto& v : bab) v = rng() % 5 == 0 ? 255 : 0;
        if (trial == 0) {
            std::memset(bab, 0, sizeof bab);
            // The sample at (6, 1) belongs to chroma column 3. Taken frame-wise it lies in chroma
            // row 0, but as an odd line it belongs to the bottom field and so to chroma row 1.
            bab[16 + 6] = 255;  // row 1 only
        }
        for (int interlaced = 0; interlaced < 2; ++interlaced) {
            d.vop.interlaced = interlaced;
            uint8_t chroma[64];
            subsampleChromaShape(bab, chroma, d.vop.interlaced != 0);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    // the luma rows of chroma row r: 2r, 2r + 1 frame-wise;
                    // inside one field otherwise
                    const int r0 = interlaced ? 4 * (r / 2) + r % 2 : 2 * r, r1 = interlaced ? r0 + 2 : r0 + 1;
                    // One opaque sample among the four is enough to make the chroma sample opaque.
                    // In field mode chroma row 3 looks at luma rows 5 and 7, in frame mode at rows
                    // 6 and 7.
                    const bool any = bab[r0 * 16 + 2 * c] || bab[r0 * 16 + 2 * c + 1] || bab[r1 * 16 + 2 * c] ||
                                     bab[r1 * 16 + 2 * c + 1];
                    ASSERT_EQ(chroma[r * 8 + c], any ? 255 : 0) << interlaced << " " << c << "," << r;
                }
            if (trial == 0) {
                EXPECT_EQ(chroma[interlaced ? 8 + 3 : 3], 255);
                EXPECT_EQ(chroma[interlaced ? 3 : 8 + 3], 0);
            }
        }
        // the same field-wise from the planes, with the field classes
        uint8_t* by = h.by(h.current, 16, 16);
        // Chroma offset (8, 8) is the same macroblock as luma (16, 16), since chroma has half the
        // resolution in both directions.
        uint8_t* buv = h.current->planeData[SLOT_BUV] + d.chromaOrigin + 8 * d.chromaStride + 8;
        for (int r = 0; r < 16; ++r) std::memcpy(by + r * int64_t(d.lumaStride), bab + r * 16, 16);
        d.vop.interlaced = 1;
        uint8_t chroma[64];
        subsampleChromaShape(bab, chroma, d.vop.interlaced != 0);
        // This call writes the chroma shape into the plane, and deriveBlockTransparencyField below
        // takes its chroma classes from there, so the order matters.
        subsampleChromaShapeField(by, buv, d.lumaStride, d.chromaStride);
        for (int r = 0; r < 8; ++r) ASSERT_EQ(std::memcmp(buv + r * int64_t(d.chromaStride), chroma + r * 8, 8), 0);
        MBRecord mb{};
        deriveBlockTransparencyField(mb, by, buv, d.lumaStride, d.chromaStride);
        // The counts are kept as luma even rows, luma odd rows, chroma even rows and chroma odd
        // rows.
        uint32_t counts[4] = {};
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) counts[r % 2] += bab[r * 16 + c] == 255;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) counts[2 + r % 2] += chroma[r * 8 + c] == 255;
        // A luma field is 8 rows of 16 samples and a chroma field 4 rows of 8, which gives the
        // counts of a fully opaque field.
        const uint32_t totals[4] = {128, 128, 32, 32};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(mb.fieldTransparency[k + 1], counts[k] == 0 ? 0 : counts[k] == totals[k] ? 2 : 1) << k;
    }
    // opaque samples on even rows only: the luma bottom field is transparent
    uint8_t* by = h.by(h.current, 0, 0);
    uint8_t* buv = h.current->planeData[SLOT_BUV] + d.chromaOrigin;
    // Even chroma rows are built from even luma rows alone, so the top field comes out fully
    // opaque and the bottom one empty in both planes.
    for (int r = 0; r < 16; ++r) std::memset(by + r * int64_t(d.lumaStride), r % 2 ? 0 : 255, 16);
    subsampleChromaShapeField(by, buv, d.lumaStride, d.chromaStride);
    MBRecord mb{};
    deriveBlockTransparencyField(mb, by, buv, d.lumaStride, d.chromaStride);
    EXPECT_EQ(mb.fieldTransparency[1], 2);
    EXPECT_EQ(mb.fieldTransparency[2], 0);
    EXPECT_EQ(mb.fieldTransparency[3], 2);  // chroma fields keep to the luma fields
    EXPECT_EQ(mb.fieldTransparency[4], 0);
}

// --- bab_type codes ---

// Sets the four neighbours of the macroblock at (1, 1) to the context's
// bab_types (above-left, above, above-right, left).
void setNeighbourTypes(ShapeHarness& h, int context, int32_t outOfRange = -1) {
    // The context is a four-digit number in base 3, above-left first. Context 16 is 0121:
    // above-left 0, above 1, above-right 2, left 1.
    const int digits[4] = {context / 27, context / 9 % 3, context / 3 % 3, context % 3};
    const std::pair<int, int> at[4] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
    for (int k = 0; k < 4; ++k) h.record(h.current, at[k].first, at[k].second).babType = digits[k];
    // The override comes after the digits and replaces the left neighbour alone, which is the
    // lowest digit.
    if (outOfRange >= 0) h.record(h.current, 0, 1).babType = outOfRange;
}

TEST(ShapeMB, IntraBabTypeCodes) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    d.shape.probabilities = &g_caeProbabilities;  // intraCAE blocks are refused
    uint8_t* plane = h.by(h.current, 16, 16);
    MBRecord& mb = h.record(h.current, 1, 1);
    uint8_t bab[256];
    // Four neighbours with three types each give 81 contexts, and with three codes per context the
    // loop decodes 243 blocks.
    for (int context = 0; context < 81; ++context)
        for (int32_t type = 0; type < 3; ++type) {
            SCOPED_TRACE(::testing::Message() << "context " << context << " type " << type);
            setNeighbourTypes(h, context);
            // The result is an offset into a code table with three entries per context, hence the
            // factor of 3.
            EXPECT_EQ(getIntraBABContext(d, mb, 1, 1), 3 * context);
            const std::string code = intraCode(context, type);
            test::BitWriter w;
            putCode(w, code);
            w.put(0x1FFF, 13);
            h.start(w);
            // Neither 9 nor 0x5A is an expected result, so a type or sample left unwritten would
            // be noticed.
            mb.babType = 9;
            std::memset(bab, 0x5A, sizeof bab);
            const bool decoded = decodeShapeOfIntraMB(d, mb, 1, 1, bab, plane);
            EXPECT_EQ(mb.babType, type);
            EXPECT_EQ(h.consumed(), code.size());
            // A refused context-coded block still has its code read and its type recorded. It also
            // raises unitError and leaves a fully transparent block, as the checks that follow
            // show.
            EXPECT_EQ(decoded, type != BAB_INTRA_CAE);
            EXPECT_EQ(d.unitError, type == BAB_INTRA_CAE ? 1u : 0u);
            const uint8_t fill = type == BAB_OPAQUE ? 255 : 0;
            EXPECT_EQ(bab[0], fill);
            EXPECT_EQ(bab[255], fill);
            EXPECT_EQ(plane[15 * int64_t(d.lumaStride) + 15], fill);
            EXPECT_EQ(mb.mbStatus, type == BAB_OPAQUE ? MB_OPAQUE : MB_TRANSPARENT);
            EXPECT_EQ(mb.blockStatus[5], mb.mbStatus);
        }
}

TEST(ShapeMB, IntraContextEdges) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    MBRecord& mb = h.record(h.current, 1, 1);
    // a neighbour holding an inter type, an invalid code or a fresh record
    // counts as transparent
    for (int32_t odd : {3, 6, 7, 255}) {
        // Context 80 has type 2 in each neighbour. Replacing the left one by a value that counts
        // as 0 takes 2 away, leaving 78.
        setNeighbourTypes(h, 80, odd);
        EXPECT_EQ(getIntraBABContext(d, mb, 1, 1), 3 * 78) << odd;
    }
    // the first macroblock of a packet mid-row sees no neighbour; further
    // on, the ones above count once they are in the packet
    setNeighbourTypes(h, 80);
    struct Case {
        uint32_t first, col, row;
        int context;
    };
    // Macroblock (1, 1) has number 5, and its neighbours are 0, 1, 2 and 4. A packet starting at 2
    // keeps just above-right and left, which gives 2 * 3 + 2 = 8.
    const Case cases[] = {
        {0, 1, 1, 80}, {5, 1, 1, 0},                   // packet starts here: nothing
        {2, 1, 1, 2 * 3 + 2},                          // above-right and left
        {1, 1, 1, 2 * 9 + 2 * 3 + 2},                  // above, above-right, left
        {0, 0, 0, 0}, {0, 3, 1, 2 * 27 + 0 * 9 + 0},   // last column: no above-right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " at " << c.col << "," << c.row);
        d.packetFirstMB = c.first;
        // setNeighbourTypes places types around (1, 1) only, so the case in the last column sets
        // up its own neighbours.
        if (c.col == 3) {
            for (uint32_t col = 0; col < 4; ++col) h.record(h.current, col, 0).babType = 0;
            h.record(h.current, 2, 0).babType = 2;  // above-left of (3, 1)
            h.record(h.current, 2, 1).babType = 0;
        }
        EXPECT_EQ(getIntraBABContext(d, h.record(h.current, c.col, c.row), c.col, c.row), 3 * c.context);
    }
    // 000 is no code word: it reads as the code word 1 and consumes nothing
    d.packetFirstMB = 0;
    setNeighbourTypes(h, 0);
    test::BitWriter w;
    w.put(0, 16);
    h.start(w);
    uint8_t bab[256];
    // The return value is not looked at: the type is recorded and the error raised even though no
    // valid code was read.
    decodeShapeOfIntraMB(d, mb, 1, 1, bab, h.by(h.current, 16, 16));
    EXPECT_EQ(mb.babType, BAB_TRANSPARENT);  // context 0: 1 is transparent
    EXPECT_EQ(h.consumed(), 0u);
    EXPECT_EQ(d.unitError, 1u);
}

TEST(ShapeMB, InterBabTypeCodes) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    d.shape.probabilities = &g_caeProbabilities;
    d.vop.vop_coding_type = 1;
    // the reference's shape: opaque left half of the whole plane
    for (int y = -32; y < 96; ++y)
        for (int x = -32; x < 96; ++x) *h.by(h.reference, x, y) = x < 24 ? 255 : 0;
    MBRecord& mb = h.record(h.current, 1, 1);
    // Entry 5 belongs to macroblock (1, 1): 4 * 1 + 1 in a grid four wide.
    CVideoMV* shapeMV = &d.shape.shapeMVs[5];
    uint8_t bab[256];
    // Co-located values outside 0 to 6 must decode with the code row of type 0.
    for (int32_t colocated : {0, 1, 2, 3, 4, 5, 6, 7, 255, -1})
        for (int32_t type = 0; type < 7; ++type) {
            SCOPED_TRACE(::testing::Message() << "co-located " << colocated << " type " << type);
            const int row = colocated >= 0 && colocated <= 6 ? colocated : 0;
            test::BitWriter w;
            putCode(w, kInterCodes[row][type]);
            uint32_t expectBits = w.bitCount();
            if (type == BAB_INTER_CAE_MVD || type == BAB_NO_UPDATE_MVD) {
                w.put(0b1101, 4);  // mvds_x = 2 (110, sign 1); mvds_y = 0 (0)
                w.bit(0);
                // A no-update block reads its vector difference, so those bits count. A
                // context-coded block is refused right after its type code, before the vector bits
                // are reached.
                if (type == BAB_NO_UPDATE_MVD) expectBits = w.bitCount();
            }
            w.put(0xFFFF, 16);
            h.start(w);
            // These are records (0, 0), (1, 0), (2, 0) and (0, 1). With no inter shape among them
            // and no texture vectors passed, the predictor is zero and the decoded vector equals
            // the difference.
            for (int k = 0; k < 4; ++k) h.record(h.current, k % 3, k / 3).babType = 0;  // no predictor
            mb.babType = 9;
            const bool decoded = decodeShapeOfInterMB(d, *h.reference, mb, 1, 1, 16, 16, nullptr, shapeMV, bab,
                                                      h.by(h.current, 16, 16), colocated);
            EXPECT_EQ(mb.babType, type);
            const bool cae = type == BAB_INTRA_CAE || type == BAB_INTER_CAE || type == BAB_INTER_CAE_MVD;
            EXPECT_EQ(decoded, !cae);
            EXPECT_EQ(d.unitError, cae ? 1u : 0u);
            if (cae) {
                EXPECT_EQ(h.consumed(), std::string(kInterCodes[row][type]).size());
                continue;
            }
            EXPECT_EQ(h.consumed(), expectBits);
            if (type == BAB_NO_UPDATE || type == BAB_NO_UPDATE_MVD) {
                // the reference moved by the shape vector: (0, 0) or (2, 0)
                const int dx = type == BAB_NO_UPDATE_MVD ? 2 : 0;
                EXPECT_EQ(shapeMV->intX(), dx);
                // The reference turns transparent at x = 24, in the middle of this macroblock.
                // Eight opaque columns remain without movement and six when the vector is (2, 0).
                for (int x = 0; x < 16; ++x) EXPECT_EQ(bab[5 * 16 + x], 16 + x + dx < 24 ? 255 : 0) << x;
                EXPECT_EQ(mb.mbStatus, MB_BOUNDARY);
            }
        }
    // an invalid code: 255 recorded, no vector difference read, a no-update
    // block from the predicted vector, the error left for the caller
    test::BitWriter w;
    w.put(0, 16);
    h.start(w);
    // The vector starts at (7, 7), so the zero expected below proves that the predictor was stored
    // despite the error.
    shapeMV->fromParts(7, 7, 0, 0);
    decodeShapeOfInterMB(d, *h.reference, mb, 1, 1, 16, 16, nullptr, shapeMV, bab, h.by(h.current, 16, 16), 0);
    EXPECT_EQ(mb.babType, BAB_INVALID);
    EXPECT_EQ(d.unitError, 1u);
    EXPECT_EQ(h.consumed(), 0u);
    EXPECT_EQ(shapeMV->intX(), 0);
    // The no-update copy starts at x = 16, left of the edge at 24, and ends at x = 31, right of
    // it.
    EXPECT_EQ(bab[0], 255);
    EXPECT_EQ(bab[15], 0);
}

// --- shape vectors ---

TEST(ShapeMB, ShapeVectorDifferences) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    struct Case {
        int32_t x, y;
    };
    // The pair (0, 0) is absent because it has no code: after a zero x, a coded 0 for y already
    // means magnitude 1.
    const Case cases[] = {{0, 1}, {0, -1}, {0, 16}, {0, -16}, {1, 0}, {-1, 0}, {16, 16},
                          {-16, -16}, {3, -7}, {-5, 0}, {0, 9}, {12, 1}};
    auto magnitude = [](test::BitWriter& w, int32_t m) { w.ones(uint32_t(m)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        test::BitWriter w;
        magnitude(w, std::abs(c.x));
        // A sign bit follows a non-zero component only; 1 is positive.
        if (c.x) w.bit(c.x > 0);
        // with mvds_x = 0 the magnitude of y is coded less one (never 0)
        magnitude(w, c.x ? std::abs(c.y) : std::abs(c.y) - 1);
        if (c.y) w.bit(c.y > 0);
        const uint32_t bits = w.bitCount();
        w.put(0x5555, 16);
        h.start(w);
        CVideoMV mvd;
        decodeShapeMVD(d, mvd);
        EXPECT_EQ(mvd.intX(), c.x);
        EXPECT_EQ(mvd.intY(), c.y);
        // The packed vector counts half samples, so it is twice the whole-sample difference: (3,
        // -7) becomes (6, -14).
        EXPECT_EQ(mvd.vector, (CVideoVector{2 * c.x, 2 * c.y}));
        EXPECT_EQ(mvd.halfX() | mvd.halfY(), 0);
        EXPECT_EQ(h.consumed(), bits);
        EXPECT_EQ(d.unitError, 0u);
    }
    // a magnitude past the table: 255 (256 for y after a zero x); the bad
    // code consumes nothing, so the sign is the code's own first bit
    test::BitWriter w;
    w.put(0x1FFFF, 17);
    w.bit(1);
    w.put(0xFFFF, 16);
    w.bit(0);
    w.put(0, 16);
    h.start(w);
    CVideoMV mvd;
    decodeShapeMVD(d, mvd);
    EXPECT_EQ(d.unitError, 1u);
    EXPECT_EQ(mvd.intX(), 255);
    // Sixteen ones are already too long here. After a zero x the coded y is one less than its
    // magnitude, so magnitude 16 is coded as 15. The invalid result 255 then gets the usual one
    // added, which gives 256.
    h.start(test::BitWriter().bit(0).put(0xFFFF, 16).bit(0).put(0, 16));
    CVideoMV second;
    decodeShapeMVD(d, second);
    EXPECT_EQ(second.intX(), 0);
    EXPECT_EQ(second.intY(), 256);
    EXPECT_EQ(d.unitError, 1u);
}

TEST(ShapeMB, ShapeVectorPredictorOrder) {
    ShapeHarness h(64, 64);  // 4 x 4 macroblocks
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    std::vector<CVideoMV> texture(16 * MV_PER_MB);
    // Each vector carries its macroblock number, so the predictor tells where it came from.
    // Halving drops the fraction towards zero: macroblock 4 has 83 and -83 in block 2, which
    // become 41 and -41.
    for (uint32_t n = 0; n < 16; ++n) {
        d.shape.shapeMVs[n].fromParts(int32_t(n), 100 + int32_t(n), 0, 0);
        // block vectors 2 and 3 in half samples, odd to show the halving
        texture[n * MV_PER_MB + 2].fromVector({int32_t(20 * n + 3), -int32_t(20 * n + 3)});
        texture[n * MV_PER_MB + 3].fromVector({int32_t(40 * n + 5), -int32_t(40 * n + 5)});
    }
    struct Case {
        const char* name;
        uint32_t col, row, first, vopType, binaryOnly;
        bool withTexture;
        const char* types;    // bab_types of left, above, above-right ('.' = 0, digits)
        const char* status;   // shapeStatus of left, above, above-right
        int32_t x, y;         // the expected predictor
    };
    // macroblock n = 4 row + col; left n - 1, above n - 4, above-right n - 3
    const Case cases[] = {
        {"left shape vector first", 1, 1, 0, 1, 0, true, "555", "222", 4, 104},
        {"then above", 1, 1, 0, 1, 0, true, "035", "222", 1, 101},
        {"then above-right", 1, 1, 0, 1, 0, true, "006", "222", 2, 102},
        {"no inter shape: left texture block 2 halved", 1, 1, 0, 1, 0, true, "000", "222", (20 * 4 + 3) / 2,
         -(20 * 4 + 3) / 2},
        {"transparent left: above texture block 3", 1, 1, 0, 1, 0, true, "000", "022", (40 * 1 + 5) / 2,
         -(40 * 1 + 5) / 2},
        {"then above-right texture", 1, 1, 0, 1, 0, true, "000", "002", (40 * 2 + 5) / 2, -(40 * 2 + 5) / 2},
        {"all transparent: zero", 1, 1, 0, 1, 0, true, "000", "000", 0, 0},
        {"B-VOP: shape vectors only", 1, 1, 0, 2, 0, false, "000", "222", 0, 0},
        {"S-VOP: shape vectors only", 1, 1, 0, 3, 0, true, "000", "222", 0, 0},
        {"binary only: shape vectors only", 1, 1, 0, 1, 1, true, "000", "222", 0, 0},
        {"packet starts here: nothing", 1, 1, 5, 1, 0, true, "555", "222", 0, 0},
        {"packet starts at above-right: above not used", 1, 1, 2, 1, 0, true, "055", "222", 2, 102},
        {"last column: no above-right", 3, 1, 0, 1, 0, true, "004", "002", 0, 0},
        {"top row: left only", 2, 0, 0, 1, 0, true, "033", "022", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records are reset for each case, so types and classes set by the previous one cannot
        // supply a predictor.
        initMBRecords(h.current->mbRecords, 16);
        const uint32_t n = 4 * c.row + c.col;
        const int64_t offsets[3] = {-1, -4, -3};
        for (int k = 0; k < 3; ++k) {
            const int64_t m = int64_t(n) + offsets[k];
            // In the top row just the left neighbour exists. In the last column, offset -3 from
            // macroblock 7 is macroblock 4, the start of the same row. Its inter type is set on
            // purpose, to show that it is not taken as above-right.
            if (m < 0 || m >= 16) continue;
            h.current->mbRecords[m].babType = c.types[k] == '.' ? 0 : c.types[k] - '0';
            h.current->mbRecords[m].mbStatus = c.status[k] - '0';
        }
        d.packetFirstMB = c.first;
        d.vop.vop_coding_type = c.vopType;
        d.vol.binaryOnlyShape = c.binaryOnly;
        CVideoMV out;
        // Non-zero starting values, half-sample flags included, show that a zero predictor is
        // really written.
        out.fromParts(99, 99, 1, 1);
        // The texture and shape vector pointers both address the macroblock's own entry, so its
        // neighbours lie at negative offsets from them.
        const CVideoMV* got = predictShapeMV(d, out, c.withTexture ? texture.data() + n * MV_PER_MB : nullptr,
                                             d.shape.shapeMVs + n, h.current->mbRecords[n], c.col, c.row);
        EXPECT_EQ(got, &out);
        EXPECT_EQ(out.intX(), c.x);
        EXPECT_EQ(out.intY(), c.y);
        EXPECT_EQ(out.halfX() | out.halfY(), 0);
    }
}

// --- the reference fetch ---

TEST(ShapeMB, ReferenceFetch) {
    ShapeHarness h(48, 32);  // 3 x 2 macroblocks; padded plane -32..80 x -32..64
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    const CVideoPlane* by = h.reference->planes[SLOT_BY];
    // The pattern changes with both coordinates and has period 7, so a fetch that is off by one
    // sample or one row gives a different block.
    for (int y = -32; y < 64; ++y)
        for (int x = -32; x < 80; ++x) *h.by(h.reference, x, y) = (x * 3 + y * 5) % 7 < 3 ? 255 : 0;
    // A block at (62, 46) ends exactly at the plane's limits, as 62 + 18 = 80 and 46 + 18 = 64. At
    // (63, 47) it loses one column and one row.
    const int positions[][2] = {{0, 0},      {-1, -1},    {-32, -32}, {-33, -33}, {62, 46},  {63, 47},
                                {70, 10},    {-40, 20},   {79, 63},   {80, 64},   {-50, -50}, {100000, 5},
                                {-100000, -100000}, {10, 2000000}, {-18, -18}, {-17, 5}};
    // The fetch covers 18 x 18 samples, a 16 x 16 block with one sample of border on each side.
    uint8_t block[324];
    for (const auto& p : positions) {
        SCOPED_TRACE(::testing::Message() << p[0] << "," << p[1]);
        std::memset(block, 0x77, sizeof block);
        fetchShapeReference(d, block, by, p[0], p[1]);
        for (int r = 0; r < 18; ++r)
            for (int c = 0; c < 18; ++c) {
                const int64_t x = int64_t(p[0]) + c, y = int64_t(p[1]) + r;
                const bool inside = x >= -32 && x < 80 && y >= -32 && y < 64;
                ASSERT_EQ(block[r * 18 + c], inside ? *h.by(h.reference, int(x), int(y)) : 0) << c << "," << r;
            }
    }
    // Without a plane the whole block is transparent, just as it is for a position far outside.
    fetchShapeReference(d, block, nullptr, 0, 0);
    for (uint8_t v : block) ASSERT_EQ(v, 0);

    // a reference whose storage is smaller than the VOP's padded area (a
    // picture of another size): nothing outside its own plane is read
    CVideoFrame* small = createFrame(d.alloc, SHAPE_BINARY, CVideoRect(-32, -32, 48, 40));
    ASSERT_NE(small, nullptr);
    const CVideoPlane* sp = small->planes[SLOT_BY];
    std::memset(sp->data, 255, size_t(sp->rect.width) * size_t(sp->rect.height()));
    // The small plane ends at (48, 40), so a block at (40, 30) finds 8 columns and 10 rows in it.
    // The decoder's own padded area would reach much further.
    fetchShapeReference(d, block, sp, 40, 30);
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 18; ++c) ASSERT_EQ(block[r * 18 + c], (c < 8 && r < 10) ? 255 : 0) << c << "," << r;
    destroyFrame(small);

    // a no-update block from wholly outside is transparent and inter
    d.vop.vop_coding_type = 1;
    MBRecord& mb = h.record(h.current, 0, 0);
    mb.mbType = MBTYPE_INTRA;
    d.shape.shapeMVs[0].fromParts(0, 0, 0, 0);
    test::BitWriter w;
    putCode(w, kInterCodes[0][BAB_NO_UPDATE_MVD]);
    w.ones(16).bit(1).bit(0);  // mvds_x = 16, mvds_y = 0: still inside the border
    h.start(w);
    uint8_t bab[256];
    // The sample position is passed apart from the macroblock column and row. Here -200 + 16 puts
    // the block at x = -184 to -169, well left of the plane's first column at -32.
    EXPECT_TRUE(decodeShapeOfInterMB(d, *h.reference, mb, 0, 0, -200, 0, nullptr, &d.shape.shapeMVs[0], bab,
                                     h.by(h.current, 0, 0), 0));
    EXPECT_EQ(mb.mbStatus, MB_TRANSPARENT);
    EXPECT_EQ(mb.mbType, MBTYPE_INTER);
    for (uint8_t v : bab) ASSERT_EQ(v, 0);
}

TEST(ShapeMB, ColocatedMacroblock) {
    ShapeHarness h(48, 32);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    h.record(h.reference, 1, 1).mbStatus = MB_TRANSPARENT;
    h.record(h.reference, 2, 1).mbStatus = MB_BOUNDARY;
    const MBRecord* r;
    const CVideoMV* v;
    getColocatedMB(d, 2, 1, *h.reference, &r, &v);
    EXPECT_EQ(r, &h.record(h.reference, 2, 1));
    EXPECT_EQ(v, h.reference->mvArray + 5 * MV_PER_MB);
    // A transparent macroblock is reported like one outside the grid, with both pointers null.
    // Column 3 of row 0 would be the valid index 3 in a grid of six, so the column has to be
    // checked by itself.
    for (auto [c, rw] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 0}, {0, 2}, {100, 100}}) {
        getColocatedMB(d, c, rw, *h.reference, &r, &v);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(v, nullptr);
    }
}

// --- whole context-coded macroblocks ---

TEST(ShapeMB, ContextCodedMacroblocksThroughTheEncoder) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    std::mt19937 rng(77);
    d.vop.vop_coding_type = 1;
    for (int trial = 0; trial < 120; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        for (int y = -32; y < 96; ++y)
            for (int x = -32; x < 96; ++x) {
                *h.by(h.current, x, y) = (rng() % 3 == 0) ? 255 : 0;
                *h.by(h.reference, x, y) = ((x / 4 + y / 3 + trial) % 3 == 0) ? 255 : 0;
            }
        const uint32_t col = 1 + trial % 2, row = 1;
        const int x0 = 16 * int(col), y0 = 16 * int(row);
        // The packet start moves through 0 to 6 while the macroblock is number 5 or 6, so its
        // neighbours drop out of the packet one after another.
        d.packetFirstMB = uint32_t(trial % 7);
        // Availability depends on packetFirstMB and must be taken after it is set. The encoder
        // gets the same answer, so that both sides build their contexts from the same neighbouring
        // samples.
        const ShapeNeighbourAvailability a = shapeNeighbours(d, col, row);
        initMBRecords(h.current->mbRecords, 16);
        MBRecord& mb = h.record(h.current, col, row);
        const bool inter = trial % 2;
        test::ShapeBlock block;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) block.at(x, y) = (x + y * (trial % 5 + 1)) % 7 < 3;
        // The choices depend on trial % 6 and so form six combinations. Trial 3, for example,
        // gives 1, false and inter.
        const test::BABCodingChoice choice{1 << (trial % 3), (trial / 3) % 2 == 0, inter, false};
        test::BitWriter w;
        CVideoMV* shapeMV = &d.shape.shapeMVs[4 * row + col];
        const int32_t mvx = int32_t(trial % 9) - 4;
        // With mvx = 0 and trial % 5 = 2 the vector would be (0, 0), which has no code, so y
        // becomes 1.
        const int32_t vy = mvx == 0 && trial % 5 == 2 ? 1 : int32_t(trial % 5) - 2;  // never (0, 0)
        if (inter) {
            // The code row 2 has to match the co-located type 2 passed to decodeShapeOfInterMB
            // below.
            putCode(w, kInterCodes[2][BAB_INTER_CAE_MVD]);
            shapetest::putShapeMVD(w, mvx, vy);
        } else {
            // Context 0 fits because the records were just reset, and a fresh record counts as
            // transparent.
            putCode(w, intraCode(0, BAB_INTRA_CAE));
        }
        // the prediction the decoder fetches: the reference moved by the
        // shape vector (the predictor is zero: no inter neighbours, no texture)
        test::ShapePrediction mc;
        for (int y = -1; y <= 16; ++y)
            for (int x = -1; x <= 16; ++x) mc.at(x, y) = *h.by(h.reference, x0 + mvx + x, y0 + vy + y) != 0;
        // The expected block is the one encodeBAB returns and not the one passed in, as a block
        // coded at reduced size may not come back with the same samples.
        const test::ShapeBlock expect =
            test::encodeBAB(w, block, neighbourhoodOf(h, h.current, x0, y0, a), &mc, choice, h.tables.view(),
                            g_upsampleThreshold);
        const uint32_t end = w.bitCount();
        w.put(0xACE1, 16);
        h.start(w);
        uint8_t bab[256];
        // The decoder writes its result over the random samples here, while the samples around the
        // macroblock stay as the neighbours that the encoder used.
        uint8_t* plane = h.by(h.current, x0, y0);
        bool ok;
        if (inter)
            ok = decodeShapeOfInterMB(d, *h.reference, mb, col, row, x0, y0, nullptr, shapeMV, bab, plane, 2);
        else
            ok = decodeShapeOfIntraMB(d, mb, col, row, bab, plane);
        ASSERT_TRUE(ok);
        EXPECT_EQ(d.unitError, 0u);
        EXPECT_EQ(mb.babType, inter ? BAB_INTER_CAE_MVD : BAB_INTRA_CAE);
        if (inter) {
            EXPECT_EQ(shapeMV->intX(), mvx);
            EXPECT_EQ(shapeMV->intY(), vy);
        }
        uint32_t opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t v = expect.at(x, y) ? 255 : 0;
                opaque += expect.at(x, y);
                ASSERT_EQ(bab[y * 16 + x], v) << x << "," << y;
                ASSERT_EQ(plane[y * int64_t(d.lumaStride) + x], v) << x << "," << y;
            }
        EXPECT_EQ(mb.mbStatus, opaque == 0 ? 0 : opaque == 256 ? 2 : 1);
        // The arithmetic decoder must leave the reader exactly behind the block. Reading the
        // marker next confirms that later syntax elements would start at the right bit.
        EXPECT_EQ(h.consumed(), end);
        EXPECT_EQ(readBits(d.bits, 16), 0xACE1u);
    }
}

}  // namespace
}  // namespace m4v
