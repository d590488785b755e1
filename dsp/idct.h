// 8x8 inverse DCT: the fixed-point SIMD transform, the double-precision
// transform with its process-wide cosine table, and the DC-only transforms.
// Every form works in place on a 16-byte aligned block of 64 values in row
// order (element 8r + c).
#pragma once
#include <cstdint>

namespace m4v {

// The cosine table of idctDouble: row x holds, for u = 0..7,
// 0.5 * w(u) * cos((2x + 1) * u * pi / 16) with w(0) = 1/sqrt(2), w(u > 0) = 1.
// Written once by initCosineTable and only read afterwards.
extern double g_cosineTable[64];

// Builds g_cosineTable on the first call of the process; later calls find it
// ready. Safe to call from several threads.
void initCosineTable();

// Fixed-point transform (16-bit lanes, saturating column pass).
void idctSSE2(int16_t* block);
// The same transform with the MMX form's order of one column-pass addition;
// it differs from idctSSE2 only where intermediate values saturate.
void idctMMX(int16_t* block);
// Direct separable transform in double precision, rounding half away from zero.
void idctDouble(int16_t* block);

// DC-only transforms: all 64 values become (8 * block[0] + 32) >> 6; the
// plain form clamps that value to [-255, 255].
void idctDCSSE2(int16_t* block);
void idctDCPlain(int16_t* block);

}  // namespace m4v
