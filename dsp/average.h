// Completion of a macroblock's prediction: prediction plus residual, the
// rounded average of two predictions, that average plus residual, and a
// half-sample prediction averaged onto the destination.
// The residual adds have one form (MMX, written on 8-byte halves), installed
// on every processor; the averages also have plain and SSE2 forms.
// clamp() limits to 0..255; r is 0, 1 or 2.
#pragma once
#include <cstdint>

#include "dsp/dsp_slots.h"
#include "dsp/halfpel.h"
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

// dst = (dst + P + 1) >> 1, P the half-sample prediction of entry Pos
// (Full, HalfX, HalfY, HalfXY) of the 8x8 or 16x16 block at src with
// rounding value r, as the predictBlock8 and predictBlock16 families make it
// (dsp/halfpel.h): the second prediction of a bidirectional macroblock
// averaged onto the first where that lies, without a buffer for either.
PredictBlock8Kernel predictAverage8FullPlain, predictAverage8HalfXPlain, predictAverage8HalfYPlain,
    predictAverage8HalfXYPlain, predictAverage8FullSSE2, predictAverage8HalfXSSE2, predictAverage8HalfYSSE2,
    predictAverage8HalfXYSSE2;
PredictBlock8Kernel predictAverage16FullPlain, predictAverage16HalfXPlain, predictAverage16HalfYPlain,
    predictAverage16HalfXYPlain, predictAverage16FullSSE2, predictAverage16HalfXSSE2, predictAverage16HalfYSSE2,
    predictAverage16HalfXYSSE2;

// Both 8x8 chroma blocks of a macroblock at once, Cb and Cr at the same
// place of planes of one stride (destination and source alike): the
// half-sample prediction of entry Pos, stored (as predictBlock8 on each) or
// averaged onto the destination (as predictAverage8 on each). The SSE2 forms
// hold a row of both blocks in one register.
using PredictChromaPairKernel = void(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                                     uint32_t stride, uint32_t rounding);
PredictChromaPairKernel predictChromaPairFullPlain, predictChromaPairHalfXPlain, predictChromaPairHalfYPlain,
    predictChromaPairHalfXYPlain, predictChromaPairFullSSE2, predictChromaPairHalfXSSE2, predictChromaPairHalfYSSE2,
    predictChromaPairHalfXYSSE2;
PredictChromaPairKernel predictAverageChromaPairFullPlain, predictAverageChromaPairHalfXPlain,
    predictAverageChromaPairHalfYPlain, predictAverageChromaPairHalfXYPlain, predictAverageChromaPairFullSSE2,
    predictAverageChromaPairHalfXSSE2, predictAverageChromaPairHalfYSSE2, predictAverageChromaPairHalfXYSSE2;

extern const KernelFamily<AddResidualFn> kAddResidual16Family, kAddResidual8Family;
extern const KernelFamily<AveragePredFn> kAveragePred8Family, kAveragePred16Family;
extern const KernelFamily<AveragePredResidFn> kAveragePredResid8Family, kAveragePredResid16Family;
extern const KernelFamily<PredictBlock8Fn, 4> kPredictAverage8Family, kPredictAverage16Family;
extern const KernelFamily<PredictChromaPairFn, 4> kPredictChromaPairFamily, kPredictAverageChromaPairFamily;

}  // namespace m4v
