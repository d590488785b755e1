// RGB row kernels: one destination row from a Y row and the U, V rows of
// its pixel pairs, with the RowJob of the packing kernels, so the packed
// drivers serve them unchanged.
//
// ARGB, BGRA, BGR3, R565 and R555 expand the studio range (luma 16..235,
// chroma 16..240 around 128) to full-range RGB:
//   y = Y - 16, u = U - 128, v = V - 128
//   R = (26149 v + 19077 y + 8192) >> 14
//   G = (19077 y - 6419 u - 13320 v + 8192) >> 14
//   B = (16525 u + 9539 y + 4096) >> 13
// R32C and R24C add the colour differences to the unexpanded luma:
//   R = Y + ((22463 v + 8192) >> 14), B = Y + ((28378 u + 8192) >> 14)
//   G = Y + ((-5506 u - 11437 v + 8192) >> 14)
// except the plain R32C kernel, whose green is Y - ((5506 u + 11437 v +
// 8192) >> 14): one lower exactly where 5506 u + 11437 v is an odd multiple
// of 8192. Every result is limited to 0..255; R565 and R555 keep the top
// bits (no dither).
//
// Layouts from the lowest address: ARGB 255 R G B; BGRA and R32C B G R 255;
// BGR3 and R24C B G R; R565 and R555 little-endian words R:G:B of 5:6:5 and
// 0:5:5:5 bits. Pixels 2i and 2i + 1 share U[i] and V[i]; an odd width's
// last pixel takes the chroma of its half pair.
//
// Blocks (pixels): MMX and MMX2 8, SSE2 32, right to left; the pixels right
// of the last whole block are converted plainly first. MMX stores with
// ordinary 8-byte stores, MMX2 with streaming 8-byte stores, SSE2 loads
// aligned 16 bytes and stores 16 bytes streaming.
#pragma once
#include <cstdint>

#include "convert/jobs.h"
#include "convert/row_decl.h"

namespace m4v::cc {

M4V_CC_DECLARE_FORMS(RowFn, yuvRowToARGB)
M4V_CC_DECLARE_FORMS(RowFn, yuvRowToBGRA)
M4V_CC_DECLARE_FORMS(RowFn, yuvRowToR32C)
M4V_CC_DECLARE_FORMS(RowFn, yuvRowToBGR3)
M4V_CC_DECLARE_FORMS(RowFn, yuvRowToR24C)
M4V_CC_DECLARE_FORMS(RowFn, yuvRowToR565)
M4V_CC_DECLARE_FORMS(RowFn, yuvRowToR555)

// The byte masks of the SIMD kernels' 24-bit layout.
struct alignas(16) KernelConstants {
    uint8_t bytes0To5[16];
    uint8_t bytes6To11[16];
    uint8_t bytes0To1[16];
    uint8_t bytes14To15[16];
};
extern const KernelConstants g_kernelConstants;

}  // namespace m4v::cc
