// Motion vector decoding of P- and S-VOP macroblocks and H.263 pictures:
// differential vectors (the motion_code VLC with residual bits, or the
// universal VLC of PLUSPTYPE pictures with unrestricted vectors) added to
// their predictors and brought into the picture's vector range.
#pragma once
#include <cstdint>

#include "decoder/bitstream/vlc_tables.h"
#include "decoder/headers/layer_state.h"
#include "decoder/memory/frame.h"

namespace m4v {

class CVideoObjectDecoder;
struct MBRecord;

// Continuation bits after which a universal-VLC component is refused.
constexpr uint32_t UMV_MAX_CONTINUATION_BITS = 16;

// The differential value of one component: 0 for motion code and residual
// both 0, the motion code itself for f = 1, else
// sign(code) * ((|code| - 1) * f + residual + 1), sign -1 for code < 1.
int32_t combineMotionCode(int32_t motionCode, uint32_t residual, uint32_t f);

// The motion codes of magnitude 0 to 3 ("1", and one to three zeros, a one
// and the sign bit) from the 13 bits ahead, without the table: their entries
// of the motion_code table lie spread over most of its 16 KB, which a
// lookup then misses in the cache. Length 0 for every other code.
VLCLookupTable shortMotionCode(uint32_t bits);

// One component in the universal VLC: "1" is 0; otherwise "0" and an info
// bit, then pairs "1 bit" while they last, ended by "0". Odd codes are
// negative. A component longer than UMV_MAX_CONTINUATION_BITS pairs sets
// unitError and gives 0.
int32_t decodeUMVComponent(CVideoObjectDecoder& d);

// One differential vector, x then y. PLUSPTYPE pictures with unrestricted
// vectors read two universal-VLC components (and drop the bit that follows
// the pair (1, 1)); every other picture reads motion_code and residual bits
// with the given range. An invalid motion_code sets unitError and gives 0.
// Returned by value, in registers: a vector written through a reference
// component by component and read back whole by the caller waits for the
// two writes to reach the cache.
CVideoVector decodeMVD(CVideoObjectDecoder& d, const MVRangeParams& range);

// Brings a predicted-plus-difference vector into the picture's range:
// unchanged with PLUSPTYPE unrestricted vectors; the windows around the
// predictor of H.263 Annex D in baseline unrestricted-vector pictures; else
// wrapped into [-H, H - 1] with H the range's half range.
CVideoVector wrapMVRange(const CVideoObjectDecoder& d, CVideoVector v, CVideoVector predictor,
                         const MVRangeParams& range);

// One component wrapped into [-h, h - 1] (from at most one range outside it).
inline int32_t wrapIntoRange(int32_t v, int32_t h) {
    if (v < -h) return v + 2 * h;
    if (v >= h) return v - 2 * h;
    return v;
}

// wrapMVRange of every picture without a short header, inline.
inline CVideoVector wrapIntoRange(CVideoVector v, const MVRangeParams& range) {
    const int32_t h = (int32_t)range.halfRange;
    return {wrapIntoRange(v.x, h), wrapIntoRange(v.y, h)};
}

// The average of two field vectors' components in the block entries: s / 2
// of their sum s, with bit 1 set first unless s is a multiple of 4.
int32_t fieldAverage(int32_t sum);

// The vectors of one P- or S-VOP macroblock of a layer without shape into
// its nine entries `mvs` (see mv_prediction.h). Not-coded and intra macroblocks, and every
// macroblock when `zeroVectors` is set, get nine zero vectors and read
// nothing. The three flags are the H.263 availability of the left, above-
// right and above neighbours, formed by the loop.
void decodePMotionVectors(CVideoObjectDecoder& d, MBRecord& mb, CVideoMV* mvs, int leftUnavailable,
                          int aboveRightUnavailable, int aboveUnavailable, int zeroVectors, uint32_t col,
                          uint32_t row);

}  // namespace m4v
