// The frame store of a layer: the padded geometry of the reference pictures,
// the macroblock work pictures, the per-layer arrays and the border padding
// of references.
//
// Geometry for a layer of W x H samples (W16, H16 rounded up to whole
// macroblocks, mbW = W16 / 16):
//   paddedLumaRect   (-32, -32, W16 + 32, H16 + 32), width W16 + 64: the luma
//                    rectangle of every pool picture; paddedChromaRect its half
//   lumaStride       mbW * 16 + 64; chromaStride mbW * 8 + 32
//   lumaOrigin       (lumaStride + 1) * 32, chromaOrigin (chromaStride + 1) * 16:
//                    offset of visible sample (0, 0) from a plane's first byte
//   vopRect          (0, 0, W16, H16); vopPaddedRect grown by 32 on each side
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"

namespace m4v {

class CVideoObjectDecoder;

constexpr int32_t LUMA_BORDER = 32;
constexpr int32_t CHROMA_BORDER = 16;

// The frame store's part of the decoder object: written by the functions
// below, read by the macroblock loops and the output.
struct FrameStoreState {
    // work pictures of one macroblock (16x16) and the residual macroblock
    CVideoFrame* workMBCurrent = nullptr;
    CVideoFrame* workMBForward = nullptr;
    CVideoFrame* workMBBackward = nullptr;
    CResidualFrame* residualMB = nullptr;
    // their plane data: the current macroblock's six planes by PlaneSlot;
    // the forward and backward predictions and the residual by VideoPlaneId
    // (Y, U, V, A)
    uint8_t* currentMBPlane[PLANE_SLOTS] = {};
    uint8_t* forwardMBPlane[4] = {};
    uint8_t* backwardMBPlane[4] = {};
    int16_t* residualMBPlane[4] = {};
    // geometry of the padded reference pictures: the planes of a pool
    // picture have these strides, and its visible sample (0, 0) lies
    // lumaOrigin / chromaOrigin bytes into each plane
    uint32_t lumaStride = 0, chromaStride = 0;
    uint32_t lumaOrigin = 0, chromaOrigin = 0;
    uint32_t lumaMBRowStep = 0, lumaBlockRowStep = 0, chromaMBRowStep = 0;
    CVideoRect paddedLumaRect, paddedChromaRect;
    // the VOP area (whole macroblocks), its chroma half and the area grown
    // by 32 on every side that predictions are clipped to
    CVideoRect vopRect, vopChromaRect, vopPaddedRect;
    // the areas whose borders padLumaBorder / padChromaBorder fill
    CVideoRect padRect, padChromaRect;
    CVideoRect spriteRect;
    // macroblocks of the current VOP, and of the layer
    uint32_t mbWidth = 0, mbHeight = 0;
    uint32_t layerMBWidth = 0, layerMBHeight = 0, layerMBCount = 0;
    // per-macroblock array size of every picture: ceil(W/16) * ceil(H/16)
    uint32_t frameMBCount = 0;
    uint32_t mbRowVectors = 0;  // mbWidth * 9
    uint32_t vopLumaWidth = 0, vopChromaWidth = 0;
    // one vector per macroblock (frameMBCount entries)
    CVideoMV* mvArray = nullptr;
    // entry i = min(i, 255)
    uint8_t clipTable[1024] = {};
    // per-layer arrays: one word per macroblock for scalable layers; the
    // MCBPC symbol and the six DC values of each macroblock for
    // data-partitioned layers
    uint32_t* scalabilityWords = nullptr;
    uint32_t* dpMCBPC = nullptr;
    int32_t* dpDCValues = nullptr;
    // the data-partitioning and scalability flags the buffers were built for
    uint32_t builtDataPartitioned = 0, builtScalability = 0;
    // scratch macroblock picture of the shaped loops
    CVideoFrame* lookaheadMB = nullptr;
};

// Builds the store for layerWidth x layerHeight: display size (when unset),
// padded rectangles, per-layer buffers, VOP rectangles and prediction rows,
// the look-ahead picture, the output work buffer; timestampMultiplier = 1.
// 0 or 0x80004009.
uint32_t allocateFrameStore(CVideoObjectDecoder& d);
// After an accepted layer or H.263 picture header: on a size change the old
// buffers go and the display size is taken again. On failure: memory event,
// unitError, frameStoreReady 0, volKnown 0, waitForKeyFrame 1, buffers
// released; 0x80004005. 0 and frameStoreReady 1 on success.
uint32_t reallocateFrameStore(CVideoObjectDecoder& d);
// The work pictures, residual macroblock, the decoder's vector array and the
// scalability / data-partitioning arrays for a W x H layer. Releases what
// was there before. 0 or 0x80004009.
uint32_t allocateVOLBuffers(CVideoObjectDecoder& d, int32_t width, int32_t height);
// Frees the per-layer buffers (every pointer nulled).
void releaseVOLBuffers(CVideoObjectDecoder& d);
// releaseVOLBuffers, the look-ahead picture and the output work buffer (the
// decoder's destruction).
void releaseFrameStore(CVideoObjectDecoder& d);
// The prediction rows for the VOP's macroblock columns, with padRect,
// padChromaRect, the macroblock geometry and the plane origins. 0 or
// 0x80004009.
uint32_t allocateACDCRows(CVideoObjectDecoder& d);
uint32_t initClipTable(CVideoObjectDecoder& d);
void setPlaneOrigins(CVideoObjectDecoder& d);
// vopLumaWidth, vopChromaWidth, mbWidth, mbHeight, mbCount, mbRowVectors
// from vopRect.
void setMBGeometry(CVideoObjectDecoder& d);

// Edge replication around padRect (32 luma samples, Y and the grey alpha A)
// and padChromaRect (16 chroma samples, U and V) of a reference picture. A picture that was not
// built on the store's padded rectangles is left alone.
void padLumaBorder(CVideoObjectDecoder& d, CVideoFrame& picture);
void padChromaBorder(CVideoObjectDecoder& d, CVideoFrame& picture);
// The replication itself on a plane whose visible origin is `origin`: the
// `border` samples left and right of each of the `height` rows of `width`
// samples, then `border` rows above and below over the whole padded width.
void padPlaneBorder(uint8_t* origin, uint32_t stride, int32_t width, int32_t height, int32_t border);

// The pictures of an enhancement layer's shape decoder `sub` in the main
// decoder: the base-layer picture it copies (the main decoder's forward
// reference for I- and P-VOPs, S-VOPs without warping points and B-VOPs of
// a scalable layer that refer to it, else the main decoder's current
// picture), a slot's picture replaced by a whole copy of another (0, or
// 0x80004009 with the slot unchanged), and the BY plane cleared of the
// main decoder's forward reference (sub's I- and P-VOPs) or current picture.
// No accepted layer header leads here.
CVideoFrame* selectBaseLayerFrame(const CVideoObjectDecoder& sub, const CVideoObjectDecoder& main);
uint32_t recreateFrameCopy(CVideoObjectDecoder& d, CVideoFrame*& slot, const CVideoFrame* source);
void clearAlphaPlane(const CVideoObjectDecoder& sub, CVideoObjectDecoder& main);

}  // namespace m4v
