// VOP headers of layers with shape, written bit by bit (the shape fields,
// and which texture fields a binary-only layer leaves out), and the VOPs of
// shaped layers that the body refuses.
#include <cstring>
#include <functional>
#include <initializer_list>

#include "macroblock/vop_body.h"
#include "decoder/pool.h"
#include "shape/shape_decoding.h"
#include "tests/failing_allocator.h"
#include "tests/shape_harness.h"
#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

struct ShapeFields {
    uint32_t width = 176, height = 144;
    int32_t left = 0, top = 0;
    uint32_t marker = 1;
    uint32_t conversionDisable = 1, constantAlpha = 0, alphaValue = 0;
};

// A VOP header of a shaped layer: `texture` says whether the texture
// fields follow the shape fields (not in binary-only layers); `alphaQuant`
// is written after the quantiser when not negative, `shapeCoding` after the
// f_codes when not negative, then what `tail` writes. A marker word of 16
// bits follows the header.
std::vector<uint8_t> shapedVOP(const VolSpec& l, uint32_t type, const ShapeFields& s, bool texture, int alphaQuant,
                               int shapeCoding, uint32_t& headerBits,
                               const std::function<void(BitWriter&)>& tail = {}) {
    BitWriter w;
    w.put(type, 2).ones(0).put(1, 1).put(3, l.incrementBits()).put(1, 1).put(1, 1);
    if (texture && type == 1) w.put(1, 1);  // vop_rounding_type
    w.put(s.width, 13).put(s.marker, 1).put(s.height, 13).put(1, 1);
    w.put(uint32_t(s.left) & 0x1FFF, 13).put(1, 1).put(uint32_t(s.top) & 0x1FFF, 13).put(1, 1);
    w.put(s.conversionDisable, 1).put(s.constantAlpha, 1);
    if (s.constantAlpha) w.put(s.alphaValue, 8);
    if (texture) {
        w.put(5, 3);   // intra_dc_vlc_thr
        w.put(9, 5);   // vop_quant
        if (alphaQuant >= 0) w.put(uint32_t(alphaQuant), 6);
        if (type != 0) w.put(3, 3);  // vop_fcode_forward
        if (type == 2) w.put(2, 3);  // vop_fcode_backward
        if (shapeCoding >= 0) w.put(uint32_t(shapeCoding), 1);
    }
    if (tail) tail(w);
    headerBits = w.bitCount();
    w.put(0xA5C3, 16);
    return w.unit();
}

class ShapedVOPHeader : public HeaderTest {
protected:
    void layer(uint32_t shape) {
        ASSERT_EQ(vol(writeVOL(l)), 0u);
        buildStoreIfNeeded();
        setLayerShape(d->vol, shape);
    }
    VolSpec l;
};

TEST_F(ShapedVOPHeader, ShapeFieldsOfBinaryAndGreyLayers) {
    layer(1);
    ShapeFields s;
    s.left = -16;
    s.top = 32;
    s.constantAlpha = 1;
    s.alphaValue = 200;
    uint32_t bits = 0;
    ASSERT_EQ(vop(shapedVOP(l, 1, s, true, -1, 0, bits)), 1u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.vop_width, 176);
    EXPECT_EQ(d->vop.vop_height, 144);
    EXPECT_EQ(d->vop.vop_horizontal_mc_spatial_ref, -16);
    EXPECT_EQ(d->vop.vop_vertical_mc_spatial_ref, 32);
    EXPECT_EQ(d->vol.change_conv_ratio_disable, 1u);
    EXPECT_EQ(d->vop.vop_constant_alpha_value, 200u);
    EXPECT_EQ(d->vop.vop_rounding_type, 1u);
    EXPECT_EQ(d->vop.intra_dc_vlc_thr, 5u);
    EXPECT_EQ(d->vop.vop_quant, 9u);
    EXPECT_EQ(d->vop.vop_fcode_forward, 3u);
    EXPECT_EQ(d->vop.vop_shape_coding_type, 0u);  // as read
    // I-VOPs read no vop_shape_coding_type; B-VOPs do.
    s.constantAlpha = 0;
    ASSERT_EQ(vop(shapedVOP(l, 0, s, true, -1, -1, bits)), 1u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.vop_constant_alpha_value, 255u);
    ASSERT_EQ(vop(shapedVOP(l, 2, s, true, -1, 1, bits)), 1u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.vop_shape_coding_type, 1u);
    // Grey alpha: vop_alpha_quant after the quantiser.
    setLayerShape(d->vol, 3);
    ASSERT_EQ(vop(shapedVOP(l, 1, s, true, 40, 1, bits)), 1u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.vop_alpha_quant, 40u);
    // ... kept per VOP type
    ASSERT_EQ(vop(shapedVOP(l, 0, s, true, 21, -1, bits)), 1u);
    ASSERT_EQ(vop(shapedVOP(l, 2, s, true, 33, 1, bits)), 1u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.vop_alpha_quant, 33u);
    EXPECT_EQ(d->vop.intraAlphaQuant, 21u);
    EXPECT_EQ(d->vop.bAlphaQuant, 33u);
    // A bad marker bit fails the header.
    s.marker = 0;
    EXPECT_EQ(vop(shapedVOP(l, 0, s, true, 40, -1, bits)), 0u);
    EXPECT_EQ(d->unitError, 1u);
}

// A binary-only layer reads none of vop_rounding_type, intra_dc_vlc_thr,
// top_field_first, alternate_vertical_scan_flag, vop_quant, vop_alpha_quant,
// vop_fcode_forward, vop_fcode_backward and vop_shape_coding_type.
TEST_F(ShapedVOPHeader, BinaryOnlyLayersReadNoTextureFields) {
    l.interlaced = 1;
    layer(2);
    for (uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        uint32_t bits = 0;
        ASSERT_EQ(vop(shapedVOP(l, type, ShapeFields(), false, -1, -1, bits)), 1u);
        EXPECT_EQ(d->bits.bitsConsumed(), bits);
        EXPECT_EQ(showBits(d->bits, 16), 0xA5C3u);
        EXPECT_EQ(d->vop.vop_rounding_type, 0u);
        EXPECT_EQ(d->vop.intra_dc_vlc_thr, 0u);
        EXPECT_EQ(d->vop.alternate_vertical_scan_flag, 0u);
        EXPECT_EQ(d->vop.vop_quant, 10u);
        EXPECT_EQ(d->vop.vop_fcode_forward, 1u);
        EXPECT_EQ(d->vop.vop_fcode_backward, 1u);
        EXPECT_EQ(d->vop.mvRangeForward.halfRange, 32u);
        EXPECT_EQ(d->vop.vop_shape_coding_type, type == 0 ? 0u : 1u);
    }
}

// An enhancement layer of enhancement_type 1 (which the layer parser never
// records: set here) loads the shapes of its background composition: each
// is decoded alone, after its size and position, into a copy of the base
// layer's picture (a P-VOP's: the forward reference) by a shape decoder of
// its own; ref_select_code follows them. A shape off the layer's grid and a
// copy that cannot be made fail the header.
TEST_F(ShapedVOPHeader, EnhancementLayerLoadsShapesIntoBaseLayerCopies) {
    layer(1);
    d->vol.scalability = 1;
    d->vol.enhancement_type = 1;
    const int64_t cols = d->mbWidth, count = cols * d->mbHeight;
    CVideoFrame* base = createFrame(d->alloc, d->vol.shapeMode, d->paddedLumaRect);
    ASSERT_TRUE(base && allocateFrameMBData(*d, *base));
    for (int s : {SLOT_Y, SLOT_BY}) {
        const CVideoPlane* p = base->planes[s];
        for (int64_t k = 0; k < int64_t(p->rect.width) * p->rect.height(); ++k) p->data[k] = uint8_t(k * 3 + s);
    }
    d->forwardRef = base;
    // backward: a checkerboard of opaque and transparent macroblocks;
    // forward: transparent but for the first
    std::vector<int32_t> shapes[2] = {std::vector<int32_t>(size_t(count)), std::vector<int32_t>(size_t(count))};
    for (int64_t n = 0; n < count; ++n) {
        shapes[0][size_t(n)] = (n % cols + n / cols) % 2 ? BAB_TRANSPARENT : BAB_OPAQUE;
        shapes[1][size_t(n)] = n == 0 ? BAB_OPAQUE : BAB_TRANSPARENT;
    }
    struct Loaded {
        uint32_t width = 176, marker = 1;
        int32_t left = 0;
    };
    auto load = [&](BitWriter& w, const std::vector<int32_t>& types, const Loaded& s) {
        w.put(1, 1);  // load_*_shape
        w.put(s.width, 13).put(s.marker, 1).put(144, 13).put(1, 1);
        w.put(s.left < 0, 1).put(uint32_t(s.left < 0 ? -s.left : s.left), 12).put(1, 1).put(0, 13).put(1, 1);
        for (int64_t n = 0; n < count; ++n)
            shapetest::putCode(w, shapetest::intraCode(shapetest::intraContext(types.data(), n, cols, 0),
                                                       types[size_t(n)]));
    };
    uint32_t bits = 0;
    ASSERT_EQ(vop(shapedVOP(l, 1, ShapeFields(), true, -1, -1, bits,
                            [&](BitWriter& w) {
                                load(w, shapes[0], {});
                                load(w, shapes[1], {});
                                w.put(2, 2);  // ref_select_code
                            })),
              1u);
    EXPECT_EQ(d->unitError, 0u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.load_backward_shape, 1u);
    EXPECT_EQ(d->vop.load_forward_shape, 1u);
    EXPECT_EQ(d->vop.ref_select_code, 2u);
    const CVideoPlane* baseY = base->planes[SLOT_Y];
    const size_t lumaBytes = size_t(baseY->rect.width) * size_t(baseY->rect.height());
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        CVideoObjectDecoder* sub = d->shape.enhancementShape[k];
        ASSERT_TRUE(sub && sub->currentFrame);
        const CVideoFrame& copy = *sub->currentFrame;
        EXPECT_NE(&copy, base);
        EXPECT_EQ(std::memcmp(copy.planes[SLOT_Y]->data, baseY->data, lumaBytes), 0);
        for (int64_t n = 0; n < count; ++n)
            for (int y : {0, 15})
                for (int x : {0, 15})
                    ASSERT_EQ(*copy.planes[SLOT_BY]->at(int32_t(16 * (n % cols) + x), int32_t(16 * (n / cols) + y)),
                              shapes[k][size_t(n)] == BAB_OPAQUE ? 255 : 0)
                        << n;
    }
    const CVideoPlane* baseBY = base->planes[SLOT_BY];
    for (int64_t k = 0; k < int64_t(lumaBytes); ++k) ASSERT_EQ(baseBY->data[k], uint8_t(k * 3 + SLOT_BY)) << k;

    // Not loaded: no forward shape flag, ref_select_code next.
    ASSERT_EQ(vop(shapedVOP(l, 1, ShapeFields(), true, -1, -1, bits, [](BitWriter& w) { w.put(0, 1).put(1, 2); })), 1u);
    EXPECT_EQ(d->bits.bitsConsumed(), bits);
    EXPECT_EQ(d->vop.load_backward_shape, 0u);
    EXPECT_EQ(d->vop.ref_select_code, 1u);

    // Off the grid, a bad marker, and a copy that cannot be made.
    const struct {
        const char* what;
        Loaded shape;
        bool allocationFails;
    } failures[] = {{"narrower", {160, 1, 0}, false},
                    {"moved", {176, 1, -16}, false},
                    {"marker", {176, 0, 0}, false},
                    {"no memory", {}, true}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        const CVideoFrame* before = d->shape.enhancementShape[0]->currentFrame;
        d->streamEvents = 0;
        const MallocFn ordinary = d->alloc.mallocFn;
        if (f.allocationFails) {
            d->alloc.mallocFn = FailingAllocator::allocate;
            FailingAllocator::remaining = 0;
        }
        EXPECT_EQ(vop(shapedVOP(l, 1, ShapeFields(), true, -1, -1, bits,
                                [&](BitWriter& w) { load(w, shapes[0], f.shape); })),
                  0u);
        d->alloc.mallocFn = ordinary;
        FailingAllocator::remaining = -1;
        EXPECT_EQ(d->unitError, 1u);
        EXPECT_EQ((d->streamEvents & EVENT_OUT_OF_MEMORY) != 0, f.allocationFails);
        EXPECT_EQ(d->shape.enhancementShape[0]->currentFrame, before);
    }
    d->forwardRef = nullptr;
    destroyFrame(base);
}

// VOPs of shaped layers the body does not decode: released as skipped,
// with unitError.
TEST(ShapedVOPBody, RefusedVOPsAreReleasedAsSkipped) {
    struct Case {
        const char* what;
        uint32_t shape, type, partitioned, interlaced;
        int32_t width, left;
    } cases[] = {
        {"S-VOP", 1, 3, 0, 0, 48, 0},
        {"wider than the grid", 1, 0, 0, 0, 64, 0},
        {"narrower than the grid", 1, 1, 0, 0, 32, 0},
        {"moved off the grid", 1, 0, 0, 0, 48, 16},
        {"interlaced, partitioned I", 1, 0, 1, 1, 48, 0},
        {"interlaced, partitioned P", 1, 1, 1, 1, 48, 0},
        {"grey alpha, partitioned", 3, 0, 1, 0, 48, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shapetest::ShapeHarness h(48, 32, c.shape);
        ASSERT_TRUE(h.ready);
        CVideoObjectDecoder& d = *h.d;
        d.vol.data_partitioned = c.partitioned;
        d.vop.interlaced = c.interlaced;
        d.vop.vop_coding_type = c.type;
        d.vop.vop_width = c.width;
        d.vop.vop_height = 32;
        d.vop.vop_horizontal_mc_spatial_ref = c.left;
        d.skipCurrent = 0;
        d.unitError = 0;
        decodeVOPBody(d);
        EXPECT_EQ(d.unitError, 1u);
        EXPECT_EQ(h.current->skipped, 1u);
    }
    // 40 samples wide is on the grid of a layer three macroblocks wide.
    shapetest::ShapeHarness h(48, 32, 1);
    h.d->vop.vop_width = 40;
    h.d->vop.vop_height = 32;
    EXPECT_TRUE(vopOnLayerGrid(*h.d));
}

}  // namespace
}  // namespace m4v::test
