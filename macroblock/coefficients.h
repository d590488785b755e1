// Entropy decoding of 8x8 blocks: the intra DC differential, the run/level
// events of the TCOEF and RVLC tables with their escapes, and the inter
// decoders that dequantise as they place.
#pragma once
#include <cstdint>

#include "decoder/bitstream/bit_context.h"
#include "decoder/bitstream/vlc_tables.h"

namespace m4v {

class CVideoObjectDecoder;

// One coefficient event. `sign` is 0 or -1; the value is (level ^ sign) - sign.
struct CoefEvent {
    int32_t level = 0;
    int32_t sign = 0;
    int32_t run = 0;
    int32_t last = 0;
};

// The number of TCOEF symbols with a meaning, and the ESCAPE symbol.
constexpr uint32_t TCOEF_SYMBOLS = 102;
constexpr uint32_t TCOEF_ESCAPE = 102;
constexpr uint32_t RVLC_SYMBOLS = 169;
constexpr uint32_t RVLC_ESCAPE = 169;

// Meaning tables (last, run, level per symbol).
extern const uint8_t g_interRun[2][58];     // [last][index within last]
extern const uint8_t g_interLevel[2][58];
extern const uint32_t g_mpeg4IntraMeaning[TCOEF_SYMBOLS];  // level | run << 5 | last << 10
extern const uint8_t g_advIntraRun[2][58];
extern const uint8_t g_advIntraLevel[2][58];
// LMAX[last][run] and RMAX[last][level] (RMAX stored plus one).
extern const int32_t g_lmaxIntra[2][64];
extern const int32_t g_lmaxInter[2][64];
extern const int32_t g_rmaxIntra[2][32];
extern const int32_t g_rmaxInter[2][32];

// The DC size code, the differential and its marker, one step each.
int32_t decodeIntraDCDifferentialByStep(const BitContext& c, bool luma);
// The same value, error and reader state, most codes in one step: sizes up
// to 8 whose code and bits fit one peek of 16 take one skip and one refill,
// which leave the reader where the code step and the size step leave it, as
// long as that refill does not reach the unit's end. Inline, so that the
// context of the caller's decoder costs nothing.
inline int32_t decodeIntraDCDifferential(const BitContext& c, bool luma) {
    BitReader& r = c.bits;
    const VLCLookupTable e = luma ? c.tables.vlcDCSizeLuma[r.peek(vlcDCSizeLumaBits)]
                                  : c.tables.vlcDCSizeChroma[r.peek(vlcDCSizeChromaBits)];
    const uint32_t n = e.length + uint32_t(e.symbol);
    if (e.symbol <= 8 && n <= 16 && r.end - r.next >= 2) [[likely]] {
        const uint32_t v = r.peek(n) & ((1u << e.symbol) - 1);
        r.skip(n);
        r.refill();
        int32_t value = (int32_t)v;
        if (e.symbol && !(v >> (e.symbol - 1))) value -= (int32_t)((1u << e.symbol) - 1);
        return value;
    }
    return decodeIntraDCDifferentialByStep(c, luma);
}

// Meaning of one symbol; every one but the RVLC intra lookup reads the
// sign bit that follows the code.
void lookupInterCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e);
void lookupMPEG4IntraCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e);
void lookupAdvancedIntraCode(CVideoObjectDecoder& d, uint32_t symbol, CoefEvent& e);

void decodeEscape(CVideoObjectDecoder& d, CoefEvent& e, const int32_t (*lmax)[64], const int32_t (*rmax)[32],
                  const VLCLookupTable* table, uint32_t maxBits, bool intra);

// One inter event: H.263/MPEG-4 inter table, or the Annex S alternative
// (intra codes with the Annex I meanings).
void decodeInterCoefficient(CVideoObjectDecoder& d, CoefEvent& e);
void decodeAltInterCoefficient(CVideoObjectDecoder& d, CoefEvent& e);
using CoefEventReader = void (*)(CVideoObjectDecoder& d, CoefEvent& e);

// One intra event: MPEG-4 intra table, H.263 table, or Annex I table.
void decodeIntraCoefficient(CVideoObjectDecoder& d, CoefEvent& e);
// The AC events of an intra block from `start` (levels placed unquantised),
// event by event.
void decodeIntraCoefficientsByEvent(CVideoObjectDecoder& d, int16_t* block, int start, const uint8_t* scan);
// The same with the reader kept in a local copy for the whole block: the
// same blocks, errors and reader state.
void decodeIntraCoefficients(CVideoObjectDecoder& d, int16_t* block, int start, const uint8_t* scan);
// The same for MPEG-4 blocks, placing into `values` too what dequantH263
// makes of each level placed (qp 1 to 1024; both blocks cleared before).
void decodeIntraCoefficientsAndH263Values(CVideoObjectDecoder& d, int16_t* levels, int16_t* values, int start,
                                          const uint8_t* scan, int32_t qp);
// Short-header intra events placed dequantised into a cleared block, from
// index 0 with the Annex I method (2 * qp * level, DC included) or from
// index 1 with the H.263 method: the values dequantAdvancedIntra /
// dequantH263Intra make of the levels decodeIntraCoefficients places, with
// the same errors and reader state.
void decodeShortHeaderIntraCoefficients(CVideoObjectDecoder& d, int16_t* coef, const uint8_t* scan, int32_t qp);

// Inter events from index 0, dequantised as they are placed. Returns 0, or
// -1 when an event runs past index 63.
int decodeInterCoefficients(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                            const uint16_t* matrix, CoefEventReader reader);
// The same for the TCOEF events of decodeInterCoefficient (alternative false)
// or decodeAltInterCoefficient (true), with the reader kept in a local copy
// for the whole block: the same blocks, errors and reader state.
int decodeTcoefInterCoefficients(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                                 const uint16_t* matrix, bool alternative);
// Chooses the reader and retries with the Annex S table where it applies.
void decodeInterBlockCoefficients(CVideoObjectDecoder& d, int16_t* block, const uint8_t* scan, int32_t qp,
                                  const uint16_t* matrix);

}  // namespace m4v
