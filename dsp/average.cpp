// Averaging and residual kernels. Each works in steps of eight samples: the
// 8-bit rows are widened to 16-bit words, combined, and packed back with
// unsigned saturation.
#include "dsp/average.h"

#include <cassert>

#include "dsp/simd_lanes.h"

namespace m4v {

namespace {

using simd::load8Widened;
using simd::store8Packed;

inline __m128i loadResidual8(const int16_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); }

template <int W>
void addResidual(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual) {
#pragma GCC unroll 32
    for (int i = 0; i < W * W; i += 8) {
        const int y = i / W, x = i % W;
        __m128i sum = _mm_adds_epi16(load8Widened(pred + i), loadResidual8(residual + i));
        store8Packed(dst + y * dstStride + x, sum);
    }
}

// Rounded average of eight samples of each prediction, as 16-bit words.
inline __m128i average8(const uint8_t* p1, const uint8_t* p2, __m128i round) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(load8Widened(p1), load8Widened(p2)), round), 1);
}

// The residual is added to the 16-bit average with signed saturation, so the
// packed result is the clamp of the exact sum for any residual.
template <int W, bool Residual>
void averagePred(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                 const int16_t* residual, uint32_t predStride, uint32_t r) {
    assert(r <= 2);
    const __m128i round = _mm_set1_epi16(static_cast<int16_t>(r));
#pragma GCC unroll 32
    for (int i = 0; i < W * W; i += 8) {
        const int y = i / W, x = i % W;
        const uint32_t p = y * predStride + x;
        __m128i v = average8(pred1 + p, pred2 + p, round);
        if constexpr (Residual) v = _mm_adds_epi16(v, loadResidual8(residual + p));
        store8Packed(dst + y * dstStride + x, v);
    }
}

}  // namespace

void addResidual16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual) {
    addResidual<16>(dst, dstStride, pred, residual);
}

void addResidual8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual) {
    addResidual<8>(dst, dstStride, pred, residual);
}

void averagePred8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                     uint32_t predStride, uint32_t rounding) {
    averagePred<8, false>(dst, dstStride, pred1, pred2, nullptr, predStride, rounding);
}

void averagePred16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                      uint32_t predStride, uint32_t rounding) {
    averagePred<16, false>(dst, dstStride, pred1, pred2, nullptr, predStride, rounding);
}

void averagePredResid8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                          const int16_t* residual, uint32_t predStride, uint32_t rounding) {
    averagePred<8, true>(dst, dstStride, pred1, pred2, residual, predStride, rounding);
}

void averagePredResid16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                           const int16_t* residual, uint32_t predStride, uint32_t rounding) {
    averagePred<16, true>(dst, dstStride, pred1, pred2, residual, predStride, rounding);
}

}  // namespace m4v
