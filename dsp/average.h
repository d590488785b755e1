// Completion of a macroblock's prediction: prediction plus residual, the
// rounded average of two predictions, and that average plus residual.
// The residual adds have one form (MMX, written on 8-byte halves), installed
// on every processor; the averages also have plain and SSE2 forms.
// clamp() limits to 0..255; r is 0, 1 or 2.
#pragma once
#include <cstdint>

#include "dsp/dsp_slots.h"
#include "dsp/kernel_forms.h"

namespace m4v {

// dst = clamp(P + R); P packed 16x16 (8x8), R packed 16-bit 16x16 (8x8).
void addResidual16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual);
void addResidual8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual);

// Function types of the averages (declarations only).
using AveragePredKernel = void(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                               uint32_t predStride, uint32_t rounding);
using AveragePredResidKernel = void(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                                    const int16_t* residual, uint32_t predStride, uint32_t rounding);

// dst = min(255, (P1 + P2 + r) >> 1); both predictions share predStride.
AveragePredKernel averagePred8Plain, averagePred16Plain, averagePred8MMX, averagePred16MMX, averagePred8SSE2,
    averagePred16SSE2;

// dst = clamp(((P1 + P2 + r) >> 1) + R); the residual rows are
// predStride values apart. Exact for every 16-bit residual.
AveragePredResidKernel averagePredResid8Plain, averagePredResid16Plain, averagePredResid8MMX,
    averagePredResid16MMX, averagePredResid8SSE2, averagePredResid16SSE2;

extern const KernelFamily<AddResidualFn> kAddResidual16Family, kAddResidual8Family;
extern const KernelFamily<AveragePredFn> kAveragePred8Family, kAveragePred16Family;
extern const KernelFamily<AveragePredResidFn> kAveragePredResid8Family, kAveragePredResid16Family;

}  // namespace m4v
