/*
 * Turns the motion bits of one macroblock into entries of the picture's vector array.
 * decodePMotionVectors picks the case (zero, field, one vector or four), gets a predictor, reads a
 * difference, adds it and brings the sum into range. Later blocks and macroblocks predict from
 * these entries, so decoding order matters. The bit reader and unitError are shared through the
 * decoder; an invalid code still yields a number, so vectors count only while unitError is clear.
 */
#include "macroblock/mv_decoding.h"

#include <bit>

#include "decoder/bitstream/vlc_tables.h"
#include "decoder/decoder.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_prediction.h"

namespace m4v {

namespace {

// One component from the motion_code VLC and its residual bits.
inline int32_t decodeMotionComponent(CVideoObjectDecoder& d, const MVRangeParams& range) {
    const uint32_t bits = d.bits.peek(vlcMVDBits);
    VLCLookupTable e = shortMotionCode(bits);
    if (e.length == 0) e = d.tables->vlcMVD[bits];
    const uint32_t symbol = takeVLCEntry(d.bits, e, d.unitError);
    if (symbol == VLC_INVALID) return 0;
    const int32_t code = (int32_t)symbol - (int32_t)VLC_MVD_ZERO;
    uint32_t residual = 0;
    // Code 0 carries no residual, and fcode 1 has none to read; fcode 3 reads 2 bits.
    if (code != 0 && range.fcode > 1) residual = readBits(d.bits, range.fcode - 1);
    return combineMotionCode(code, residual, range.scale);
}

// H.263 Annex D windows (half samples) of one component around its predictor.
int32_t wrapAnnexDWindow(int32_t v, int32_t p) {
    if (p <= -32) {
        // With p = -40 and a difference of -30, v is -70 and becomes -6; -63 itself stays.
        if (v < -63) v += 64;
    } else if (p >= 33) {
        if (v > 63) v -= 64;
    } else {
        if (v < p - 32) v += 32;
        if (v > p + 31) v -= 32;
    }
    return v;
}

// Predictor plus a freshly decoded difference, brought into range.
CVideoVector decodeVector(CVideoObjectDecoder& d, const CVideoVector& p) {
    const MVRangeParams& range = d.vop.mvRangeForward;
    if (!d.shortHeader || d.vop.umvMode == 0) {
        // motion_code components wrapped into the range (decodeMVD and
        // wrapMVRange outside the unrestricted-vector modes)
        const int32_t x = decodeMotionComponent(d, range);
        const int32_t y = decodeMotionComponent(d, range);
        return wrapIntoRange(CVideoVector{p.x + x, p.y + y}, range);
    }
    return wrapMVRange(d, CVideoVector::add(p, decodeMVD(d, range)), p, range);
}

}  // namespace

VLCLookupTable shortMotionCode(uint32_t bits) {
    // The shift moves the first of the 13 bits to bit 31; all zeros count 32 and fall through to
    // the table. For 001s the count is 2, s is bit 9 and the length is 4.
    const uint32_t zeros = (uint32_t)std::countl_zero(bits << (32 - vlcMVDBits));
    if (zeros == 0) return {uint8_t(VLC_MVD_ZERO), 1};
    if (zeros > 3) return {VLC_INVALID, 0};
    const uint32_t negative = (bits >> (vlcMVDBits - 2 - zeros)) & 1;
    return {uint8_t(negative ? VLC_MVD_ZERO - zeros : VLC_MVD_ZERO + zeros), uint8_t(zeros + 2)};
}

int32_t combineMotionCode(int32_t motionCode, uint32_t residual, uint32_t f) {
    if (motionCode == 0 && residual == 0) return 0;
    if (f == 1) return motionCode;
    // Code -3 with residual 1 and f = 2: magnitude 2, value 2 * 2 + 1 + 1 = 6, result -6.
    const int32_t magnitude = (motionCode < 0 ? -motionCode : motionCode) - 1;
    const int32_t value = magnitude * (int32_t)f + (int32_t)residual + 1;
    return motionCode < 1 ? -value : value;
}

int32_t decodeUMVComponent(CVideoObjectDecoder& d) {
    if (readBit(d.bits)) return 0;
    // Starts with an implied leading one and the first info bit; each pair appends a bit, and the
    // lowest bit ends up as the sign. The bits 0 1 1 0 0 give 3, then 6, so the result is +3.
    uint32_t code = 2 + readBit(d.bits);
    uint32_t continuations = 0;
    while (readBit(d.bits)) {
        // The limit keeps code below 2^18 and, with the overrun test, ends the loop on damaged
        // data.
        if (++continuations > UMV_MAX_CONTINUATION_BITS || d.bits.overrun) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return 0;
        }
        code = 2 * code + readBit(d.bits);
    }
    const int32_t magnitude = (int32_t)(code >> 1);
    return (code & 1) ? -magnitude : magnitude;
}

CVideoVector decodeMVD(CVideoObjectDecoder& d, const MVRangeParams& range) {
    if (d.shortHeader && d.vop.umvMode == 2) {
        const int32_t x = decodeUMVComponent(d);
        const int32_t y = decodeUMVComponent(d);
        // Each 1 is coded as 000, so the pair makes six zeros in a row.
        if (x == 1 && y == 1) readBit(d.bits);  // start-code emulation prevention
        return {x, y};
    }
    const int32_t x = decodeMotionComponent(d, range);
    const int32_t y = decodeMotionComponent(d, range);
    return {x, y};
}

CVideoVector wrapMVRange(const CVideoObjectDecoder& d, CVideoVector v, CVideoVector predictor,
                         const MVRangeParams& range) {
    if (d.shortHeader && d.vop.umvMode == 2) return v;
    if (d.shortHeader && d.vop.umvMode == 1)
        return {wrapAnnexDWindow(v.x, predictor.x), wrapAnnexDWindow(v.y, predictor.y)};
    return wrapIntoRange(v, range);
}

// A half left by the division goes to the odd neighbour: sum 3 gives 1 and sum 5 gives 3, while 4
// gives 2.
int32_t fieldAverage(int32_t sum) { return (sum & 3) == 0 ? sum >> 1 : (sum | 2) >> 1; }

void decodePMotionVectors(CVideoObjectDecoder& d, MBRecord& mb, CVideoMV* mvs, int leftUnavailable,
                          int aboveRightUnavailable, int aboveUnavailable, int zeroVectors, uint32_t col,
                          uint32_t row) {
    if (mb.notCoded || mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q || zeroVectors) {
        // Only entries 0 to 4 are cleared; the field entries keep what they held.
        for (uint32_t i = 0; i < MV_FRAME_ENTRIES; ++i) mvs[i].clear();
        return;
    }
    CVideoVector p;
    if (d.vop.interlaced && mb.field_prediction && !mb.fourMV) {
        // One predictor for both fields, its y made even (frame units).
        predictMVH263(d, p, mvs, leftUnavailable, aboveRightUnavailable, aboveUnavailable);
        p.y = 2 * (p.y / 2);
        CVideoVector field[2];
        for (CVideoVector& v : field) {
            const CVideoVector diff = decodeMVD(d, d.vop.mvRangeForward);
            // Both fields start from the same p. The vertical difference counts field lines, so it
            // is doubled to match the frame units of p.
            v = wrapMVRange(d, {p.x + diff.x, p.y + 2 * diff.y}, p, d.vop.mvRangeForward);
        }
        mvs[mb.forward_top_field_reference ? MV_TOP_FROM_BOTTOM : MV_TOP_FROM_TOP].fromVector(field[0]);
        mvs[mb.forward_bottom_field_reference ? MV_BOTTOM_FROM_BOTTOM : MV_BOTTOM_FROM_TOP].fromVector(field[1]);
        const CVideoVector average{fieldAverage(field[0].x + field[1].x), fieldAverage(field[0].y + field[1].y)};
        // Neighbours predict from entries 1 to 4, so these get the average in place of the field
        // vectors.
        for (int b = 1; b <= 4; ++b) mvs[b].fromVector(average);
        return;
    }
    if (!mb.fourMV) {
        if (d.shortHeader) predictMVH263(d, p, mvs, leftUnavailable, aboveRightUnavailable, aboveUnavailable);
        else predictMVRectangular(d, p, mvs, 0, col, row);
        CVideoMV v;
        v.fromVector(decodeVector(d, p));
        for (int e = 0; e <= 4; ++e) mvs[e] = v;
        return;
    }
    const bool interior = !leftUnavailable && !aboveRightUnavailable && !aboveUnavailable;
    for (int b = 1; b <= 4; ++b) {
        if (interior) predictBlockMVInterior(d, p, mvs, b);
        else if (d.shortHeader)
            predictBlockMVH263(d, p, mvs, leftUnavailable, aboveRightUnavailable, aboveUnavailable, b);
        else predictMVRectangular(d, p, mvs, b, col, row);
        // Stored before the next turn, because blocks 2 to 4 take candidates from entries 1 to 3
        // of this macroblock.
        mvs[b].fromVector(decodeVector(d, p));
    }
}

}  // namespace m4v
