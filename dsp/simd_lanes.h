// Register widths of the SIMD kernel forms. The MMX forms are written with
// SSE2 instructions on 8-byte halves (no MMX registers, so the x87 state is
// never touched); the SSE2 forms use whole 16-byte registers. A kernel body
// written once against one of these policies serves both forms.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

namespace m4v::simd {

struct MMXLanes {
    static constexpr int bytes = 8;
    static __m128i load(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
    static __m128i loadAligned(const void* p) { return load(p); }
    static void store(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
    static void storeAligned(void* p, __m128i v) { store(p, v); }
};

struct SSE2Lanes {
    static constexpr int bytes = 16;
    static __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static __m128i loadAligned(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void storeAligned(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
};

// The lanes of rows of W = 8 or 16 bytes, at any alignment (16-byte rows
// stored unaligned: as fast as aligned stores where the row is aligned).
template <int W>
using RowLanes = std::conditional_t<W == 8, MMXLanes, SSE2Lanes>;

// (a + b + R) >> 1 of each byte for rounding R = 0, 1 or 2 (`one`: every
// byte 1). pavgb gives (a + b + 1) >> 1; rounding 0 takes the odd bit off
// again, rounding 2 adds it to the even sums, with saturation (256 stored as
// 255).
template <uint32_t R>
inline __m128i meanRounded(__m128i a, __m128i b, __m128i one) {
    const __m128i up = _mm_avg_epu8(a, b);
    if constexpr (R == 1) return up;
    const __m128i odd = _mm_xor_si128(a, b);
    if constexpr (R == 0) return _mm_sub_epi8(up, _mm_and_si128(odd, one));
    else return _mm_adds_epu8(up, _mm_andnot_si128(odd, one));
}

// Eight samples widened to eight 16-bit words, and back with unsigned saturation.
inline __m128i load8Widened(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline void store8Packed(uint8_t* p, __m128i words) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

// Clears `rows` aligned 16-byte rows with vector stores. The zero register
// is hidden from the optimiser, which would otherwise merge the stores into
// a memset and emit `rep stos`, many times slower for so few bytes.
inline void clearRows16(void* start, int rows) {
    __m128i zero = _mm_setzero_si128();
    __asm__("" : "+x"(zero));
    __m128i* p = static_cast<__m128i*>(start);
    for (int i = 0; i < rows; ++i) _mm_store_si128(p + i, zero);
}

// (x ^ s) - s: the magnitude for a sign mask s of 0 or -1, and back.
inline __m128i applySign16(__m128i x, __m128i s) { return _mm_sub_epi16(_mm_xor_si128(x, s), s); }

}  // namespace m4v::simd
