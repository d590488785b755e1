// Unit dispatch, the picture pool, numbering and references.
#include <cstring>
#include <new>

#include "decoder/decoder.h"
#include "decoder/dispatch.h"
#include "decoder/headers/headers.h"
#include "decoder/memory/frame_store.h"
#include "decoder/pool.h"
#include "dsp/dsp_slots.h"
#include "macroblock/vop_body.h"

namespace m4v {


// A reference is usable only when it was built for the layer's geometry:
// predictions read it through the layer's strides and padded rectangles.
static bool fitsLayer(const CVideoObjectDecoder& d, const CVideoFrame* f) {
    return f && f->lumaRect.equals(d.paddedLumaRect) && f->lumaRect.width == d.paddedLumaRect.width;
}

// A reference keeps its samples until it is decoded again: the anchor
// behind B-pictures is padded once, not again for each of them.
static void padReferenceBorders(CVideoObjectDecoder& d, CVideoFrame& f) {
    if (f.bordersPadded) return;
    padLumaBorder(d, f);
    padChromaBorder(d, f);
    f.bordersPadded = 1;
}

static void moveAttachedUserData(CVideoObjectDecoder& d, CVideoFrame& f) {
    if (d.attachedUserDataLength == 0) return;
    const uint64_t n = d.attachedUserDataLength;
    if (f.userDataCapacity != 0 && f.userDataCapacity < n) {
        f.freeFn(f.userData);
        f.userData = nullptr;
        f.userDataCapacity = 0;
    }
    if (!f.userData) {
        f.userData = static_cast<uint8_t*>(d.alloc.mallocFn(n));
        f.userDataCapacity = f.userData ? n : 0;
    }
    if (f.userData) {
        std::memcpy(f.userData, d.attachedUserData, n);
        f.userDataLength = n;
    }
    d.attachedUserDataLength = 0;
}

static void decodeVOP(CVideoObjectDecoder& d) {
    decodeVOPBody(d);
    if (d.cpuFlags & (CPU_MMX | CPU_MMXEXT)) clearMMXState();
}

// H.263 B-, EI- and EP-pictures are never references of the base layer's
// pictures after them. They are not decoded (released as skipped), and like
// B-VOPs they leave the references as they were, so the P-pictures after
// them predict from the picture before them.
static bool h263NonReference(const CVideoObjectDecoder& d) {
    const uint32_t code = d.h263Info.pictureTypeCode;
    return d.shortHeader && d.h263Info.plusptype && code >= 3 && code <= 5;
}

// The steps every VOP or H.263 picture goes through.
static void pictureSteps(CVideoObjectDecoder& d) {
    const uint32_t type = h263NonReference(d) ? PICTURE_B : d.vop.vop_coding_type;
    createFramePool(d);
    CVideoFrame* f = acquireFreeFrame(d);
    if (!f) return;
    if (!allocateFrameMBData(d, *f)) return;
    // The picture's coding fields are set by the VOP body's start
    // (startVOPBody), which every body reaches.
    numberFrame(d, *f, type);
    f->timestamp = d.timestamp;
    moveAttachedUserData(d, *f);

    d.skipCurrent = 0;
    if (d.skipMode == 1 && type != PICTURE_I) d.skipCurrent = 1;
    if (d.skipMode == 2 && type == PICTURE_B) d.skipCurrent = 1;
    if (d.waitForKeyFrame && type != PICTURE_I) {
        d.unitError = UNIT_ERROR_SYNTAX;
        d.skipCurrent = 1;
    } else {
        d.waitForKeyFrame = 0;
    }

    if (type != PICTURE_B) {
        dropReference(d.forwardRef);
        d.forwardRef = d.backwardRef;
        d.backwardRef = f;
        ++f->refCount;
        // Every predicted type needs a forward reference of the layer's size.
        if (type != PICTURE_I && !fitsLayer(d, d.forwardRef)) d.skipCurrent = 1;
        if (d.forwardRef) padReferenceBorders(d, *d.forwardRef);
        // Encoders write a not-coded VOP at the time of the anchor before it
        // (after I-, P- and S-VOPs alike): a repeat the output drops.
        const CVideoFrame* a = d.forwardRef;
        if (!d.vop.vop_coded && a && a->vop_coded && a->timestamp == f->timestamp) f->stateFlags |= FRAME_REPEAT;
    } else {
        if (!fitsLayer(d, d.forwardRef) || !fitsLayer(d, d.backwardRef))
            d.skipCurrent = 1;
        else if (d.backwardRef)
            padReferenceBorders(d, *d.backwardRef);
    }
    if (d.currentFrame) d.currentFrame->stateFlags |= FRAME_COMPLETE;
    d.currentFrame = f;
    const bool wasWaiting = d.skipCurrent && d.waitForKeyFrame;
    f->bordersPadded = 0;
    decodeVOP(d);
    // A skipped anchor holds no decoded picture: what would predict from it
    // waits for the next I-picture instead (an I-picture is skipped only
    // when its layer's VOPs or its H.263 picture type are not decoded).
    if (type != PICTURE_B && d.skipCurrent) d.waitForKeyFrame = 1;
    if (d.unitError) {
        if (type != PICTURE_B && !d.continueAfterErrors)
            d.waitForKeyFrame = 1;
        else if (!wasWaiting)
            d.waitForKeyFrame = 0;
    }
}

uint32_t decodeUnit(CVideoObjectDecoder& d, const InputUnit& unit) {
    bool picture = false;
    const bool h263 = unit.h263;
    if ((!h263 && unit.length == 0) || (h263 && unit.length <= 6)) goto done;
    initBitReader(d.bits, unit.data, unit.length);
    d.unitError = 0;
    if (h263) {
        video_plane_with_short_header(d);
        if (d.unitError) {
            d.waitForKeyFrame = 1;
            goto done;
        }
        if (d.prevWidth < d.layerWidth || d.prevHeight < d.layerHeight) d.frameStoreReady = 0;
        d.volKnown = 1;
        d.waitForKeyFrame = 0;
        if (!d.frameStoreReady || d.sizeChanged) {
            if (reallocateFrameStore(d) != RESULT_OK) goto done;
        }
        pictureSteps(d);
        picture = true;
        goto done;
    }
    switch (unit.startCodeValue) {
        case 0xB2:
            decodeUserData(d);
            break;
        case 0xB0:
            decodeVOSHead(d);
            break;
        case 0xB3:
            decodeGOVHead(d);
            if (d.unitError) traceMessage("Error: can't decode GOV");
            break;
        case 0xB6:
            if (!d.frameStoreReady || !decodeVOPHead(d)) {
                d.waitForKeyFrame = 1;
                break;
            }
            pictureSteps(d);
            picture = true;
            break;
        default:
            if (unit.startCodeValue >= 0x20 && unit.startCodeValue <= 0x2F) {
                decodeVOLHead(d);
                if (d.vol.sprite_enable == 2) {
                    d.vol.sprite_enable = 0;
                    d.spriteMode = 4;
                }
                if (!d.unitError && d.shape.layerOverride && d.vol.shapeMode == SHAPE_RECTANGULAR) {
                    setLayerShape(d.vol, d.shape.layerOverride);
                    // A frame store built for the rectangular layer is built again.
                    if (!d.shape.mcBAB18) d.frameStoreReady = 0;
                }
                if (!d.unitError) {
                    d.volKnown = 1;
                    d.waitForKeyFrame = 0;
                    if (!d.frameStoreReady || d.sizeChanged) reallocateFrameStore(d);
                } else {
                    d.waitForKeyFrame = 1;
                    if (d.streamEvents & 0x100000) {
                        d.frameStoreReady = 0;
                        d.volKnown = 0;
                        releaseVOLBuffers(d);
                    }
                    traceMessage("DecodeData Error in VOL Head !");
                }
            }
            break;
    }
done:
    return picture ? 1 : 0;
}

}  // namespace m4v
