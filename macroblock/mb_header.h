// Macroblock header readers of I-, P/S- and B-VOPs (and H.263 pictures).
#pragma once
#include <cstdint>

#include "macroblock/mb_records.h"

namespace m4v {

class CVideoObjectDecoder;

// The DQUANT change of a 2-bit code.
extern const int8_t g_dquantTable[4];
// The Annex T DQUANT change by [second bit][current QUANT].
extern const int8_t g_annexTDquant[2][32];
// The Annex T chroma quantiser QUANT_C by QUANT (index 0 unused).
extern const uint8_t g_annexTChromaQuant[32];

// Result of decodeMBHeadOfPVOP.
enum : int { PMB_INTER = 0, PMB_GMC = 1, PMB_INTRA = 2 };

void decodeMBHeadOfIVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q);
int decodeMBHeadOfPVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q);
uint32_t decodeMBTextureHeadOfBVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q, uint32_t col, uint32_t row);
// The same for a macroblock whose co-located macroblock the caller knows to
// be coded (or to be none): the header's syntax without that look-up.
uint32_t decodeMBHeadOfBVOPWithCodedColocated(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q);

void unpackCBP(CVideoObjectDecoder& d, MBRecord& mb, uint32_t cbpc, uint32_t cbpy, uint32_t n);
void getDCScalers(CVideoObjectDecoder& d, int32_t qp, int32_t& lumaScaler, int32_t& chromaScaler);

// The quantiser change of a macroblock with DQUANT: reads the syntax, sets
// `dquant`, `qp` and `qpChroma`.
void readQuantiserChange(CVideoObjectDecoder& d, MBRecord& mb, int32_t q);
// `qpChroma` from `qp` (QUANT_C under Annex T, `qp` otherwise).
void setChromaQuantiser(CVideoObjectDecoder& d, MBRecord& mb);

// Number of luma blocks whose status is not transparent.
uint32_t countCodedLumaBlocks(const MBRecord& mb);

}  // namespace m4v
