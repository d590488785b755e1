// Averaging and residual kernels. The plain forms of the averages work on one
// sample at a time. The MMX forms work in steps of eight samples: the 8-bit
// rows are widened to 16-bit words, combined, and packed back with unsigned
// saturation. The SSE2 averages work on whole rows of bytes (pavgb, see
// simd::meanRounded) and widen only to add the residual.
#include "dsp/average.h"

#include <algorithm>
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

template <int W, bool Residual>
void averagePredPlain(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                      const int16_t* residual, uint32_t predStride, uint32_t r) {
    assert(r <= 2);
    for (int y = 0; y < W; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint32_t p = y * predStride + x;
            int32_t v = (int32_t)((pred1[p] + pred2[p] + r) >> 1);
            if constexpr (Residual) v += residual[p];
            dst[y * dstStride + x] = (uint8_t)std::clamp(v, 0, 255);
        }
    }
}

// Rounding 2 can reach 256, which the residual forms must keep: it is
// formed on 16-bit words (and, without residual, saturated by the pack).
template <int W, bool Residual, uint32_t R>
void averagePredRows(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                     const int16_t* residual, uint32_t predStride) {
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int y = 0; y < W; ++y, pred1 += predStride, pred2 += predStride, residual += Residual ? predStride : 0,
             dst += dstStride) {
        const __m128i a = simd::RowLanes<W>::load(pred1), b = simd::RowLanes<W>::load(pred2);
        __m128i out;
        if constexpr (R == 2) {
            const __m128i two = _mm_set1_epi16(2);
            __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), two), 1);
            __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), two), 1);
            if constexpr (Residual) {
                lo = _mm_adds_epi16(lo, loadResidual8(residual));
                if constexpr (W == 16) hi = _mm_adds_epi16(hi, loadResidual8(residual + 8));
            }
            out = _mm_packus_epi16(lo, hi);
        } else {
            out = simd::meanRounded<R>(a, b, _mm_set1_epi8(1));
            if constexpr (Residual) {
                const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(out, zero), loadResidual8(residual));
                const __m128i hi = W == 16 ? _mm_adds_epi16(_mm_unpackhi_epi8(out, zero), loadResidual8(residual + 8))
                                           : lo;
                out = _mm_packus_epi16(lo, hi);
            }
        }
        simd::RowLanes<W>::store(dst, out);
    }
}

template <int W, bool Residual>
void averagePredSSE2(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                     const int16_t* residual, uint32_t predStride, uint32_t r) {
    assert(r <= 2);
    if (r == 1) averagePredRows<W, Residual, 1>(dst, dstStride, pred1, pred2, residual, predStride);
    else if (r == 0) averagePredRows<W, Residual, 0>(dst, dstStride, pred1, pred2, residual, predStride);
    else averagePredRows<W, Residual, 2>(dst, dstStride, pred1, pred2, residual, predStride);
}

}  // namespace

void addResidual16MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual) {
    addResidual<16>(dst, dstStride, pred, residual);
}

void addResidual8MMX(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual) {
    addResidual<8>(dst, dstStride, pred, residual);
}

#define M4V_DEFINE_AVERAGE_FORMS(Form, Driver)                                                                 \
    void averagePred8##Form(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,        \
                            uint32_t predStride, uint32_t rounding) {                                            \
        Driver<8, false>(dst, dstStride, pred1, pred2, nullptr, predStride, rounding);                          \
    }                                                                                                            \
    void averagePred16##Form(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,       \
                             uint32_t predStride, uint32_t rounding) {                                           \
        Driver<16, false>(dst, dstStride, pred1, pred2, nullptr, predStride, rounding);                         \
    }                                                                                                            \
    void averagePredResid8##Form(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,   \
                                 const int16_t* residual, uint32_t predStride, uint32_t rounding) {              \
        Driver<8, true>(dst, dstStride, pred1, pred2, residual, predStride, rounding);                          \
    }                                                                                                            \
    void averagePredResid16##Form(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,  \
                                  const int16_t* residual, uint32_t predStride, uint32_t rounding) {             \
        Driver<16, true>(dst, dstStride, pred1, pred2, residual, predStride, rounding);                         \
    }

M4V_DEFINE_AVERAGE_FORMS(Plain, averagePredPlain)
M4V_DEFINE_AVERAGE_FORMS(MMX, averagePred)
M4V_DEFINE_AVERAGE_FORMS(SSE2, averagePredSSE2)

#undef M4V_DEFINE_AVERAGE_FORMS

const KernelForm<AddResidualFn> kAddResidual16Forms[] = {{"MMX", CPU_MMX, true, {addResidual16MMX}}};
const KernelForm<AddResidualFn> kAddResidual8Forms[] = {{"MMX", CPU_MMX, true, {addResidual8MMX}}};
const KernelFamily<AddResidualFn> kAddResidual16Family{"addResidual16", {""}, kAddResidual16Forms};
const KernelFamily<AddResidualFn> kAddResidual8Family{"addResidual8", {""}, kAddResidual8Forms};

#define M4V_AVERAGE_FORMS(family)                                                                     \
    const KernelForm<decltype(&family##Plain)> family##Forms[] = {{"Plain", 0, true, {family##Plain}}, \
                                                                  {"MMX", CPU_MMX, true, {family##MMX}}, \
                                                                  {"SSE2", CPU_SSE2, true, {family##SSE2}}};

M4V_AVERAGE_FORMS(averagePred8)
M4V_AVERAGE_FORMS(averagePred16)
M4V_AVERAGE_FORMS(averagePredResid8)
M4V_AVERAGE_FORMS(averagePredResid16)

#undef M4V_AVERAGE_FORMS

const KernelFamily<AveragePredFn> kAveragePred8Family{"averagePred8", {""}, averagePred8Forms};
const KernelFamily<AveragePredFn> kAveragePred16Family{"averagePred16", {""}, averagePred16Forms};
const KernelFamily<AveragePredResidFn> kAveragePredResid8Family{"averagePredResid8", {""}, averagePredResid8Forms};
const KernelFamily<AveragePredResidFn> kAveragePredResid16Family{"averagePredResid16", {""},
                                                                  averagePredResid16Forms};

}  // namespace m4v
