// Entry of macroblock decoding: the loop chosen per VOP, what every loop
// does at the start of a VOP, video packets, and the loop of I-VOPs and
// H.263 I-pictures (GOBs and slices).
#pragma once
#include <cstdint>

#include "decoder/decoder.h"

namespace m4v {

void decodeVOPBody(CVideoObjectDecoder& d);
void decodeIntraVOP(CVideoObjectDecoder& d);

// The macroblock layer's narrow context (d.mbContext) from the decoder's
// slots, geometry and the current layer and picture headers.
void setMBContext(CVideoObjectDecoder& d);

// The start of every VOP body, the one place the current picture's coding
// fields and information are set (each body calls it first, also those that
// refuse or skip the picture), and of the macroblock context; then the skip
// path and the not-coded copy.
// Returns true when the loop is to decode macroblocks.
bool startVOPBody(CVideoObjectDecoder& d, uint32_t codingType, uint32_t pictureType);

// What the syntax hook of the macroblock layer is told, with the bit
// position: the start of a VOP body (after its header), of a video packet
// (its stuffing; with its macroblock_number), of a macroblock's syntax (the rectangular loops, skipped
// macroblocks included; in data partitioning its first-partition entry).
enum : uint32_t { SYNTAX_VOP_BODY = 0, SYNTAX_PACKET = 1, SYNTAX_MACROBLOCK = 2 };
inline void reportSyntax(CVideoObjectDecoder& d, uint32_t event, uint32_t mb) {
    if (d.syntaxHook) [[unlikely]]
        d.syntaxHook(d.syntaxHookContext, event, mb, d.bits.bitsConsumed());
}

// The marker after stuffing bits that are already known to be resync stuffing.
int resyncMarkerFollows(CVideoObjectDecoder& d);
// 1 when a resync marker follows (after the stuffing bits), else 0; consumes
// nothing. Asked before every macroblock: the stuffing test, which fails for
// most positions, is made here.
inline int checkResyncMarker(CVideoObjectDecoder& d) {
    uint32_t count = 0;
    const uint32_t stuffing = peekStuffingBits(d.bits, count);
    if (stuffing != (1u << (count - 1)) - 1) return 0;
    // The marker begins with 16 zeros or more: a one among the 16 bits after
    // the stuffing rules it out (the cache's bits past its valid ones are 0).
    if (d.bits.peek(count + 16) & 0xFFFF) return 0;
    return resyncMarkerFollows(d);
}
// Reads stuffing, marker and video packet header; returns macroblock_number.
uint32_t decodeVideoPacketHead(CVideoObjectDecoder& d, int32_t& q);
// Length of the resync marker of the current VOP.
uint32_t resyncMarkerLength(const CVideoObjectDecoder& d);

// Rows of one GOB of a short-header picture: k = 1, 2 or 4 macroblock rows
// by the picture height.
uint32_t gobRows(const CVideoObjectDecoder& d);

// Plane positions of macroblock (col, row) in a picture.
struct MBPlanePointers {
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
};
// Macroblock (col, row) of planes whose samples (0, 0) are at `origin`, luma
// rows ls and chroma rows cs apart (loops take the origin once per picture).
inline MBPlanePointers mbPlanePointersAt(const MBPlanePointers& origin, int64_t ls, int64_t cs, uint32_t col,
                                         uint32_t row) {
    return {origin.luma + (int64_t)row * 16 * ls + (int64_t)col * 16,
            origin.cb + (int64_t)row * 8 * cs + (int64_t)col * 8,
            origin.cr + (int64_t)row * 8 * cs + (int64_t)col * 8};
}
inline MBPlanePointers mbPlanePointers(const CVideoFrame& f, uint32_t col, uint32_t row) {
    const CVideoPlane* y = f.planes[SLOT_Y];
    const CVideoPlane* u = f.planes[SLOT_U];
    const CVideoPlane* v = f.planes[SLOT_V];
    return mbPlanePointersAt({y->at(0, 0), u->at(0, 0), v->at(0, 0)}, y->rect.width, u->rect.width, col, row);
}

// The in-loop filter of short-header pictures in the deblocking filter mode
// (H.263 Annex J) on the block edges around macroblock (col, row) of the
// current picture, right after the macroblock is reconstructed; nothing in
// other pictures.
void deblockInLoop(CVideoObjectDecoder& d, uint32_t col, uint32_t row);

}  // namespace m4v
