// Shaped VOPs written bit by bit through the shape harness: what each loop
// reads of transparent, binary-only and not-coded macroblocks, and what it
// leaves in the picture.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/decoder.h"
#include "macroblock/mv_prediction.h"
#include "shape/mb_shape.h"
#include "shape/shape_decoding.h"
#include "shape/shape_tables.h"
#include "shape/shaped_loop.h"
#include "tests/shape_harness.h"

namespace m4v {
namespace {

using shapetest::ShapeHarness;

// The intra code of bab_type `type` in intra context `context` (0..80).
void putIntraBabType(test::BitWriter& w, int type, int context) {
    const uint8_t code = g_intraBabTypeCodes[3 * context + type];
    w.put(1, code == 0 ? 1 : code == 2 ? 2 : 3);
}
// Stuffing, a 17-bit resync marker, a one-bit macroblock_number and no
// header extension: the packet header of a binary-only layer of two macroblocks.
void putShapeOnlyPacket(test::BitWriter& w, uint32_t mb) { shapetest::putPacketHeader(w, 17, 1, mb, -1); }

void fillPlane(CVideoFrame* f, int slot, uint8_t value) {
    const CVideoPlane* p = f->planes[slot];
    std::memset(p->data, value, size_t(p->rect.width) * size_t(p->rect.height()));
}
bool planeAll(const ShapeHarness& h, CVideoFrame* f, int slot, int w, int hgt, uint8_t value) {
    const CVideoPlane* p = f->planes[slot];
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x)
            if (*p->at(x, y) != value) return false;
    (void)h;
    return true;
}

// A VOP whose macroblocks are all transparent reads only their shape; each
// is filled with the mid-level value and the I-VOP's vectors are all zero.
TEST(ShapedLoops, TransparentMacroblocksReadOnlyShape) {
    ShapeHarness h(48, 32);
    ASSERT_TRUE(h.ready);
    test::BitWriter w;
    for (int n = 0; n < 6; ++n) putIntraBabType(w, 0, 0);
    const uint32_t bits = w.bitCount();
    w.put(0xFFFF, 16);
    h.start(w);
    for (int s : {SLOT_Y, SLOT_U, SLOT_V}) fillPlane(h.current, s, 7);
    for (uint32_t k = 0; k < 9 * 6; ++k) h.current->mvArray[k].fromParts(3, 4, 1, 0);
    decodeIntraVOPWithShape(*h.d);
    EXPECT_EQ(h.d->unitError, 0u);
    EXPECT_EQ(h.consumed(), bits);
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(h.current->mbRecords[n].mbStatus, MB_TRANSPARENT);
    for (uint32_t k = 0; k < 9 * 6; ++k) EXPECT_EQ(h.current->mvArray[k].vector, (CVideoVector{0, 0}));
    EXPECT_TRUE(planeAll(h, h.current, SLOT_Y, 48, 32, 128));
    EXPECT_TRUE(planeAll(h, h.current, SLOT_U, 24, 16, 128));
    EXPECT_TRUE(planeAll(h, h.current, SLOT_V, 24, 16, 128));
}

// Binary-only layers: shape alone, 17-bit resync markers in every VOP type,
// no quant_scale in the packet header, no texture, no padding.
TEST(ShapedLoops, BinaryOnlyLayersReadShapeAlone) {
    for (uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        ShapeHarness h(32, 16, 2);
        ASSERT_TRUE(h.ready);
        CVideoObjectDecoder& d = *h.d;
        CVideoFrame* other = createFrame(d.alloc, d.vol.shapeMode, d.paddedLumaRect);
        ASSERT_TRUE(other && allocateFrameMBData(d, *other));
        for (CVideoFrame* f : {h.reference, other})
            for (uint32_t n = 0; n < 2; ++n) f->mbRecords[n].babType = BAB_OPAQUE;
        d.backwardRef = other;
        d.vop.vop_coding_type = type;
        d.vop.vop_fcode_forward = d.vop.vop_fcode_backward = 3;
        d.vop.vop_shape_coding_type = type == 0 ? 0 : 1;
        test::BitWriter w;
        if (type == 0) putIntraBabType(w, 1, 0);
        else w.put(1, 3);  // opaque after an opaque co-located macroblock
        putShapeOnlyPacket(w, 1);
        if (type == 0) putIntraBabType(w, 1, 0);  // the packet's first: no neighbours
        else w.put(1, 3);
        const uint32_t bits = w.bitCount();
        w.put(0xFFFF, 16);
        h.start(w);
        fillPlane(h.current, SLOT_Y, 7);
        if (type == 0) decodeIntraVOPWithShape(d);
        else if (type == 1) decodeInterVOPWithShape(d);
        else decodeBidirVOPWithShape(d);
        EXPECT_EQ(d.unitError, 0u);
        EXPECT_EQ(h.consumed(), bits);
        EXPECT_EQ(h.current->mbRecords[0].packetNumber, 0);
        EXPECT_EQ(h.current->mbRecords[1].packetNumber, 1);
        EXPECT_EQ(h.current->mbRecords[1].mbStatus, MB_OPAQUE);
        EXPECT_EQ(*h.by(h.current, 31, 15), 255);
        EXPECT_TRUE(planeAll(h, h.current, SLOT_Y, 32, 16, 7));
        d.backwardRef = h.reference;
        destroyFrame(other);
    }
}

// A P-VOP one macroblock wide has no look-ahead: each macroblock's shape
// and header are read at the start of its row. Not-coded opaque
// macroblocks are the reference's, with and without OBMC.
TEST(ShapedLoops, OneMacroblockWidePVOP) {
    for (uint32_t obmcDisable : {1u, 0u}) {
        ShapeHarness h(16, 48);
        ASSERT_TRUE(h.ready);
        CVideoObjectDecoder& d = *h.d;
        d.vol.obmc_disable = obmcDisable;
        d.vop.vop_coding_type = 1;
        for (uint32_t n = 0; n < 3; ++n) h.reference->mbRecords[n].babType = BAB_OPAQUE;
        for (int s : {SLOT_Y, SLOT_U, SLOT_V}) {
            const CVideoPlane* p = h.reference->planes[s];
            for (int64_t k = 0; k < int64_t(p->rect.width) * p->rect.height(); ++k) p->data[k] = uint8_t(k * 7 + s);
        }
        test::BitWriter w;
        for (int n = 0; n < 3; ++n) w.put(1, 3).put(1, 1);  // opaque, not coded
        const uint32_t bits = w.bitCount();
        w.put(0xFFFF, 16);
        h.start(w);
        decodeInterVOPWithShape(d);
        EXPECT_EQ(d.unitError, 0u);
        EXPECT_EQ(h.consumed(), bits);
        for (int s : {SLOT_Y, SLOT_U, SLOT_V}) {
            const int cw = s == SLOT_Y ? 16 : 8, ch = s == SLOT_Y ? 48 : 24;
            for (int y = 0; y < ch; ++y)
                ASSERT_EQ(std::memcmp(h.current->planes[s]->at(0, y), h.reference->planes[s]->at(0, y), size_t(cw)), 0)
                    << s << " row " << y;
        }
    }
}

// Transparent blocks of a 4MV macroblock: the mark while the vectors are
// decoded, then the vector of the first visible candidate (horizontal,
// vertical, diagonal neighbour); no mark is left.
TEST(ShapedLoops, TransparentBlocksTakeAVisibleBlocksVector) {
    ShapeHarness h(16, 16);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    d.vop.vop_coding_type = 1;
    MBRecord& mb = h.current->mbRecords[0];
    const struct {
        int visible[4];
        int source[4];  // the block each takes its vector from
    } cases[] = {
        {{0, 0, 0, 1}, {4, 4, 4, 4}},
        {{1, 0, 0, 0}, {1, 1, 1, 1}},
        {{0, 1, 1, 0}, {2, 2, 3, 3}},
        {{1, 0, 0, 1}, {1, 1, 4, 4}},
        {{0, 1, 1, 1}, {2, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        mb.mbStatus = MB_BOUNDARY;
        mb.notCoded = 0;
        mb.mbType = MBTYPE_INTER;
        mb.fourMV = 1;
        for (int b = 0; b < 4; ++b) mb.blockStatus[b] = c.visible[b] ? MB_BOUNDARY : MB_TRANSPARENT;
        test::BitWriter w;
        for (int b = 0; b < 4; ++b)
            if (c.visible[b]) w.put(1, 1).put(1, 1);  // a zero difference
        w.put(0xFFFF, 16);
        h.start(w);
        CVideoMV* mvs = h.current->mvArray;
        decodePMotionVectorsWithShape(d, mb, 0, 0, mvs);
        for (int b = 1; b <= 4; ++b)
            EXPECT_EQ(mvs[b].intX() == TRANSPARENT_MV_MARK, c.visible[b - 1] == 0) << b;
        // Distinct vectors in the visible blocks show where each copy came from.
        for (int b = 1; b <= 4; ++b)
            if (c.visible[b - 1]) mvs[b].fromParts(b, -b, 1, 0);
        fillTransparentBlockMVs(d, mb, mvs);
        for (int b = 1; b <= 4; ++b) {
            EXPECT_EQ(mvs[b].intX(), c.source[b - 1]) << b;
            EXPECT_EQ(mvs[b].halfX(), 1) << b;
        }
    }
}

// A partitioned I-VOP packet that would begin after the last macroblock is
// an error that ends the VOP (nothing is read or written past the arrays).
TEST(ShapedLoops, PartitionedIntraPacketAfterTheLastMacroblock) {
    ShapeHarness h(16, 16);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    d.vol.data_partitioned = 1;
    test::BitWriter w;
    putIntraBabType(w, 1, 0);
    w.put(1, 1);             // MCBPC: intra, no chroma coded
    for (int b = 0; b < 4; ++b) w.put(3, 3);  // luma DC size 0
    w.put(3, 2).put(3, 2);   // chroma DC size 0
    w.put(0x6B001, 19);      // DC marker
    w.put(0, 1).put(3, 4);   // ac_pred_flag, CBPY 0
    // A packet after the VOP's only macroblock.
    w.bit(0);
    while (w.bitCount() % 8) w.bit(1);
    w.put(1, 17).put(9, 5).put(0, 1);
    w.put(0, 32);
    h.start(w);
    decodeIntraVOPDataPartitionedWithShape(d);
    EXPECT_EQ(d.unitError, 1u);
    EXPECT_EQ(h.current->mbRecords[0].mbStatus, MB_OPAQUE);
    EXPECT_TRUE(planeAll(h, h.current, SLOT_Y, 16, 16, 128));  // DC 1024 without prediction
}

// The co-located skip of B-VOPs applies whatever the macroblock's own shape:
// a transparent macroblock over a not-coded co-located one reads no texture
// header, takes the forward reference's samples and is then padded.
TEST(ShapedLoops, ColocatedSkipOverATransparentMacroblock) {
    ShapeHarness h(16, 16);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    CVideoFrame* backward = createFrame(d.alloc, d.vol.shapeMode, d.paddedLumaRect);
    ASSERT_TRUE(backward && allocateFrameMBData(d, *backward));
    backward->mbRecords[0].mbStatus = MB_OPAQUE;
    backward->mbRecords[0].notCoded = 1;
    d.backwardRef = backward;
    d.vop.vop_coding_type = 2;
    d.vop.vop_shape_coding_type = 0;
    test::BitWriter w;
    putIntraBabType(w, 0, 0);
    const uint32_t bits = w.bitCount();
    w.put(0xFFFF, 16);
    h.start(w);
    fillPlane(h.current, SLOT_Y, 7);
    fillPlane(h.reference, SLOT_Y, 50);
    decodeBidirVOPWithShape(d);
    const MBRecord& mb = h.current->mbRecords[0];
    EXPECT_EQ(d.unitError, 0u);
    EXPECT_EQ(h.consumed(), bits);
    EXPECT_EQ(mb.mbStatus, MB_TRANSPARENT);
    EXPECT_EQ(mb.colocatedNotCoded, 1);
    EXPECT_EQ(mb.notCoded, 1);
    EXPECT_EQ(mb.bType, 3);
    EXPECT_TRUE(planeAll(h, h.current, SLOT_Y, 16, 16, 128));  // padded over the copy
    d.backwardRef = h.reference;
    destroyFrame(backward);
}

// Grey alpha: an I-VOP macroblock with coda_i 1 is all opaque in A; a
// not-coded P-VOP macroblock with coda_pb 1 keeps the reference's alpha.
TEST(ShapedLoops, GreyAlphaOfIntraAndNotCodedMacroblocks) {
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    d.vop.vop_quant = 4;
    d.vop.vop_alpha_quant = 8;
    test::BitWriter w;
    putIntraBabType(w, 1, 0);
    w.put(1, 1);                              // MCBPC: intra, no chroma coded
    w.put(0, 1).put(3, 4);                    // ac_pred_flag, CBPY 0
    for (int b = 0; b < 4; ++b) w.put(3, 3);  // luma DC size 0
    w.put(3, 2).put(3, 2);                    // chroma DC size 0
    w.put(1, 1);                              // coda_i: all opaque
    const uint32_t intraBits = w.bitCount();
    w.put(0xFFFF, 16);
    h.start(w);
    fillPlane(h.current, SLOT_A, 9);
    decodeIntraVOPWithShape(d);
    EXPECT_EQ(d.unitError, 0u);
    EXPECT_EQ(h.consumed(), intraBits);
    EXPECT_TRUE(planeAll(h, h.current, SLOT_A, 16, 16, 255));

    h.reference->mbRecords[0].babType = BAB_OPAQUE;
    const CVideoPlane* ra = h.reference->planes[SLOT_A];
    for (int64_t k = 0; k < int64_t(ra->rect.width) * ra->rect.height(); ++k) ra->data[k] = uint8_t(k * 5);
    d.vop.vop_coding_type = 1;
    test::BitWriter p;
    p.put(1, 3).put(1, 1);  // opaque, not coded
    p.put(1, 1);            // coda_pb: not coded
    const uint32_t interBits = p.bitCount();
    p.put(0xFFFF, 16);
    h.start(p);
    decodeInterVOPWithShape(d);
    EXPECT_EQ(d.unitError, 0u);
    EXPECT_EQ(h.consumed(), interBits);
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(std::memcmp(h.current->planes[SLOT_A]->at(0, y), ra->at(0, y), 16), 0) << y;
}

}  // namespace
}  // namespace m4v
