/*
 * Derives a motion vector predictor from up to three vectors already decoded around the block.
 * kCandidates names the holding macroblock and the entry, mbOffset turns the holder into an
 * offset, and a median combines what is found. Two rule sets share this: the MPEG-4 one works out
 * availability from the position and packetFirstMB and counts valid candidates, while the H.263
 * one receives availability as flags. Neighbours are read relative to mvs, so they must be decoded
 * first.
 */
#include "macroblock/mv_prediction.h"

#include "decoder/decoder.h"
#include "macroblock/mb_records.h"

namespace m4v {

namespace {

enum Where : int { OWN, LEFT, ABOVE, ABOVE_RIGHT };

struct Candidate {
    Where where;
    int entry;
};

// C1 (left), C2 (above), C3 (above-right) of blocks 0..4; block 0 (the
// 16x16 vector) has the candidates of block 1.
constexpr Candidate kCandidates[5][3] = {
    {{LEFT, 2}, {ABOVE, 3}, {ABOVE_RIGHT, 3}},
    {{LEFT, 2}, {ABOVE, 3}, {ABOVE_RIGHT, 3}},
    {{OWN, 1}, {ABOVE, 4}, {ABOVE_RIGHT, 3}},
    {{LEFT, 4}, {OWN, 1}, {OWN, 2}},
    {{OWN, 3}, {OWN, 1}, {OWN, 2}},
};

// Offset, in macroblocks, of a candidate's macroblock from the current one.
int64_t mbOffset(Where w, uint32_t mbWidth) {
    switch (w) {
        case OWN: return 0;
        case LEFT: return -1;
        // The width is unsigned, so it is made signed before the negation.
        case ABOVE: return -(int64_t)mbWidth;
        case ABOVE_RIGHT: return 1 - (int64_t)mbWidth;
    }
    return 0;
}

// The index is negative for a neighbour: with 22 macroblocks per row, above-right and entry 3 give
// -21 * 9 + 3 = -186. Callers rule out neighbours that do not exist, except
// predictBlockMVInterior, which relies on its own caller for that.
const CVideoVector& candidateVector(const CVideoMV* mvs, Candidate c, uint32_t mbWidth) {
    return mvs[mbOffset(c.where, mbWidth) * (int64_t)MV_PER_MB + c.entry].vector;
}

// Each component is chosen separately, so the result may equal none of the three vectors.
CVideoVector median(const CVideoVector& a, const CVideoVector& b, const CVideoVector& c) {
    return {medianOf3(a.x, b.x, c.x), medianOf3(a.y, b.y, c.y)};
}

// The H.263 rule on the candidates of `block`: `missing[i]` marks candidate
// i as unavailable (zero); an unavailable C2 gives C1 alone.
CVideoVector predictH263(const CVideoObjectDecoder& d, const CVideoMV* mvs, int block, const bool missing[3]) {
    CVideoVector c[3];
    for (int i = 0; i < 3; ++i)
        if (!missing[i]) c[i] = candidateVector(mvs, kCandidates[block][i], d.mbWidth);
    // With C1 missing too, this is the zero vector.
    if (missing[1]) return c[0];
    return median(c[0], c[1], c[2]);
}

}  // namespace

int32_t medianOf3(int32_t a, int32_t b, int32_t c) {
    // Ordering a and b leaves c to be clamped between them: 7, 3, 5 becomes a = 3, b = 7 and
    // returns 5.
    if (a > b) {
        int32_t t = a;
        a = b;
        b = t;
    }
    // a <= b
    if (c <= a) return a;
    if (c >= b) return b;
    return c;
}

int isMVCandidateValid(const CVideoObjectDecoder&, const MBRecord& current, const MBRecord& candidate, int block) {
    if (candidate.mbStatus == MB_TRANSPARENT) return 0;
    // The own macroblock is recognised by address, so both records must be the picture's own and
    // not copies. Block numbers start at 1.
    if (&candidate != &current) return 1;
    return current.blockStatus[block - 1] != MB_TRANSPARENT ? 1 : 0;
}

namespace {

// predictMV, and with `Shaped` false predictMVRectangular: a layer without
// shape has no transparent macroblock or block, so the records are not read.
template <bool Shaped>
void predictMVOf(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, const MBRecord* mb, int block,
                 uint32_t x, uint32_t y) {
    const int64_t w = d.mbWidth;
    const int64_t n = (int64_t)y * w + x;
    const int64_t first = d.packetFirstMB;
    // n - w is the earliest of the three candidate macroblocks, so this one packet test covers
    // left and above-right too.
    if (block <= 1 && x > 0 && y > 0 && (int64_t)x < w - 1 && n - w >= first) {
        // Inside the picture and the packet, all three candidates in other
        // macroblocks: the median unless one of them is transparent.
        bool opaque = true;
        if constexpr (Shaped) {
            const MBRecord& above = mb[-w];
            opaque = mb[-1].mbStatus != MB_TRANSPARENT && above.mbStatus != MB_TRANSPARENT &&
                     (&above)[1].mbStatus != MB_TRANSPARENT;
        }
        if (opaque) {
            const CVideoMV* a = mvs - w * (int64_t)MV_PER_MB;
            out = median(mvs[2 - (int64_t)MV_PER_MB].vector, a[3].vector, a[3 + MV_PER_MB].vector);
            return;
        }
    }
    bool missing[4];
    missing[OWN] = false;
    missing[LEFT] = x == 0 || n <= first;
    missing[ABOVE] = y == 0 || n - w < first;
    // With w = 10, first = 16 and n = 25, above (15) is missing while above-right (16) counts.
    missing[ABOVE_RIGHT] = y == 0 || (int64_t)x == w - 1 || n - w + 1 < first;

    CVideoVector c[3];
    int valid = 0, last = 0;
    for (int i = 0; i < 3; ++i) {
        const Candidate cand = kCandidates[block][i];
        if (missing[cand.where]) continue;
        if constexpr (Shaped) {
            const MBRecord& holder = mb[mbOffset(cand.where, d.mbWidth)];
            if (!isMVCandidateValid(d, *mb, holder, cand.entry)) continue;
        }
        c[i] = candidateVector(mvs, cand, d.mbWidth);
        ++valid;
        last = i;
    }
    // No valid candidate gives zero; two are joined by a zero, so 6 and 4 give the median 4.
    out = valid == 1 ? c[last] : median(c[0], c[1], c[2]);
}

}  // namespace

void predictMV(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, const MBRecord& mb, int block,
               uint32_t x, uint32_t y) {
    // mb must lie in the picture's record array, since neighbouring records are reached by offset
    // from its address.
    predictMVOf<true>(d, out, mvs, &mb, block, x, y);
}

void predictMVRectangular(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int block, uint32_t x,
                          uint32_t y) {
    predictMVOf<false>(d, out, mvs, nullptr, block, x, y);
}

void predictMVH263(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int leftUnavailable,
                   int aboveRightUnavailable, int aboveUnavailable) {
    // Reordered to C1, C2, C3; the parameters pass above-right before above.
    const bool missing[3] = {leftUnavailable != 0, aboveUnavailable != 0, aboveRightUnavailable != 0};
    out = predictH263(d, mvs, 1, missing);
}

void predictBlockMVH263(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int leftUnavailable,
                        int aboveRightUnavailable, int aboveUnavailable, int block) {
    // Candidates inside the macroblock are always available.
    bool missing[3];
    for (int i = 0; i < 3; ++i) {
        switch (kCandidates[block][i].where) {
            case OWN: missing[i] = false; break;
            case LEFT: missing[i] = leftUnavailable != 0; break;
            case ABOVE: missing[i] = aboveUnavailable != 0; break;
            case ABOVE_RIGHT: missing[i] = aboveRightUnavailable != 0; break;
        }
    }
    out = predictH263(d, mvs, block, missing);
}

// Blocks 2 to 4 read entries of the own macroblock, so the earlier blocks must already hold their
// final vectors.
void predictBlockMVInterior(const CVideoObjectDecoder& d, CVideoVector& out, const CVideoMV* mvs, int block) {
    const Candidate* c = kCandidates[block];
    out = median(candidateVector(mvs, c[0], d.mbWidth), candidateVector(mvs, c[1], d.mbWidth),
                 candidateVector(mvs, c[2], d.mbWidth));
}

}  // namespace m4v
