// The shape decoders of an enhancement layer's background composition: one
// decoder object per loaded shape (backward, forward), a binary-only layer
// of the main layer's size, which decodes the shape alone into a copy of
// the base layer's picture.
#include "decoder/decoder.h"
#include "decoder/headers/header_util.h"
#include "decoder/headers/headers.h"
#include "decoder/memory/frame_store.h"
#include "decoder/pool.h"
#include "shape/shape_decoding.h"

namespace m4v {

namespace {

// A sign bit and a 12-bit magnitude.
int32_t readSignMagnitude13(BitReader& r) {
    const uint32_t negative = readBit(r);
    const int32_t magnitude = int32_t(readBits(r, 12));
    return negative ? -magnitude : magnitude;
}

void releaseShapeDecoder(CVideoObjectDecoder*& sub) {
    if (!sub) return;
    // the picture is a copy of the main decoder's, outside every pool
    destroyFrame(sub->currentFrame);
    sub->currentFrame = nullptr;
    destroyDecoder(sub);
    sub = nullptr;
}

// The shape decoder `which` with the frame store of a binary-only layer of
// the main layer's size; null when it cannot be made.
CVideoObjectDecoder* shapeDecoder(CVideoObjectDecoder& d, uint32_t which) {
    CVideoObjectDecoder*& sub = d.shape.enhancementShape[which];
    if (sub && (sub->layerWidth != d.layerWidth || sub->layerHeight != d.layerHeight)) releaseShapeDecoder(sub);
    if (sub) return sub;
    sub = createDecoderWithFeatures(nullptr, nullptr, d.cpuFlags);
    if (!sub) return nullptr;
    setLayerShape(sub->vol, 2);
    sub->layerWidth = d.layerWidth;
    sub->layerHeight = d.layerHeight;
    if (allocateFrameStore(*sub) != RESULT_OK) releaseShapeDecoder(sub);
    return sub;
}

}  // namespace

bool decodeEnhancementShape(CVideoObjectDecoder& d, uint32_t which) {
    BitReader& r = d.bits;
    bool markers = true;
    const uint32_t width = readBits(r, 13);
    markers &= readBit(r) == 1;
    const uint32_t height = readBits(r, 13);
    markers &= readBit(r) == 1;
    const int32_t left = readSignMagnitude13(r);
    markers &= readBit(r) == 1;
    const int32_t top = readSignMagnitude13(r);
    markers &= readBit(r) == 1;
    // The shape is decoded on the layer's macroblock grid, as every shaped
    // VOP is: a shape of another size or place would reach past the arrays.
    if (!markers || width % 16 || height % 16 || width / 16 != d.mbWidth || height / 16 != d.mbHeight || left ||
        top || readPastEnd(r)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    CVideoObjectDecoder* sub = shapeDecoder(d, which);
    if (sub) {
        // The enhancement VOP's type and reference choose the base layer's picture.
        sub->vop.vop_coding_type = d.vop.vop_coding_type;
        sub->vop.ref_select_code = d.vop.ref_select_code;
        sub->vol.scalability = d.vol.scalability;
        sub->vol.no_of_sprite_warping_points = d.vol.no_of_sprite_warping_points;
    }
    // The copy and its per-macroblock arrays come from the main decoder's
    // allocator, which the copy's release uses (the layer grids are one).
    if (!sub || recreateFrameCopy(d, sub->currentFrame, selectBaseLayerFrame(*sub, d)) != RESULT_OK ||
        !allocateFrameMBData(d, *sub->currentFrame)) {
        d.streamEvents |= EVENT_OUT_OF_MEMORY;
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    VOPState& v = sub->vop;
    v.vop_width = int32_t(width);
    v.vop_height = int32_t(height);
    v.vop_horizontal_mc_spatial_ref = left;
    v.vop_vertical_mc_spatial_ref = top;
    v.vop_coded = 1;
    v.interlaced = 0;
    sub->vol.interlaced = 0;
    sub->vol.change_conv_ratio_disable = d.vol.change_conv_ratio_disable;
    sub->shape.probabilities = d.shape.probabilities;
    sub->skipCurrent = 0;
    sub->unitError = 0;
    sub->bits = d.bits;
    decodeIntraVOPWithShape(*sub);
    d.bits = sub->bits;
    if (!sub->unitError) return true;
    d.unitError = sub->unitError;
    return false;
}

void releaseEnhancementShapeDecoders(CVideoObjectDecoder& d) {
    for (CVideoObjectDecoder*& sub : d.shape.enhancementShape) releaseShapeDecoder(sub);
}

}  // namespace m4v
