// What the macroblock loops of shaped VOPs share: the picture's geometry as
// the loops walk it, the shape of one macroblock, the vectors of P-VOP
// macroblocks with transparent blocks, the exchange of the two macroblock
// work pictures and the padding step of a macroblock.
#pragma once
#include <cstdint>

#include "decoder/decoder.h"

namespace m4v {

struct MBRecord;

// One VOP of a shaped layer as its loop walks it.
struct ShapedVOP {
    CVideoObjectDecoder& d;
    CVideoFrame& f;
    uint32_t mbW = 0, mbH = 0, mbCount = 0;
    int64_t lumaStride = 0, chromaStride = 0;
    // the visible sample (0, 0) of Y, U, V, BY, BUV and (grey) A
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    uint8_t* by = nullptr;
    uint8_t* buv = nullptr;
    uint8_t* a = nullptr;
    bool binaryOnly = false;
    bool interlaced = false;
    bool grey = false;  // grey alpha: the A plane is decoded too

    ShapedVOP(CVideoObjectDecoder& dec, CVideoFrame& pic) : d(dec), f(pic) {}
    MBRecord& record(uint32_t col, uint32_t row) const { return f.mbRecords[(uint64_t)row * mbW + col]; }
    CVideoMV* vectors(uint32_t col, uint32_t row) const { return f.mvArray + 9 * ((uint64_t)row * mbW + col); }
    uint8_t* lumaAt(uint8_t* origin, uint32_t col, uint32_t row) const {
        return origin + (int64_t)row * 16 * lumaStride + (int64_t)col * 16;
    }
    uint8_t* chromaAt(uint8_t* origin, uint32_t col, uint32_t row) const {
        return origin + (int64_t)row * 8 * chromaStride + (int64_t)col * 8;
    }
};

// Sets up the walk of the current picture: false (with unitError) when the
// picture, the work pictures, the shape buffers or `reference` (when given)
// do not have the geometry of the layer's frame store.
bool setUpShapedVOP(ShapedVOP& V, const CVideoFrame* reference, const CVideoFrame* second = nullptr);

// The four shape pointers of the decoder aimed at the work pictures.
void pointShapeWorkBlocks(CVideoObjectDecoder& d);
// Exchanges the current and the look-ahead work picture, their plane
// pointers and the shape pointers that follow them.
void swapLookaheadMB(CVideoObjectDecoder& d);
// 16 rows of 16 bytes of a luma-layout plane (the decoder's luma stride)
// into a 16x16 block.
void copyBlock16(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* src);

// The chroma shape of the macroblock from its BAB, into `chroma` and the
// picture's BUV plane.
void chromaShapeOf(ShapedVOP& V, uint32_t col, uint32_t row, const uint8_t* bab, uint8_t* chroma);

// The shape of P-VOP macroblock (col, row) against `reference` (inter shape
// coding unless the VOP says every macroblock is intra shape coded), into
// `bab` and the BY plane, with its chroma shape. False when the macroblock
// cannot be decoded at all (the VOP stops).
bool decodeInterShape(ShapedVOP& V, const CVideoFrame& reference, uint32_t col, uint32_t row,
                      const CVideoMV* textureMVs, uint8_t* bab, uint8_t* chroma);

// The vectors of a P-VOP macroblock with shape into its nine entries: a
// transparent block of a 4MV macroblock gets the transparency mark.
void decodePMotionVectorsWithShape(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, CVideoMV* mvs);
// Each transparent block of a non-transparent macroblock takes the vector
// of a visible block of the same macroblock.
void fillTransparentBlockMVs(CVideoObjectDecoder& d, const MBRecord& mb, CVideoMV* mvs);

// The prediction cells of the transparent luma blocks of intra macroblock
// `mb` in column `col`: the texture skips those blocks, so their cells would
// keep what an earlier row left; they get the default DC and no AC levels,
// which predict as a block outside the VOP does. Called after the
// macroblock's texture.
void clearTransparentBlockCells(CVideoObjectDecoder& d, const MBRecord& mb, uint32_t col);

// The inter prediction of P-VOP macroblock (col, row) plus the residual in
// the decoder's residual buffers (not coded: the reference's samples or the
// overlapped prediction) into the picture.
void reconstructShapedInterMB(ShapedVOP& V, const CVideoFrame& reference, uint32_t col, uint32_t row);

// The shape reference of a B-VOP: the temporally nearer anchor, the
// backward one unless the forward one is strictly nearer (distances in
// wrapping 32-bit time). Sets the decoder's nearerBackward (the backward
// anchor strictly nearer).
const CVideoFrame& nearerShapeReference(CVideoObjectDecoder& d, const CVideoFrame& current,
                                        const CVideoFrame& forward, const CVideoFrame& backward);

// The alpha of an inter P-VOP macroblock from the forward reference's A
// plane (unless it is all opaque): the prediction, plus the residual when coded.
void reconstructShapedInterAlpha(ShapedVOP& V, uint32_t col, uint32_t row);

// The padding step of a progressive VOP's macroblock right after its
// reconstruction, and of an interlaced VOP after its last macroblock.
void padShapedMacroblock(ShapedVOP& V, uint32_t col, uint32_t row, const uint8_t* bab, const uint8_t* chroma);
void padShapedFields(ShapedVOP& V);

}  // namespace m4v
