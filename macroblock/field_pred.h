// Field prediction of P and B macroblocks, direct mode, and the prediction
// of B-VOP macroblocks from one reference or from both.
//
// Field vectors keep their vertical component in frame units (even values):
// a field vector v predicts the field lines starting at frame line
// 2 * (v.y >> 2) below the macroblock, with a half-line step when v.y & 2.
// The field kernels themselves (predictLumaField, predictChromaField) are
// declared with the rest of motion compensation in motion_comp.h.
//
// B macroblocks are predicted into the decoder's work buffers
// (forwardMBPlane, backwardMBPlane: 16x16 luma rows 16 apart, 8x8 chroma
// rows 8 apart; a field prediction writes one field into every other row)
// and written into the picture by the residual or averaging kernels. (The
// loop of rectangular B-VOPs predicts its progressive macroblocks of 8-bit
// samples straight into the picture instead: bidir_loop.cpp.)
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"
#include "macroblock/mb_records.h"

namespace m4v {

class CVideoObjectDecoder;
struct MBContext;

// The two references of a B-VOP: the past anchor and the newest anchor.
struct ReferencePair {
    const CVideoFrame* forward = nullptr;
    const CVideoFrame* backward = nullptr;
};

// Temporal distances of direct mode: trb = current - forward,
// trd = backward - forward, from the pictures' timestamps (modulo 2^32, so
// a wrapped clock still gives the short distance).
struct DirectDistances {
    int64_t trb = 0;
    int64_t trd = 0;
};
DirectDistances directDistances(const CVideoFrame& current, const ReferencePair& refs);

// Direct-mode vectors are computed in 64 bits and brought into
// [-DIRECT_MV_LIMIT, DIRECT_MV_LIMIT - 1], twice the widest vector range
// (f_code 7): every result of distances 0 <= trb <= trd lies inside it.
// Co-located vector components are limited to the same range first.
constexpr int32_t DIRECT_MV_LIMIT = 4096;
inline int32_t clampDirectVector(int64_t v) {
    if (v < -DIRECT_MV_LIMIT) return -DIRECT_MV_LIMIT;
    if (v > DIRECT_MV_LIMIT - 1) return DIRECT_MV_LIMIT - 1;
    return (int32_t)v;
}

// One component of a direct forward vector: v * trb / trd + m, the division
// truncated toward zero; a divisor below 1 is taken as 1 (the callers
// report it as a bitstream error).
int32_t directForwardComponent(int32_t v, int64_t trb, int64_t trd, int32_t m);
// One component of the matching backward vector: forward - v when m is not
// 0, else (trb - trd) * v / trd.
int32_t directBackwardComponent(int32_t forward, int32_t v, int64_t trb, int64_t trd, int32_t m);

// The two functions above for the distances of one picture, taken once: with
// 1 <= trd < 2^17 and |trb| < 2^17 every product of a limited component and
// trb or trb - trd lies below 2^30 in magnitude, and its quotient by trd is
// a multiplication by a rounded-up reciprocal and a shift (exact for such
// products: the rounding error times the product stays below the shift's
// unit); other distances take the 64-bit division. Same results as
// directForwardComponent / directBackwardComponent for every input.
class DirectScaler {
public:
    DirectScaler(int64_t trb, int64_t trd);
    int32_t forward(int32_t v, int32_t m) const {
        if (!fast_) return directForwardComponent(v, trb_, trd_, m);
        return clampDirectVector((int64_t)quotient(clampDirectVector(v) * trb32_) + m);
    }
    int32_t backward(int32_t forward, int32_t v, int32_t m) const {
        if (!fast_) return directBackwardComponent(forward, v, trb_, trd_, m);
        const int32_t c = clampDirectVector(v);
        if (m != 0) return clampDirectVector((int64_t)forward - c);
        return clampDirectVector(quotient(c * backwardFactor32_));
    }
    int64_t trb() const { return trb_; }
    int64_t trd() const { return trd_; }

private:
    // n / trd truncated toward zero, for |n| < 2^30.
    int32_t quotient(int32_t n) const {
        const uint64_t a = n < 0 ? (uint64_t)-(int64_t)n : (uint64_t)n;
        const int32_t q = (int32_t)((a * reciprocal_) >> shift_);
        return n < 0 ? -q : q;
    }

    int64_t trb_, trd_;
    int32_t trb32_ = 0, backwardFactor32_ = 0;  // trb and trb - trd
    uint64_t reciprocal_ = 0;                   // ceil(2^shift / trd), at most 2^31
    uint32_t shift_ = 0;                        // 30 + ceil(log2 trd)
    bool fast_ = false;
};

// Field direct mode: the distance corrections of the top and the bottom
// field, indexed by 4 * top_field_first + 2 * (co-located top field's
// reference field) + (co-located bottom field's reference field).
extern const int8_t g_fieldDirectDelta[8][2];

struct FieldDistances {
    int64_t trbTop = 0, trdTop = 0;
    int64_t trbBottom = 0, trdBottom = 0;
    bool valid = false;  // every distance is at least 1
};
// trbTop = 2 trb + delta top, trdTop = 2 trd + delta top, the same for the
// bottom field.
FieldDistances fieldDirectDistances(int64_t trb, int64_t trd, uint32_t topFieldFirst, int32_t topReference,
                                    int32_t bottomReference);

// The chroma vector of one field from its luma displacement (dx, dy) (the
// clipped prediction position minus twice the macroblock position; dy in
// frame units): cx = (dx & 3 ? dx | 2 : dx) >> 1, cy = (dy & 6 ? dy | 4 : dy) >> 1.
void fieldChromaVector(int32_t dx, int32_t dy, int32_t& cx, int32_t& cy);

// The frame prediction of a size x size block (16 or 8) of a plane of the
// luma layout (`plane` the start of its storage) at (x, y) with vector v,
// as B-VOPs predict luma: quarter-sample with the layer's quarter_sample,
// else half-sample, with rounding type 0 (a B-VOP's). dst rows are 16 bytes
// apart.
void predictBidirBlock(const MBContext& c, uint8_t* dst, const uint8_t* plane, int32_t size, int32_t x, int32_t y,
                       const CVideoVector& v, const CVideoRect* clip);
// One direction of an interpolated or direct macroblock predicts from the
// four block vectors (entries 1..4 of its set), not the macroblock vector.
inline bool bidirUsesBlockVectors(const MBRecord& mb, bool backward) {
    return mb.bType == 0 || (backward ? mb.directFourMV : mb.fourMV);
}

// The rounded-up average of the forward and the backward work predictions
// into the picture, without and with the residual macroblock.
void averageBidir(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr);
void averageBidirWithResidual(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr);

// Direction of predictBidirField: BIDIR_BACKWARD predicts from the backward
// reference with the backward reference-field flags, anything else from the
// forward reference.
enum : int { BIDIR_BACKWARD = 2 };

// One direction of a macroblock of an interlaced B-VOP into the work
// planes `work` (Y, U, V): the two field vectors of `set` (entries 1/2 top,
// 3/4 bottom, chosen by the reference-field flag) for a field-predicted
// macroblock, else the frame vector of entry 0.
void predictBidirField(CVideoObjectDecoder& d, uint8_t* const work[3], int direction, int32_t x, int32_t y,
                       const MBRecord& mb, const CVideoMV* set, const CVideoRect* clip, const ReferencePair& refs);

// Direct mode of a macroblock of an interlaced B-VOP, both directions into
// the forward and backward work buffers, from the co-located macroblock's
// nine vectors `colocated` and its record (null when there is none): field
// direct mode when the co-located macroblock is field predicted, else frame
// direct mode. The delta vector is the record's mvdb. Distances below 1 and
// an intra field-predicted co-located macroblock set unitError; the
// prediction is still made.
void predictFieldDirect(CVideoObjectDecoder& d, int32_t x, int32_t y, const MBRecord& mb, const CVideoMV* colocated,
                        const MBRecord* colocatedRecord, const CVideoFrame& current, const ReferencePair& refs,
                        const CVideoRect* forwardClip, const CVideoRect* backwardClip);

// A B macroblock with its residual into the picture at luma, cb, cr (the
// macroblock at column col, row row, luma position x, y), from the forward
// and backward sets of five vectors.
void predictBidirMB(CVideoObjectDecoder& d, const CVideoMV* forwardSet, const CVideoMV* backwardSet,
                    const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                    uint8_t* cr, const CVideoRect* forwardClip, const CVideoRect* backwardClip);

// The prediction alone of a coded macroblock of a progressive B-VOP into
// the picture (its residual is added block by block afterwards): one
// direction for the forward and backward types, else the average of both.
void predictProgressiveBidirMB(CVideoObjectDecoder& d, const CVideoMV* forwardSet, const CVideoMV* backwardSet,
                               const MBRecord& mb, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                               const CVideoRect* forwardClip, const CVideoRect* backwardClip);

// A not-coded macroblock of a progressive B-VOP: a copy of the forward
// reference (forward type), or the average of the two direct predictions.
void predictBidirMBNoResidual(CVideoObjectDecoder& d, const MBRecord& mb, const CVideoMV* forwardSet,
                              const CVideoMV* backwardSet, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                              uint8_t* cr, const CVideoRect* forwardClip, const CVideoRect* backwardClip);

}  // namespace m4v
