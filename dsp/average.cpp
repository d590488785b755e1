// Averaging and residual kernels. The plain forms of the averages work on one
// sample at a time. The MMX forms work in steps of eight samples: the 8-bit
// rows are widened to 16-bit words, combined, and packed back with unsigned
// saturation. The SSE2 averages work on whole rows of bytes (pavgb, see
// simd::meanRounded) and widen only to add the residual. The predictions
// averaged onto their destination make each row as the half-sample forms do
// (the diagonal on 16-bit words) and pavgb it into the destination row.
#include "dsp/average.h"

#include <algorithm>
#include <array>
#include <type_traits>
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

template <int W, int Pos>
void predictAveragePlain(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride, uint32_t r) {
    assert(r <= 2);
    for (int y = 0; y < W; ++y, dst += dstStride, src += srcStride) {
        const uint8_t* below = src + srcStride;
        for (int x = 0; x < W; ++x) {
            uint32_t p = src[x];
            if constexpr (Pos == PRED_HALF_X) p = std::min(255u, (p + src[x + 1] + r) >> 1);
            if constexpr (Pos == PRED_HALF_Y) p = std::min(255u, (p + below[x] + r) >> 1);
            if constexpr (Pos == PRED_HALF_XY) p = (p + src[x + 1] + below[x] + below[x + 1] + r) >> 2;
            dst[x] = static_cast<uint8_t>((dst[x] + p + 1) >> 1);
        }
    }
}

// The rows the prediction kernels walk: one block of W samples a row, or
// the two 8x8 chroma blocks of a macroblock side by side in one register
// (Cb in the low half), at one place of Cb and Cr planes of one stride.
// load(dx, dy) is the source row dy below the current one moved dx samples
// right; next() steps both source and destination one row down.
template <int W>
struct BlockRows {
    static constexpr int rows = W, lanes = W;
    using L = simd::RowLanes<W>;
    uint8_t* dst;
    uint32_t dstStride;
    const uint8_t* src;
    uint32_t srcStride;
    __m128i load(int dx, int dy) const { return L::load(src + dx + (dy ? srcStride : 0)); }
    __m128i loadDst() const { return L::load(dst); }
    void store(__m128i v) const { L::store(dst, v); }
    void next() { src += srcStride, dst += dstStride; }
};

struct ChromaPairRows {
    static constexpr int rows = 8, lanes = 16;
    uint8_t *dstCb, *dstCr;
    const uint8_t *srcCb, *srcCr;
    uint32_t stride;
    static __m128i pair(const uint8_t* cb, const uint8_t* cr) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)));
    }
    __m128i load(int dx, int dy) const {
        const uint32_t o = dx + (dy ? stride : 0);
        return pair(srcCb + o, srcCr + o);
    }
    __m128i loadDst() const { return pair(dstCb, dstCr); }
    void store(__m128i v) const {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCb), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCr), _mm_unpackhi_epi64(v, v));
    }
    void next() { srcCb += stride, srcCr += stride, dstCb += stride, dstCr += stride; }
};

// Sums of the horizontal neighbours of a source row as 16-bit words (one
// register per 8 lanes).
template <class Rows>
inline void pairSums(const Rows& r, int dy, __m128i sum[2]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = r.load(0, dy), b = r.load(1, dy);
    sum[0] = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    if constexpr (Rows::lanes == 16) sum[1] = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
}

// One row of the prediction at a time, each source row loaded once: the
// vertical means keep the row below (HalfY) or what the diagonal needs of it
// for the next row; stored, or averaged onto the destination (Average). The
// diagonal at rounding 1 and 2 is formed on bytes where a row fills the
// register: with ab, cd the rounded-up means of the two pairs, pavgb(ab, cd)
// exceeds the four-sample mean by one exactly where the correction bit is
// set (e1, e2 the pairs' odd bits); else on 16-bit words.
template <class Rows, int Pos, uint32_t R, bool Average>
void predictRows(Rows r) {
    constexpr int n = Rows::lanes / 8;
    constexpr bool bytes = Pos == PRED_HALF_XY && Rows::lanes == 16 && R != 0;
    const __m128i one = _mm_set1_epi8(1);
    __m128i kept[2] = {};
    if constexpr (Pos == PRED_HALF_Y) kept[0] = r.load(0, 0);
    if constexpr (bytes) {
        const __m128i a = r.load(0, 0), b = r.load(1, 0);
        kept[0] = _mm_avg_epu8(a, b), kept[1] = _mm_xor_si128(a, b);
    } else if constexpr (Pos == PRED_HALF_XY) {
        pairSums(r, 0, kept);
    }
    auto row = [&]() {
        __m128i p;
        if constexpr (Pos == PRED_FULL) {
            p = r.load(0, 0);
        } else if constexpr (Pos == PRED_HALF_X) {
            p = simd::meanRounded<R>(r.load(0, 0), r.load(1, 0), one);
        } else if constexpr (Pos == PRED_HALF_Y) {
            const __m128i below = r.load(0, 1);
            p = simd::meanRounded<R>(kept[0], below, one);
            kept[0] = below;
        } else if constexpr (bytes) {
            const __m128i c = r.load(0, 1), d = r.load(1, 1);
            const __m128i cd = _mm_avg_epu8(c, d), e2 = _mm_xor_si128(c, d);
            const __m128i odd = _mm_xor_si128(kept[0], cd);
            const __m128i fix = R == 2 ? _mm_and_si128(_mm_or_si128(kept[1], e2), odd)   // (S + 2) >> 2
                                       : _mm_or_si128(_mm_and_si128(kept[1], e2), odd);  // (S + 1) >> 2
            p = _mm_sub_epi8(_mm_avg_epu8(kept[0], cd), _mm_and_si128(fix, one));
            kept[0] = cd, kept[1] = e2;
        } else {
            const __m128i round = _mm_set1_epi16(static_cast<int16_t>(R));
            __m128i below[2], out[2];
            pairSums(r, 1, below);
            for (int i = 0; i < n; ++i) {
                out[i] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(kept[i], below[i]), round), 2);
                kept[i] = below[i];
            }
            p = _mm_packus_epi16(out[0], out[n - 1]);
        }
        r.store(Average ? _mm_avg_epu8(r.loadDst(), p) : p);
    };
    // Unrolled, the pair's four row pointers would be eight rows of addresses
    // held (and spilled) at once.
    if constexpr (std::is_same_v<Rows, ChromaPairRows>) {
#pragma GCC unroll 1
        for (int y = 0; y < Rows::rows; ++y, r.next()) row();
    } else {
#pragma GCC unroll 16
        for (int y = 0; y < Rows::rows; ++y, r.next()) row();
    }
}

// The stored full-sample pair: a copy of both blocks, each row straight
// from its plane (no pairing into one register), unrolled.
inline void copyChromaPair(const ChromaPairRows& r) {
    const size_t s = r.stride;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        const size_t o = y * s;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r.dstCb + o),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.srcCb + o)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r.dstCr + o),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.srcCr + o)));
    }
}

template <int Pos, bool Average, class Rows>
void predictRowsSSE2(const Rows& rows, uint32_t r) {
    assert(r <= 2);
    if constexpr (Pos == PRED_FULL && !Average && std::is_same_v<Rows, ChromaPairRows>) {
        copyChromaPair(rows);
        return;
    }
    if (Pos == PRED_FULL || r == 1) predictRows<Rows, Pos, 1, Average>(rows);
    else if (r == 0) predictRows<Rows, Pos, 0, Average>(rows);
    else predictRows<Rows, Pos, 2, Average>(rows);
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

#define M4V_DEFINE_PREDICT_AVERAGE_FORMS(Name, Pos)                                                         \
    void predictAverage8##Name##Plain(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {   \
        predictAveragePlain<8, Pos>(d, ds, s, ss, r);                                                      \
    }                                                                                                      \
    void predictAverage16##Name##Plain(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {  \
        predictAveragePlain<16, Pos>(d, ds, s, ss, r);                                                     \
    }                                                                                                      \
    void predictAverage8##Name##SSE2(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {    \
        predictRowsSSE2<Pos, true>(BlockRows<8>{d, ds, s, ss}, r);                                         \
    }                                                                                                      \
    void predictAverage16##Name##SSE2(uint8_t* d, uint32_t ds, const uint8_t* s, uint32_t ss, uint32_t r) {   \
        predictRowsSSE2<Pos, true>(BlockRows<16>{d, ds, s, ss}, r);                                        \
    }                                                                                                      \
    void predictChromaPair##Name##Plain(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr,   \
                                        uint32_t stride, uint32_t r) {                                     \
        predictBlock8##Name##Plain(dcb, stride, scb, stride, r);                                           \
        predictBlock8##Name##Plain(dcr, stride, scr, stride, r);                                           \
    }                                                                                                      \
    void predictChromaPair##Name##SSE2(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr,    \
                                       uint32_t stride, uint32_t r) {                                      \
        predictRowsSSE2<Pos, false>(ChromaPairRows{dcb, dcr, scb, scr, stride}, r);                        \
    }                                                                                                      \
    void predictAverageChromaPair##Name##Plain(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb,              \
                                               const uint8_t* scr, uint32_t stride, uint32_t r) {          \
        predictAveragePlain<8, Pos>(dcb, stride, scb, stride, r);                                          \
        predictAveragePlain<8, Pos>(dcr, stride, scr, stride, r);                                          \
    }                                                                                                      \
    void predictAverageChromaPair##Name##SSE2(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb,               \
                                              const uint8_t* scr, uint32_t stride, uint32_t r) {           \
        predictRowsSSE2<Pos, true>(ChromaPairRows{dcb, dcr, scb, scr, stride}, r);                         \
    }

M4V_DEFINE_PREDICT_AVERAGE_FORMS(Full, PRED_FULL)
M4V_DEFINE_PREDICT_AVERAGE_FORMS(HalfX, PRED_HALF_X)
M4V_DEFINE_PREDICT_AVERAGE_FORMS(HalfY, PRED_HALF_Y)
M4V_DEFINE_PREDICT_AVERAGE_FORMS(HalfXY, PRED_HALF_XY)

#undef M4V_DEFINE_PREDICT_AVERAGE_FORMS

#define M4V_PREDICT_AVERAGE_FORM(family, set, needs) \
    { #set, needs, true, {family##Full##set, family##HalfX##set, family##HalfY##set, family##HalfXY##set} }

const KernelForm<PredictBlock8Fn, 4> kPredictAverage8Forms[] = {M4V_PREDICT_AVERAGE_FORM(predictAverage8, Plain, 0),
                                                                  M4V_PREDICT_AVERAGE_FORM(predictAverage8, SSE2, CPU_SSE2)};
const KernelForm<PredictBlock8Fn, 4> kPredictAverage16Forms[] = {
    M4V_PREDICT_AVERAGE_FORM(predictAverage16, Plain, 0), M4V_PREDICT_AVERAGE_FORM(predictAverage16, SSE2, CPU_SSE2)};
const KernelForm<PredictChromaPairFn, 4> kPredictChromaPairForms[] = {
    M4V_PREDICT_AVERAGE_FORM(predictChromaPair, Plain, 0), M4V_PREDICT_AVERAGE_FORM(predictChromaPair, SSE2, CPU_SSE2)};
const KernelForm<PredictChromaPairFn, 4> kPredictAverageChromaPairForms[] = {
    M4V_PREDICT_AVERAGE_FORM(predictAverageChromaPair, Plain, 0),
    M4V_PREDICT_AVERAGE_FORM(predictAverageChromaPair, SSE2, CPU_SSE2)};

#undef M4V_PREDICT_AVERAGE_FORM

constexpr std::array<const char*, 4> kAveragePositions = {"Full", "HalfX", "HalfY", "HalfXY"};
const KernelFamily<PredictBlock8Fn, 4> kPredictAverage8Family{"predictAverage8", kAveragePositions,
                                                              kPredictAverage8Forms};
const KernelFamily<PredictBlock8Fn, 4> kPredictAverage16Family{"predictAverage16", kAveragePositions,
                                                               kPredictAverage16Forms};
const KernelFamily<PredictChromaPairFn, 4> kPredictChromaPairFamily{"predictChromaPair", kAveragePositions,
                                                                   kPredictChromaPairForms};
const KernelFamily<PredictChromaPairFn, 4> kPredictAverageChromaPairFamily{
    "predictAverageChromaPair", kAveragePositions, kPredictAverageChromaPairForms};

const KernelFamily<AveragePredFn> kAveragePred8Family{"averagePred8", {""}, averagePred8Forms};
const KernelFamily<AveragePredFn> kAveragePred16Family{"averagePred16", {""}, averagePred16Forms};
const KernelFamily<AveragePredResidFn> kAveragePredResid8Family{"averagePredResid8", {""}, averagePredResid8Forms};
const KernelFamily<AveragePredResidFn> kAveragePredResid16Family{"averagePredResid16", {""},
                                                                  averagePredResid16Forms};

}  // namespace m4v
