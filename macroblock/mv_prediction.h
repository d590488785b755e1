// Motion vector predictors of P- and S-VOP macroblocks (and H.263 pictures):
// the median of the left, above and above-right candidates.
//
// A picture's MVArray holds nine CVideoMV per macroblock for P- and S-VOPs,
// macroblock n at entries 9n .. 9n+8:
//   0      the macroblock vector (16x16)
//   1..4   the block vectors (top-left, top-right, bottom-left, bottom-right)
//   5, 6   the top field's vector from the reference's top / bottom field
//   7, 8   the bottom field's vector from the reference's top / bottom field
// Predictors read only entries 1..4 of the neighbours, which every kind of
// macroblock leaves usable (copies of its 16x16 vector, its block vectors,
// the field average, the GMC vector, or zero).
//
// `mvs` always points at the current macroblock's nine entries; the
// neighbours are found at fixed offsets from it in the picture's array, the
// macroblock width being the decoder's `mbWidth`.
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"

namespace m4v {

class CVideoObjectDecoder;
struct MBRecord;

constexpr uint32_t MV_PER_MB = 9;
enum : int {
    MV_MB = 0,
    MV_BLOCK1 = 1,
    MV_TOP_FROM_TOP = 5,
    MV_TOP_FROM_BOTTOM = 6,
    MV_BOTTOM_FROM_TOP = 7,
    MV_BOTTOM_FROM_BOTTOM = 8,
};
// The entries every macroblock's vectors give (0..4); the field entries
// are read only where the record says field prediction, which writes them.
constexpr uint32_t MV_FRAME_ENTRIES = MV_TOP_FROM_TOP;

// The integer parts a transparent block's vector carries while the vectors
// of a four-vector macroblock with shape are decoded (and which direct mode
// refuses in a co-located vector).
constexpr int32_t TRANSPARENT_MV_MARK = 10000;

int32_t medianOf3(int32_t a, int32_t b, int32_t c);

// Shape test of one candidate: 0 when the candidate's macroblock is
// transparent, or, for a candidate in the own macroblock, when its block is.
int isMVCandidateValid(const CVideoObjectDecoder& d, const MBRecord& current, const MBRecord& candidate,
                       int block);

// The MPEG-4 predictor of block b (0 for the 16x16 vector, 1..4 for a block
// of a 4MV macroblock) of macroblock (x, y): candidates outside the picture
// or before `packetFirstMB` do not count; a single valid candidate is taken
// as it is, otherwise the median with invalid ones as zero.
void predictMV(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, const MBRecord& mb, int block,
               uint32_t x, uint32_t y);
// predictMV in a layer without shape, where every candidate's macroblock
// and block are opaque: the records are not read.
void predictMVRectangular(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int block, uint32_t x,
                          uint32_t y);

// The H.263 rule for the 16x16 vector: the left candidate alone when the
// macroblock above is unavailable, otherwise the median (missing ones zero).
void predictMVH263(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int leftUnavailable,
                   int aboveRightUnavailable, int aboveUnavailable);
// The same rule for block b (1..4) of a 4MV macroblock.
void predictBlockMVH263(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int leftUnavailable,
                        int aboveRightUnavailable, int aboveUnavailable, int block);
// Block b (1..4) with all three candidates taken without a test (every
// neighbour exists and counts).
void predictBlockMVInterior(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int block);

}  // namespace m4v
