/*
 * Builds, rebuilds and frees the buffers a video layer decodes into, and replicates picture edges
 * into the borders of reference pictures. reallocateFrameStore runs allocateFrameStore, which
 * calls allocateVOLBuffers for strides and per-macroblock memory, then sets the VOP rectangles and
 * calls allocateACDCRows. That order matters, because the last step reads geometry the earlier
 * ones left in the shared decoder object. A failing step returns at once with its partial work in
 * place, and reallocateFrameStore then releases the per-layer buffers. The padding functions write
 * only to planes whose rectangle matches that geometry.
 */
#include "decoder/memory/frame_store.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "decoder/decoder.h"
#include "decoder/headers/headers.h"
#include "macroblock/mb_records.h"
#include "shape/shape_state.h"

namespace m4v {

namespace {

const CVideoRect kMBRect(0, 0, 16, 16);

// Rounds up to a multiple of 16: 176 stays 176, 177 becomes 192.
uint32_t roundUp16(int32_t v) { return uint32_t((v + 15) & ~15); }

// A 16x16 work picture of the layer's shape mode.
uint32_t buildWorkPicture(CVideoObjectDecoder& d, CVideoFrame*& slot) {
    slot = createFrame(d.alloc, d.vol.shapeMode, kMBRect);
    return slot ? RESULT_OK : RESULT_OUT_OF_MEMORY;
}

// Translates from storage order to plane id order: alpha is slot 5 in a picture but entry 3 here,
// so a straight copy of four entries would deliver BY instead. A null picture clears all four
// pointers, which is how releaseVOLBuffers uses it.
void copyPredictionPlanes(const CVideoFrame* f, uint8_t* (&dst)[4]) {
    dst[PLANE_Y] = f ? f->planeData[SLOT_Y] : nullptr;
    dst[PLANE_U] = f ? f->planeData[SLOT_U] : nullptr;
    dst[PLANE_V] = f ? f->planeData[SLOT_V] : nullptr;
    dst[PLANE_A] = f ? f->planeData[SLOT_A] : nullptr;
}

void copyResidualPlanes(const CResidualFrame* f, int16_t* (&dst)[4]) {
    const int slots[4] = {SLOT_Y, SLOT_U, SLOT_V, SLOT_A};
    for (int i = 0; i < 4; ++i) dst[i] = (f && f->planes[slots[i]]) ? f->planes[slots[i]]->data : nullptr;
}

// Every plane of the residual macroblock exists and holds its samples (a
// plane whose data could not be allocated is still constructed).
bool residualComplete(const CResidualFrame& f) {
    if (checkResidualPlanes(f) != RESULT_OK) return false;
    for (const CResidualPlane* p : f.planes)
        if (p && !p->rect.empty() && !p->data) return false;
    return true;
}

// Only for blocks made by allocAligned, since freeAligned reads the raw pointer stored in front of
// the block. Taking the member by reference lets it be nulled, so a second release does nothing.
template <typename T>
void freeAlignedMember(CVideoObjectDecoder& d, T*& p) {
    if (p) freeAligned(d.alloc.freeFn, p);
    p = nullptr;
}

void releaseOutputWorkBuffers(CVideoObjectDecoder& d) {
    freeAlignedMember(d, d.outputWorkBuffer);
    for (uint8_t*& chroma : d.outputWorkChroma) freeAlignedMember(d, chroma);
}

// The count is in elements, not bytes. The result is not initialised and must go back through
// freeAlignedMember.
template <typename T>
T* allocWords(CVideoObjectDecoder& d, uint64_t count) {
    return static_cast<T*>(allocAligned(d.alloc.mallocFn, size_t(count) * sizeof(T), 1));
}

// The plane of `slot` exists and is `area` grown by `border` on every side
// with rows of `stride` bytes, so padding `area` stays inside it.
const CVideoPlane* paddedPlane(const CVideoFrame& f, int slot, const CVideoRect& area, int32_t border,
                               uint32_t stride) {
    // padPlaneBorder writes outside the area without any bounds check, so the match has to be
    // exact. With area (0, 0, 176, 144) and border 32 the plane must be (-32, -32, 208, 176) with
    // stride 240.
    const CVideoPlane* p = f.planes[slot];
    if (!p || !p->data) return nullptr;
    const CVideoRect& r = p->rect;
    bool fits = r.left == area.left - border && r.top == area.top - border && r.right == area.right + border &&
                r.bottom == area.bottom + border && uint32_t(r.width) == stride;
    return fits ? p : nullptr;
}

}  // namespace

uint32_t initClipTable(CVideoObjectDecoder& d) {
    // The cap comes before the narrowing cast, so 300 is stored as 255 and not as 44.
    for (uint32_t i = 0; i < 1024; ++i) d.clipTable[i] = uint8_t(i < 255 ? i : 255);
    return RESULT_OK;
}

void setPlaneOrigins(CVideoObjectDecoder& d) {
    // Skips `border` whole rows plus `border` samples of the next one. A luma stride of 240 gives
    // 241 * 32 = 7712, a chroma stride of 120 gives 121 * 16 = 1936. The strides must be set
    // before this runs.
    d.lumaOrigin = (d.lumaStride + 1) * LUMA_BORDER;
    d.chromaOrigin = (d.chromaStride + 1) * CHROMA_BORDER;
}

void setMBGeometry(CVideoObjectDecoder& d) {
    d.vopLumaWidth = uint32_t(d.vopRect.width);
    d.vopChromaWidth = uint32_t(d.vopChromaRect.width);
    // allocateFrameStore makes vopRect a whole number of macroblocks, so these divisions leave no
    // remainder there.
    d.mbWidth = uint32_t(d.vopRect.width / 16);
    d.mbHeight = uint32_t(d.vopRect.height() / 16);
    d.mbCount = d.mbWidth * d.mbHeight;
    d.mbRowVectors = d.mbWidth * 9;
}

// Works on a partly built store as well, because each pointer is nulled once its block is gone.
// The plane pointer arrays only alias samples owned by the work pictures and the residual, so they
// are cleared along with their owners to leave none dangling.
void releaseVOLBuffers(CVideoObjectDecoder& d) {
    destroyFrame(d.workMBCurrent);
    d.workMBCurrent = nullptr;
    std::memset(d.currentMBPlane, 0, sizeof d.currentMBPlane);
    copyPredictionPlanes(nullptr, d.forwardMBPlane);
    destroyFrame(d.workMBForward);
    d.workMBForward = nullptr;
    copyPredictionPlanes(nullptr, d.backwardMBPlane);
    destroyFrame(d.workMBBackward);
    d.workMBBackward = nullptr;
    copyResidualPlanes(nullptr, d.residualMBPlane);
    if (d.residualMB) destroyObject(d.residualMB->freeFn, d.residualMB);
    d.residualMB = nullptr;
    // The array came from this decoder's allocator, so its free function
    // releases it (the process-wide one may belong to another decoder).
    if (d.mvArray && d.alloc.freeFn) d.alloc.freeFn(d.mvArray);
    d.mvArray = nullptr;
    // These blocks carry the hidden header of allocAligned and need freeAligned, unlike mvArray
    // above, which came straight from the allocator.
    freeAlignedMember(d, d.scalabilityWords);
    releaseACDCPredictorRows(d);
    freeAlignedMember(d, d.dpMCBPC);
    freeAlignedMember(d, d.dpDCValues);
    releaseShapeBuffers(d);
    // With both flags at zero, a build that fails later does not look as if it had been made for
    // the layer's flags.
    d.builtDataPartitioned = d.builtScalability = 0;
}

void releaseFrameStore(CVideoObjectDecoder& d) {
    releaseVOLBuffers(d);
    destroyFrame(d.lookaheadMB);
    d.lookaheadMB = nullptr;
    releaseOutputWorkBuffers(d);
}

// A failure return leaves whatever was already built in the decoder. The pointers stay valid for
// releaseVOLBuffers, which the next call here also runs first.
uint32_t allocateVOLBuffers(CVideoObjectDecoder& d, int32_t width, int32_t height) {
    releaseVOLBuffers(d);
    if (buildWorkPicture(d, d.workMBCurrent) != RESULT_OK) return RESULT_OUT_OF_MEMORY;
    for (int s = 0; s < PLANE_SLOTS; ++s) d.currentMBPlane[s] = d.workMBCurrent->planeData[s];
    if (buildWorkPicture(d, d.workMBForward) != RESULT_OK) return RESULT_OUT_OF_MEMORY;
    copyPredictionPlanes(d.workMBForward, d.forwardMBPlane);
    if (buildWorkPicture(d, d.workMBBackward) != RESULT_OK) return RESULT_OUT_OF_MEMORY;
    copyPredictionPlanes(d.workMBBackward, d.backwardMBPlane);
    try {
        d.residualMB = createObject<CResidualFrame>(d.alloc, d.alloc.mallocFn, d.alloc.freeFn, d.vol.shapeMode, kMBRect);
    } catch (const std::bad_alloc&) {
        return RESULT_OUT_OF_MEMORY;
    }
    // Construction can succeed although a plane got no samples, so the planes are checked before
    // their data pointers are handed out.
    if (!residualComplete(*d.residualMB)) return RESULT_OUT_OF_MEMORY;
    copyResidualPlanes(d.residualMB, d.residualMBPlane);

    // A 176x144 layer gives mbW 11 and mbH 9, so 99 macroblocks, a luma stride of 176 + 64 = 240,
    // a chroma stride of 88 + 32 = 120 and a luma macroblock row step of 240 * 16 = 3840 bytes.
    const uint32_t mbW = roundUp16(width) / 16, mbH = roundUp16(height) / 16;
    d.frameMBCount = mbW * mbH;
    d.lumaStride = mbW * 16 + 2 * LUMA_BORDER;
    d.chromaStride = mbW * 8 + 2 * CHROMA_BORDER;
    d.lumaMBRowStep = d.lumaStride * 16;
    d.lumaBlockRowStep = d.lumaStride * 8;
    d.chromaMBRowStep = d.chromaStride * 8;

    try {
        void* block = allocateOrThrow(sizeof(CVideoMV) * size_t(d.frameMBCount), d.alloc.mallocFn);
        d.mvArray = static_cast<CVideoMV*>(block);
        // The block is raw memory; constructing each entry sets its vector to (0, 0).
        for (uint32_t i = 0; i < d.frameMBCount; ++i) new (&d.mvArray[i]) CVideoMV();
    } catch (const std::bad_alloc&) {
        return RESULT_OUT_OF_MEMORY;
    }
    setGlobalFree(d.alloc.freeFn);

    if (d.vol.scalability) {
        d.scalabilityWords = allocWords<uint32_t>(d, d.frameMBCount);
        if (!d.scalabilityWords) return RESULT_OUT_OF_MEMORY;
    }
    if (d.vol.data_partitioned) {
        d.dpMCBPC = allocWords<uint32_t>(d, d.frameMBCount);
        // Six values per macroblock, 594 for 99 macroblocks. The cast widens the product to 64
        // bits before it is multiplied.
        d.dpDCValues = allocWords<int32_t>(d, uint64_t(d.frameMBCount) * 6);
        if (!d.dpMCBPC || !d.dpDCValues) return RESULT_OUT_OF_MEMORY;
    }
    if (d.vol.shapeMode != SHAPE_RECTANGULAR && allocateShapeBuffers(d, d.frameMBCount) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    // Recorded last, so the flags describe only a set of buffers that was built completely.
    d.builtDataPartitioned = d.vol.data_partitioned;
    d.builtScalability = d.vol.scalability;
    return RESULT_OK;
}

// Needs vopRect and vopChromaRect from allocateFrameStore and the strides from allocateVOLBuffers.
uint32_t allocateACDCRows(CVideoObjectDecoder& d) {
    d.padRect = d.vopRect;
    d.padChromaRect = d.vopChromaRect;
    setMBGeometry(d);
    // Copies taken while the VOP covers the whole layer; setMBGeometry changes only the VOP's own
    // counts, not these.
    d.layerMBWidth = d.mbWidth;
    d.layerMBHeight = d.mbHeight;
    d.layerMBCount = d.mbCount;
    setPlaneOrigins(d);
    // Four luma and two chroma blocks per macroblock; grey shape adds four alpha blocks.
    const uint32_t blocks = d.vol.shapeMode == SHAPE_GREY ? 10 : 6;
    if (allocateACDCPredictorRows(d, d.mbWidth, blocks) != RESULT_OK) return RESULT_OUT_OF_MEMORY;
    return RESULT_OK;
}

uint32_t allocateFrameStore(CVideoObjectDecoder& d) {
    const int32_t w = d.layerWidth, h = d.layerHeight;
    // If either dimension is unset, both are taken from the layer, so the pair stays consistent.
    if (d.displayWidth == 0 || d.displayHeight == 0) {
        d.displayWidth = uint32_t(w);
        d.displayHeight = uint32_t(h);
    }
    d.displayRect = CVideoRect(0, 0, int32_t(d.displayWidth), int32_t(d.displayHeight));
    const int32_t w16 = int32_t(roundUp16(w)), h16 = int32_t(roundUp16(h));
    // For 176x144 this is (-32, -32, 208, 176). Its width of 240 equals lumaStride, and the halved
    // rectangle is 120 wide like chromaStride, which paddedPlane relies on.
    d.paddedLumaRect = CVideoRect(-LUMA_BORDER, -LUMA_BORDER, w16 + LUMA_BORDER, h16 + LUMA_BORDER);
    d.paddedChromaRect = d.paddedLumaRect.halve();

    uint32_t rc = allocateVOLBuffers(d, w, h);
    if (rc != RESULT_OK) return rc;
    // Every layer, with shape or without, decodes on its own macroblock
    // grid: records, vectors, shape vectors and planes are all sized to it.
    d.vopRect = CVideoRect(0, 0, w16, h16);
    d.vopChromaRect = d.vopRect.halve();
    d.vopPaddedRect = CVideoRect(-LUMA_BORDER, -LUMA_BORDER, w16 + LUMA_BORDER, h16 + LUMA_BORDER);
    rc = allocateACDCRows(d);
    if (rc != RESULT_OK) return rc;
    destroyFrame(d.lookaheadMB);
    d.lookaheadMB = createFrame(d.alloc, d.vol.shapeMode, kMBRect);
    if (!d.lookaheadMB) return RESULT_OUT_OF_MEMORY;
    d.timestampMultiplier = 1;

    releaseOutputWorkBuffers(d);
    // The buffer has padded width but only h16 rows: 240 * 144 bytes for a 176x144 layer, and 120
    // * 72 for each chroma buffer.
    d.outputWorkStride = roundUp16(d.paddedLumaRect.width);
    d.outputWorkBuffer =
        static_cast<uint8_t*>(allocAligned(d.alloc.mallocFn, size_t(h16) * d.outputWorkStride, 32));
    if (!d.outputWorkBuffer) return RESULT_OUT_OF_MEMORY;
    for (uint8_t*& chroma : d.outputWorkChroma) {
        chroma = static_cast<uint8_t*>(allocAligned(d.alloc.mallocFn, size_t(h16 / 2) * (d.outputWorkStride / 2), 32));
        if (!chroma) return RESULT_OUT_OF_MEMORY;
    }
    return RESULT_OK;
}

uint32_t reallocateFrameStore(CVideoObjectDecoder& d) {
    if (d.sizeChanged) {
        releaseVOLBuffers(d);
        initClipTable(d);
        // Zero marks the display size as unset, so allocateFrameStore takes it from the new layer.
        // Without a size change the earlier display size is kept, though the buffers are still
        // rebuilt.
        d.displayWidth = d.displayHeight = 0;
    }
    if (allocateFrameStore(d) == RESULT_OK) {
        d.frameStoreReady = 1;
        return RESULT_OK;
    }
    d.streamEvents |= EVENT_OUT_OF_MEMORY;
    d.unitError = UNIT_ERROR_SYNTAX;
    d.frameStoreReady = 0;
    d.volKnown = 0;
    d.waitForKeyFrame = 1;
    // The look-ahead picture and output work buffers are not part of this release; they stay until
    // the next allocateFrameStore replaces them or releaseFrameStore frees them.
    releaseVOLBuffers(d);
    return RESULT_FAIL;
}

namespace {

// n bytes (a multiple of 8) set to v, eight at a time: a border is a few
// words, less than the call of memset costs for every row.
inline void fillWords(uint8_t* p, uint8_t v, int32_t n) {
    // The multiplication repeats the byte in all eight positions: 0x12 becomes 0x1212121212121212.
    const uint64_t w = 0x0101010101010101ull * v;
    for (int32_t i = 0; i < n; i += 8) std::memcpy(p + i, &w, 8);
}

}  // namespace

void padPlaneBorder(uint8_t* origin, uint32_t stride, int32_t width, int32_t height, int32_t border) {
    // An empty area has no edge sample to copy, and row[width - 1] would lie before the row.
    if (width <= 0 || height <= 0) return;
    // fillWords stores eight bytes at a time and would overrun a border that is not a multiple of
    // 8. Borders of 32 and 16 both qualify.
    const bool words = border % 8 == 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = origin + int64_t(y) * stride;
        // The edge samples of the row 8 below asked for ahead (their lines
        // mostly hold border samples too): the picture has mostly left the
        // first-level cache by now.
        if (y + 8 < height) {
            __builtin_prefetch(row + 8 * int64_t(stride), 1);
            __builtin_prefetch(row + 8 * int64_t(stride) + width - 1, 1);
        }
        if (words) {
            fillWords(row - border, row[0], border);
            fillWords(row + width, row[width - 1], border);
        } else {
            std::memset(row - border, row[0], size_t(border));
            std::memset(row + width, row[width - 1], size_t(border));
        }
    }
    // The side borders must be filled by now: whole padded rows are copied up and down, which also
    // fills the corners with the corner samples.
    const size_t rowBytes = size_t(width + 2 * border);
    const uint8_t* first = origin - border;
    const uint8_t* last = origin + int64_t(height - 1) * stride - border;
    for (int32_t k = 1; k <= border; ++k) {
        // The cast keeps the offset signed; in 32 bits the product would be unsigned and could
        // wrap.
        std::memcpy(origin - int64_t(k) * stride - border, first, rowBytes);
        std::memcpy(origin + int64_t(height - 1 + k) * stride - border, last, rowBytes);
    }
}

void padLumaBorder(CVideoObjectDecoder& d, CVideoFrame& picture) {
    const CVideoRect& a = d.padRect;
    if (a.empty()) return;
    // the grey alpha of a shaped layer is predicted like luma
    for (int slot : {SLOT_Y, SLOT_A}) {
        const CVideoPlane* p = paddedPlane(picture, slot, a, LUMA_BORDER, d.lumaStride);
        // The address passed is the first sample of the pad area, not the first byte of the plane,
        // so the border lies at negative offsets from it.
        if (p) padPlaneBorder(p->at(a.left, a.top), d.lumaStride, a.width, a.height(), LUMA_BORDER);
    }
}

void padChromaBorder(CVideoObjectDecoder& d, CVideoFrame& picture) {
    const CVideoRect& a = d.padChromaRect;
    if (a.empty()) return;
    for (int slot : {SLOT_U, SLOT_V}) {
        const CVideoPlane* p = paddedPlane(picture, slot, a, CHROMA_BORDER, d.chromaStride);
        if (p) padPlaneBorder(p->at(a.left, a.top), d.chromaStride, a.width, a.height(), CHROMA_BORDER);
    }
}

// The result is borrowed from the main decoder, which still owns it, and is null when that
// reference is not set.
CVideoFrame* selectBaseLayerFrame(const CVideoObjectDecoder& sub, const CVideoObjectDecoder& main) {
    const uint32_t t = sub.vop.vop_coding_type;
    const bool forward = t == 0 || t == 1 || (t == 3 && sub.vol.no_of_sprite_warping_points == 0) ||
                         (t == 2 && sub.vol.scalability && sub.vop.ref_select_code == 0);
    return forward ? main.forwardRef : main.currentFrame;
}

uint32_t recreateFrameCopy(CVideoObjectDecoder& d, CVideoFrame*& slot, const CVideoFrame* source) {
    if (!source) return RESULT_OUT_OF_MEMORY;
    // An empty crop rectangle asks the copying constructor for the whole picture.
    CVideoRect whole;
    whole.makeEmpty();
    CVideoFrame* copy = nullptr;
    try {
        copy = createObject<CVideoFrame>(d.alloc, d.alloc.mallocFn, d.alloc.freeFn, *source, whole);
    } catch (const std::bad_alloc&) {
        return RESULT_OUT_OF_MEMORY;
    }
    // The constructor can finish with a plane or its samples lacking, so each source plane is
    // compared with its copy.
    bool complete = checkFramePlanes(*copy) == RESULT_OK;
    for (int s = 0; s < PLANE_SLOTS; ++s)
        if (source->planes[s] && (!copy->planes[s] || (!copy->planes[s]->data && source->planes[s]->data))) complete = false;
    if (!complete) {
        destroyFrame(copy);
        return RESULT_OUT_OF_MEMORY;
    }
    // The old picture goes only after the copy is complete, so a failure leaves the slot intact
    // and `source` may even be the slot's own picture.
    destroyFrame(slot);
    slot = copy;
    return RESULT_OK;
}

void clearAlphaPlane(const CVideoObjectDecoder& sub, CVideoObjectDecoder& main) {
    const uint32_t t = sub.vop.vop_coding_type;
    CVideoFrame* f = t == 0 || t == 1 ? main.forwardRef : main.currentFrame;
    const CVideoPlane* by = f ? f->planes[SLOT_BY] : nullptr;
    // One memset covers the plane, because its stride equals its width and the rows have no gaps.
    if (by && by->data && !by->rect.empty()) std::memset(by->data, 0, size_t(by->rect.width) * size_t(by->rect.height()));
}

}  // namespace m4v
