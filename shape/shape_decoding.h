// Macroblock loops of VOPs of layers with arbitrary shape: the shape of each
// macroblock before its texture, vectors and residual, and the padding of
// the picture around the object.
#pragma once
#include <cstdint>

namespace m4v {

class CVideoObjectDecoder;

// The body of a VOP of a layer with shape: the loop for its coding type,
// binary-only shape and data partitioning. S-VOPs, VOPs whose rectangle is
// not the layer's macroblock grid, grey-alpha VOPs, and interlaced
// data-partitioned VOPs are released as skipped (unitError).
void decodeShapedVOPBody(CVideoObjectDecoder& d);

void decodeIntraVOPWithShape(CVideoObjectDecoder& d);
void decodeInterVOPWithShape(CVideoObjectDecoder& d);
void decodeBidirVOPWithShape(CVideoObjectDecoder& d);
void decodeIntraVOPDataPartitionedWithShape(CVideoObjectDecoder& d);
void decodeInterVOPDataPartitionedWithShape(CVideoObjectDecoder& d);

// The VOP's rectangle is the layer's macroblock grid: at (0, 0), as wide
// and high as the layer's macroblock columns and rows.
bool vopOnLayerGrid(const CVideoObjectDecoder& d);

}  // namespace m4v
