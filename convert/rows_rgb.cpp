// RGB kernels: the plain form of each layout, then one SIMD body stamped per
// lane policy. The SIMD forms compute in 16-bit lanes and keep every carry,
// so they give the formulas' values for every input.
#include "convert/rows_rgb.h"

#include "convert/lanes.h"

namespace m4v::cc {

const KernelConstants g_kernelConstants = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
    {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
};

namespace {

enum class Rgb { ARGB, BGRA, R32C, BGR3, R24C, R565, R555 };

constexpr bool isStudio(Rgb k) { return k == Rgb::R32C || k == Rgb::R24C; }
constexpr bool is32Bit(Rgb k) { return k == Rgb::ARGB || k == Rgb::BGRA || k == Rgb::R32C; }
constexpr bool is24Bit(Rgb k) { return k == Rgb::BGR3 || k == Rgb::R24C; }
constexpr int bytesPerPixel(Rgb k) { return is32Bit(k) ? 4 : is24Bit(k) ? 3 : 2; }

// ---- plain ------------------------------------------------------------------

inline int limit(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct Pixel {
    int r, g, b;
};

// PlainGreen: the plain R32C kernel's rounding of the studio green.
template <Rgb K, bool PlainGreen>
inline Pixel pixelOf(int Y, int U, int V) {
    const int u = U - 128, v = V - 128;
    if constexpr (isStudio(K)) {
        const int g = PlainGreen ? Y - ((5506 * u + 11437 * v + 8192) >> 14) : Y + ((-5506 * u - 11437 * v + 8192) >> 14);
        return {limit(Y + ((22463 * v + 8192) >> 14)), limit(g), limit(Y + ((28378 * u + 8192) >> 14))};
    } else {
        const int y = Y - 16;
        return {limit((26149 * v + 19077 * y + 8192) >> 14), limit((19077 * y - 6419 * u - 13320 * v + 8192) >> 14),
                limit((16525 * u + 9539 * y + 4096) >> 13)};
    }
}

template <Rgb K>
inline void storePixel(uint8_t* d, Pixel p) {
    if constexpr (K == Rgb::ARGB) {
        d[0] = 255, d[1] = uint8_t(p.r), d[2] = uint8_t(p.g), d[3] = uint8_t(p.b);
    } else if constexpr (is32Bit(K)) {
        d[0] = uint8_t(p.b), d[1] = uint8_t(p.g), d[2] = uint8_t(p.r), d[3] = 255;
    } else if constexpr (is24Bit(K)) {
        d[0] = uint8_t(p.b), d[1] = uint8_t(p.g), d[2] = uint8_t(p.r);
    } else {
        const int w = K == Rgb::R565 ? (p.r & 0xF8) << 8 | (p.g & 0xFC) << 3 | p.b >> 3
                                     : (p.r & 0xF8) << 7 | (p.g & 0xF8) << 2 | p.b >> 3;
        d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
    }
}

// Pixels [from, to) of the row, each with its pair's chroma.
template <Rgb K, bool PlainGreen>
void convertRange(const RowJob* j, int64_t from, int64_t to) {
    for (int64_t x = from; x < to; ++x)
        storePixel<K>(j->dst + x * bytesPerPixel(K), pixelOf<K, PlainGreen>(j->y[x], j->u[x >> 1], j->v[x >> 1]));
}

// ---- SIMD -------------------------------------------------------------------
//
// Everything is computed exactly, per pixel in 16-bit lanes. A sum c*x + K of
// the chroma is split as 2^14 q + r (0 <= r < 2^14) per pixel pair; the luma
// term of the expanded formats as 19077 Y = 2^14 h + m. Then
//   floor((19077 Y + c*x + K) / 2^14) = h + q + [m + r >= 2^14]
// and the carry is a compare of m against 2^14 - 1 - r. Blue's (... + 4096)
// >> 13 is the same sum doubled: 19078 Y = 19077 Y + Y, so blue adds Y to m
// and takes the carry (0, 1 or 2) by a shift.
//
// A constant K is absorbed by an offset k of the sample: c (x + k) + 2^14 c'
// = c x + K, so r is the low 14 bits of the product c (x + k) (pmullw) and q
// its high part (pmulhw/pmulhuw of x + k by a scaled factor) plus c'. Green's
// sum of both samples is split from its 32-bit multiply-add instead.
//
// A block's luma is split into its even and its odd pixels (word lanes of
// the loaded bytes), so both halves line up with the chroma of their pairs;
// the layouts interleave them again.

constexpr int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The offset k in [0, m) with c k = K (mod m); the quotient (K - c k) / m.
constexpr int sampleOffset(int64_t c, int64_t K, int64_t m) {
    for (int64_t k = 0; k < m; ++k)
        if ((c * k - K) % m == 0) return int(k);
    return -1;
}
struct Fold {
    int offset, quotient;
};
constexpr Fold fold(int64_t c, int64_t K, int64_t m) {
    const int k = sampleOffset(c, K, m);
    return {k, int(floorDiv(K - c * k, m))};
}

constexpr int kOne = 1 << 14;
// The sums with raw samples (Y, U, V in 0..255): the offsets 16 and 128 and
// the rounding folded into one constant each.
constexpr int64_t kRedK = 8192 - 16 * 19077 - 128 * 26149;                  // + 26149 V
constexpr int64_t kGreenK = 8192 - 16 * 19077 + 128 * 6419 + 128 * 13320;  // - 6419 U - 13320 V
constexpr int64_t kBlueK = 2 * (4096 - 16 * 9539 - 128 * 16525);           // + 33050 U (doubled)
constexpr int64_t kStudioRedK = 8192 - 128 * 22463;
constexpr int64_t kStudioBlueK = 8192 - 128 * 28378;
constexpr int64_t kStudioGreenK = 8192 + 128 * 5506 + 128 * 11437;

constexpr Fold kRed = fold(26149, kRedK, kOne);
constexpr Fold kBlue = fold(33050, kBlueK, kOne);
constexpr Fold kStudioRed = fold(22463, kStudioRedK, kOne);
constexpr Fold kStudioBlue = fold(28378, kStudioBlueK, kOne);
static_assert(kRed.offset >= 0 && kBlue.offset >= 0 && kStudioRed.offset >= 0 && kStudioBlue.offset >= 0);

inline __m128i words(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i low14() { return words(kOne - 1); }

// The chroma terms of eight pixel pairs (u, v: eight words 0..255).
// Expanded formats: q and 2^14 - 1 - r of red and green, q and r of blue;
// green, a sum of both samples, by 32-bit multiply-adds.
// Studio formats: the three colour differences (in qr, qg, qb).
struct Chroma {
    __m128i qr, tr, qg, tg, qb, rb;
};

// cu U + cv V + k of eight pairs as 32-bit sums (pairs 0..3, 4..7).
struct GreenSums {
    __m128i lo, hi;
};
inline GreenSums greenSums(__m128i u, __m128i v, int cu, int cv, int64_t k) {
    const __m128i coef = _mm_set1_epi32(static_cast<int>(uint32_t(uint16_t(cv)) << 16 | uint16_t(cu)));
    const __m128i sum = _mm_set1_epi32(static_cast<int>(k));
    return {_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, v), coef), sum),
            _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, v), coef), sum)};
}

template <Rgb K>
inline Chroma chromaOf(__m128i u, __m128i v) {
    Chroma c{};
    if constexpr (isStudio(K)) {
        // floor((22463 (V + k)) / 2^14) = (V + k) + floor(6079 (V + k) / 2^14); blue likewise.
        const __m128i vr = _mm_add_epi16(v, words(kStudioRed.offset));
        c.qr = _mm_add_epi16(_mm_add_epi16(v, words(kStudioRed.offset + kStudioRed.quotient)),
                             _mm_mulhi_epu16(vr, words(4 * (22463 - kOne))));
        const __m128i ub = _mm_add_epi16(u, words(kStudioBlue.offset));
        c.qb = _mm_add_epi16(_mm_add_epi16(u, words(kStudioBlue.offset + kStudioBlue.quotient)),
                             _mm_mulhi_epu16(ub, words(4 * (28378 - kOne))));
        const GreenSums g = greenSums(u, v, -5506, -11437, kStudioGreenK);
        c.qg = _mm_packs_epi32(_mm_srai_epi32(g.lo, 14), _mm_srai_epi32(g.hi, 14));
    } else {
        const __m128i mask = low14();
        // Red: 26149 = 2^14 + 9765.
        const __m128i vr = _mm_add_epi16(v, words(kRed.offset));
        c.tr = _mm_andnot_si128(_mm_mullo_epi16(vr, words(26149)), mask);
        c.qr = _mm_add_epi16(_mm_add_epi16(v, words(kRed.offset + kRed.quotient)),
                             _mm_mulhi_epu16(vr, words(4 * (26149 - kOne))));
        // Green from both samples: the 32-bit sums split by shift and mask.
        const GreenSums g = greenSums(u, v, -6419, -13320, kGreenK);
        const __m128i mask32 = _mm_set1_epi32(kOne - 1);
        c.qg = _mm_packs_epi32(_mm_srai_epi32(g.lo, 14), _mm_srai_epi32(g.hi, 14));
        c.tg = _mm_packs_epi32(_mm_andnot_si128(g.lo, mask32), _mm_andnot_si128(g.hi, mask32));
        // Blue (doubled): 33050 = 2 * 2^14 + 282.
        const __m128i ub = _mm_add_epi16(u, words(kBlue.offset));
        c.rb = _mm_and_si128(_mm_mullo_epi16(ub, words(33050 - 65536)), mask);
        c.qb = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(u, u), words(2 * kBlue.offset + kBlue.quotient)),
                             _mm_mulhi_epu16(ub, words(4 * (33050 - 2 * kOne))));
    }
    return c;
}

// Eight pixels as signed words, before the limit to 0..255.
struct Words {
    __m128i r, g, b;
};

// y: eight luma words, lane i with chroma lane i.
template <Rgb K>
inline Words wordsOf(__m128i y, const Chroma& c) {
    if constexpr (isStudio(K)) {
        return {_mm_add_epi16(y, c.qr), _mm_add_epi16(y, c.qg), _mm_add_epi16(y, c.qb)};
    } else {
        // 19077 = 2^14 + 2693.
        const __m128i h = _mm_add_epi16(y, _mm_mulhi_epi16(y, words(4 * (19077 - kOne))));
        const __m128i m = _mm_and_si128(_mm_mullo_epi16(y, words(19077)), low14());
        return {_mm_sub_epi16(_mm_add_epi16(h, c.qr), _mm_cmpgt_epi16(m, c.tr)),
                _mm_sub_epi16(_mm_add_epi16(h, c.qg), _mm_cmpgt_epi16(m, c.tg)),
                _mm_add_epi16(_mm_add_epi16(h, c.qb), _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m, y), c.rb), 14))};
    }
}

inline __m128i constant(const uint8_t (&v)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); }

// The bytes of N = 8 or 16 pixels, 16 to a vector, from the words of their
// even (e) and odd (o) pixels; with N = 8 only lanes 0..3 of e and o are
// pixels (and a 24-bit unit's second vector holds 8 bytes).
template <Rgb K, int N>
inline void layoutUnit(const Words& e, const Words& o, __m128i* out) {
    const __m128i ff = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
    if constexpr (is32Bit(K)) {
        const __m128i r = _mm_packus_epi16(e.r, o.r), g = _mm_packus_epi16(e.g, o.g), b = _mm_packus_epi16(e.b, o.b);
        // Byte pairs of the even and the odd pixels: (255, R), (G, B) or (B, G), (R, 255).
        __m128i firstE, firstO, secondE, secondO;
        if constexpr (K == Rgb::ARGB) {
            firstE = _mm_unpacklo_epi8(ff, r), firstO = _mm_unpackhi_epi8(ff, r);
            secondE = _mm_unpacklo_epi8(g, b), secondO = _mm_unpackhi_epi8(g, b);
        } else {
            firstE = _mm_unpacklo_epi8(b, g), firstO = _mm_unpackhi_epi8(b, g);
            secondE = _mm_unpacklo_epi8(r, ff), secondO = _mm_unpackhi_epi8(r, ff);
        }
        const __m128i evenLo = _mm_unpacklo_epi16(firstE, secondE), oddLo = _mm_unpacklo_epi16(firstO, secondO);
        out[0] = _mm_unpacklo_epi32(evenLo, oddLo);
        out[1] = _mm_unpackhi_epi32(evenLo, oddLo);
        if constexpr (N == 16) {
            const __m128i evenHi = _mm_unpackhi_epi16(firstE, secondE), oddHi = _mm_unpackhi_epi16(firstO, secondO);
            out[2] = _mm_unpacklo_epi32(evenHi, oddHi);
            out[3] = _mm_unpackhi_epi32(evenHi, oddHi);
        }
    } else if constexpr (is24Bit(K)) {
        // Each pair's six bytes B G R B G R as three words: (B, G) of the even
        // pixel, (R, B), (G, R) of the odd one.
        const __m128i p1 = _mm_packus_epi16(e.b, e.r), p2 = _mm_packus_epi16(e.g, o.b),
                      p3 = _mm_packus_epi16(o.g, o.r);
        const __m128i w1 = _mm_unpacklo_epi8(p1, p2), w2 = _mm_unpackhi_epi8(p1, p2),
                      w3 = _mm_unpacklo_epi8(p3, _mm_srli_si128(p3, 8));
        // Pairs 2i and 2i + 1 in the two quadwords, six bytes and two zeros each.
        const __m128i d12 = _mm_unpacklo_epi16(w1, w2), t3 = _mm_unpacklo_epi16(w3, zero);
        const __m128i q01 = _mm_unpacklo_epi32(d12, t3), q23 = _mm_unpackhi_epi32(d12, t3);
        const __m128i low6 = constant(g_kernelConstants.bytes0To5), next6 = constant(g_kernelConstants.bytes6To11);
        out[0] = _mm_or_si128(_mm_or_si128(_mm_and_si128(q01, low6), _mm_and_si128(_mm_srli_si128(q01, 2), next6)),
                              _mm_slli_si128(q23, 12));
        const __m128i first2 = _mm_and_si128(_mm_srli_si128(q23, 4), constant(g_kernelConstants.bytes0To1));
        if constexpr (N == 8) {
            out[1] = _mm_or_si128(first2, _mm_srli_si128(q23, 6));
        } else {
            const __m128i d12h = _mm_unpackhi_epi16(w1, w2), t3h = _mm_unpackhi_epi16(w3, zero);
            const __m128i q45 = _mm_unpacklo_epi32(d12h, t3h), q67 = _mm_unpackhi_epi32(d12h, t3h);
            out[1] = _mm_or_si128(_mm_or_si128(first2, _mm_srli_si128(q23, 6)),
                                  _mm_or_si128(_mm_slli_si128(q45, 8),
                                               _mm_and_si128(_mm_slli_si128(q45, 6), constant(g_kernelConstants.bytes14To15))));
            const __m128i c67 = _mm_or_si128(_mm_and_si128(q67, low6), _mm_and_si128(_mm_srli_si128(q67, 2), next6));
            out[2] = _mm_or_si128(_mm_srli_si128(q45, 10), _mm_slli_si128(c67, 4));
        }
    } else {
        // Blue and red as one word (B, R) and the green word, limited by the packs.
        const __m128i r = _mm_packus_epi16(e.r, o.r), g = _mm_packus_epi16(e.g, o.g), b = _mm_packus_epi16(e.b, o.b);
        const __m128i br[2] = {_mm_unpacklo_epi8(b, r), _mm_unpackhi_epi8(b, r)};
        const __m128i gw[2] = {_mm_unpacklo_epi8(g, zero), _mm_unpackhi_epi8(g, zero)};
        __m128i w[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i blue = _mm_and_si128(_mm_srli_epi16(br[h], 3), words(0x001F));
            if constexpr (K == Rgb::R565)
                w[h] = _mm_or_si128(_mm_or_si128(_mm_and_si128(br[h], words(0xF800)), blue),
                                    _mm_and_si128(_mm_slli_epi16(gw[h], 3), words(0x07E0)));
            else
                w[h] = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(br[h], 1), words(0x7C00)), blue),
                                    _mm_and_si128(_mm_slli_epi16(gw[h], 2), words(0x03E0)));
        }
        out[0] = _mm_unpacklo_epi16(w[0], w[1]);
        if constexpr (N == 16) out[1] = _mm_unpackhi_epi16(w[0], w[1]);
    }
}

// Stores 8-byte pieces [first, last) of a unit's bytes with the set's row
// store, in ascending order: 16 bytes at a time for the 16-byte policy,
// 8 for the others.
template <class L>
inline void storePieces(uint8_t* d, const __m128i* out, int first, int last) {
    if constexpr (L::bytes == 8) {
        for (int c = first; c < last; ++c) L::store(d + 8 * c, c & 1 ? _mm_srli_si128(out[c >> 1], 8) : out[c >> 1]);
    } else {
        for (int c = first; c < last; c += 2) L::store(d + 8 * c, out[c >> 1]);
    }
}

template <Rgb K>
inline Words wordsOfEven(__m128i y, const Chroma& c) { return wordsOf<K>(_mm_and_si128(y, words(0x00FF)), c); }
template <Rgb K>
inline Words wordsOfOdd(__m128i y, const Chroma& c) { return wordsOf<K>(_mm_srli_epi16(y, 8), c); }

// Sixteen pixels: y their 16 luma bytes, u and v their 8 chroma pairs as words.
template <Rgb K>
inline void unitOf16(__m128i y, __m128i u, __m128i v, __m128i* out) {
    const Chroma c = chromaOf<K>(u, v);
    layoutUnit<K, 16>(wordsOfEven<K>(y, c), wordsOfOdd<K>(y, c), out);
}

// Room for the bytes of one unit of 16 pixels.
constexpr int kUnitVectors = 4;

// One block of Block pixels at x: 8 pixels for the 8-byte policies (four
// chroma samples), 32 for the 16-byte policy (one aligned load of 16 chroma
// samples each).
template <Rgb K, class L, int Block>
inline void convertBlock(const RowJob* j, int64_t x) {
    const __m128i zero = _mm_setzero_si128();
    uint8_t* d = j->dst + x * bytesPerPixel(K);
    __m128i out[kUnitVectors];
    if constexpr (L::bytes == 8) {
        static_assert(Block == 8);
        const Chroma c = chromaOf<K>(_mm_unpacklo_epi8(load4(j->u + (x >> 1)), zero),
                                     _mm_unpacklo_epi8(load4(j->v + (x >> 1)), zero));
        const __m128i y = L::load(j->y + x);
        layoutUnit<K, 8>(wordsOfEven<K>(y, c), wordsOfOdd<K>(y, c), out);
        storePieces<L>(d, out, 0, bytesPerPixel(K));
    } else {
        static_assert(Block == 32);
        const __m128i u = L::load(j->u + (x >> 1)), v = L::load(j->v + (x >> 1));
        unitOf16<K>(L::load(j->y + x), _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero), out);
        storePieces<L>(d, out, 0, 2 * bytesPerPixel(K));
        unitOf16<K>(L::load(j->y + x + 16), _mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(v, zero), out);
        storePieces<L>(d + 16 * bytesPerPixel(K), out, 0, 2 * bytesPerPixel(K));
    }
}

// The 8-pixel blocks at x and x - 8 of the 8-byte policies, computed
// together in whole registers and stored block by block, the right one
// first, with the same loads and stores as two single blocks.
template <Rgb K, class L>
inline void convertBlockPair(const RowJob* j, int64_t x) {
    const int64_t left = x - 8;
    const __m128i y = _mm_unpacklo_epi64(L::load(j->y + left), L::load(j->y + x));
    const __m128i zero = _mm_setzero_si128();
    const __m128i u = _mm_unpacklo_epi32(load4(j->u + (left >> 1)), load4(j->u + (x >> 1)));
    const __m128i v = _mm_unpacklo_epi32(load4(j->v + (left >> 1)), load4(j->v + (x >> 1)));
    __m128i out[kUnitVectors];
    unitOf16<K>(y, _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero), out);
    uint8_t* d = j->dst + left * bytesPerPixel(K);
    storePieces<L>(d, out, bytesPerPixel(K), 2 * bytesPerPixel(K));
    storePieces<L>(d, out, 0, bytesPerPixel(K));
}

// Whole blocks from the right end to the left; the pixels right of the
// last whole block are converted plainly first, with the SIMD green.
template <Rgb K, class L, int Block>
void convertSimd(const RowJob* j) {
    const int64_t whole = j->width / Block * Block;
    convertRange<K, false>(j, whole, j->width);
    int64_t x = whole - Block;
    if constexpr (L::bytes == 8)
        for (; x >= Block; x -= 2 * Block) convertBlockPair<K, L>(j, x);
    for (; x >= 0; x -= Block) convertBlock<K, L, Block>(j, x);
}

}  // namespace

#define M4V_CC_RGB_FORMS(name, K, plainGreen)                                          \
    void name(const RowJob* j) { convertRange<K, plainGreen>(j, 0, j->width); }       \
    void name##MMX(const RowJob* j) { convertSimd<K, Lanes8, 8>(j); }                 \
    void name##MMX2(const RowJob* j) { convertSimd<K, Lanes8Stream, 8>(j); }          \
    void name##SSE2(const RowJob* j) { convertSimd<K, Lanes16, 32>(j); }

M4V_CC_RGB_FORMS(yuvRowToARGB, Rgb::ARGB, false)
M4V_CC_RGB_FORMS(yuvRowToBGRA, Rgb::BGRA, false)
M4V_CC_RGB_FORMS(yuvRowToR32C, Rgb::R32C, true)
M4V_CC_RGB_FORMS(yuvRowToBGR3, Rgb::BGR3, false)
M4V_CC_RGB_FORMS(yuvRowToR24C, Rgb::R24C, false)
M4V_CC_RGB_FORMS(yuvRowToR565, Rgb::R565, false)
M4V_CC_RGB_FORMS(yuvRowToR555, Rgb::R555, false)

#undef M4V_CC_RGB_FORMS

}  // namespace m4v::cc
