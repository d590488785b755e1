// Macroblock loops of layers with arbitrary shape. No accepted layer has a
// shape, so each loop only reports the VOP as undecodable (unitError).
#pragma once

namespace m4v {

class CVideoObjectDecoder;

void decodeIntraVOPWithShape(CVideoObjectDecoder& d);
void decodeInterVOPWithShape(CVideoObjectDecoder& d);
void decodeBidirVOPWithShape(CVideoObjectDecoder& d);
void decodeIntraVOPDataPartitionedWithShape(CVideoObjectDecoder& d);
void decodeInterVOPDataPartitionedWithShape(CVideoObjectDecoder& d);

}  // namespace m4v
