// The per-macroblock H.263 Annex J in-loop filter over the macroblock
// records, through the edge kernels of dsp/deblock.h.
#pragma once
#include <cstdint>

namespace m4v {

struct MBContext;
struct MBRecord;

// STRENGTH by QUANT 1..31 (entry 0 is 0).
extern const uint8_t g_deblockStrength[32];

// Filters the 8x8 block edges around the macroblock at (col, row) of the
// current picture, right after it has been reconstructed. `mb` is the
// macroblock's record inside the picture's record array (raster order, a row
// of c.mbWidth records); the records of the left, above and above-left
// macroblocks must already be written. y, u, v address the macroblock's
// top-left luma, Cb and Cr samples (strides c.lumaStride, c.chromaStride).
// Reads the geometry, modifiedQuant and the two edge slots of the context.
// The effective QUANT of a macroblock is its qp (1..31) when its notCoded is
// 0, else 0 (no filtering). Returns 0.
int deblockMacroblockH263(const MBContext& c, const MBRecord& mb, uint32_t col, uint32_t row, uint8_t* y,
                          uint8_t* u, uint8_t* v);

}  // namespace m4v
