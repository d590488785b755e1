// The macroblock loop of rectangular B-VOPs and the vectors of B
// macroblocks.
//
// A B-VOP keeps two sets of five vectors per macroblock in its picture's
// MVArray, apart from each other: the forward set of macroblock n at entries
// 10n .. 10n+4, the backward set at 10n+5 .. 10n+9 (entry 0 of a set the
// macroblock vector, 1..4 the block vectors; for field prediction entries
// 0..2 the top field's vector and 3, 4 the bottom field's). The co-located
// macroblock of the backward reference keeps the nine-entry layout of
// P-VOPs (mv_prediction.h).
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"

namespace m4v {

class CVideoObjectDecoder;
struct MBContext;
struct MBPlanePointers;
struct MBRecord;
struct ReferencePair;

constexpr uint32_t B_MV_PER_MB = 10;
constexpr uint32_t B_BACKWARD_SET = 5;  // offset of the backward set in a macroblock's entries

// Order of the decoder's bVectorPredictors.
enum : int { BPRED_FORWARD_TOP, BPRED_FORWARD_BOTTOM, BPRED_BACKWARD_TOP, BPRED_BACKWARD_BOTTOM };

void decodeBidirVOP(CVideoObjectDecoder& d);

// The prediction of a macroblock of a progressive B-VOP (half samples, or
// quarter samples of 8 bits) straight into the picture at p, as the loop
// makes it: the same samples as predictProgressiveBidirMB (coded) and
// predictBidirMBNoResidual (not coded) leave there through the work buffers.
void predictBidirMBIntoPicture(const MBContext& c, const MBRecord& mb, const CVideoMV* forwardSet,
                               const CVideoMV* backwardSet, const ReferencePair& refs, int32_t x, int32_t y,
                               const MBPlanePointers& p, const CVideoRect* clip);

// The vectors of one B macroblock (after its header): the forward and
// backward differences against the running predictors for forward,
// backward and interpolated macroblocks; for direct macroblocks the delta
// vector and both sets derived from the co-located macroblock (`colocated`,
// its nine entries, and `colocatedRecord`; both null when there is none).
void decodeBMotionVectors(CVideoObjectDecoder& d, CVideoMV* forwardSet, CVideoMV* backwardSet, MBRecord& mb,
                          uint32_t col, uint32_t row, const CVideoMV* colocated, const MBRecord* colocatedRecord);

// The forward set of a direct macroblock: the co-located vectors scaled by
// trb / trd plus the delta vector. A distance trd below 1 sets unitError
// and writes nothing.
void deriveDirectForwardMV(CVideoObjectDecoder& d, const CVideoVector& mvdb, CVideoMV* forwardSet,
                           const CVideoMV* colocated, const MBRecord* colocatedRecord, const CVideoFrame& current,
                           const ReferencePair& refs);
// One backward vector of a direct macroblock from its forward vector and
// the co-located vector. A co-located vector marked transparent (integer
// part TRANSPARENT_MV_MARK) sets unitError and leaves `out` alone.
void deriveDirectBackwardMV(CVideoObjectDecoder& d, CVideoMV& out, const CVideoMV& forward, const CVideoMV& colocated,
                            const CVideoVector& mvdb, const CVideoFrame& current, const ReferencePair& refs);

}  // namespace m4v
