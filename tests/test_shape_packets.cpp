// Shaped VOPs whose video packets begin inside a macroblock row, written bit
// by bit through the shape harness and decoded against the same VOP written
// as one packet: bab_type contexts, context-coded shape and vector
// predictors see their own packet only, whatever the loop's look-ahead. A
// data-partitioned P-VOP with a packet of transparent macroblocks: the last
// macroblock of each packet, rebuilt in the next packet, meets them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_prediction.h"
#include "shape/mb_shape.h"
#include "shape/shape_decoding.h"
#include "shape/shape_tables.h"
#include "tests/shape_harness.h"

namespace m4v {
namespace {

using shapetest::intraCode;
using shapetest::intraContext;
using shapetest::kInterCodes;
using shapetest::neighbourhoodOf;
using shapetest::packetNeighbours;
using shapetest::putCode;
using shapetest::putPacketHeader;
using shapetest::ShapeHarness;

// A VOP of 3 x 2 macroblocks.
constexpr int kCols = 3, kRows = 2, kMBs = kCols * kRows, kWidth = 16 * kCols, kHeight = 16 * kRows;

// Shapes of the tests: a lattice of holes in every 8x8 block (each block
// has opaque and transparent samples), and another one for the references.
bool latticeSample(int x, int y) { return (3 * x + 5 * y) % 11 != 0; }
bool referenceSample(int x, int y) { return (2 * x + 7 * y + 3) % 13 > 3; }
// The lattice with the first 13 samples of a macroblock's first four rows
// transparent: padding carries samples of its top-right block's right half
// (which overlapped motion compensation takes partly from the right
// neighbour's vector) to its left edge.
bool latticeWithRun(int x, int y) { return (y % 16 >= 4 || x % 16 >= 13) && latticeSample(x, y); }

void fillPattern(CVideoFrame* f, int slot, uint32_t seed) {
    const CVideoPlane* p = f->planes[slot];
    for (int64_t k = 0; k < int64_t(p->rect.width) * p->rect.height(); ++k) p->data[k] = uint8_t(k * 7 + seed * 31);
}

// The samples of a plane inside the VOP.
std::vector<uint8_t> visible(CVideoFrame* f, int slot) {
    const bool luma = slot == SLOT_Y || slot == SLOT_BY;
    const int w = luma ? kWidth : kWidth / 2, h = luma ? kHeight : kHeight / 2;
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), f->planes[slot]->at(0, y), f->planes[slot]->at(0, y) + w);
    return out;
}

// What a decode leaves: the planes inside the VOP and the macroblock classes.
struct Decoded {
    std::vector<uint8_t> planes[5];
    int32_t status[kMBs];
    uint32_t bits, error;
};
constexpr int kSlots[5] = {SLOT_Y, SLOT_U, SLOT_V, SLOT_BY, SLOT_BUV};

constexpr int32_t kStaleMV[2] = {7, -5};

// The current picture as a previous VOP may leave it: records and vectors
// that a loop must not take for this VOP's.
void spoilCurrent(ShapeHarness& h) {
    for (int s : kSlots) fillPattern(h.current, s, 3);
    initMBRecords(h.current->mbRecords, kMBs);
    for (int n = 0; n < kMBs; ++n) {
        MBRecord& r = h.current->mbRecords[n];
        r.mbStatus = MB_OPAQUE;
        for (int b = 0; b < 6; ++b) r.blockStatus[b] = MB_OPAQUE;
        r.mbType = MBTYPE_INTER;
        r.babType = BAB_OPAQUE;
        r.padded = 1;
    }
    for (int k = 0; k < kMBs * int(MV_PER_MB); ++k) h.current->mvArray[k].fromParts(kStaleMV[0], kStaleMV[1], 1, 0);
}

Decoded decode(ShapeHarness& h, const test::BitWriter& w, void (*loop)(CVideoObjectDecoder&)) {
    spoilCurrent(h);
    test::BitWriter sentinel = w;
    sentinel.put(0xFFFF, 16);
    h.start(sentinel);
    loop(*h.d);
    Decoded out;
    for (int k = 0; k < 5; ++k) out.planes[k] = visible(h.current, kSlots[k]);
    for (int n = 0; n < kMBs; ++n) out.status[n] = h.current->mbRecords[n].mbStatus;
    out.bits = h.consumed();
    out.error = h.d->unitError;
    return out;
}

// The VOP as `write` gives it in one packet and in three, decoded by
// `loop`: both read every bit without error, give the intended shape and
// the same pictures. The three-packet decode stays in the current picture.
template <typename Write>
Decoded decodeOneAndThree(ShapeHarness& h, const Write& write, void (*loop)(CVideoObjectDecoder&),
                          CVideoFrame* target) {
    const test::BitWriter one = write(false), three = write(true);
    const Decoded whole = decode(h, one, loop);
    const Decoded split = decode(h, three, loop);
    EXPECT_EQ(whole.error, 0u);
    EXPECT_EQ(split.error, 0u);
    EXPECT_EQ(whole.bits, one.bitCount());
    EXPECT_EQ(split.bits, three.bitCount());
    EXPECT_EQ(whole.planes[3], visible(target, SLOT_BY));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(whole.planes[k], split.planes[k]) << "plane slot " << kSlots[k];
    for (int n = 0; n < kMBs; ++n) EXPECT_EQ(whole.status[n], split.status[n]) << n;
    return split;
}

// The shape writer of one VOP: the intended shape in the BY plane of a
// picture of its own (0 outside the VOP), the bab_type of each macroblock,
// and the shape reference (inter shape coding) with its records.
struct ShapeWriter {
    ShapeHarness& h;
    CVideoFrame* target;
    const CVideoFrame* shapeRef;  // null: intra shape coding
    const int32_t* types;

    void intend(bool (*boundary)(int, int)) const {
        const CVideoPlane* p = target->planes[SLOT_BY];
        std::memset(p->data, 0, size_t(p->rect.width) * size_t(p->rect.height()));
        for (int n = 0; n < kMBs; ++n)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int px = 16 * (n % kCols) + x, py = 16 * (n / kCols) + y;
                    bool s = false;
                    switch (types[n]) {
                        case BAB_OPAQUE: s = true; break;
                        case BAB_NO_UPDATE: s = *h.by(const_cast<CVideoFrame*>(shapeRef), px, py) != 0; break;
                        case BAB_TRANSPARENT: break;
                        default: s = boundary(px, py); break;
                    }
                    *h.by(target, px, py) = s ? 255 : 0;
                }
    }

    // bab_type and, for context-coded types, the block of macroblock n in a
    // packet from macroblock `first` on.
    void put(test::BitWriter& w, int n, int first) const {
        const ShapeNeighbourAvailability a = packetNeighbours(n, kCols, first);
        const int32_t type = types[n];
        if (!shapeRef) {
            putCode(w, intraCode(intraContext(types, n, kCols, first), type));
        } else {
            putCode(w, kInterCodes[shapeRef->mbRecords[n].babType][type]);
        }
        if (type != BAB_INTRA_CAE && type != BAB_INTER_CAE) return;
        const int x0 = 16 * (n % kCols), y0 = 16 * (n / kCols);
        test::ShapeBlock block;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) block.at(x, y) = *h.by(target, x0 + x, y0 + y) != 0;
        // the shape vector is zero: every predictor candidate is
        test::ShapePrediction mc;
        if (type == BAB_INTER_CAE)
            for (int y = -1; y <= 16; ++y)
                for (int x = -1; x <= 16; ++x)
                    mc.at(x, y) = *h.by(const_cast<CVideoFrame*>(shapeRef), x0 + x, y0 + y) != 0;
        const test::BABCodingChoice choice{1, n % 2 == 0, type == BAB_INTER_CAE, false};
        const test::ShapeBlock coded = test::encodeBAB(w, block, neighbourhoodOf(h, target, x0, y0, a),
                                                       type == BAB_INTER_CAE ? &mc : nullptr, choice,
                                                       h.tables.view(), g_upsampleThreshold);
        EXPECT_EQ(coded, block) << n;
    }
};

CVideoFrame* newPicture(ShapeHarness& h) {
    CVideoFrame* f = createFrame(h.d->alloc, h.d->vol.shapeMode, h.d->paddedLumaRect);
    if (f && !allocateFrameMBData(*h.d, *f)) {
        destroyFrame(f);
        return nullptr;
    }
    return f;
}

void fillShape(ShapeHarness& h, CVideoFrame* f, bool (*sample)(int, int)) {
    for (int y = -LUMA_BORDER; y < kHeight + LUMA_BORDER; ++y)
        for (int x = -LUMA_BORDER; x < kWidth + LUMA_BORDER; ++x) *h.by(f, x, y) = sample(x, y) ? 255 : 0;
}

// Packets from macroblocks 2 and 4 on (the last column of the first row,
// the middle of the second) against the VOP in one packet, in each loop,
// with texture and with binary-only shape. I-VOP macroblocks are intra
// with no DC difference, P-VOP ones not coded, B-VOP ones skipped by their
// not-coded co-located macroblocks.
TEST(ShapedPackets, PacketsStartingMidRowDecodeAsOnePacket) {
    const struct {
        const char* name;
        uint32_t vopType;
        int32_t types[kMBs];
    } cases[] = {
        {"I", 0, {BAB_INTRA_CAE, BAB_INTRA_CAE, BAB_INTRA_CAE, BAB_TRANSPARENT, BAB_INTRA_CAE, BAB_OPAQUE}},
        {"P", 1, {BAB_INTER_CAE, BAB_NO_UPDATE, BAB_INTER_CAE, BAB_TRANSPARENT, BAB_INTRA_CAE, BAB_OPAQUE}},
        {"B", 2, {BAB_INTER_CAE, BAB_INTER_CAE, BAB_NO_UPDATE, BAB_TRANSPARENT, BAB_INTRA_CAE, BAB_OPAQUE}},
    };
    for (const auto& c : cases)
        for (uint32_t layerShape : {1u, 2u}) {
            const bool binaryOnly = layerShape == 2;
            SCOPED_TRACE(testing::Message() << c.name << (binaryOnly ? " binary-only" : ""));
            ShapeHarness h(kWidth, kHeight, layerShape);
            ASSERT_TRUE(h.ready);
            CVideoObjectDecoder& d = *h.d;
            CVideoFrame* target = newPicture(h);
            CVideoFrame* backward = newPicture(h);
            ASSERT_TRUE(target && backward);
            d.backwardRef = backward;
            d.vop.vop_coding_type = c.vopType;
            d.vop.vop_quant = 8;
            d.vop.vop_fcode_forward = d.vop.vop_fcode_backward = 1;
            d.vop.vop_shape_coding_type = c.vopType == 0 ? 0 : 1;
            for (CVideoFrame* f : {h.reference, backward}) {
                fillShape(h, f, referenceSample);
                for (int s : {SLOT_Y, SLOT_U, SLOT_V}) fillPattern(f, s, f == backward ? 2 : 1);
                for (int n = 0; n < kMBs; ++n) {
                    MBRecord& r = f->mbRecords[n];
                    r.babType = BAB_INTRA_CAE;  // the co-located type of the inter codes
                    r.mbStatus = MB_OPAQUE;
                    r.notCoded = 1;  // the B-VOP's skip
                }
            }
            // B-VOPs take the backward anchor's shape (the anchors are as near).
            const ShapeWriter shape{h, target, c.vopType == 0 ? nullptr : c.vopType == 1 ? h.reference : backward,
                                    c.types};
            shape.intend(latticeSample);
            const uint32_t markerBits = c.vopType == 2 && !binaryOnly ? 18 : 17;

            auto write = [&](bool packets) {
                test::BitWriter w;
                int first = 0;
                for (int n = 0; n < kMBs; ++n) {
                    if (packets && (n == 2 || n == 4)) {
                        putPacketHeader(w, markerBits, 3, uint32_t(n), binaryOnly ? -1 : 8);
                        first = n;
                    }
                    shape.put(w, n, first);
                    if (binaryOnly || c.types[n] == BAB_TRANSPARENT) continue;
                    if (c.vopType == 0) {
                        w.put(1, 1);                              // MCBPC: intra, no chroma coded
                        w.put(0, 1).put(3, 4);                    // ac_pred_flag, CBPY 0 of four blocks
                        for (int b = 0; b < 4; ++b) w.put(3, 3);  // luma DC size 0
                        w.put(3, 2).put(3, 2);                    // chroma DC size 0
                    } else if (c.vopType == 1) {
                        w.put(1, 1);  // not_coded
                    }
                }
                return w;
            };
            void (*loop)(CVideoObjectDecoder&) = c.vopType == 0   ? decodeIntraVOPWithShape
                                                 : c.vopType == 1 ? decodeInterVOPWithShape
                                                                  : decodeBidirVOPWithShape;
            const Decoded split = decodeOneAndThree(h, write, loop, target);
            for (int n = 0; n < kMBs; ++n)
                EXPECT_EQ(split.status[n], c.types[n] == BAB_TRANSPARENT ? MB_TRANSPARENT
                                           : c.types[n] == BAB_OPAQUE    ? MB_OPAQUE
                                                                         : MB_BOUNDARY)
                    << n;
            if (!binaryOnly) {
                // inside the object: the DC value, or the forward reference's samples
                const std::vector<uint8_t> ref = visible(h.reference, SLOT_Y);
                size_t wrong = 0;
                for (size_t k = 0; k < ref.size(); ++k)
                    wrong += split.planes[3][k] && split.planes[0][k] != (c.vopType == 0 ? 128 : ref[k]);
                EXPECT_EQ(wrong, 0u);
            }
            d.backwardRef = h.reference;
            destroyFrame(target);
            destroyFrame(backward);
        }
}

// A P-VOP whose second packet holds only transparent macroblocks, data
// partitioned and not, with and without overlapped motion compensation.
// Macroblocks 1 (a boundary one) and 4 are coded inter without residual,
// 5 is not coded; 0, 2 and 3 are transparent. Packets [0, 1], [2, 3],
// [4, 5]: macroblock 1 is rebuilt while its right neighbour is transparent
// (the rebuild of a partitioned packet's last macroblock, in the next
// packet), and pads its transparent left neighbour again; macroblock 3 is
// rebuilt as a transparent one; macroblock 4's vector predictor loses its
// only candidate (macroblock 1, in another packet).
TEST(ShapedPackets, PacketOfTransparentMacroblocks) {
    const int32_t types[kMBs] = {BAB_TRANSPARENT, BAB_INTRA_CAE, BAB_TRANSPARENT, BAB_TRANSPARENT, BAB_OPAQUE, BAB_OPAQUE};
    // half-sample vectors; the predictors: none, and macroblock 1's (one
    // packet) or none (three packets)
    const CVideoVector vectors[kMBs] = {{}, {1, 3}, {}, {}, {-2, 2}, {}};
    for (uint32_t partitioned : {1u, 0u})
        for (uint32_t obmcDisable : {1u, 0u}) {
            SCOPED_TRACE(testing::Message() << "partitioned " << partitioned << " obmc_disable " << obmcDisable);
            ShapeHarness h(kWidth, kHeight);
            ASSERT_TRUE(h.ready);
            CVideoObjectDecoder& d = *h.d;
            CVideoFrame* target = newPicture(h);
            ASSERT_TRUE(target);
            d.vol.data_partitioned = partitioned;
            d.vol.obmc_disable = obmcDisable;
            d.vop.vop_coding_type = 1;
            d.vop.vop_quant = 8;
            d.vop.vop_fcode_forward = 1;
            d.vop.vop_shape_coding_type = 1;
            fillShape(h, h.reference, referenceSample);
            for (int s : {SLOT_Y, SLOT_U, SLOT_V}) fillPattern(h.reference, s, 1);
            for (int n = 0; n < kMBs; ++n) h.reference->mbRecords[n].babType = BAB_OPAQUE;
            const ShapeWriter shape{h, target, h.reference, types};
            shape.intend(latticeWithRun);

            auto write = [&](bool packets) {
                test::BitWriter w;
                const int starts[] = {0, 2, 4, kMBs};
                for (int p = 0; p < (packets ? 3 : 1); ++p) {
                    const int first = starts[p], end = packets ? starts[p + 1] : kMBs;
                    if (first > 0) putPacketHeader(w, 17, 3, uint32_t(first), 8);
                    for (int n = first; n < end; ++n) {
                        shape.put(w, n, first);
                        if (types[n] == BAB_TRANSPARENT) continue;
                        const bool coded = n != 5;
                        w.bit(!coded);  // not_coded
                        if (!coded) continue;
                        w.put(1, 1);                   // MCBPC: inter, no chroma coded
                        if (!partitioned) w.put(3, 2);  // CBPY: none of four blocks
                        const CVideoVector predictor = n == 4 && !packets ? vectors[1] : CVideoVector{};
                        test::putMVD(w, vectors[n].x - predictor.x, vectors[n].y - predictor.y);
                    }
                    if (!partitioned) continue;
                    w.put(0x1F001, 17);  // motion marker
                    for (int n = first; n < end; ++n)
                        if (types[n] != BAB_TRANSPARENT && n != 5) w.put(3, 2);  // CBPY
                }
                return w;
            };
            void (*loop)(CVideoObjectDecoder&) =
                partitioned ? decodeInterVOPDataPartitionedWithShape : decodeInterVOPWithShape;
            decodeOneAndThree(h, write, loop, target);
            CVideoMV left;  // transparent macroblocks keep their vectors
            left.fromParts(kStaleMV[0], kStaleMV[1], 1, 0);
            for (int n = 0; n < kMBs; ++n)
                EXPECT_EQ(h.current->mvArray[MV_PER_MB * n].vector, types[n] ? vectors[n] : left.vector) << n;
            destroyFrame(target);
        }
}

}  // namespace
}  // namespace m4v
