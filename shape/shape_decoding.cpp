#include "shape/shape_decoding.h"

#include "decoder/decoder.h"

namespace m4v {

namespace {

void refuseShapedVOP(CVideoObjectDecoder& d) {
    traceMessage("Error: VOPs of layers with arbitrary shape are not decoded\n");
    d.unitError = UNIT_ERROR_SYNTAX;
}

}  // namespace

void decodeIntraVOPWithShape(CVideoObjectDecoder& d) { refuseShapedVOP(d); }
void decodeInterVOPWithShape(CVideoObjectDecoder& d) { refuseShapedVOP(d); }
void decodeBidirVOPWithShape(CVideoObjectDecoder& d) { refuseShapedVOP(d); }
void decodeIntraVOPDataPartitionedWithShape(CVideoObjectDecoder& d) { refuseShapedVOP(d); }
void decodeInterVOPDataPartitionedWithShape(CVideoObjectDecoder& d) { refuseShapedVOP(d); }

}  // namespace m4v
