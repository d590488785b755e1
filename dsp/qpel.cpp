// Quarter-sample interpolation of 8x8 and 16x16 blocks: the 8-tap filter
// (-1, 3, -6, 20, 20, -6, 3, -1) / 32, horizontally then vertically, on the
// (size + 1)^2 reference samples mirrored at the block's edges; a quarter
// position is the rounded mean of the half-sample value and the nearer full
// or half sample.
#include "dsp/qpel.h"

#include <emmintrin.h>

#include <array>
#include <utility>

namespace m4v {

namespace {

inline int32_t clipTo(int32_t v, int32_t maxValue) { return v < 0 ? 0 : (v > maxValue ? maxValue : v); }

// One 8-tap half-sample value (clipped) and its quarter-sample forms, from
// samples s[-3 .. 4] spaced `step` apart.
inline int32_t qpelTap(const int32_t* s, int32_t step, int32_t frac, int32_t rc, int32_t maxValue) {
    if (frac == 0) return s[0];
    const int32_t sum = -s[-3 * step] + 3 * s[-2 * step] - 6 * s[-step] + 20 * s[0] + 20 * s[step] -
                        6 * s[2 * step] + 3 * s[3 * step] - s[4 * step];
    const int32_t h = clipTo((sum + 16 - rc) >> 5, maxValue);
    if (frac == 2) return h;
    if (frac == 1) return (s[0] + h + 1 - rc) >> 1;
    return (h + s[step] + 1 - rc) >> 1;
}

}  // namespace

void interpolateQpelPlain(const uint8_t* src, uint32_t stride, int32_t size, int32_t fx, int32_t fy,
                          uint32_t roundingType, int32_t maxValue, uint8_t* out, uint32_t outStride) {
    constexpr int32_t kPad = 3;
    constexpr int32_t kMax = 16 + 1 + 2 * kPad;  // samples of a work row or column
    const int32_t n = size == 8 ? 8 : 16;
    const int32_t rc = (int32_t)(roundingType & 1);

    // (n + 1) rows of (n + 1) samples, 3 mirrored columns on each side.
    int32_t rows[kMax][kMax];
    for (int32_t r = 0; r <= n; ++r) {
        int32_t* row = rows[r] + kPad;
        const uint8_t* s = src + (int64_t)r * stride;
        for (int32_t c = 0; c <= n; ++c) row[c] = s[c];
        for (int32_t m = 1; m <= kPad; ++m) {
            row[-m] = row[m - 1];
            row[n + m] = row[n + 1 - m];
        }
    }
    // Horizontal pass: n values for each of the n + 1 rows, stored with 3
    // mirrored rows above and below.
    int32_t horz[kMax][16];
    for (int32_t r = 0; r <= n; ++r)
        for (int32_t c = 0; c < n; ++c) horz[r + kPad][c] = qpelTap(rows[r] + kPad + c, 1, fx, rc, maxValue);
    for (int32_t m = 1; m <= kPad; ++m)
        for (int32_t c = 0; c < n; ++c) {
            horz[kPad - m][c] = horz[kPad + m - 1][c];
            horz[kPad + n + m][c] = horz[kPad + n + 1 - m][c];
        }
    // Vertical pass.
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            out[(int64_t)r * outStride + c] = (uint8_t)qpelTap(&horz[r + kPad][c], 16, fy, rc, maxValue);
}

namespace {

// The SSE2 forms, one instantiation per block size and fraction pair.
//
// Every 8-tap value is formed in 16-bit lanes from the pair sums of its
// symmetric taps: 20 (t3 + t4) - 6 (t2 + t5) + 3 (t1 + t6) - (t0 + t7), which
// fits 16 bits (-14 * 255 <= S <= 46 * 255). (S + 16 - rc) >> 5 is packed to
// bytes with unsigned saturation, which is the clip to 0..255, and the
// quarter positions are the byte average with the nearer full or half
// sample: pavgb rounds up, and for rounding type 1 the odd sums lose the 1
// again ((a + b) >> 1 = pavgb(a, b) - ((a ^ b) & 1)).
struct QpelConsts {
    __m128i c20, c6, c3, round5, roundDown;
    explicit QpelConsts(int32_t rc)
        : c20(_mm_set1_epi16(20)), c6(_mm_set1_epi16(6)), c3(_mm_set1_epi16(3)),
          round5(_mm_set1_epi16((int16_t)(16 - rc))), roundDown(_mm_set1_epi8((char)rc)) {
        // Kept as multiplications: one pmullw each rather than shift and add chains.
        __asm__("" : "+x"(c20), "+x"(c6), "+x"(c3));
    }
};

inline __m128i qpelFilter(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5, __m128i t6,
                          __m128i t7, const QpelConsts& k) {
    const __m128i s20 = _mm_mullo_epi16(_mm_add_epi16(t3, t4), k.c20);
    const __m128i s6 = _mm_mullo_epi16(_mm_add_epi16(t2, t5), k.c6);
    const __m128i s3 = _mm_mullo_epi16(_mm_add_epi16(t1, t6), k.c3);
    const __m128i sum = _mm_sub_epi16(_mm_add_epi16(_mm_sub_epi16(s20, s6), s3), _mm_add_epi16(t0, t7));
    return _mm_srai_epi16(_mm_add_epi16(sum, k.round5), 5);
}

// Bytes: the quarter-sample average of the half-sample values h with the
// samples s next to them.
inline __m128i qpelAverage(__m128i h, __m128i s, const QpelConsts& k) {
    return _mm_sub_epi8(_mm_avg_epu8(h, s), _mm_and_si128(_mm_xor_si128(h, s), k.roundDown));
}

inline __m128i loadLow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i widenLow(const uint8_t* p) { return _mm_unpacklo_epi8(loadLow(p), _mm_setzero_si128()); }

// Row i (-3 .. N + 3) of an N + 1 row block, mirrored at both ends.
template <int N>
constexpr int32_t mirrorRow(int32_t i) {
    return i < 0 ? -1 - i : (i > N ? 2 * N + 1 - i : i);
}

// A row of the horizontal pass widened to 16-bit words: the N + 1 samples
// with the mirrored columns -3 .. -1 and N + 1 .. N + 3 beside them, column c
// at e[c + 4] (word 0 is scratch).
template <int N>
inline void qpelExtendRow(uint16_t* e, const uint8_t* s) {
    const __m128i zero = _mm_setzero_si128();
    __m128i first, last;
    if constexpr (N == 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        first = _mm_unpacklo_epi8(v, zero);
        last = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 12), last);
    } else {
        first = last = widenLow(s);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e + 4), first);
    // Words 0..3: s3 s2 s1 s0.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e), _mm_shufflelo_epi16(first, _MM_SHUFFLE(0, 1, 2, 3)));
    // Columns N .. N + 3: s[N], s[N], s[N - 1], s[N - 2] (words 4..7 of `tail`).
    __m128i tail = _mm_shufflehi_epi16(last, _MM_SHUFFLE(2, 3, 3, 3));
    tail = _mm_insert_epi16(_mm_insert_epi16(tail, s[N], 4), s[N], 5);
    _mm_storeh_pd(reinterpret_cast<double*>(e + N + 4), _mm_castsi128_pd(tail));
}

// One row of N horizontally filtered samples at fraction F (1..3) from a
// widened row e and the samples s of the row (bytes; for N = 8 the low 8).
template <int N, int F>
inline __m128i qpelHorzRow(const uint16_t* e, const uint8_t* s, const QpelConsts& k) {
    __m128i h[2];
    for (int x = 0; x < N; x += 8) {
        const uint16_t* w = e + 1 + x;
        auto tap = [&](int t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + t)); };
        h[x / 8] = qpelFilter(tap(0), tap(1), tap(2), tap(3), tap(4), tap(5), tap(6), tap(7), k);
    }
    const __m128i v = _mm_packus_epi16(h[0], h[N / 8 - 1]);
    if constexpr (F == 2) return v;
    else if constexpr (N == 16) return qpelAverage(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (F == 3))), k);
    else return qpelAverage(v, loadLow(s + (F == 3)), k);
}

// A row of N results stored, or with Avg averaged onto the destination
// ((d + v + 1) >> 1).
template <int N, bool Avg>
inline void storeQpelRow(uint8_t* out, __m128i v) {
    if constexpr (N == 16) {
        if constexpr (Avg) v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(out)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    } else {
        if constexpr (Avg) v = _mm_avg_epu8(v, loadLow(out));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    }
}

// The vertical pass at fraction F (1..3) over N + 1 rows kept both as words
// (w, for the taps: each pair sum is one load and one add from memory) and
// as bytes (b, rows bStride apart, for the quarter averages).
template <int N, int F, bool Avg>
inline void qpelVertPassWords(uint8_t* out, uint32_t outStride, const uint16_t (*w)[N], const uint8_t* b,
                              intptr_t bStride, const QpelConsts& k) {
#pragma GCC unroll 16
    for (int32_t r = 0; r < N; ++r) {
        __m128i h[2];
        for (int x = 0; x < N; x += 8) {
            auto row = [&](int32_t i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w[mirrorRow<N>(i)] + x)); };
            h[x / 8] = qpelFilter(row(r - 3), row(r - 2), row(r - 1), row(r), row(r + 1), row(r + 2), row(r + 3),
                                  row(r + 4), k);
        }
        __m128i v = _mm_packus_epi16(h[0], h[N / 8 - 1]);
        if constexpr (F != 2) {
            const uint8_t* near = b + (F == 1 ? r : r + 1) * bStride;
            v = qpelAverage(v, N == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(near)) : loadLow(near), k);
        }
        storeQpelRow<N, Avg>(out + (intptr_t)r * outStride, v);
    }
}

// The vertical pass at fraction F (1..3) over the N + 1 rows at `base`
// (`stride` apart, N columns), eight columns at a time: the eight rows of the
// filter stay in registers and move down one row per output row.
template <int N, int F, bool Avg>
inline void qpelVertPass(uint8_t* out, uint32_t outStride, const uint8_t* base, intptr_t stride,
                         const QpelConsts& k) {
    for (int32_t x = 0; x < N; x += 8) {
        const uint8_t* b = base + x;
        auto row = [&](int32_t i) { return b + mirrorRow<N>(i) * stride; };
        __m128i t0 = widenLow(row(-3)), t1 = widenLow(row(-2)), t2 = widenLow(row(-1)), t3 = widenLow(row(0)),
                t4 = widenLow(row(1)), t5 = widenLow(row(2)), t6 = widenLow(row(3)), t7 = widenLow(row(4));
#pragma GCC unroll 16
        for (int32_t r = 0; r < N; ++r) {
            __m128i v = qpelFilter(t0, t1, t2, t3, t4, t5, t6, t7, k);
            v = _mm_packus_epi16(v, v);
            if constexpr (F != 2) v = qpelAverage(v, loadLow(row(F == 1 ? r : r + 1)), k);
            storeQpelRow<8, Avg>(out + (intptr_t)r * outStride + x, v);
            if (r + 1 < N) {
                t0 = t1, t1 = t2, t2 = t3, t3 = t4, t4 = t5, t5 = t6, t6 = t7;
                t7 = widenLow(row(r + 5));
            }
        }
    }
}

template <int N, int FX, int FY, bool Avg>
void interpolateQpelSSE2(uint8_t* out, uint32_t outStride, const uint8_t* src, uint32_t stride, uint32_t rounding) {
    if constexpr (FX == 0 && FY == 0) {
        for (int32_t r = 0; r < N; ++r) {
            const uint8_t* s = src + (intptr_t)r * stride;
            storeQpelRow<N, Avg>(out + (intptr_t)r * outStride,
                                 N == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)) : loadLow(s));
        }
    } else {
        const QpelConsts k((int32_t)(rounding & 1));
        if constexpr (FX == 0 && N == 8) {
            qpelVertPass<N, FY, Avg>(out, outStride, src, stride, k);
        } else if constexpr (FX == 0) {
            alignas(16) uint16_t words[N + 1][N];
            const __m128i zero = _mm_setzero_si128();
            for (int32_t r = 0; r <= N; ++r) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (intptr_t)r * stride));
                _mm_store_si128(reinterpret_cast<__m128i*>(words[r]), _mm_unpacklo_epi8(v, zero));
                _mm_store_si128(reinterpret_cast<__m128i*>(words[r] + 8), _mm_unpackhi_epi8(v, zero));
            }
            qpelVertPassWords<N, FY, Avg>(out, outStride, words, src, stride, k);
        } else {
            // The rows the vertical pass needs (all N + 1), or the N output rows.
            constexpr int32_t rows = FY ? N + 1 : N;
            alignas(16) uint16_t ext[rows][N + 8];
            for (int32_t r = 0; r < rows; ++r) qpelExtendRow<N>(ext[r], src + (intptr_t)r * stride);
            if constexpr (FY == 0) {
                for (int32_t r = 0; r < N; ++r)
                    storeQpelRow<N, Avg>(out + (intptr_t)r * outStride,
                                         qpelHorzRow<N, FX>(ext[r], src + (intptr_t)r * stride, k));
            } else if constexpr (N == 8) {
                alignas(16) uint8_t bytes[N + 1][16];
                for (int32_t r = 0; r <= N; ++r)
                    _mm_store_si128(reinterpret_cast<__m128i*>(bytes[r]), qpelHorzRow<N, FX>(ext[r], src + (intptr_t)r * stride, k));
                qpelVertPass<N, FY, Avg>(out, outStride, bytes[0], 16, k);
            } else {
                // Two eight-column halves do not fit the registers with their
                // rows: the taps come from memory, as words.
                alignas(16) uint8_t bytes[N + 1][16];
                alignas(16) uint16_t words[N + 1][N];
                const __m128i zero = _mm_setzero_si128();
                for (int32_t r = 0; r <= N; ++r) {
                    const __m128i v = qpelHorzRow<N, FX>(ext[r], src + (intptr_t)r * stride, k);
                    _mm_store_si128(reinterpret_cast<__m128i*>(bytes[r]), v);
                    _mm_store_si128(reinterpret_cast<__m128i*>(words[r]), _mm_unpacklo_epi8(v, zero));
                    _mm_store_si128(reinterpret_cast<__m128i*>(words[r] + 8), _mm_unpackhi_epi8(v, zero));
                }
                qpelVertPassWords<N, FY, Avg>(out, outStride, words, bytes[0], 16, k);
            }
        }
    }
}

template <int N, int FX, int FY, bool Avg>
void interpolateQpelPlainAt(uint8_t* out, uint32_t outStride, const uint8_t* src, uint32_t stride, uint32_t rounding) {
    if constexpr (!Avg) {
        interpolateQpelPlain(src, stride, N, FX, FY, rounding, 255, out, outStride);
    } else {
        uint8_t q[N * N];
        interpolateQpelPlain(src, stride, N, FX, FY, rounding, 255, q, N);
        for (int32_t r = 0; r < N; ++r)
            for (int32_t c = 0; c < N; ++c) {
                uint8_t& d = out[(intptr_t)r * outStride + c];
                d = (uint8_t)((d + q[r * N + c] + 1) >> 1);
            }
    }
}

template <int N, bool Avg, int... F>
constexpr std::array<InterpolateQpelFn, QPEL_FRACTIONS> plainEntries(std::integer_sequence<int, F...>) {
    return {interpolateQpelPlainAt<N, (F & 3), (F >> 2), Avg>...};
}
template <int N, bool Avg, int... F>
constexpr std::array<InterpolateQpelFn, QPEL_FRACTIONS> sse2Entries(std::integer_sequence<int, F...>) {
    return {interpolateQpelSSE2<N, (F & 3), (F >> 2), Avg>...};
}

constexpr auto kFractions = std::make_integer_sequence<int, QPEL_FRACTIONS>{};

constexpr std::array<const char*, QPEL_FRACTIONS> kFractionNames = {
    "X0Y0", "X1Y0", "X2Y0", "X3Y0", "X0Y1", "X1Y1", "X2Y1", "X3Y1",
    "X0Y2", "X1Y2", "X2Y2", "X3Y2", "X0Y3", "X1Y3", "X2Y3", "X3Y3",
};

template <int N, bool Avg>
constexpr KernelForm<InterpolateQpelFn, QPEL_FRACTIONS> kQpelForms[] = {
    {"Plain", 0, true, plainEntries<N, Avg>(kFractions)},
    {"SSE2", CPU_SSE2, true, sse2Entries<N, Avg>(kFractions)},
};

}  // namespace

const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateQpel8Family{"interpolateQpel8", kFractionNames,
                                                                            kQpelForms<8, false>};
const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateQpel16Family{"interpolateQpel16", kFractionNames,
                                                                             kQpelForms<16, false>};
const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateAverageQpel8Family{
    "interpolateAverageQpel8", kFractionNames, kQpelForms<8, true>};
const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS> kInterpolateAverageQpel16Family{
    "interpolateAverageQpel16", kFractionNames, kQpelForms<16, true>};

}  // namespace m4v
