// Reversible VLC of the texture of data-partitioned VOPs, read forward only.
//
// The intra and the inter codes are one code set (vlcRVLCIntra and
// vlcRVLCInter differ only in how their symbols are numbered): each table's
// symbols are its events in ascending order of LAST, RUN and LEVEL, and
// symbol 169 ("0000") is the escape. An event is followed by its sign bit.
//
// Escape, after the code "0000": one bit (the fifth bit of the escape code,
// not used forward), LAST (1), RUN (6), a marker bit, LEVEL (11, the
// magnitude), a marker bit, the escape code "0000" again (the end a backward
// reader starts from) and the sign bit. Marker bits are not checked; a
// trailing escape code that is not "0000" is a bitstream error.
#pragma once
#include <array>
#include <cstdint>

#include "decoder/bitstream/bit_context.h"
#include "macroblock/coefficients.h"

namespace m4v {

// Meaning of each symbol: level | run << 5 | last << 11.
extern const std::array<uint32_t, RVLC_SYMBOLS> g_rvlcInterMeaning;
extern const std::array<uint32_t, RVLC_SYMBOLS> g_rvlcIntraMeaning;

// The meaning of an inter symbol with its sign bit.
void lookupRVLCInterCode(BitReader& r, uint32_t symbol, CoefEvent& e);
// The meaning of an intra symbol: reads the sign bit and gives the signed
// level in `level` (`sign` 0), so the value formula holds as well.
void lookupRVLCIntraCode(BitReader& r, uint32_t symbol, CoefEvent& e);

// The fixed-length event after the escape code.
void decodeRVLCEscape(const BitContext& c, CoefEvent& e);

// One inter event from vlcRVLCInter (the event reader of the inter decoder).
void decodeRVLCInterCoefficient(const BitContext& c, CoefEvent& e);

// The events of an intra block from `start` (levels placed unquantised).
// An event past index 63, or an invalid code, sets unitError.
void decodeRVLCIntraCoefficients(const BitContext& c, int16_t* block, int start, const uint8_t* scan);

}  // namespace m4v
