// 8x8 inverse DCT: the fixed-point SIMD transform, the double-precision
// transform with its process-wide cosine table, the DC-only transforms, and
// the transforms that hand their result on (into the picture or a residual
// block). Every form works on a 16-byte aligned block of 64 values in row
// order (element 8r + c).
#pragma once
#include <cstdint>

#include "dsp/dsp_slots.h"
#include "dsp/kernel_forms.h"

namespace m4v {

// The cosine table of idctDouble: row x holds, for u = 0..7,
// 0.5 * w(u) * cos((2x + 1) * u * pi / 16) with w(0) = 1/sqrt(2), w(u > 0) = 1.
// Written once by initCosineTable and only read afterwards.
extern double g_cosineTable[64];

// Builds g_cosineTable on the first call of the process; later calls find it
// ready. Safe to call from several threads.
void initCosineTable();

// Fixed-point transform (16-bit lanes, saturating column pass), every row
// and column computed: the plain form of the fixed-point add, store and put
// forms, which take shorter paths for blocks with rows 4..7 or 1..7 empty.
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

// Transform, then add to an 8x8 block of samples: dst = clamp(dst + result,
// 0, 255) with rows dstStride apart; or store the 16-bit result, row r to
// dst + r * dstStride. Either way the block is left all zero, so a caller
// keeping a block for these alone never clears it. Or put the result into
// the samples, dst = clamp(result, 0, 255), leaving the block as it was (the
// intra blocks, which the dequantisation writes whole). The results equal
// those of the form's in-place transform followed by the add, the copy or
// putBlock: idctAddWith / idctStoreWith / idctPutWith are exactly that, for
// any in-place transform, and the double-precision forms.
void idctAddWith(IDCTFn transform, int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctStoreWith(IDCTFn transform, int16_t* block, int16_t* dst, uint32_t dstStride);
void idctPutWith(IDCTFn transform, const int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctAddDouble(int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctStoreDouble(int16_t* block, int16_t* dst, uint32_t dstStride);
void idctPutDouble(const int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctAddSSE2(int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctStoreSSE2(int16_t* block, int16_t* dst, uint32_t dstStride);
void idctPutSSE2(const int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctAddMMX(int16_t* block, uint8_t* dst, uint32_t dstStride);
void idctStoreMMX(int16_t* block, int16_t* dst, uint32_t dstStride);
void idctPutMMX(const int16_t* block, uint8_t* dst, uint32_t dstStride);

// The forms of the transform group (with putBlock and storeIntBlock of
// block_store.h). The double-precision and fixed-point transforms round
// differently, so their forms are checked against their own models.
extern const KernelFamily<IDCTFn> kIDCTFamily, kIDCTDCFamily;
extern const KernelFamily<IDCTAddFn> kIDCTAddFamily;
extern const KernelFamily<IDCTStoreFn> kIDCTStoreFamily;
extern const KernelFamily<IDCTPutFn> kIDCTPutFamily;

}  // namespace m4v
