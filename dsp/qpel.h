// Quarter-sample interpolation of 8x8 and 16x16 blocks: one kernel per block
// size and fraction pair (fx, fy), each reading only the (size + 1)^2
// samples from `src` and writing size rows of size samples dstStride apart.
// The SSE2 forms filter in 16-bit lanes and give the plain forms' bytes.
//
// interpolateQpelPlain is the filter for any fraction and any largest sample
// value: results saturate at maxValue (2^bits - 1 for samples of fewer than
// 8 bits, else 255); the plain forms are it at 255.
#pragma once
#include <cstdint>

#include "dsp/dsp_slots.h"
#include "dsp/kernel_forms.h"

namespace m4v {

void interpolateQpelPlain(const uint8_t* src, uint32_t stride, int32_t size, int32_t fx, int32_t fy,
                          uint32_t roundingType, int32_t maxValue, uint8_t* out, uint32_t outStride);

// The forms of the families, entries in qpelEntry(fx, fy) order: the
// interpolation stored, and (Average) averaged onto the destination,
// dst = (dst + Q + 1) >> 1 with Q the stored form's result: the second
// prediction of a bidirectional macroblock onto the first.
extern const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateQpel8Family;
extern const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateQpel16Family;
extern const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateAverageQpel8Family;
extern const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateAverageQpel16Family;

}  // namespace m4v
