/*
 * Decodes texture events coded with the reversible VLC. Two compile-time tables map a symbol to
 * packed LEVEL, RUN and LAST; a reader looks up the symbol, then takes either the table meaning
 * plus a sign bit or the fixed-length escape. The inter reader returns one event for its caller to
 * place, while the intra reader loops and writes a whole block in scan order. Failures are
 * reported through unitError, so results count only while it is clear.
 */
#include "macroblock/rvlc.h"

#include <array>

#include "decoder/bitstream/vlc_tables.h"

namespace m4v {

namespace {

// The events of each table, as the largest LEVEL coded for each (LAST, RUN);
// runs beyond the list are not coded.
struct RunLimits {
    uint8_t last0[64];
    uint32_t runs0;
    uint8_t last1[64];
    uint32_t runs1;
};

constexpr RunLimits kInterLimits = {
    {19, 10, 7, 7, 5, 4, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1},
    39,
    {5, 5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    45,
};

// The LAST 1 events are those of the inter table.
constexpr RunLimits kIntraLimits = {
    {27, 13, 11, 9, 6, 6, 5, 5, 4, 4, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1},
    20,
    {5, 5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    45,
};

// Numbers the events in ascending order of LAST, RUN, LEVEL.
constexpr std::array<uint32_t, RVLC_SYMBOLS> meanings(const RunLimits& t) {
    std::array<uint32_t, RVLC_SYMBOLS> m{};
    uint32_t n = 0;
    for (uint32_t last = 0; last < 2; ++last) {
        const uint8_t* lim = last ? t.last1 : t.last0;
        const uint32_t runs = last ? t.runs1 : t.runs0;
        for (uint32_t run = 0; run < runs; ++run)
            for (uint32_t level = 1; level <= lim[run]; ++level) {
                // Inter symbols 0 to 18 are run 0 with levels 1 to 19, so symbol 19 is run 1,
                // level 1, packed as 33. Levels reach 27 and runs 44, which fit their 5 and 6
                // bits.
                if (n < RVLC_SYMBOLS) m[n] = level | run << 5 | last << 11;
                // Counted even past the array, so that limits with too many events reach the check
                // below; during constant evaluation the throw stops the build.
                ++n;
            }
    }
    // Exactly one meaning per symbol.
    if (n != RVLC_SYMBOLS) throw "RVLC event count";
    return m;
}

void split(uint32_t w, CoefEvent& e) {
    e.level = (int32_t)(w & 31);
    e.run = (int32_t)((w >> 5) & 63);
    e.last = (int32_t)((w >> 11) & 1);
}

uint32_t rvlcSymbol(const BitContext& c, bool intra) {
    return intra ? decodeVLC(c.bits, c.tables.vlcRVLCIntra, vlcRVLCIntraBits, c.unitError)
                 : decodeVLC(c.bits, c.tables.vlcRVLCInter, vlcRVLCInterBits, c.unitError);
}

}  // namespace

constinit const std::array<uint32_t, RVLC_SYMBOLS> g_rvlcInterMeaning = meanings(kInterLimits);
constinit const std::array<uint32_t, RVLC_SYMBOLS> g_rvlcIntraMeaning = meanings(kIntraLimits);

void lookupRVLCInterCode(BitReader& r, uint32_t symbol, CoefEvent& e) {
    split(g_rvlcInterMeaning[symbol], e);
    // 0 or -1; the level stays a magnitude until the consumer applies the sign.
    e.sign = -(int32_t)readBit(r);
}

void lookupRVLCIntraCode(BitReader& r, uint32_t symbol, CoefEvent& e) {
    split(g_rvlcIntraMeaning[symbol], e);
    if (readBit(r)) e.level = -e.level;
    e.sign = 0;
}

void decodeRVLCEscape(const BitContext& c, CoefEvent& e) {
    BitReader& r = c.bits;
    readBit(r);  // the fifth bit of the escape code
    e.last = (int32_t)readBit(r);
    e.run = (int32_t)readBits(r, 6);
    readBit(r);  // marker
    e.level = (int32_t)readBits(r, 11);
    readBit(r);  // marker
    if (readBits(r, 4) != 0) c.unitError = UNIT_ERROR_SYNTAX;
    e.sign = -(int32_t)readBit(r);
}

void decodeRVLCInterCoefficient(const BitContext& c, CoefEvent& e) {
    const uint32_t s = rvlcSymbol(c, false);
    if (s == RVLC_ESCAPE) decodeRVLCEscape(c, e);
    else if (s < RVLC_SYMBOLS) lookupRVLCInterCode(c.bits, s, e);
    else c.unitError = UNIT_ERROR_SYNTAX;
}

void decodeRVLCIntraCoefficients(const BitContext& c, int16_t* block, int start, const uint8_t* scan) {
    int i = start;
    for (;;) {
        CoefEvent e;
        const uint32_t s = rvlcSymbol(c, true);
        if (s == RVLC_ESCAPE) decodeRVLCEscape(c, e);
        else if (s < RVLC_SYMBOLS) lookupRVLCIntraCode(c.bits, s, e);
        else c.unitError = UNIT_ERROR_SYNTAX;
        if (c.unitError || c.bits.overrun) {
            if (!c.unitError) c.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        // Tested before the event is written. From i = 60 a run of 3 lands on 63 and a run of 4 is
        // refused; after index 63 without LAST, i is 64 and any further event fails here.
        if (i + e.run > 63) {
            c.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        for (int k = 0; k < e.run; ++k) block[scan[i + k]] = 0;
        i += e.run;
        // Sign -1 negates: 5 ^ -1 is -6, and minus -1 gives -5. Sign 0 leaves the level alone.
        block[scan[i]] = (int16_t)((e.level ^ e.sign) - e.sign);
        ++i;
        if (e.last) {
            // Runs and tail are both zeroed here, so a completed block needs no clearing from
            // start on.
            for (; i < 64; ++i) block[scan[i]] = 0;
            return;
        }
    }
}

}  // namespace m4v
