// Padding of shaped pictures: every sample of the macroblock grid outside
// the object is filled from the object's edge, so that predictions from the
// picture read defined values wherever they reach outside the object.
//
// A boundary macroblock is filled row by row from its opaque samples, rows
// without any from the nearest filled rows. A transparent macroblock takes
// the edge of the first non-transparent neighbour of left, above, right,
// below (the last column, bottom row, first column or top row), else the
// layer's mid-level value. Opaque macroblocks are never changed, and nothing
// outside the macroblock grid is read or written.
#pragma once
#include <cstdint>

namespace m4v {

class CVideoObjectDecoder;
struct CVideoFrame;
struct MBRecord;

// The top-left samples of one macroblock in a picture's Y, U, V and A
// planes (rows lumaStride, chromaStride, chromaStride, lumaStride apart).
// A is used only in layers with grey alpha and may be null otherwise.
struct MBPlanePositions {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    uint8_t* a = nullptr;
};

// The positions of macroblock (mbX, mbY) in the planes of `picture` (a pool
// picture of the layer); `a` is null unless the picture has an A plane.
MBPlanePositions shapedMBPositions(const CVideoObjectDecoder& d, const CVideoFrame& picture, uint32_t mbX,
                                   uint32_t mbY);

// The fill of samples no opaque sample reaches: the low 8 bits of
// 2^(bits_per_pixel - 1), 128 in 8-bit layers (0 from 9 bits on).
uint8_t shapeMidLevel(const CVideoObjectDecoder& d);

// Repetitive padding of a block of `rows` rows (at most 16) of `width`
// samples: the plane's rows are `step` bytes apart, the mask's `maskStep`
// (mask byte 0 transparent, any other opaque). A transparent run of a row
// takes the mean of the opaque samples around it (rounded up), or the one
// opaque sample it touches; rows without an opaque sample then take the
// mean of the nearest filled rows above and below, or the one there is. A
// block without any opaque sample is left unchanged.
void padBoundaryBlock(uint8_t* p, int64_t step, const uint8_t* mask, int64_t maskStep, int width, int rows);

// The padding step of macroblock (mbX, mbY) of a progressive shaped VOP,
// right after its reconstruction, in raster order: every macroblock before
// it in the VOP has had its step, none after it. `records` is the picture's
// record array (mbWidth per row); the macroblock's record gives its class
// (mbStatus) and holds its `padded` flag, which this step clears first.
// `at` holds the macroblock's positions, `bab` its 16x16 shape (row stride
// 16), `chromaShape` its 8x8 chroma shape (row stride 8). Y, U, V are
// padded, and A in layers with grey alpha (with the luma shape).
void padShapedMB(CVideoObjectDecoder& d, MBRecord* records, uint32_t mbX, uint32_t mbY, const MBPlanePositions& at,
                 const uint8_t* bab, const uint8_t* chromaShape);

// Field padding of a whole interlaced shaped VOP, after its last
// macroblock: each macroblock's four field blocks (luma top and bottom
// field, 16x8; chroma top and bottom field, 8x4 in U and V together) are
// padded like macroblocks of a half-height picture of that field, with the
// picture's BY plane as mask. For each macroblock the field chroma shape is
// rewritten into the BUV plane first and fieldTransparency[1..4] derived;
// the record's fieldPadded flags are cleared and set here. With grey alpha
// A is padded by the luma field blocks' rules and masks.
void padFieldVOP(CVideoObjectDecoder& d, MBRecord* records, CVideoFrame& picture);

}  // namespace m4v
