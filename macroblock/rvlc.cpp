#include "macroblock/rvlc.h"

#include <array>

#include "decoder/decoder.h"
#include "macroblock/mb_access.h"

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
                if (n < RVLC_SYMBOLS) m[n] = level | run << 5 | last << 11;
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

uint32_t rvlcSymbol(CVideoObjectDecoder& d, bool intra) {
    const GlobalTables& t = *d.tables;
    return intra ? decodeVLC(d.bits, t.vlcRVLCIntra, vlcRVLCIntraBits, d.unitError)
                 : decodeVLC(d.bits, t.vlcRVLCInter, vlcRVLCInterBits, d.unitError);
}

}  // namespace

constinit const std::array<uint32_t, RVLC_SYMBOLS> g_rvlcInterMeaning = meanings(kInterLimits);
constinit const std::array<uint32_t, RVLC_SYMBOLS> g_rvlcIntraMeaning = meanings(kIntraLimits);

void lookupRVLCInterCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e) {
    split(g_rvlcInterMeaning[symbol], e);
    e.sign = -(int32_t)readBit(d.bits);
}

void lookupRVLCIntraCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e) {
    split(g_rvlcIntraMeaning[symbol], e);
    if (readBit(d.bits)) e.level = -e.level;
    e.sign = 0;
}

void decodeRVLCEscape(CVideoObjectDecoder& d, CoefEvent& e) {
    readBit(d.bits);  // the fifth bit of the escape code
    e.last = (int32_t)readBit(d.bits);
    e.run = (int32_t)readBits(d.bits, 6);
    readBit(d.bits);  // marker
    e.level = (int32_t)readBits(d.bits, 11);
    readBit(d.bits);  // marker
    if (readBits(d.bits, 4) != 0) d.unitError = UNIT_ERROR_SYNTAX;
    e.sign = -(int32_t)readBit(d.bits);
}

void decodeRVLCInterCoefficient(CVideoObjectDecoder& d, CoefEvent& e) {
    const uint32_t s = rvlcSymbol(d, false);
    if (s == RVLC_ESCAPE) decodeRVLCEscape(d, e);
    else if (s < RVLC_SYMBOLS) lookupRVLCInterCode(d, s, e);
    else d.unitError = UNIT_ERROR_SYNTAX;
}

void decodeRVLCIntraCoefficients(CVideoObjectDecoder& d, int16_t* block, int start, const uint8_t* scan) {
    int i = start;
    for (;;) {
        CoefEvent e;
        const uint32_t s = rvlcSymbol(d, true);
        if (s == RVLC_ESCAPE) decodeRVLCEscape(d, e);
        else if (s < RVLC_SYMBOLS) lookupRVLCIntraCode(d, s, e);
        else d.unitError = UNIT_ERROR_SYNTAX;
        if (d.unitError || d.bits.overrun) {
            if (!d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        if (i + e.run > 63) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        for (int k = 0; k < e.run; ++k) block[scan[i + k]] = 0;
        i += e.run;
        block[scan[i]] = (int16_t)((e.level ^ e.sign) - e.sign);
        ++i;
        if (e.last) {
            for (; i < 64; ++i) block[scan[i]] = 0;
            return;
        }
    }
}

}  // namespace m4v
