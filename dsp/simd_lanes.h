// Register widths of the SIMD kernel forms. The MMX forms are written with
// SSE2 instructions on 8-byte halves (no MMX registers, so the x87 state is
// never touched); the SSE2 forms use whole 16-byte registers. A kernel body
// written once against one of these policies serves both forms.
#pragma once
#include <emmintrin.h>

#include <cstdint>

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
