// Completion of a macroblock's prediction: prediction plus residual, the
// rounded average of two predictions, and that average plus residual. One
// form each (MMX, written on 8-byte halves), installed on every processor.
// clamp() limits to 0..255; r is 0, 1 or 2.
#pragma once
#include <cstdint>

namespace m4v {

// dst = clamp(P + R); P packed 16x16 (8x8), R packed 16-bit 16x16 (8x8).
void addResidual16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual);
void addResidual8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual);

// dst = min(255, (P1 + P2 + r) >> 1); both predictions share predStride.
void averagePred8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                     uint32_t predStride, uint32_t rounding);
void averagePred16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                      uint32_t predStride, uint32_t rounding);

// dst = clamp(((P1 + P2 + r) >> 1) + R); the residual rows are
// predStride values apart. Exact for every 16-bit residual.
void averagePredResid8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                          const int16_t* residual, uint32_t predStride, uint32_t rounding);
void averagePredResid16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                           const int16_t* residual, uint32_t predStride, uint32_t rounding);

}  // namespace m4v
