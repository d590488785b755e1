/*
 * Parses the heads of macroblocks in I-, P/S- and B-VOPs: the type, which blocks are coded, the
 * quantiser and the interlace flags go from the bitstream into an MBRecord. The fields are read in
 * strict bitstream order, so every conditional read must match the syntax or the rest of the unit
 * is misread. The caller passes the running quantiser `q` by reference; each head starts from it
 * and writes the changed value back for the next macroblock. Syntax errors are reported through
 * `d.unitError` with the record only partly filled, so a return value counts only after that has
 * been checked.
 */
#include "macroblock/mb_header.h"

#include <cstddef>

#include "macroblock/mb_access.h"

namespace m4v {

// Indexed by the two-bit code: 0 gives -1, 1 gives -2, 2 gives +1 and 3 gives +2.
const int8_t g_dquantTable[4] = {-1, -2, 1, 2};

// The column is the quantiser before the change. For 1 to 31 the sum stays within 1 to 31: at 10,
// "10" gives 9; at 1 it gives 3; at 31, "11" gives 26.
const int8_t g_annexTDquant[2][32] = {
    // "10"
    {2, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -2,
     -2, -2, -2, -2, -2, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3},
    // "11"
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
     2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 1, -5}};

// Indexed by the luma quantiser. Chroma equals it up to 6 and then grows more slowly: 16 gives 12
// and 31 gives 15.
const uint8_t g_annexTChromaQuant[32] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 10, 11, 11,
                                         12, 12, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15};

// Counts the blocks that are not transparent, whether or not they have coefficients. This is the
// number of bits in the luma pattern, so blockStatus must be filled in before a head that relies
// on it is read.
uint32_t countCodedLumaBlocks(const MBRecord& mb) {
    uint32_t n = 0;
    for (int b = 0; b < 4; ++b) n += mb.blockStatus[b] != MB_TRANSPARENT;
    return n;
}

// Spreads the pattern bits over blockCoded: the highest of the `n` luma bits belongs to the first
// non-transparent block, and transparent blocks use up no bit. With n = 2, blocks 1 and 3 opaque
// and cbpy = 2, block 1 is coded and block 3 is not.
void unpackCBP(CVideoObjectDecoder&, MBRecord& mb, uint32_t cbpc, uint32_t cbpy, uint32_t n) {
    mb.blockCoded[4] = (cbpc >> 1) & 1;
    mb.blockCoded[5] = cbpc & 1;
    if (n == 4) {
        // no luma block is transparent
        for (int b = 0; b < 4; ++b) mb.blockCoded[b] = (cbpy >> (3 - b)) & 1;
        return;
    }
    int bit = (int)n - 1;
    for (int b = 0; b < 4; ++b) {
        // The test on `bit` prevents a negative shift if more blocks are opaque than `n` says.
        if (mb.blockStatus[b] == MB_TRANSPARENT || bit < 0) {
            mb.blockCoded[b] = 0;
        } else {
            mb.blockCoded[b] = (cbpy >> bit) & 1;
            --bit;
        }
    }
}

// Piecewise linear in the quantiser, with integer division for chroma: qp 10 gives 18 for luma and
// (10 + 13) / 2 = 11 for chroma.
void getDCScalers(CVideoObjectDecoder&, int32_t qp, int32_t& lumaScaler, int32_t& chromaScaler) {
    if (qp <= 4) {
        lumaScaler = 8;
        chromaScaler = 8;
    } else if (qp <= 8) {
        lumaScaler = 2 * qp;
        chromaScaler = (qp + 13) / 2;
    } else if (qp <= 24) {
        lumaScaler = qp + 8;
        chromaScaler = (qp + 13) / 2;
    } else {
        lumaScaler = 2 * qp - 16;
        chromaScaler = qp - 6;
    }
}

// Derives qpChroma from mb.qp, so it has to run again after each change of mb.qp.
void setChromaQuantiser(CVideoObjectDecoder& d, MBRecord& mb) {
    if (d.shortHeader && d.vop.annexT) {
        // Keeps the index inside the 32-entry table, since maxQuantiser can exceed 31.
        int32_t q = mb.qp < 1 ? 1 : (mb.qp > 31 ? 31 : mb.qp);
        mb.qpChroma = g_annexTChromaQuant[q];
    } else {
        mb.qpChroma = mb.qp;
    }
}

// Reads a quantiser change relative to `q` and stores the result in the record. `q` is passed by
// value here; the heads copy mb.qp back themselves.
void readQuantiserChange(CVideoObjectDecoder& d, MBRecord& mb, int32_t q) {
    int32_t qp;
    if (d.shortHeader && d.vop.annexT) {
        if (readBit(d.bits)) {
            uint32_t b = readBit(d.bits);
            // Only the table index is limited; the change is still added to the original `q`.
            int32_t qi = q < 0 ? 0 : (q > 31 ? 31 : q);
            mb.dquant = g_annexTDquant[b][qi];
            qp = q + mb.dquant;
        } else {
            // Here the five bits are the new quantiser itself, and the difference is derived from
            // it.
            qp = (int32_t)readBits(d.bits, 5);
            mb.dquant = qp - q;
        }
    } else {
        mb.dquant = g_dquantTable[read2Bits(d.bits)];
        qp = q + mb.dquant;
    }
    // dquant keeps the change as read, so it can differ from the real step: with a maximum of 31,
    // q = 31 and +2 leave qp at 31 and dquant at 2.
    mb.qp = clampQuantiser(d, qp);
    setChromaQuantiser(d, mb);
}

// The coded luma blocks of a head: all four in rectangular layers, whose
// blocks are all opaque, without reading the record (its lines are often not
// in the cache yet when the head starts, and the head writes them only).
static inline uint32_t headLumaBlocks(const CVideoObjectDecoder& d, const MBRecord& mb) {
    return d.vol.shapeMode == SHAPE_RECTANGULAR ? 4 : countCodedLumaBlocks(mb);
}

// Inlined into each head: the call costs more than the read itself.
[[gnu::always_inline]] static inline uint32_t readCBPY(CVideoObjectDecoder& d, uint32_t n) {
    uint32_t v;
    if (n == 4) [[likely]] {
        v = vlc(d, VLC_CBPY4);
    } else if (n >= 1 && n <= 3) {
        static const VLCId ids[3] = {VLC_CBPY1, VLC_CBPY2, VLC_CBPY3};
        v = vlc(d, ids[n - 1]);
    } else {
        d.unitError = UNIT_ERROR_SYNTAX;
        return 0;
    }
    // Also catches the 255 that vlc returns for an unknown code. The heads carry on with the 0
    // returned here, and unitError tells of the failure.
    if (v >= (1u << n)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return 0;
    }
    return v;
}

void decodeMBHeadOfIVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q) {
    uint32_t n = headLumaBlocks(d, mb);
    uint32_t s;
    // Symbol 8 carries no macroblock data and is skipped. The overrun test ends the loop when the
    // data runs out.
    do {
        s = vlc(d, VLC_MCBPC_INTRA);
    } while (s == 8 && !d.bits.overrun);
    if (s > 8 || d.bits.overrun) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    mb.notCoded = 0;
    // The symbol holds the type above two chroma bits: 6 means INTRA_Q with cbpc = 2, so block 4
    // is coded and block 5 is not.
    mb.mbType = s >= 4 ? MBTYPE_INTRA_Q : MBTYPE_INTRA;
    mb.fourMV = 0;
    mb.dquant = 0;
    uint32_t cbpc = s & 3;
    uint32_t acPred = 0;
    if (!d.shortHeader) acPred = readBit(d.bits);
    else if (d.vop.annexI) acPred = vlc(d, VLC_INTRA_MODE);
    mb.ac_pred_flag = int8_t(acPred > 2 ? 0 : acPred);  // invalid INTRA_MODE: unitError is set
    uint32_t cbpy = readCBPY(d, n);
    unpackCBP(d, mb, cbpc, cbpy, n);
    // The old quantiser is stored first, so a macroblock without a change still gets valid luma
    // and chroma values.
    mb.qp = q;
    setChromaQuantiser(d, mb);
    if (mb.mbType == MBTYPE_INTRA_Q) readQuantiserChange(d, mb, q);
    q = mb.qp;
    mb.field_prediction = 0;
    mb.cbp = (uint8_t)((cbpy << 2) | cbpc);
    mb.dct_type = d.vop.interlaced ? (int32_t)readBit(d.bits) : 0;
}

// The lines of the record `ahead` records after `mb` that a P-VOP head
// writes (up to cbp): the loop reaches the records in raster order, pictures
// after they were last used. Address arithmetic only: the record need not
// exist, and a prefetch never faults.
[[gnu::always_inline]] inline void prefetchHeadLines(const MBRecord& mb, uintptr_t ahead) {
    prefetchArea<offsetof(MBRecord, cbp) + 1>(reinterpret_cast<uintptr_t>(&mb) + ahead * sizeof(MBRecord));
}

// Returns the prediction kind of the macroblock. PMB_INTRA is also what the error exits return, so
// unitError has to be tested before the result is used.
int decodeMBHeadOfPVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q) {
    prefetchHeadLines(mb, 4);
    bool gmcPossible = d.vop.vop_coding_type == 3 && d.spriteMode == 4 && !d.shortHeader;
    uint32_t s;
    // Symbol 20 is skipped together with the not-coded bit before it, so each pass reads a fresh
    // not-coded bit.
    for (;;) {
        mb.notCoded = (int32_t)readBit(d.bits);
        // The fields are reset explicitly because records are reused between pictures. `q` stays
        // as it is.
        if (mb.notCoded) {
            mb.mbType = MBTYPE_INTER;
            mb.fourMV = 0;
            mb.field_prediction = 0;
            mb.dquant = 0;
            mb.ac_pred_flag = 0;
            mb.cbp = 0;
            for (int b = 0; b < 6; ++b) mb.blockCoded[b] = 0;  // what unpackCBP gives for no bits
            mb.qp = q;
            setChromaQuantiser(d, mb);
            return gmcPossible ? PMB_GMC : PMB_INTER;
        }
        s = vlc(d, VLC_MCBPC_INTER);
        if (s != 20) break;
        if (d.bits.overrun) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return PMB_INTRA;
        }
    }
    // Bounds the index into mbTypes as well: the symbols left are 0 to 19, so the type is 0 to 4.
    // Symbol 9 gives type 2, four vectors, with cbpc = 1.
    if (s > 20 || d.bits.overrun) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return PMB_INTRA;
    }
    mb.field_prediction = 0;
    mb.dquant = 0;
    const uint32_t n = headLumaBlocks(d, mb);
    uint32_t type = s / 4, cbpc = s & 3;
    static const int32_t mbTypes[5] = {MBTYPE_INTER, MBTYPE_INTER_Q, MBTYPE_INTER, MBTYPE_INTRA, MBTYPE_INTRA_Q};
    // Type, vector count and quantiser change from `type` in registers: read
    // back from the record, they waited for the writes into its lines.
    const int32_t mbType = mbTypes[type];
    const bool fourMV = type == 2, intra = type >= 3, withDquant = type == 1 || type == 4;
    mb.mbType = mbType;
    mb.fourMV = fourMV ? 1 : 0;
    int result;
    uint32_t cbpy;
    bool mcsel = false;
    if (intra) {
        result = PMB_INTRA;
        int32_t acPred;
        if (!d.shortHeader) acPred = (int32_t)readBit(d.bits);
        else if (d.vop.annexI) acPred = (int32_t)vlc(d, VLC_INTRA_MODE);
        else acPred = 0;
        mb.ac_pred_flag = acPred > 2 ? 0 : acPred;
        cbpy = readCBPY(d, n);
    } else {
        mb.ac_pred_flag = 0;
        // This bit comes before the luma pattern, and is absent with four vectors.
        if (gmcPossible && !fourMV) mcsel = readBit(d.bits) != 0;
        result = mcsel ? PMB_GMC : PMB_INTER;
        cbpy = readCBPY(d, n);
        // Inter macroblocks send the luma pattern inverted: with n = 4, a decoded 3 becomes 12, so
        // blocks 0 and 1 are coded. With Annex S and both chroma blocks coded it is taken as read.
        if (!(d.shortHeader && d.vop.annexS && cbpc == 3)) cbpy = ((1u << n) - 1) - cbpy;
    }
    unpackCBP(d, mb, cbpc, cbpy, n);
    mb.qp = q;
    setChromaQuantiser(d, mb);
    if (withDquant) readQuantiserChange(d, mb, q);
    q = mb.qp;
    if (d.vop.interlaced) {
        // Uses cbpy after the inversion: an inter macroblock without any coded block has no
        // dct_type bit.
        mb.dct_type = (intra || cbpc || cbpy) ? (int32_t)readBit(d.bits) : 0;
        if (!intra && !fourMV && !mcsel) {
            mb.field_prediction = (int32_t)readBit(d.bits);
            if (mb.field_prediction) {
                mb.forward_top_field_reference = (int32_t)readBit(d.bits);
                mb.forward_bottom_field_reference = (int32_t)readBit(d.bits);
            }
        }
    }
    mb.cbp = (uint8_t)((cbpy << 2) | cbpc);
    return result;
}

// Returns the coded-block bits, 0 if there are none. A co-located skip takes no bits from the
// stream and leaves `q` alone.
uint32_t decodeMBTextureHeadOfBVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q, uint32_t col, uint32_t row) {
    // Co-located skip: the macroblock of the backward reference was not coded.
    const CVideoFrame* back = d.backwardRef;
    // The reference has its own macroblock dimensions, so the position is checked against them
    // before its records are indexed.
    if (!d.shortHeader && back && back->mbRecords && (back->info.codingType == 0 || back->info.codingType == 1) &&
        col < back->info.mbWidth && row < back->info.mbHeight) {
        const MBRecord& co = back->mbRecords[(uint64_t)row * back->info.mbWidth + col];
        if (co.notCoded) {
            mb.fourMV = 0;
            mb.directFourMV = 0;
            mb.notCoded = 1;
            mb.bType = 3;
            mb.mbType = MBTYPE_INTER;
            mb.dct_type = 0;
            mb.field_prediction = 0;
            for (int b = 0; b < 10; ++b) mb.blockCoded[b] = 0;
            return 0;
        }
    }
    return decodeMBHeadOfBVOPWithCodedColocated(d, mb, q);
}

// Reads the head from the bitstream without looking at the co-located macroblock. It returns 0
// both for no texture and for an error, which unitError tells apart.
uint32_t decodeMBHeadOfBVOPWithCodedColocated(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q) {
    mb.fourMV = 0;
    mb.directFourMV = 0;
    const uint32_t n = headLumaBlocks(d, mb);
    bool enhancement = d.vol.scalability && d.vop.ref_select_code == 0;
    uint32_t cbpb = 0, cbpc = 0, cbpy = 0;
    if (readBit(d.bits)) {
        // modb "1": no type, no texture.
        mb.notCoded = 1;
        mb.mbType = MBTYPE_INTER;
        mb.bType = enhancement ? 3 : 0;
        if (enhancement) return 0;
    } else {
        mb.notCoded = 0;
        // The bit is inverted: 0 means that a coded-block pattern follows.
        bool withCBPB = readBit(d.bits) == 0;
        uint32_t type;
        if (enhancement) {
            // Enhancement types are a unary code: "1" is 3, "01" is 1, "001" is 2, and three zeros
            // are an error.
            if (readBit(d.bits)) type = 3;
            else if (readBit(d.bits)) type = 1;
            else if (readBit(d.bits)) type = 2;
            else {
                traceMessage(withCBPB ? "Error decodeMBTextureHeadOfBVOP: MB Type 0000 is not exsit.\n"
                                      : "Error decodeMBTextureHeadOfBVOP: MB Type 0000 does not exsit.\n");
                d.unitError = UNIT_ERROR_SYNTAX;
                return 0;
            }
        } else {
            type = vlc(d, VLC_BMB_TYPE);
            if (type > 3) {
                d.unitError = UNIT_ERROR_SYNTAX;
                return 0;
            }
        }
        mb.bType = (int32_t)type;
        if (withCBPB) {
            // One bit per opaque luma block, then two for chroma, not inverted as in P-VOPs. With
            // n = 4, 45 splits into cbpy = 11 and cbpc = 1: blocks 0, 2, 3 and 5 are coded.
            cbpb = readBits(d.bits, n + 2);
            cbpc = cbpb & 3;
            cbpy = cbpb >> 2;
            mb.qp = q;
            // Type 0 has no quantiser change. For the others "0" means none, "10" is -2 and "11"
            // is +2.
            if (mb.bType != 0) {
                int32_t dq = 0;
                if (readBit(d.bits)) dq = readBit(d.bits) ? 2 : -2;
                mb.dquant = dq;
                mb.qp = clampQuantiser(d, q + dq);
                q = mb.qp;
            }
            setChromaQuantiser(d, mb);
        }
    }
    unpackCBP(d, mb, cbpc, cbpy, n);
    mb.mbType = mb.bType == 0 ? MBTYPE_INTER : MBTYPE_INTER_Q;
    mb.dct_type = 0;
    mb.field_prediction = 0;
    mb.cbp = (uint8_t)((cbpy << 2) | cbpc);
    if (d.vop.interlaced) {
        if (cbpb) mb.dct_type = (int32_t)readBit(d.bits);
        if (mb.bType != 0) {
            mb.field_prediction = (int32_t)readBit(d.bits);
            if (mb.field_prediction) {
                // Type 2 has no forward field references and type 3 no backward ones; type 1 reads
                // all four bits, forward first.
                if (mb.bType != 2) {
                    mb.forward_top_field_reference = (int32_t)readBit(d.bits);
                    mb.forward_bottom_field_reference = (int32_t)readBit(d.bits);
                }
                if (mb.bType != 3) {
                    mb.backward_top_field_reference = (int32_t)readBit(d.bits);
                    mb.backward_bottom_field_reference = (int32_t)readBit(d.bits);
                }
            }
        }
    }
    return cbpb;
}

}  // namespace m4v
