// Entry of macroblock decoding: the loop chosen per VOP, what every loop
// does at the start of a VOP, video packets, and the loop of I-VOPs and
// H.263 I-pictures (GOBs and slices).
#pragma once
#include <cstdint>

namespace m4v {

class CVideoObjectDecoder;
struct CVideoFrame;

void decodeVOPBody(CVideoObjectDecoder& d);
void decodeIntraVOP(CVideoObjectDecoder& d);

// The side information every loop writes into the current picture, the
// skip path and the not-coded copy. Returns true when the loop is to decode
// macroblocks.
bool startVOPBody(CVideoObjectDecoder& d, uint32_t codingType, uint32_t pictureType);

// 1 when a resync marker follows (after the stuffing bits), else 0; consumes nothing.
int checkResyncMarker(CVideoObjectDecoder& d);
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
MBPlanePointers mbPlanePointers(const CVideoFrame& f, uint32_t col, uint32_t row);

// The in-loop filter of short-header pictures in the deblocking filter mode
// (H.263 Annex J) on the block edges around macroblock (col, row) of the
// current picture, right after the macroblock is reconstructed; nothing in
// other pictures.
void deblockInLoop(CVideoObjectDecoder& d, uint32_t col, uint32_t row);

}  // namespace m4v
