// 8x8 inverse DCT. The double-precision transform comes first, then the
// fixed-point SIMD transform and the DC-only forms.
#include "dsp/idct.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <type_traits>

#include "dsp/simd_lanes.h"

namespace m4v {

alignas(16) double g_cosineTable[64];

void initCosineTable() {
    static std::once_flag built;
    std::call_once(built, [] {
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                double c = std::cos(static_cast<double>((2 * x + 1) * u) * 0.19634954084936207);
                if (u == 0) c /= std::sqrt(2.0);
                g_cosineTable[8 * x + u] = c * 0.5;
            }
        }
    });
}

void idctDouble(int16_t* block) {
    const double* t = g_cosineTable;
    double rows[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* in = block + 8 * r;
        for (int j = 0; j < 8; ++j) {
            double acc = in[0] * t[8 * j];
            acc = acc + 0.0;
            for (int u = 1; u < 8; ++u) acc += in[u] * t[8 * j + u];
            rows[8 * r + j] = acc;
        }
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            double acc = 0.0;
            for (int r = 0; r < 8; ++r) acc += rows[8 * r + j] * t[8 * i + r];
            // |acc| stays below 2^18 for any 16-bit input, so the conversion is defined.
            double v = acc < 0.0 ? acc - 0.5 : acc + 0.5;
            block[8 * i + j] = static_cast<int16_t>(static_cast<int32_t>(v));
        }
    }
}

void idctDCPlain(int16_t* block) {
    int32_t v = (block[0] * 8 + 32) >> 6;
    v = v < -255 ? -255 : (v > 255 ? 255 : v);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(v);
}

namespace {

// Row constants of the fixed-point transform, by the cosine they scale.
struct RowSet {
    int16_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr RowSet kRowSets[4] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},   // rows 0 and 4
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},  // rows 1 and 7
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},  // rows 2 and 6
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},  // rows 3 and 5
};
constexpr int kSetOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Multiply-add matrices of one row set. A row register rearranged into the
// dword pairs (x0,x2) (x1,x3) (x4,x6) (x5,x7) is broadcast pair by pair and
// multiplied with: [0] (x0,x2) -> a0..a3 part, [1] (x4,x6) -> a0..a3 part,
// [2] (x1,x3) -> b0..b3 part, [3] (x5,x7) -> b0..b3 part.
using RowMatrix = std::array<std::array<int16_t, 8>, 4>;
constexpr RowMatrix makeRowMatrix(const RowSet& s) {
    auto n = [](int16_t v) { return static_cast<int16_t>(-v); };
    return {{
        {s.c4, s.c2, s.c4, s.c6, s.c4, n(s.c6), s.c4, n(s.c2)},
        {s.c4, s.c6, n(s.c4), n(s.c2), n(s.c4), s.c2, s.c4, n(s.c6)},
        {s.c1, s.c3, s.c3, n(s.c7), s.c5, n(s.c1), s.c7, n(s.c5)},
        {s.c5, s.c7, n(s.c1), n(s.c5), s.c7, s.c3, s.c3, n(s.c1)},
    }};
}
alignas(16) constexpr RowMatrix kRowMatrices[4] = {makeRowMatrix(kRowSets[0]), makeRowMatrix(kRowSets[1]),
                                                   makeRowMatrix(kRowSets[2]), makeRowMatrix(kRowSets[3])};

// Column constants: tan(pi/16), tan(pi/8), tan(3pi/16) - 1 in 16 fractional
// bits, cos(pi/4) in 15.
constexpr int16_t kT1 = 13036, kT2 = 27146, kT3 = -21746, kC4 = 23170;

inline __m128i loadMatrixRow(const std::array<int16_t, 8>& m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m.data()));
}

// One row: 32-bit multiply-add sums (wrapping), shift by 11, saturate to 16 bits.
inline __m128i idctRow(__m128i x, const RowMatrix& m, int32_t rounder) {
    x = _mm_shufflelo_epi16(x, 0xD8);
    x = _mm_shufflehi_epi16(x, 0xD8);
    __m128i x02 = _mm_shuffle_epi32(x, 0x00);
    __m128i x13 = _mm_shuffle_epi32(x, 0x55);
    __m128i x46 = _mm_shuffle_epi32(x, 0xAA);
    __m128i x57 = _mm_shuffle_epi32(x, 0xFF);
    __m128i a = _mm_add_epi32(_mm_madd_epi16(x02, loadMatrixRow(m[0])), _mm_madd_epi16(x46, loadMatrixRow(m[1])));
    a = _mm_add_epi32(a, _mm_set1_epi32(rounder));
    __m128i b = _mm_add_epi32(_mm_madd_epi16(x13, loadMatrixRow(m[2])), _mm_madd_epi16(x57, loadMatrixRow(m[3])));
    __m128i sum = _mm_srai_epi32(_mm_add_epi32(a, b), 11);  // outputs 0..3
    __m128i dif = _mm_srai_epi32(_mm_sub_epi32(a, b), 11);  // outputs 7..4
    return _mm_shufflehi_epi16(_mm_packs_epi32(sum, dif), 0x1B);
}

inline __m128i mulhi(__m128i a, int16_t k) { return _mm_mulhi_epi16(a, _mm_set1_epi16(k)); }
inline __m128i adds(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i subs(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }

// The last step of the column pass: output rows k and 7 - k from the even
// part a_k and the odd part b_k.
inline void columnOutputs(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i b0, __m128i b1, __m128i b2,
                          __m128i b3, __m128i (&Y)[8]) {
    Y[0] = _mm_srai_epi16(adds(a0, b0), 6);
    Y[7] = _mm_srai_epi16(subs(a0, b0), 6);
    Y[1] = _mm_srai_epi16(adds(a1, b1), 6);
    Y[6] = _mm_srai_epi16(subs(a1, b1), 6);
    Y[2] = _mm_srai_epi16(adds(a2, b2), 6);
    Y[5] = _mm_srai_epi16(subs(a2, b2), 6);
    Y[3] = _mm_srai_epi16(adds(a3, b3), 6);
    Y[4] = _mm_srai_epi16(subs(a3, b3), 6);
}

// The columns, eight at once, in saturating 16-bit arithmetic, of the rows
// already transformed in X; Y[r] is output row r. The MMX form adds X3
// before X5 when it forms tp35; nothing else differs.
template <bool MMXOrder>
inline void idctColumns(const __m128i (&X)[8], __m128i (&Y)[8]) {
    __m128i tp17 = adds(X[1], mulhi(X[7], kT1));
    __m128i tm17 = subs(mulhi(X[1], kT1), X[7]);
    __m128i tp35 = MMXOrder ? adds(adds(mulhi(X[5], kT3), X[3]), X[5]) : adds(adds(mulhi(X[5], kT3), X[5]), X[3]);
    __m128i tm35 = subs(adds(mulhi(X[3], kT3), X[3]), X[5]);
    __m128i b0 = adds(tp17, tp35);
    __m128i b3 = subs(tm17, tm35);
    __m128i u = subs(tp17, tp35);
    __m128i v = adds(tm17, tm35);
    __m128i b1 = mulhi(adds(u, v), kC4);
    b1 = adds(b1, b1);
    __m128i b2 = mulhi(subs(u, v), kC4);
    b2 = adds(b2, b2);

    __m128i s04 = adds(X[0], X[4]);
    __m128i d04 = subs(X[0], X[4]);
    __m128i tp26 = adds(X[2], mulhi(X[6], kT2));
    __m128i tm26 = subs(mulhi(X[2], kT2), X[6]);
    __m128i a0 = adds(s04, tp26);
    __m128i a3 = subs(s04, tp26);
    __m128i a1 = adds(d04, tm26);
    __m128i a2 = subs(d04, tm26);

    columnOutputs(a0, a1, a2, a3, b0, b1, b2, b3, Y);
}

// The row pass of an all-zero row r: every multiply-add term is zero, so
// each lane holds the row's rounder shifted by 11, which needs no saturation.
constexpr int16_t zeroRowOutput(int r) { return static_cast<int16_t>(kRowRounder[r] >> 11); }
static_assert(std::all_of(std::begin(kRowRounder), std::end(kRowRounder),
                          [](int32_t rounder) { return rounder >= 0 && (rounder >> 11) <= 32767; }));
// The sparse forms below rely on these outputs: rows 1 and 2 give 1, the others 0.
static_assert(zeroRowOutput(1) == 1 && zeroRowOutput(2) == 1 && zeroRowOutput(3) == 0 && zeroRowOutput(4) == 0 &&
              zeroRowOutput(5) == 0 && zeroRowOutput(6) == 0 && zeroRowOutput(7) == 0);

// The columns of a block whose rows 4..7 are all zero. Their row outputs are
// 0, and with X[4..7] = 0 every saturating step that takes one of them gives
// its other operand (adds(x, 0) = subs(x, 0) = adds(0, x) = x, mulhi(0, k) =
// 0), so idctColumns reduces to this in either addition order.
inline void idctColumnsUpper(const __m128i (&X)[4], __m128i (&Y)[8]) {
    const __m128i tp17 = X[1];
    const __m128i tm17 = mulhi(X[1], kT1);
    const __m128i tp35 = X[3];
    const __m128i tm35 = adds(mulhi(X[3], kT3), X[3]);
    const __m128i b0 = adds(tp17, tp35);
    const __m128i b3 = subs(tm17, tm35);
    const __m128i u = subs(tp17, tp35);
    const __m128i v = adds(tm17, tm35);
    __m128i b1 = mulhi(adds(u, v), kC4);
    b1 = adds(b1, b1);
    __m128i b2 = mulhi(subs(u, v), kC4);
    b2 = adds(b2, b2);

    const __m128i tm26 = mulhi(X[2], kT2);
    const __m128i a0 = adds(X[0], X[2]);
    const __m128i a3 = subs(X[0], X[2]);
    const __m128i a1 = adds(X[0], tm26);
    const __m128i a2 = subs(X[0], tm26);

    columnOutputs(a0, a1, a2, a3, b0, b1, b2, b3, Y);
}

// The columns of a block whose rows 1..7 are all zero, from row 0's output
// X0. In idctColumnsUpper with X[1] = X[2] = 1 and X[3] = 0 the odd part is
// b0 = 1 and b1 = b2 = b3 = 0 (mulhi(1, k) = 0 for every k there), and a0 =
// adds(X0, 1), a1 = a2 = X0, a3 = subs(X0, 1). So output row 0 is
// adds(adds(X0, 1), 1) = adds(X0, 2); rows 1, 2, 5 and 6 are X0; rows 3 and 4
// subs(X0, 1); row 7 subs(adds(X0, 1), 1), which is X0 but where X0 = 32767
// (then 32766, the same after the shift by 6). All shifted by 6.
inline void idctColumnsRow0(__m128i x0, __m128i (&Y)[8]) {
    const __m128i first = _mm_srai_epi16(adds(x0, _mm_set1_epi16(2)), 6);
    const __m128i middle = _mm_srai_epi16(x0, 6);
    const __m128i low = _mm_srai_epi16(subs(x0, _mm_set1_epi16(1)), 6);
    Y[0] = first;
    Y[1] = Y[2] = Y[5] = Y[6] = Y[7] = middle;
    Y[3] = Y[4] = low;
}

// The columns of a block whose rows 2..7 are all zero, from the outputs X0
// and X1 of rows 0 and 1: idctColumnsUpper with X[2] = 1 and X[3] = 0, where
// tp35 = tm35 = 0 and tm26 = mulhi(1, kT2) = 0, so b0 = X1, b3 = tm17, u =
// X1, v = tm17, a0 = adds(X0, 1), a1 = a2 = X0 and a3 = subs(X0, 1).
inline void idctColumnsRows01(__m128i x0, __m128i x1, __m128i (&Y)[8]) {
    const __m128i tm17 = mulhi(x1, kT1);
    __m128i b1 = mulhi(adds(x1, tm17), kC4);
    b1 = adds(b1, b1);
    __m128i b2 = mulhi(subs(x1, tm17), kC4);
    b2 = adds(b2, b2);
    const __m128i one = _mm_set1_epi16(1);
    columnOutputs(adds(x0, one), x0, x0, subs(x0, one), x1, b1, b2, tm17, Y);
}

inline bool allZero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

// How many leading rows of the block may hold coefficients: 1, 2, 4 or 8.
template <int N>
using CodedRows = std::integral_constant<int, N>;

// The whole transform of the block into eight output rows, handed to
// `out(Y, CodedRows<N>{})`. Inter blocks often leave rows 4..7, and then rows
// 1..3 as well, all zero; the row pass of such rows is their constant output
// and the column pass then takes the reduced forms above, found with one test
// per group. Intra blocks with rows 4..7 empty mostly leave rows 2 and 3
// empty too: with TwoRowGroup, rows 2..7 empty is a group of its own (tested
// before rows 1..7), which for inter blocks would only add a branch that
// goes either way. `out` is expanded once per group, so it sees how many
// leading rows may be non-zero (the others are zero).
template <bool MMXOrder, bool TwoRowGroup, class Out>
[[gnu::always_inline]] inline void idctFixedPointRows(const int16_t* block, Out out) {
    const __m128i* p = reinterpret_cast<const __m128i*>(block);
    auto in = [p](int r) { return _mm_load_si128(p + r); };
    auto row = [&](int r) { return idctRow(in(r), kRowMatrices[kSetOfRow[r]], kRowRounder[r]); };
    __m128i Y[8];
    const __m128i x0 = row(0);
    if (allZero(_mm_or_si128(_mm_or_si128(in(4), in(5)), _mm_or_si128(in(6), in(7))))) {
        if (TwoRowGroup && allZero(_mm_or_si128(in(2), in(3)))) {
            if (allZero(in(1))) {
                idctColumnsRow0(x0, Y);
                out(Y, CodedRows<1>{});
            } else {
                idctColumnsRows01(x0, row(1), Y);
                out(Y, CodedRows<2>{});
            }
        } else if (!TwoRowGroup && allZero(_mm_or_si128(_mm_or_si128(in(1), in(2)), in(3)))) {
            idctColumnsRow0(x0, Y);
            out(Y, CodedRows<1>{});
        } else {
            const __m128i X[4] = {x0, row(1), row(2), row(3)};
            idctColumnsUpper(X, Y);
            out(Y, CodedRows<4>{});
        }
    } else {
        __m128i X[8];
        X[0] = x0;
        for (int r = 1; r < 8; ++r) X[r] = row(r);
        idctColumns<MMXOrder>(X, Y);
        out(Y, CodedRows<8>{});
    }
}

// The in-place transform takes none of the shortcuts: every row through the
// row pass, the whole column pass. It is the plain form the kernel check
// holds the add, store and put forms to, sparse blocks included.
template <bool MMXOrder>
void idctFixedPoint(int16_t* block) {
    __m128i* p = reinterpret_cast<__m128i*>(block);
    __m128i X[8], Y[8];
    for (int r = 0; r < 8; ++r) X[r] = idctRow(_mm_load_si128(p + r), kRowMatrices[kSetOfRow[r]], kRowRounder[r]);
    idctColumns<MMXOrder>(X, Y);
    for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, Y[r]);
}

// Rows r and r + 1 of the samples at dst, dstStride apart.
inline __m128i* sampleRow(uint8_t* dst, uint32_t dstStride, int r) {
    return reinterpret_cast<__m128i*>(dst + (size_t)r * dstStride);
}
inline void storeRowPair(uint8_t* dst, uint32_t dstStride, int r, __m128i packed) {
    _mm_storel_epi64(sampleRow(dst, dstStride, r), packed);
    _mm_storeh_pi(reinterpret_cast<__m64*>(sampleRow(dst, dstStride, r + 1)), _mm_castsi128_ps(packed));
}

// The transform added to the samples with saturation, two rows at a time:
// the 8-bit samples widened, a saturating 16-bit add, packed back to 0..255.
// Only the rows that may hold coefficients need clearing.
template <bool MMXOrder>
void idctAddFixedPoint(int16_t* block, uint8_t* dst, uint32_t dstStride) {
    idctFixedPointRows<MMXOrder, false>(block, [=](const __m128i (&Y)[8], auto coded) {
        simd::clearRows16(block, coded());
        const __m128i zero = _mm_setzero_si128();
        auto sum = [&](int r) {
            return _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(sampleRow(dst, dstStride, r)), zero), Y[r]);
        };
        for (int r = 0; r < 8; r += 2) storeRowPair(dst, dstStride, r, _mm_packus_epi16(sum(r), sum(r + 1)));
    });
}

template <bool MMXOrder>
void idctStoreFixedPoint(int16_t* block, int16_t* dst, uint32_t dstStride) {
    idctFixedPointRows<MMXOrder, false>(block, [=](const __m128i (&Y)[8], auto coded) {
        simd::clearRows16(block, coded());
        for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (size_t)r * dstStride), Y[r]);
    });
}

// The rows of the transform, two at a time, packed to 0..255 (intra blocks:
// with the group of rows 2..7 empty).
template <bool MMXOrder>
void idctPutFixedPoint(const int16_t* block, uint8_t* dst, uint32_t dstStride) {
    idctFixedPointRows<MMXOrder, true>(block, [=](const __m128i (&Y)[8], auto) {
        for (int r = 0; r < 8; r += 2) storeRowPair(dst, dstStride, r, _mm_packus_epi16(Y[r], Y[r + 1]));
    });
}

}  // namespace

void idctSSE2(int16_t* block) { idctFixedPoint<false>(block); }
void idctMMX(int16_t* block) { idctFixedPoint<true>(block); }

void idctAddWith(IDCTFn transform, int16_t* block, uint8_t* dst, uint32_t dstStride) {
    transform(block);
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = dst + (size_t)r * dstStride;
        for (int c = 0; c < 8; ++c) {
            const int32_t v = row[c] + block[8 * r + c];
            row[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    std::fill(block, block + 64, int16_t{0});
}

void idctStoreWith(IDCTFn transform, int16_t* block, int16_t* dst, uint32_t dstStride) {
    transform(block);
    for (int r = 0; r < 8; ++r) std::copy(block + 8 * r, block + 8 * r + 8, dst + (size_t)r * dstStride);
    std::fill(block, block + 64, int16_t{0});
}

void idctPutWith(IDCTFn transform, const int16_t* block, uint8_t* dst, uint32_t dstStride) {
    alignas(16) int16_t result[64];
    std::copy(block, block + 64, result);
    transform(result);
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = dst + (size_t)r * dstStride;
        for (int c = 0; c < 8; ++c) {
            const int32_t v = result[8 * r + c];
            row[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void idctAddDouble(int16_t* block, uint8_t* dst, uint32_t dstStride) {
    idctAddWith(idctDouble, block, dst, dstStride);
}
void idctStoreDouble(int16_t* block, int16_t* dst, uint32_t dstStride) {
    idctStoreWith(idctDouble, block, dst, dstStride);
}
void idctAddSSE2(int16_t* block, uint8_t* dst, uint32_t dstStride) { idctAddFixedPoint<false>(block, dst, dstStride); }
void idctAddMMX(int16_t* block, uint8_t* dst, uint32_t dstStride) { idctAddFixedPoint<true>(block, dst, dstStride); }
void idctStoreSSE2(int16_t* block, int16_t* dst, uint32_t dstStride) {
    idctStoreFixedPoint<false>(block, dst, dstStride);
}
void idctStoreMMX(int16_t* block, int16_t* dst, uint32_t dstStride) {
    idctStoreFixedPoint<true>(block, dst, dstStride);
}
void idctPutDouble(const int16_t* block, uint8_t* dst, uint32_t dstStride) {
    idctPutWith(idctDouble, block, dst, dstStride);
}
void idctPutSSE2(const int16_t* block, uint8_t* dst, uint32_t dstStride) {
    idctPutFixedPoint<false>(block, dst, dstStride);
}
void idctPutMMX(const int16_t* block, uint8_t* dst, uint32_t dstStride) {
    idctPutFixedPoint<true>(block, dst, dstStride);
}

void idctDCSSE2(int16_t* block) {
    int32_t v = (block[0] * 8 + 32) >> 6;
    __m128i w = _mm_set1_epi16(static_cast<int16_t>(v));
    __m128i* p = reinterpret_cast<__m128i*>(block);
    for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, w);
}

// The transform group: the selection installs the SSE2 row or, on
// processors without SSE2 and whenever the IDCT option asks for it, the
// double-precision row. The MMX transform order is built and checked but
// never installed.
const KernelForm<IDCTFn> kIDCTForms[] = {
    {"Double", 0, true, {idctDouble}},
    {"MMX", CPU_MMX, false, {idctMMX}},
    {"SSE2", CPU_SSE2, true, {idctSSE2}},
};
const KernelForm<IDCTFn> kIDCTDCForms[] = {
    {"Plain", 0, true, {idctDCPlain}},
    {"SSE2", CPU_SSE2, true, {idctDCSSE2}},
};
const KernelForm<IDCTAddFn> kIDCTAddForms[] = {
    {"Double", 0, true, {idctAddDouble}},
    {"MMX", CPU_MMX, false, {idctAddMMX}},
    {"SSE2", CPU_SSE2, true, {idctAddSSE2}},
};
const KernelForm<IDCTStoreFn> kIDCTStoreForms[] = {
    {"Double", 0, true, {idctStoreDouble}},
    {"MMX", CPU_MMX, false, {idctStoreMMX}},
    {"SSE2", CPU_SSE2, true, {idctStoreSSE2}},
};
const KernelForm<IDCTPutFn> kIDCTPutForms[] = {
    {"Double", 0, true, {idctPutDouble}},
    {"MMX", CPU_MMX, false, {idctPutMMX}},
    {"SSE2", CPU_SSE2, true, {idctPutSSE2}},
};
const KernelFamily<IDCTFn> kIDCTFamily{"idct", {""}, kIDCTForms};
const KernelFamily<IDCTFn> kIDCTDCFamily{"idctDC", {""}, kIDCTDCForms};
const KernelFamily<IDCTAddFn> kIDCTAddFamily{"idctAdd", {""}, kIDCTAddForms};
const KernelFamily<IDCTStoreFn> kIDCTStoreFamily{"idctStore", {""}, kIDCTStoreForms};
const KernelFamily<IDCTPutFn> kIDCTPutFamily{"idctPut", {""}, kIDCTPutForms};

}  // namespace m4v
