// Half-sample prediction kernels: plain forms first, then the MMX forms
// (8 samples per step, on 8-byte halves) and the SSE2 forms (whole rows of 8
// or 16 samples).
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

// Steps of the MMX forms: a group of samples loaded as 16-bit words.
// One row of 8 samples.
struct StepRow8 {
    static constexpr int n = 1, rows = 1, cols = 8;
    static void load(const uint8_t* p, uint32_t, __m128i* w) { w[0] = simd::load8Widened(p); }
    static void store(uint8_t* p, uint32_t, const __m128i* w) { simd::store8Packed(p, w[0]); }
    static void copy(uint8_t* d, uint32_t, const uint8_t* s, uint32_t) { simd::MMXLanes::store(d, simd::MMXLanes::load(s)); }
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

// The SSE2 forms work on whole rows of W = 8 or 16 samples: each source row
// is loaded once and kept for the row below it. The two-sample means are
// byte averages (simd::meanRounded). The diagonal sums run on 16-bit words, the sums of
// each row's horizontal pairs carried to the next row (16x16 blocks at
// rounding 1 and 2: on bytes, from the pairs' rounded means and odd bits).
using simd::meanRounded;
using simd::RowLanes;

// Sums of horizontal neighbours of one row as 16-bit words (W / 8 registers).
template <int W>
inline void pairSums(const uint8_t* s, __m128i* sum) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = RowLanes<W>::load(s), b = RowLanes<W>::load(s + 1);
    sum[0] = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    if constexpr (W == 16) sum[1] = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
}

template <int W, int Pos, uint32_t R>
void predictRowsRounded(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride) {
    using L = RowLanes<W>;
    const __m128i one = _mm_set1_epi8(1);
    if constexpr (Pos == PRED_HALF_X) {
#pragma GCC unroll 16
        for (int y = 0; y < W; ++y, src += srcStride, dst += dstStride)
            L::store(dst, meanRounded<R>(L::load(src), L::load(src + 1), one));
    } else if constexpr (Pos == PRED_HALF_Y) {
        __m128i above = L::load(src);
#pragma GCC unroll 16
        for (int y = 0; y < W; ++y, dst += dstStride) {
            src += srcStride;
            const __m128i below = L::load(src);
            L::store(dst, meanRounded<R>(above, below, one));
            above = below;
        }
    } else if constexpr (W == 16 && R != 0) {
        // Bytes: with ab, cd the rounded-up means of the two pairs,
        // pavgb(ab, cd) exceeds the four-sample mean by one exactly when the
        // correction bit below is set (e1, e2: the pairs' odd bits).
        __m128i a = L::load(src), b = L::load(src + 1);
        __m128i ab = _mm_avg_epu8(a, b), e1 = _mm_xor_si128(a, b);
#pragma GCC unroll 16
        for (int y = 0; y < W; ++y, dst += dstStride) {
            src += srcStride;
            const __m128i c = L::load(src), d = L::load(src + 1);
            const __m128i cd = _mm_avg_epu8(c, d), e2 = _mm_xor_si128(c, d);
            const __m128i odd = _mm_xor_si128(ab, cd);
            const __m128i fix = R == 2 ? _mm_and_si128(_mm_or_si128(e1, e2), odd)   // (S + 2) >> 2
                                       : _mm_or_si128(_mm_and_si128(e1, e2), odd);  // (S + 1) >> 2
            L::store(dst, _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(fix, one)));
            ab = cd;
            e1 = e2;
        }
    } else {
        constexpr int n = W / 8;
        const __m128i round = _mm_set1_epi16((int16_t)R);
        __m128i above[2], below[2];
        pairSums<W>(src, above);
#pragma GCC unroll 16
        for (int y = 0; y < W; ++y, dst += dstStride) {
            src += srcStride;
            pairSums<W>(src, below);
            __m128i out[2];
            for (int i = 0; i < n; ++i) {
                out[i] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(above[i], below[i]), round), 2);
                above[i] = below[i];
            }
            L::store(dst, _mm_packus_epi16(out[0], out[n - 1]));
        }
    }
}

template <int W, int Pos>
void predictRows(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride, uint32_t r) {
    assert(r <= 2);
    if constexpr (Pos == PRED_FULL) {
        using L = RowLanes<W>;
#pragma GCC unroll 16
        for (int y = 0; y < W; ++y, src += srcStride, dst += dstStride) L::store(dst, L::load(src));
    } else if (r == 1) {
        predictRowsRounded<W, Pos, 1>(dst, dstStride, src, srcStride);
    } else if (r == 0) {
        predictRowsRounded<W, Pos, 0>(dst, dstStride, src, srcStride);
    } else {
        predictRowsRounded<W, Pos, 2>(dst, dstStride, src, srcStride);
    }
}

}  // namespace

// The three forms of one strided family (Block: predictBlock8 or
// predictBlock16, W its width) at one position.
#define M4V_DEFINE_STRIDED_FORMS(Block, W, Name, Pos)                                                          \
    void Block##Name##Plain(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {             \
        predictPlain<W, Pos>(d, ds, s, ss, r);                                                                \
    }                                                                                                         \
    void Block##Name##MMX(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {               \
        predictSimd<StepRow8, W, Pos>(d, ds, s, ss, r);                                                       \
    }                                                                                                         \
    void Block##Name##SSE2(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {              \
        predictRows<W, Pos>(d, ds, s, ss, r);                                                                 \
    }

#define M4V_DEFINE_PREDICT_FORMS(Name, Pos)                                                                      \
    M4V_DEFINE_STRIDED_FORMS(predictBlock8, 8, Name, Pos)                                                     \
    M4V_DEFINE_STRIDED_FORMS(predictBlock16, 16, Name, Pos)                                                   \
    void predictMB16##Name##Plain(uint8_t* d, const uint8_t* s, uint32_t ss, uint32_t r) {                    \
        predictPlain<16, Pos>(d, 16, s, ss, r);                                                               \
    }                                                                                                         \
    void predictMB16##Name##MMX(uint8_t* d, const uint8_t* s, uint32_t ss, uint32_t r) {                      \
        predictSimd<StepRow8, 16, Pos>(d, 16, s, ss, r);                                                      \
    }                                                                                                         \
    void predictMB16##Name##SSE2(uint8_t* d, const uint8_t* s, uint32_t ss, uint32_t r) {                     \
        assert((reinterpret_cast<uintptr_t>(d) & 15) == 0);                                                   \
        predictRows<16, Pos>(d, 16, s, ss, r);                                                                \
    }

M4V_DEFINE_PREDICT_FORMS(Full, PRED_FULL)
M4V_DEFINE_PREDICT_FORMS(HalfX, PRED_HALF_X)
M4V_DEFINE_PREDICT_FORMS(HalfY, PRED_HALF_Y)
M4V_DEFINE_PREDICT_FORMS(HalfXY, PRED_HALF_XY)

#undef M4V_DEFINE_PREDICT_FORMS
#undef M4V_DEFINE_STRIDED_FORMS

void copyMB16(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride) {
    // Four rows a step, addressed from one pointer each: no multiplication
    // per row.
    using L = simd::SSE2Lanes;
    const size_t ds = dstStride, ss = srcStride;
#pragma GCC unroll 4
    for (int y = 0; y < 16; y += 4, dst += 4 * ds, src += 4 * ss) {
        L::store(dst, L::load(src));
        L::store(dst + ds, L::load(src + ss));
        L::store(dst + 2 * ds, L::load(src + 2 * ss));
        L::store(dst + 3 * ds, L::load(src + 3 * ss));
    }
}

#define M4V_HALFPEL_FORM(family, set, needs) \
    { #set, needs, true, {family##Full##set, family##HalfX##set, family##HalfY##set, family##HalfXY##set} }

constexpr std::array<const char*, 4> kPositions = {"Full", "HalfX", "HalfY", "HalfXY"};

const KernelForm<PredictBlock8Fn, 4> kPredictBlock8Forms[] = {
    M4V_HALFPEL_FORM(predictBlock8, Plain, 0),
    M4V_HALFPEL_FORM(predictBlock8, MMX, CPU_MMX),
    M4V_HALFPEL_FORM(predictBlock8, SSE2, CPU_SSE2),
};
const KernelForm<PredictMB16Fn, 4> kPredictMB16Forms[] = {
    M4V_HALFPEL_FORM(predictMB16, Plain, 0),
    M4V_HALFPEL_FORM(predictMB16, MMX, CPU_MMX),
    M4V_HALFPEL_FORM(predictMB16, SSE2, CPU_SSE2),
};
const KernelForm<PredictBlock8Fn, 4> kPredictBlock16Forms[] = {
    M4V_HALFPEL_FORM(predictBlock16, Plain, 0),
    M4V_HALFPEL_FORM(predictBlock16, MMX, CPU_MMX),
    M4V_HALFPEL_FORM(predictBlock16, SSE2, CPU_SSE2),
};

#undef M4V_HALFPEL_FORM

const KernelFamily<PredictBlock8Fn, 4> kPredictBlock8Family{"predictBlock8", kPositions, kPredictBlock8Forms};
const KernelFamily<PredictMB16Fn, 4> kPredictMB16Family{"predictMB16", kPositions, kPredictMB16Forms};
const KernelFamily<PredictBlock8Fn, 4> kPredictBlock16Family{"predictBlock16", kPositions, kPredictBlock16Forms};

}  // namespace m4v
