// The macroblock loops of P- and S-VOPs (rectangular, not data-partitioned),
// H.263 P-pictures, and the P part of H.263 improved PB-frames.
//
// With OBMC (and in PB-frames) the loop reads the header and vectors of the
// next macroblock before it reconstructs the current one (OBMC needs the
// right neighbour's vectors); otherwise each macroblock is predicted into the
// picture right after its head and its coded blocks are added to it.
// Bitstream errors end in unitError; the rest of the picture keeps its
// older content.
#pragma once

namespace m4v {

class CVideoObjectDecoder;

void decodeInterVOP(CVideoObjectDecoder& d);
// An improved PB-frame: decoded with the P-picture macroblock syntax only
// (the B part is not decoded), without the common start of the other loops.
void decodePBFrame(CVideoObjectDecoder& d);

}  // namespace m4v
