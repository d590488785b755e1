// Half-sample prediction kernels: plain forms first, then the MMX forms
// (8 samples per step, on 8-byte halves) and the SSE2 forms (16 samples per
// step: two 8-sample rows at once for 8x8 blocks, whole rows for 16x16).
#include "dsp/halfpel.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dsp/dsp_slots.h"
#include "dsp/simd_lanes.h"

namespace m4v {

namespace {

inline uint8_t mean2(uint32_t a, uint32_t b, uint32_t r) { return static_cast<uint8_t>(std::min(255u, (a + b + r) >> 1)); }

// Eight vertical means at once in a 64-bit word: rounded down
// (a & b) + ((a ^ b) >> 1), rounded up (a | b) - ((a ^ b) >> 1), with the bit
// shifted in from the neighbouring byte masked off.
inline uint64_t meanBytes(uint64_t a, uint64_t b, bool up) {
    const uint64_t half = ((a ^ b) >> 1) & 0x7F7F7F7F7F7F7F7Full;
    return up ? (a | b) - half : (a & b) + half;
}

template <int W, int Pos>
void predictPlain(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride, uint32_t r) {
    assert(r <= 2);
    for (int y = 0; y < W; ++y, dst += dstStride, src += srcStride) {
        const uint8_t* below = src + srcStride;
        if constexpr (Pos == PRED_FULL) {
            std::memcpy(dst, src, W);
        } else if constexpr (Pos == PRED_HALF_X) {
            uint32_t left = src[0];
            for (int x = 0; x < W; ++x) {
                uint32_t right = src[x + 1];
                dst[x] = mean2(left, right, r);
                left = right;
            }
        } else if constexpr (Pos == PRED_HALF_Y) {
            if ((reinterpret_cast<uintptr_t>(src) & 15) == 0 && r <= 1) {
                for (int x = 0; x < W; x += 8) {
                    uint64_t a, b;
                    std::memcpy(&a, src + x, 8);
                    std::memcpy(&b, below + x, 8);
                    uint64_t m = meanBytes(a, b, r != 0);
                    std::memcpy(dst + x, &m, 8);
                }
            } else {
                for (int x = 0; x < W; ++x) dst[x] = mean2(src[x], below[x], r);
            }
        } else {
            uint32_t left = src[0] + below[0];
            for (int x = 0; x < W; ++x) {
                uint32_t right = src[x + 1] + below[x + 1];
                dst[x] = static_cast<uint8_t>((left + right + r) >> 2);
                left = right;
            }
        }
    }
}

// Steps of the SIMD forms: a group of samples loaded as 16-bit words.
// One row of 8 samples (MMX).
struct StepRow8 {
    static constexpr int n = 1, rows = 1, cols = 8;
    static void load(const uint8_t* p, uint32_t, __m128i* w) { w[0] = simd::load8Widened(p); }
    static void store(uint8_t* p, uint32_t, const __m128i* w) { simd::store8Packed(p, w[0]); }
    static void copy(uint8_t* d, uint32_t, const uint8_t* s, uint32_t) { simd::MMXLanes::store(d, simd::MMXLanes::load(s)); }
};

// Two rows of 8 samples (SSE2 on 8x8 blocks).
struct StepPair8 {
    static constexpr int n = 2, rows = 2, cols = 8;
    static void load(const uint8_t* p, uint32_t stride, __m128i* w) {
        __m128i v = _mm_unpacklo_epi64(simd::MMXLanes::load(p), simd::MMXLanes::load(p + stride));
        w[0] = _mm_unpacklo_epi8(v, _mm_setzero_si128());
        w[1] = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    static void store(uint8_t* p, uint32_t stride, const __m128i* w) {
        __m128i b = _mm_packus_epi16(w[0], w[1]);
        simd::MMXLanes::store(p, b);
        simd::MMXLanes::store(p + stride, _mm_unpackhi_epi64(b, b));
    }
    static void copy(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss) {
        simd::MMXLanes::store(d, simd::MMXLanes::load(s));
        simd::MMXLanes::store(d + ds, simd::MMXLanes::load(s + ss));
    }
};

// One row of 16 samples into a 16-byte aligned destination (SSE2 on 16x16).
struct StepRow16 {
    static constexpr int n = 2, rows = 1, cols = 16;
    static void load(const uint8_t* p, uint32_t, __m128i* w) {
        __m128i v = simd::SSE2Lanes::load(p);
        w[0] = _mm_unpacklo_epi8(v, _mm_setzero_si128());
        w[1] = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    static void store(uint8_t* p, uint32_t, const __m128i* w) {
        simd::SSE2Lanes::storeAligned(p, _mm_packus_epi16(w[0], w[1]));
    }
    static void copy(uint8_t* d, uint32_t, const uint8_t* s, uint32_t) {
        simd::SSE2Lanes::storeAligned(d, simd::SSE2Lanes::load(s));
    }
};

template <class Step, int W, int Pos>
void predictSimd(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride, uint32_t r) {
    assert(r <= 2);
    const __m128i round = _mm_set1_epi16(static_cast<int16_t>(r));
#pragma GCC unroll 16
    for (int y = 0; y < W; y += Step::rows) {
#pragma GCC unroll 2
        for (int x = 0; x < W; x += Step::cols) {
            const uint8_t* s = src + y * srcStride + x;
            uint8_t* d = dst + y * dstStride + x;
            if constexpr (Pos == PRED_FULL) {
                Step::copy(d, dstStride, s, srcStride);
            } else {
                __m128i a[Step::n], b[Step::n], out[Step::n];
                Step::load(s, srcStride, a);
                Step::load(Pos == PRED_HALF_Y ? s + srcStride : s + 1, srcStride, b);
                if constexpr (Pos == PRED_HALF_XY) {
                    __m128i c[Step::n], e[Step::n];
                    Step::load(s + srcStride, srcStride, c);
                    Step::load(s + srcStride + 1, srcStride, e);
                    for (int i = 0; i < Step::n; ++i) {
                        __m128i sum = _mm_add_epi16(_mm_add_epi16(a[i], b[i]), _mm_add_epi16(c[i], e[i]));
                        out[i] = _mm_srli_epi16(_mm_add_epi16(sum, round), 2);
                    }
                } else {
                    for (int i = 0; i < Step::n; ++i)
                        out[i] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a[i], b[i]), round), 1);
                }
                Step::store(d, dstStride, out);
            }
        }
    }
}

}  // namespace

#define M4V_DEFINE_PREDICT_FORMS(Name, Pos)                                                                      \
    void predictBlock8##Name##Plain(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {     \
        predictPlain<8, Pos>(d, ds, s, ss, r);                                                                \
    }                                                                                                         \
    void predictBlock8##Name##MMX(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {       \
        predictSimd<StepRow8, 8, Pos>(d, ds, s, ss, r);                                                       \
    }                                                                                                         \
    void predictBlock8##Name##SSE2(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {      \
        predictSimd<StepPair8, 8, Pos>(d, ds, s, ss, r);                                                      \
    }                                                                                                         \
    void predictMB16##Name##Plain(uint8_t* d, const uint8_t* s, uint32_t ss, uint32_t r) {                    \
        predictPlain<16, Pos>(d, 16, s, ss, r);                                                               \
    }                                                                                                         \
    void predictMB16##Name##MMX(uint8_t* d, const uint8_t* s, uint32_t ss, uint32_t r) {                      \
        predictSimd<StepRow8, 16, Pos>(d, 16, s, ss, r);                                                      \
    }                                                                                                         \
    void predictMB16##Name##SSE2(uint8_t* d, const uint8_t* s, uint32_t ss, uint32_t r) {                     \
        assert((reinterpret_cast<uintptr_t>(d) & 15) == 0);                                                   \
        predictSimd<StepRow16, 16, Pos>(d, 16, s, ss, r);                                                     \
    }

M4V_DEFINE_PREDICT_FORMS(Full, PRED_FULL)
M4V_DEFINE_PREDICT_FORMS(HalfX, PRED_HALF_X)
M4V_DEFINE_PREDICT_FORMS(HalfY, PRED_HALF_Y)
M4V_DEFINE_PREDICT_FORMS(HalfXY, PRED_HALF_XY)

#undef M4V_DEFINE_PREDICT_FORMS

void copyMB16(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride) {
    for (int y = 0; y < 16; ++y)
        simd::SSE2Lanes::store(dst + y * dstStride, simd::SSE2Lanes::load(src + y * srcStride));
}

}  // namespace m4v
