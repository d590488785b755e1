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

namespace m4v {

class CVideoObjectDecoder;
struct CVideoFrame;

constexpr int32_t LUMA_BORDER = 32;
constexpr int32_t CHROMA_BORDER = 16;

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

// Edge replication around padRect (32 luma samples) and padChromaRect (16
// chroma samples, U and V) of a reference picture. A picture that was not
// built on the store's padded rectangles is left alone.
void padLumaBorder(CVideoObjectDecoder& d, CVideoFrame& picture);
void padChromaBorder(CVideoObjectDecoder& d, CVideoFrame& picture);
// The replication itself on a plane whose visible origin is `origin`: the
// `border` samples left and right of each of the `height` rows of `width`
// samples, then `border` rows above and below over the whole padded width.
void padPlaneBorder(uint8_t* origin, uint32_t stride, int32_t width, int32_t height, int32_t border);

}  // namespace m4v
