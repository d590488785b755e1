#include "macroblock/coefficients.h"

#include <cstring>

#include "decoder/bitstream/wide_bits.h"
#include "decoder/decoder.h"
#include "macroblock/mb_access.h"
#include "macroblock/rvlc.h"

// Forces a lambda's call inline. GCC takes the standard attribute after the
// parameter list; clang applies it there to the type and wants the GNU form.
#if defined(__clang__)
#define M4V_INLINE_LAMBDA __attribute__((always_inline))
#else
#define M4V_INLINE_LAMBDA [[gnu::always_inline]]
#endif

namespace m4v {

// ---------------------------------------------------------------------------
// Meanings of the 102 TCOEF symbols (symbol = INDEX of the H.263 TCOEF
// table; symbols 0..57 have LAST 0, 58..101 LAST 1).

constexpr uint8_t g_interRun[2][58] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,
     5, 5, 6, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
    {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}};
constexpr uint8_t g_interLevel[2][58] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 1, 2, 3, 1, 2, 3, 1,
     2, 3, 1, 2, 3, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 2, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

// The MPEG-4 intra meaning of the code each symbol stands for:
// level | run << 5 | last << 10.
constexpr uint32_t g_mpeg4IntraMeaning[TCOEF_SYMBOLS] = {
    0x001, 0x003, 0x006, 0x009, 0x00A, 0x00D, 0x00E, 0x011, 0x012, 0x015, 0x016, 0x017, 0x002, 0x022, 0x00B,
    0x013, 0x018, 0x019, 0x021, 0x00C, 0x014, 0x01A, 0x004, 0x00F, 0x027, 0x005, 0x082, 0x01B, 0x041, 0x044,
    0x029, 0x007, 0x064, 0x0C3, 0x008, 0x083, 0x061, 0x102, 0x081, 0x0A3, 0x023, 0x02A, 0x042, 0x0E1, 0x024,
    0x062, 0x010, 0x025, 0x026, 0x043, 0x063, 0x0A2, 0x0C2, 0x0E2, 0x028, 0x122, 0x045, 0x0E3, 0x401, 0x161,
    0x406, 0x421, 0x407, 0x441, 0x0A1, 0x402, 0x4A1, 0x0C1, 0x461, 0x481, 0x521, 0x101, 0x121, 0x141, 0x403,
    0x4C1, 0x4E1, 0x501, 0x181, 0x404, 0x422, 0x541, 0x561, 0x581, 0x5A1, 0x5C1, 0x1A1, 0x405, 0x423, 0x442,
    0x462, 0x482, 0x5E1, 0x601, 0x1C1, 0x408, 0x4A2, 0x4C2, 0x621, 0x641, 0x661, 0x681,
};

// The H.263 Annex I INTRA_TCOEF meanings of the same codes.
constexpr uint8_t g_advIntraRun[2][58] = {
    {0, 1, 3, 5, 7, 8, 9, 10, 11, 4, 9, 13, 0, 1, 1, 1, 1, 1, 0, 3, 2, 3, 0, 4, 3, 0, 5, 5, 2, 6, 0, 4, 7, 0, 0, 8, 0, 2, 0, 12, 0, 0, 2, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 14, 20, 1, 19, 2, 3, 0, 5, 6, 4, 0, 9, 10, 11, 12, 13, 8, 7, 0, 17, 18, 16, 15, 2, 1, 0, 0, 4, 3, 1, 0, 2, 1, 0, 0, 21, 22, 23, 7, 6, 5, 3, 0}};
constexpr uint8_t g_advIntraLevel[2][58] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 2, 1, 2, 2, 4, 5, 6, 7, 3, 2, 3, 4, 5, 2, 3, 4, 2, 3, 1, 2, 25, 1, 2, 24, 8, 2, 7, 4, 6, 1, 9, 23, 2, 3, 1, 10, 12, 11, 18, 17, 16, 15, 14, 13, 20, 19, 22, 21},
    {1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1, 2, 2, 6, 5, 2, 2, 3, 7, 3, 4, 9, 8, 1, 1, 1, 2, 2, 2, 3, 10}};

// LMAX[last][run]: the largest level coded for (last, run).
const int32_t g_lmaxIntra[2][64] = {
    {27, 10, 5, 4, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1},
    {8, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
const int32_t g_lmaxInter[2][64] = {
    {12, 6, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
// RMAX[last][level] + 1: one more than the largest run coded for (last, level).
const int32_t g_rmaxIntra[2][32] = {
    {0, 15, 10, 8, 4, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 21, 7, 2, 1, 1, 1, 1, 1}};
const int32_t g_rmaxInter[2][32] = {
    {0, 27, 11, 7, 3, 2, 2, 1, 1, 1, 1, 1, 1},
    {0, 41, 2, 1}};

// ---------------------------------------------------------------------------

[[gnu::noinline]] int32_t decodeIntraDCDifferentialByStep(const BitContext& c, bool luma) {
    uint32_t size = luma ? decodeVLC(c.bits, c.tables.vlcDCSizeLuma, vlcDCSizeLumaBits, c.unitError)
                         : decodeVLC(c.bits, c.tables.vlcDCSizeChroma, vlcDCSizeChromaBits, c.unitError);
    if (size == 0 || size > 12) return 0;  // invalid code: unitError is set
    uint32_t v = readBits(c.bits, size);
    int32_t value = (v >> (size - 1)) ? (int32_t)v : (int32_t)v - (int32_t)((1u << size) - 1);
    if (size > 8) readBit(c.bits);  // marker
    return value;
}

static void splitSymbol(uint32_t symbol, const uint8_t (*runs)[58], const uint8_t (*levels)[58], CoefEvent& e) {
    uint32_t last = symbol >= 58 ? 1 : 0;
    uint32_t i = last ? symbol - 58 : symbol;
    e.last = (int32_t)last;
    e.run = runs[last][i];
    e.level = levels[last][i];
}

void lookupInterCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e) {
    splitSymbol(symbol, g_interRun, g_interLevel, e);
    e.sign = -(int32_t)readBit(d.bits);
}

void lookupMPEG4IntraCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e) {
    uint32_t w = g_mpeg4IntraMeaning[symbol];
    e.level = (int32_t)(w & 31);
    e.run = (int32_t)((w >> 5) & 31);
    e.last = (int32_t)((w >> 10) & 1);
    e.sign = -(int32_t)readBit(d.bits);
}

void lookupAdvancedIntraCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e) {
    splitSymbol(symbol, g_advIntraRun, g_advIntraLevel, e);
    e.sign = -(int32_t)readBit(d.bits);
}

static void setSigned(CoefEvent& e, int32_t value) {
    e.sign = value < 0 ? -1 : 0;
    e.level = value < 0 ? -value : value;
}

void decodeEscape(CVideoObjectDecoder& d, CoefEvent& e, const int32_t (*lmax)[64], const int32_t (*rmax)[32],
                  const VLCLookupTable* table, uint32_t maxBits, bool intra) {
    if (d.shortHeader) {
        e.last = (int32_t)readBit(d.bits);
        e.run = (int32_t)readBits(d.bits, 6);
        int32_t level = (int32_t)readBits(d.bits, 8);
        if (level == 128 && d.vop.annexT) {
            // Extended level: 5 low bits, then 6 high bits, 11-bit two's complement.
            uint32_t low = readBits(d.bits, 5);
            uint32_t high = readBits(d.bits, 6);
            int32_t v = (int32_t)((high << 5) | low);
            if (v & 0x400) v -= 0x800;
            setSigned(e, v);
            return;
        }
        if (level == 0 || level == 128) {
            traceMessage("Error decodeEscape: Short header mode. Levels 0 and 128 are not allowed\n");
            d.unitError = UNIT_ERROR_SYNTAX;
            e.level = 0;
            e.sign = 0;
            return;
        }
        setSigned(e, level > 128 ? level - 256 : level);
        return;
    }
    int type = readBit(d.bits) == 0 ? 1 : (readBit(d.bits) == 0 ? 2 : 3);
    if (type != 3) {
        // Types 1 and 2: a table event whose level (type 1) or run (type 2)
        // is offset by the largest value the table codes directly.
        uint32_t s = decodeVLC(d.bits, table, maxBits, d.unitError);
        if (s >= TCOEF_SYMBOLS) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        if (intra) lookupMPEG4IntraCode(d, s, e);
        else lookupInterCode(d, s, e);
        if (type == 1) e.level += lmax[e.last][e.run];
        else e.run += rmax[e.last][e.level & 31];
        return;
    }
    // Type 3: fixed length.
    e.last = (int32_t)readBit(d.bits);
    e.run = (int32_t)readBits(d.bits, 6);
    readBit(d.bits);
    int32_t level = (int32_t)readBits(d.bits, 12);
    readBit(d.bits);
    setSigned(e, level > 2047 ? level - 4096 : level);
}

void decodeInterCoefficient(CVideoObjectDecoder& d, CoefEvent& e) {
    uint32_t s = vlc(d, VLC_TCOEF_INTER);
    if (s == TCOEF_ESCAPE) {
        decodeEscape(d, e, g_lmaxInter, g_rmaxInter, tableOf(d, VLC_TCOEF_INTER), VLC_TCOEF_BITS, false);
    } else if (s < TCOEF_SYMBOLS) {
        lookupInterCode(d, s, e);
    } else {
        d.unitError = UNIT_ERROR_SYNTAX;
    }
}

void decodeAltInterCoefficient(CVideoObjectDecoder& d, CoefEvent& e) {
    uint32_t s = vlc(d, VLC_TCOEF_INTRA);
    if (s == TCOEF_ESCAPE) {
        decodeEscape(d, e, g_lmaxIntra, g_rmaxIntra, tableOf(d, VLC_TCOEF_INTRA), VLC_TCOEF_BITS, true);
    } else if (s < TCOEF_SYMBOLS) {
        lookupAdvancedIntraCode(d, s, e);
    } else {
        d.unitError = UNIT_ERROR_SYNTAX;
    }
}

void decodeIntraCoefficient(CVideoObjectDecoder& d, CoefEvent& e) {
    const bool h263Table = d.shortHeader && !d.vop.annexI;
    const uint32_t s = vlc(d, h263Table ? VLC_TCOEF_INTER : VLC_TCOEF_INTRA);
    if (s == TCOEF_ESCAPE) {
        decodeEscape(d, e, g_lmaxIntra, g_rmaxIntra, tableOf(d, VLC_TCOEF_INTRA), VLC_TCOEF_BITS, true);
    } else if (s < TCOEF_SYMBOLS) {
        if (!d.shortHeader) lookupMPEG4IntraCode(d, s, e);
        else if (d.vop.annexI) lookupAdvancedIntraCode(d, s, e);
        else lookupInterCode(d, s, e);
    } else {
        d.unitError = UNIT_ERROR_SYNTAX;
    }
}

void decodeIntraCoefficientsByEvent(CVideoObjectDecoder& d, int16_t* block, int start, const uint8_t* scan) {
    int i = start;
    for (;;) {
        CoefEvent e;
        decodeIntraCoefficient(d, e);
        if (d.unitError || d.bits.overrun) {
            if (!d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        i += e.run;
        if (i > 63) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        block[scan[i]] = (int16_t)((e.level ^ e.sign) - e.sign);
        if (e.last) return;
        ++i;
    }
}

int decodeInterCoefficients(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                            const uint16_t* matrix, CoefEventReader reader) {
    bool mpeg = d.vol.quant_type && !d.shortHeader;
    int32_t sum = 0;
    int i = 0;
    for (;;) {
        CoefEvent e;
        reader(d, e);
        if (d.unitError || d.bits.overrun) {
            if (!d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
            return 0;
        }
        i += e.run;
        if (i > 63) return -1;
        int pos = scan[i];
        int32_t mag;
        if (mpeg) {
            mag = (int32_t)(((2 * (int64_t)e.level + 1) * matrix[pos] * qp) >> 4);
        } else {
            mag = 2 * qp * e.level + qp;
            if ((qp & 1) == 0) mag -= 1;
        }
        int32_t v;
        if (e.sign) v = mag > 2048 ? -2048 : -mag;
        else v = mag > 2047 ? 2047 : mag;
        block[pos] = (int16_t)v;
        sum += v;
        if (e.last) break;
        ++i;
    }
    if (mpeg && (sum & 1) == 0) block[63] ^= 1;
    return 0;
}

namespace {

// The meaning of every TCOEF symbol in one word, so that one load follows
// the code lookup: level | run << 8 | last << 16.
struct PackedMeanings {
    uint32_t w[TCOEF_SYMBOLS] = {};
};

constexpr PackedMeanings packMeanings(const uint8_t (&runs)[2][58], const uint8_t (&levels)[2][58]) {
    PackedMeanings m;
    for (uint32_t s = 0; s < TCOEF_SYMBOLS; ++s) {
        uint32_t last = s >= 58 ? 1 : 0;
        uint32_t i = last ? s - 58 : s;
        m.w[s] = uint32_t(levels[last][i]) | uint32_t(runs[last][i]) << 8 | last << 16;
    }
    return m;
}

constexpr PackedMeanings g_interPacked = packMeanings(g_interRun, g_interLevel);
constexpr PackedMeanings g_advIntraPacked = packMeanings(g_advIntraRun, g_advIntraLevel);

constexpr PackedMeanings packMPEG4IntraMeanings() {
    PackedMeanings m;
    for (uint32_t s = 0; s < TCOEF_SYMBOLS; ++s) {
        const uint32_t w = g_mpeg4IntraMeaning[s];
        m.w[s] = (w & 31) | ((w >> 5) & 31) << 8 | ((w >> 10) & 1) << 16;
    }
    return m;
}

constexpr PackedMeanings g_mpeg4IntraPacked = packMPEG4IntraMeanings();

// The block-local TCOEF decoders keep the three changing members of the
// reader in locals for the whole block. Most events come one or two at a
// time from first-level entries (below); the others go through
// tableTcoefEvent on the decoder's reader: the code from one peek of 12
// bits, its sign bit from the same cache and one refill, or, for escapes,
// invalid codes and events within four bytes of the unit's end, the
// event-by-event step, so the reader ends in exactly the state the
// event-by-event decoding leaves.
//
// The reader moves between the decoder and a copy member by member, and
// only the members that change: a whole-struct copy becomes wide loads and
// stores that miss the store forwarding of the narrow writes before them.
inline void loadReader(BitReader& to, const BitReader& from) {
    to.base = from.base;
    to.end = from.end;
    to.totalBits = from.totalBits;
    to.next = from.next;
    to.bitCounter = from.bitCounter;
    to.cache = from.cache;
    to.overrun = from.overrun;
}
inline void storeReader(BitReader& to, const BitReader& from) {
    to.next = from.next;
    to.bitCounter = from.bitCounter;
    to.cache = from.cache;
    to.overrun = from.overrun;
}

// The first-level lookup of the block-local decoders, indexed by the next
// kFirstLevelBits bits. An entry holds the event whose code and sign bit are
// among them and, where the code and sign bit of a second event follow
// within the same bits and the first event is not the block's last, that
// event too, so runs of short codes take one lookup per two events. An
// event's step is its run plus one (from one coefficient's scan index to the
// next one's), its value index its level | sign << 5. The entry, 32 bits so
// that the table stays small in the cache:
//   bits 0-3    the bits of the whole entry (codes and signs); 4, 5 zero
//   bit 6       the entry holds the block's last event
//   bits 8-12   the step of the whole entry: the sum of its events' steps
//   bits 15-20  the first event's value index
//   bits 21-26  the second event's value index
//   bits 27-31  the first event's step
// Without a second event the second value index is the first one's and the
// whole entry's step the first one's: a decoder that places the second event
// at the whole step writes the same value to the same place once more, so
// every entry places two events without a branch on how many it holds (and
// an entry that holds the last event with one step holds it first). 0 for
// longer codes, the escape and invalid codes, which are looked up in the
// 12-bit table, and for the few entries whose fields would not fit. The
// entries are made from the TCOEF code tables and the meanings.
constexpr uint32_t kFirstLevelBits = 11;
constexpr uint32_t kFirstLevelSize = 1u << kFirstLevelBits;
static_assert(kFirstLevelBits <= 15 && kFirstLevelBits <= VLC_TCOEF_BITS);
constexpr uint32_t kEntryHasLast = 1u << 6;

struct FirstLevelTable {
    uint32_t e[kFirstLevelSize];
};

// The parts of an entry.
inline uint32_t entryBits(uint32_t f) { return f & 15; }
// The same as a shift count: bits 4 and 5 are zero, and the shifts of the
// wide cache take the count modulo 64 anyway.
inline uint32_t entryShift(uint32_t f) { return f & 63; }
inline uint32_t entryStep(uint32_t f) { return (f >> 8) & 31; }
inline uint32_t firstValueIndex(uint32_t f) { return (f >> 15) & 63; }
inline uint32_t secondValueIndex(uint32_t f) { return (f >> 21) & 63; }
inline uint32_t firstStep(uint32_t f) { return f >> 27; }
inline bool firstIsLast(uint32_t f) { return (f & kEntryHasLast) && entryStep(f) == firstStep(f); }

// One event of the code at the top of the `avail` low bits of `bits`: bits
// 0-4 its bits, 8-15 its step, 16-23 its value index, bit 24 LAST; 0 where
// its code and sign bit are not all among them.
uint32_t eventWord(const VLCLookupTable* table, const uint32_t* meaning, uint32_t bits, uint32_t avail) {
    // A prefix code: a code no longer than `avail` found with the bits
    // after them taken as zeros is the code of the real bits too.
    const VLCLookupTable c = table[(bits << (VLC_TCOEF_BITS - avail)) & ((1u << VLC_TCOEF_BITS) - 1)];
    if (c.symbol >= TCOEF_SYMBOLS || c.length + 1u > avail) return 0;
    const uint32_t w = meaning[c.symbol];  // level | run << 8 | last << 16
    if ((w & 0xFF) > 31) return 0;
    const uint32_t sign = (bits >> (avail - 1 - c.length)) & 1;
    return (c.length + 1u) | ((w >> 8 & 0xFF) + 1) << 8 | ((w & 0xFF) | sign << 5) << 16 | (w >> 16) << 24;
}

void buildFirstLevel(FirstLevelTable& t, const VLCLookupTable* table, const uint32_t* meaning) {
    for (uint32_t x = 0; x < kFirstLevelSize; ++x) {
        t.e[x] = 0;
        const uint32_t first = eventWord(table, meaning, x, kFirstLevelBits);
        if (!first) continue;
        const uint32_t n1 = first & 31, step1 = first >> 8 & 0xFF, v1 = first >> 16 & 0xFF, last1 = first >> 24;
        uint32_t second =
            last1 ? 0 : eventWord(table, meaning, x & ((1u << (kFirstLevelBits - n1)) - 1), kFirstLevelBits - n1);
        // A second event whose step would not fit is left to the next entry.
        if (step1 + (second >> 8 & 0xFF) > 31) second = 0;
        if (step1 > 31) continue;
        const uint32_t n2 = second & 31, step2 = second >> 8 & 0xFF;
        const uint32_t v2 = second ? second >> 16 & 0xFF : v1, last2 = second >> 24;
        t.e[x] = (n1 + n2) | (last1 | last2) << 6 | (step1 + step2) << 8 | v1 << 15 | v2 << 21 | step1 << 27;
    }
}

// The first-level tables of the three meaning sets, made once in the process
// from the TCOEF code tables (their contents never change).
struct FirstLevelTables {
    FirstLevelTable inter;     // inter codes, inter meanings (also H.263 intra)
    FirstLevelTable advanced;  // intra codes, Annex I meanings (also Annex S inter)
    FirstLevelTable mpeg4Intra;
};

const FirstLevelTables& firstLevelTables(const GlobalTables& g) {
    static FirstLevelTables t;
    static const bool built = (buildFirstLevel(t.inter, g.vlcTCOEFInter, g_interPacked.w),
                               buildFirstLevel(t.advanced, g.vlcTCOEFIntra, g_advIntraPacked.w),
                               buildFirstLevel(t.mpeg4Intra, g.vlcTCOEFIntra, g_mpeg4IntraPacked.w), true);
    (void)built;
    return t;
}

// One event on the decoder's reader from the 12-bit table, or `slow` for
// escapes, invalid codes and events within four bytes of the unit's end.
// False on an error, which is then in unitError.
[[gnu::noinline]] bool tableTcoefEvent(CVideoObjectDecoder& d, const VLCLookupTable* table,
                                       const uint32_t* meaning, CoefEventReader slow, CoefEvent& e) {
    BitReader& r = d.bits;
    const VLCLookupTable t = table[r.peek(VLC_TCOEF_BITS)];
    if (t.symbol < TCOEF_SYMBOLS && r.end - r.next >= 4) [[likely]] {
        const uint32_t w = meaning[t.symbol];
        // The sign bit follows the code: the top bit once the code is dropped.
        e.sign = (int32_t)(r.cache << t.length) >> 31;
        r.skip(t.length + 1u);
        r.refill();
        e.level = (int32_t)(w & 0xFF);
        e.run = (int32_t)((w >> 8) & 0xFF);
        e.last = (int32_t)(w >> 16);
        return true;
    }
    slow(d, e);
    if (d.unitError || r.overrun) {
        if (!d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    return true;
}

// The levels of the first-level entries are at most 27, so with quantisers
// up to 31 the H.263 methods (at most 2 * 31 * 27 + 31 = 1705) need no
// saturation; the blocks of larger quantisers take no first-level entries.
constexpr int32_t kFirstLevelMaxQp = 31;
constinit const FirstLevelTable g_noFirstLevel = {};

// The H.263 inter method's value of every first-level value index (level |
// sign << 5) for each quantiser up to kFirstLevelMaxQp: (2 * QP * level +
// (QP odd ? QP : QP - 1)) with the sign, unsaturated.
struct H263Values {
    int16_t v[kFirstLevelMaxQp + 1][64];
};

constexpr H263Values makeH263Values() {
    H263Values t{};
    for (int32_t qp = 0; qp <= kFirstLevelMaxQp; ++qp) {
        for (int32_t x = 0; x < 64; ++x) {
            const int32_t sign = -(x >> 5);
            const int32_t mag = 2 * qp * (x & 31) + ((qp & 1) ? qp : qp - 1);
            t.v[qp][x] = int16_t((mag ^ sign) - sign);
        }
    }
    return t;
}

constexpr H263Values g_h263Values = makeH263Values();

// The signed level of every first-level value index (level | sign << 5).
struct SignedLevels {
    int16_t v[64];
};

constexpr SignedLevels makeSignedLevels() {
    SignedLevels t{};
    for (int32_t x = 0; x < 64; ++x) t.v[x] = int16_t(x >> 5 ? -(x & 31) : x & 31);
    return t;
}

constexpr SignedLevels g_signedLevels = makeSignedLevels();

// What placing one event or entry gives: the next event follows, the block
// is done, or an event ran past index 63 (PastEndFirst: the first event of a
// first-level entry, before which the reader is left); or the event could
// not be read (the error is in unitError).
enum class Placed { Next, Done, PastEnd, PastEndFirst, Error };

// The two events of a first-level entry, placed one by one by `place`.
template <class Place>
[[gnu::always_inline]] inline Placed placeEntryEvents(Place& place, uint32_t f) {
    const uint32_t v1 = firstValueIndex(f), s1 = firstStep(f);
    const Placed p = place(int32_t(v1 & 31), -int32_t(v1 >> 5), int32_t(s1), firstIsLast(f), false);
    if (p != Placed::Next) return p == Placed::PastEnd ? Placed::PastEndFirst : p;
    const uint32_t v2 = secondValueIndex(f);
    return place(int32_t(v2 & 31), -int32_t(v2 >> 5), int32_t(entryStep(f) - s1), (f & kEntryHasLast) != 0, false);
}

// The event of the table code `t` at the top of `bits`, its sign bit after it.
inline void tableEvent(const uint32_t* meaning, uint64_t bits, VLCLookupTable t, CoefEvent& e) {
    const uint32_t m = meaning[t.symbol];
    e.sign = int32_t(int64_t(bits << t.length) >> 63);
    e.level = int32_t(m & 0xFF);
    e.run = int32_t((m >> 8) & 0xFF);
    e.last = int32_t(m >> 16);
}

// The offsets of MPEG-4's escapes of the first two kinds, for the wide
// reader's steps: the largest level and run of the block's table.
struct TcoefEscapes {
    const int32_t (*lmax)[64];
    const int32_t (*rmax)[32];
};
constexpr TcoefEscapes g_interEscapes = {g_lmaxInter, g_rmaxInter};
constexpr TcoefEscapes g_intraEscapes = {g_lmaxIntra, g_rmaxIntra};

// One event on the wide reader from the 12-bit table: a code longer than
// the first level's or, where `esc` is given, an escape (the short header's
// fixed-length one, or MPEG-4's three kinds with the offsets of `esc`), as
// the picture's coding settings have it. False (nothing
// consumed) for invalid codes and the escapes the event-by-event step has
// to judge (short-header levels 0 and 128, inner codes that are not
// events); those go to the decoder's reader. The wide reader holds at least
// 56 bits, which the longest escape (33) does not use up.
[[gnu::always_inline]] inline bool wideTcoefEvent(const CVideoObjectDecoder& d, WideBits& w, const VLCLookupTable* table,
                                                  const uint32_t* meaning, const TcoefEscapes* esc, CoefEvent& e) {
    const VLCLookupTable t = table[w.cache >> (64 - VLC_TCOEF_BITS)];
    if (t.symbol < TCOEF_SYMBOLS) {
        tableEvent(meaning, w.cache, t, e);
        w.skip(t.length + 1u);
        return true;
    }
    if (t.symbol != TCOEF_ESCAPE || !esc) return false;
    const uint64_t c = w.cache << t.length;
    if (d.shortHeader) {
        // LAST, 6 bits of run, 8 of level (and with Annex T after level
        // 128 the 5 low and 6 high bits of an 11-bit level).
        const uint32_t x = uint32_t(c >> (64 - 15));
        const uint32_t level = x & 0xFF;
        e.last = int32_t(x >> 14);
        e.run = int32_t((x >> 8) & 63);
        if (level == 128 && d.vop.annexT) {
            const uint32_t y = uint32_t(c >> (64 - 26)) & 0x7FF;
            int32_t v = int32_t((y & 63) << 5 | y >> 6);
            if (v & 0x400) v -= 0x800;
            setSigned(e, v);
            w.skip(t.length + 26u);
            return true;
        }
        if (level == 0 || level == 128) return false;
        setSigned(e, level > 128 ? int32_t(level) - 256 : int32_t(level));
        w.skip(t.length + 15u);
        return true;
    }
    if (c >> 62 == 3) {
        // Fixed length: LAST, 6 bits of run, a marker, 12 bits of level, a
        // marker.
        const uint32_t x = uint32_t(c >> (64 - 23));
        e.last = int32_t((x >> 20) & 1);
        e.run = int32_t((x >> 14) & 63);
        const int32_t level = int32_t((x >> 1) & 0xFFF);
        setSigned(e, level > 2047 ? level - 4096 : level);
        w.skip(t.length + 23u);
        return true;
    }
    // A table event whose level (first bit 0) or run (bits 10) is offset by
    // the largest value the table codes directly.
    const uint32_t prefix = c >> 63 ? 2 : 1;
    const uint64_t inner = c << prefix;
    const VLCLookupTable u = table[inner >> (64 - VLC_TCOEF_BITS)];
    if (u.symbol >= TCOEF_SYMBOLS) return false;
    tableEvent(meaning, inner, u, e);
    if (prefix == 1) e.level += esc->lmax[e.last][e.run];
    else e.run += esc->rmax[e.last][e.level & 31];
    w.skip(t.length + prefix + u.length + 1u);
    return true;
}

// placeEntryEvents as the entry placer of runTcoefEvents.
template <class Place>
[[gnu::always_inline]] inline auto entriesByEvent(Place& place) {
    return [&place](uint32_t f) M4V_INLINE_LAMBDA { return placeEntryEvents(place, f); };
}

// The events of one block, each placed by `place(level, sign, run + 1, last,
// saturate)` (saturate false: a first-level event, which needs none), or
// for first-level entries by `placeEntry(entry)` with the same outcome as
// placeEntryEvents, until it returns anything but Next. The events go
// through the wide reader: first-level entries, longer codes and, with
// `esc`, escapes; the others, and those within eight bytes of the unit's
// end, through tableTcoefEvent on the decoder's reader, which holds the
// exact state between runs and at the end. The decoder's reader is written
// back except on Error, where the slow step left it.
template <class Place, class PlaceEntry>
[[gnu::always_inline]] inline Placed runTcoefEvents(CVideoObjectDecoder& d, const uint32_t* first,
                                                    const VLCLookupTable* table, const uint32_t* meaning,
                                                    const TcoefEscapes* esc, CoefEventReader slow, Place place,
                                                    PlaceEntry placeEntry) {
    const uint8_t* const limit = wideLimit(d.bits);
    for (;;) {
        if (d.bits.bitCounter < 0 && d.bits.next <= limit) [[likely]] {
            const uint8_t* const from = d.bits.next;
            WideBits w = enterWide(d.bits);
            w.refill();
            uint32_t f = first[w.cache >> (64 - kFirstLevelBits)];
            for (;;) {
                if (f) [[likely]] {
                    w.cache <<= entryShift(f);
                    w.count -= entryBits(f);
                    const Placed p = placeEntry(f);
                    if (p != Placed::Next) [[unlikely]] {
                        if (p == Placed::PastEndFirst) {
                            // The position after the first event, whose code
                            // is looked up again from the entry's start.
                            leaveWideBefore(d.bits, w, from, entryBits(f));
                            d.bits.skip(table[d.bits.peek(VLC_TCOEF_BITS)].length + 1u);
                            d.bits.refill();
                            return Placed::PastEnd;
                        }
                        leaveWide(d.bits, w, from);
                        return p;
                    }
                    // The next entry comes from the bits before the refill
                    // (at least 45 are left), which so stays off the chain
                    // of lookups.
                    f = first[w.cache >> (64 - kFirstLevelBits)];
                    if (w.next > limit) {
                        leaveWide(d.bits, w, from);
                        break;
                    }
                    w.refill();
                    continue;
                }
                // A refill came last: the wide reader holds 56 bits.
                CoefEvent e;
                if (!wideTcoefEvent(d, w, table, meaning, esc, e)) {
                    leaveWide(d.bits, w, from);
                    break;
                }
                const Placed p = place(e.level, e.sign, e.run + 1, e.last, true);
                if (p == Placed::Next && w.next <= limit) [[likely]] {
                    w.refill();
                    f = first[w.cache >> (64 - kFirstLevelBits)];
                    continue;
                }
                // An escape may leave fewer than the 32 bits the decoder's
                // cache takes: it is read again from the unit.
                leaveWideBefore(d.bits, w, from, 0);
                if (p != Placed::Next) return p;
                break;
            }
        }
        CoefEvent e;
        if (!tableTcoefEvent(d, table, meaning, slow, e)) return Placed::Error;
        const Placed p = place(e.level, e.sign, e.run + 1, e.last, true);
        if (p != Placed::Next) return p;
    }
}

template <bool Mpeg>
[[gnu::always_inline]] inline int tcoefInterEventsOf(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                           const uint16_t* matrix, const uint32_t* first, const VLCLookupTable* table,
                           const uint32_t* meaning, const TcoefEscapes* esc, CoefEventReader slow) {
    const bool fromFirstLevel = Mpeg || uint32_t(qp) <= uint32_t(kFirstLevelMaxQp);
    if (!fromFirstLevel) first = g_noFirstLevel.e;
    const int32_t twoQp = 2 * qp;
    const int32_t qpAdd = (qp & 1) ? qp : qp - 1;
    int32_t sum = 0;
    uint32_t i = 0;
    auto place = [&](int32_t level, int32_t sign, int32_t advance, bool last, bool saturate)
                     M4V_INLINE_LAMBDA {
        i += uint32_t(advance);
        if (i > 64) return Placed::PastEnd;
        const int pos = scan[i - 1];
        int32_t mag;
        if constexpr (Mpeg) mag = (int32_t)(((2 * (int64_t)level + 1) * matrix[pos] * qp) >> 4);
        else mag = twoQp * level + qpAdd;
        if (Mpeg || saturate) {
            // Saturation to 2047 or -2048, without a branch.
            const int32_t cap = 2047 - sign;
            mag = mag > cap ? cap : mag;
        }
        const int32_t v = (mag ^ sign) - sign;
        block[pos] = (int16_t)v;
        // A second event of step 0 places the first one again: it counts once.
        if constexpr (Mpeg) sum += v & -int32_t(advance != 0);
        return last ? Placed::Done : Placed::Next;
    };
    Placed p;
    if constexpr (Mpeg) {
        // Both events of an entry at once, weighted by their positions; the
        // second of a single-event entry (step 0) does not count in the sum.
        auto value = [&](uint32_t x, int pos) M4V_INLINE_LAMBDA {
            const int32_t sign = -int32_t(x >> 5);
            int32_t mag = (int32_t)(((2 * (int64_t)(x & 31) + 1) * matrix[pos] * qp) >> 4);
            const int32_t cap = 2047 - sign;
            mag = mag > cap ? cap : mag;
            return (mag ^ sign) - sign;
        };
        auto placeEntry = [&](uint32_t f) M4V_INLINE_LAMBDA {
            const uint32_t step = entryStep(f), step1 = firstStep(f);
            if (i + step > 64) [[unlikely]] return placeEntryEvents(place, f);
            const int pos1 = scan[i + step1 - 1], pos2 = scan[i + step - 1];
            const int32_t v1 = value(firstValueIndex(f), pos1), v2 = value(secondValueIndex(f), pos2);
            block[pos1] = (int16_t)v1;
            block[pos2] = (int16_t)v2;
            sum += v1 + (v2 & -int32_t(step != step1));
            i += step;
            return (f & kEntryHasLast) ? Placed::Done : Placed::Next;
        };
        p = runTcoefEvents(d, first, table, meaning, esc, slow, place, placeEntry);
    } else {
        // Both events of an entry at once, their values from the quantiser's
        // row; entries that run past index 63 are placed event by event.
        const int16_t* const values = g_h263Values.v[fromFirstLevel ? qp : 0];
        auto placeEntry = [&](uint32_t f) M4V_INLINE_LAMBDA {
            const uint32_t step = entryStep(f);
            if (i + step > 64) [[unlikely]] return placeEntryEvents(place, f);
            block[scan[i + firstStep(f) - 1]] = values[firstValueIndex(f)];
            block[scan[i + step - 1]] = values[secondValueIndex(f)];
            i += step;
            return (f & kEntryHasLast) ? Placed::Done : Placed::Next;
        };
        p = runTcoefEvents(d, first, table, meaning, esc, slow, place, placeEntry);
    }
    if (p == Placed::PastEnd) return -1;
    if (p == Placed::Error) return 0;
    if (Mpeg && (sum & 1) == 0) block[63] ^= 1;
    return 0;
}

template <bool Mpeg>
[[gnu::noinline]] int decodeTcoefInterEvents(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                                            const uint16_t* matrix, const uint32_t* first,
                                            const VLCLookupTable* table, const uint32_t* meaning,
                                            const TcoefEscapes* esc, CoefEventReader slow) {
    return tcoefInterEventsOf<Mpeg>(d, block, scan, qp, matrix, first, table, meaning, esc, slow);
}

// What an intra event places: the level itself, or the value the H.263
// intra method (levels 0 stay 0) or the Annex I method makes of it.
// LevelsAndH263: the level and, into a second block, the H.263 method's
// value (as dequantH263 makes it).
enum class IntraPlacement { Levels, LevelsAndH263, H263, Advanced };

// The intra events of decodeIntraCoefficientsByEvent with the reader in a
// local copy, as in decodeTcoefInterEvents: the same blocks, errors and
// reader state.
template <IntraPlacement Placement>
void decodeTcoefIntraEvents(CVideoObjectDecoder& d, int16_t* block, int start, const uint8_t* scan, int32_t qp,
                            const uint32_t* first, const VLCLookupTable* table, const uint32_t* meaning,
                            int16_t* h263Block = nullptr) {
    constexpr bool levels = Placement == IntraPlacement::Levels || Placement == IntraPlacement::LevelsAndH263;
    constexpr bool h263 = Placement == IntraPlacement::LevelsAndH263 || Placement == IntraPlacement::H263;
    int16_t* const valueBlock = Placement == IntraPlacement::LevelsAndH263 ? h263Block : block;
    if (Placement != IntraPlacement::Levels && qp > kFirstLevelMaxQp) first = g_noFirstLevel.e;
    const int32_t twoQp = 2 * qp;
    const int32_t qpAdd = (qp & 1) ? qp : qp - 1;
    int i = start;
    auto place = [&](int32_t level, int32_t sign, int32_t advance, bool last, bool saturate)
                     M4V_INLINE_LAMBDA {
        i += advance;
        if (i > 64) return Placed::PastEnd;
        const int pos = scan[i - 1];
        if constexpr (levels) block[pos] = (int16_t)((level ^ sign) - sign);
        if constexpr (Placement != IntraPlacement::Levels) {
            // Only escapes code level 0; it stays 0 in the H.263 method.
            const int32_t add = !h263 || (saturate && !level) ? 0 : qpAdd;
            int32_t mag = twoQp * level + add;
            if (saturate) {
                const int32_t cap = 2047 - sign;
                mag = mag > cap ? cap : mag;
            }
            valueBlock[pos] = (int16_t)((mag ^ sign) - sign);
        }
        return last ? Placed::Done : Placed::Next;
    };
    Placed p;
    if constexpr (Placement == IntraPlacement::Advanced) {
        p = runTcoefEvents(d, first, table, meaning, &g_intraEscapes, decodeIntraCoefficient, place,
                           entriesByEvent(place));
    } else {
        // Both events of an entry at once, their values from a row: the
        // signed levels, or the H.263 method's values for the quantiser
        // (first-level levels are never 0); entries that run past index 63
        // are placed event by event.
        const int16_t* const values = g_h263Values.v[uint32_t(qp) <= uint32_t(kFirstLevelMaxQp) ? qp : 0];
        auto placeEntry = [&](uint32_t f) M4V_INLINE_LAMBDA {
            const int step = int(entryStep(f));
            if (i + step > 64) [[unlikely]] return placeEntryEvents(place, f);
            const int pos1 = scan[i + int(firstStep(f)) - 1], pos2 = scan[i + step - 1];
            if constexpr (levels) {
                block[pos1] = g_signedLevels.v[firstValueIndex(f)];
                block[pos2] = g_signedLevels.v[secondValueIndex(f)];
            }
            if constexpr (h263) {
                valueBlock[pos1] = values[firstValueIndex(f)];
                valueBlock[pos2] = values[secondValueIndex(f)];
            }
            i += step;
            return (f & kEntryHasLast) ? Placed::Done : Placed::Next;
        };
        p = runTcoefEvents(d, first, table, meaning, &g_intraEscapes, decodeIntraCoefficient, place, placeEntry);
    }
    if (p == Placed::PastEnd) d.unitError = UNIT_ERROR_SYNTAX;
}

}  // namespace

void decodeIntraCoefficients(CVideoObjectDecoder& d, int16_t* block, int start, const uint8_t* scan) {
    // An error raised before the block: one event is read, nothing placed.
    if (d.unitError) {
        CoefEvent e;
        decodeIntraCoefficient(d, e);
        return;
    }
    const bool h263Table = d.shortHeader && !d.vop.annexI;
    const VLCLookupTable* table = tableOf(d, h263Table ? VLC_TCOEF_INTER : VLC_TCOEF_INTRA);
    const uint32_t* meaning =
        !d.shortHeader ? g_mpeg4IntraPacked.w : (d.vop.annexI ? g_advIntraPacked.w : g_interPacked.w);
    const FirstLevelTables& f = firstLevelTables(*d.tables);
    const uint32_t* first = !d.shortHeader ? f.mpeg4Intra.e : (d.vop.annexI ? f.advanced.e : f.inter.e);
    decodeTcoefIntraEvents<IntraPlacement::Levels>(d, block, start, scan, 0, first, table, meaning);
}

void decodeIntraCoefficientsAndH263Values(CVideoObjectDecoder& d, int16_t* levels, int16_t* values, int start,
                                          const uint8_t* scan, int32_t qp) {
    if (d.unitError) {
        CoefEvent e;
        decodeIntraCoefficient(d, e);
        return;
    }
    decodeTcoefIntraEvents<IntraPlacement::LevelsAndH263>(d, levels, start, scan, qp,
                                                          firstLevelTables(*d.tables).mpeg4Intra.e,
                                                          tableOf(d, VLC_TCOEF_INTRA), g_mpeg4IntraPacked.w, values);
}

void decodeShortHeaderIntraCoefficients(CVideoObjectDecoder& d, int16_t* coef, const uint8_t* scan, int32_t qp) {
    if (d.unitError) {
        CoefEvent e;
        decodeIntraCoefficient(d, e);
        return;
    }
    const FirstLevelTables& f = firstLevelTables(*d.tables);
    if (d.vop.annexI)
        decodeTcoefIntraEvents<IntraPlacement::Advanced>(d, coef, 0, scan, qp, f.advanced.e,
                                                         tableOf(d, VLC_TCOEF_INTRA), g_advIntraPacked.w);
    else
        decodeTcoefIntraEvents<IntraPlacement::H263>(d, coef, 1, scan, qp, f.inter.e, tableOf(d, VLC_TCOEF_INTER),
                                                     g_interPacked.w);
}

namespace {

// The TCOEF inter events of a block with no error raised before it.
template <bool InlineH263 = false>
[[gnu::always_inline]] inline int tcoefInterEvents(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan,
                                                   int32_t qp, const uint16_t* matrix, bool alternative) {
    const VLCLookupTable* table = tableOf(d, alternative ? VLC_TCOEF_INTRA : VLC_TCOEF_INTER);
    const uint32_t* meaning = alternative ? g_advIntraPacked.w : g_interPacked.w;
    CoefEventReader slow = alternative ? decodeAltInterCoefficient : decodeInterCoefficient;
    const FirstLevelTables& f = firstLevelTables(*d.tables);
    const uint32_t* first = alternative ? f.advanced.e : f.inter.e;
    // The alternative table's escapes are the short header's.
    const TcoefEscapes* escapes = !alternative || d.shortHeader ? &g_interEscapes : nullptr;
    if (d.vol.quant_type && !d.shortHeader)
        return decodeTcoefInterEvents<true>(d, block, scan, qp, matrix, first, table, meaning, escapes, slow);
    if constexpr (InlineH263) return tcoefInterEventsOf<false>(d, block, scan, qp, matrix, first, table, meaning, escapes, slow);
    return decodeTcoefInterEvents<false>(d, block, scan, qp, matrix, first, table, meaning, escapes, slow);
}

}  // namespace

int decodeTcoefInterCoefficients(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                                 const uint16_t* matrix, bool alternative) {
    // An error raised before the block: one event is read, nothing placed.
    if (d.unitError) {
        CoefEvent e;
        if (alternative) decodeAltInterCoefficient(d, e);
        else decodeInterCoefficient(d, e);
        return 0;
    }
    return tcoefInterEvents(d, block, scan, qp, matrix, alternative);
}

namespace {

void rvlcInterEvent(CVideoObjectDecoder& d, CoefEvent& e) { decodeRVLCInterCoefficient(bitContext(d), e); }

}  // namespace

void decodeInterBlockCoefficients(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                                  const uint16_t* matrix) {
    // Reversible VLC texture of data-partitioned P-VOPs.
    if (d.vol.data_partitioned && d.vol.reversible_vlc && !d.shortHeader && d.vop.vop_coding_type != 2) {
        if (decodeInterCoefficients(d, block, scan, qp, matrix, rvlcInterEvent) == -1)
            d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    // Only Annex S pictures decode a block again, from the same position.
    const bool retry = d.shortHeader && d.vop.annexS;
    if (!retry && !d.unitError) [[likely]] {
        if (tcoefInterEvents<true>(d, block, scan, qp, matrix, false) == -1) d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    BitReader saved;
    if (retry) loadReader(saved, d.bits);
    if (decodeTcoefInterCoefficients(d, block, scan, qp, matrix, false) != -1) return;
    if (retry) {
        storeReader(d.bits, saved);
        d.dsp.zeroMemory(block, 128);
        if (decodeTcoefInterCoefficients(d, block, scan, qp, matrix, true) != -1) return;
    }
    d.unitError = UNIT_ERROR_SYNTAX;
}

}  // namespace m4v
