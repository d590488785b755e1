// The binary shape of one macroblock: its bab_type (intra or inter shape
// coding), shape vector and motion-compensated shape reference, decoded into
// the macroblock's 16x16 block and the picture's BY plane, with the
// macroblock's transparency classes in its record.
#pragma once
#include <cstdint>

#include "shape/cae_context.h"

namespace m4v {

class CVideoObjectDecoder;
struct CVideoFrame;
struct CVideoMV;
struct CVideoPlane;
struct MBRecord;

// bab_type values as the records hold them.
enum : int32_t {
    BAB_TRANSPARENT = 0,
    BAB_OPAQUE = 1,
    BAB_INTRA_CAE = 2,
    BAB_INTER_CAE = 3,      // shape vector = predictor
    BAB_INTER_CAE_MVD = 4,  // shape vector = predictor + difference
    BAB_NO_UPDATE = 5,      // motion-compensated block as it is
    BAB_NO_UPDATE_MVD = 6,
    BAB_INVALID = 255,      // a code not in the table
};

// Both entry points decode the shape of the macroblock at (col, row) into
// `bab` (16x16, row stride 16) and the current picture's BY plane at
// `plane` (its top-left sample, row stride lumaStride), and write the
// record's babType, mbStatus and blockStatus and the four availability
// flags. Bitstream errors go to unitError. They return false when the
// macroblock cannot be decoded at all (a block coded with arithmetic coding
// while the probability tables are incomplete; unitError is set and the
// macroblock is left transparent): the VOP then stops.
bool decodeShapeOfIntraMB(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* bab,
                          uint8_t* plane);
// `reference` is the shape reference picture, (x, y) the macroblock's
// top-left sample in its planes, `textureMVs` the macroblock's nine texture
// vectors (P-VOPs; null in B-VOPs), `shapeMV` its entry in the shape
// vectors, `colocatedBabType` the bab_type of the co-located macroblock of
// the reference (any value: those above 6 select the first table).
bool decodeShapeOfInterMB(CVideoObjectDecoder& d, const CVideoFrame& reference, MBRecord& mb, uint32_t col,
                          uint32_t row, int32_t x, int32_t y, const CVideoMV* textureMVs, CVideoMV* shapeMV,
                          uint8_t* bab, uint8_t* plane, int32_t colocatedBabType);

// The block coder of the decoder's current layer: its shape state, bit
// reader, the stride of its shape planes and its conversion-ratio flag.
BABCoder babCoder(CVideoObjectDecoder& d);

// Three times the intra bab_type context of the macroblock (its row in the
// intra code table), from the bab_types of its neighbours in the records.
int getIntraBABContext(const CVideoObjectDecoder& d, const MBRecord& mb, uint32_t col, uint32_t row);
// mvds_x and mvds_y into the integer parts of a cleared vector.
void decodeShapeMVD(CVideoObjectDecoder& d, CVideoMV& mvd);
// The shape vector predictor of the macroblock; returns `out`.
CVideoMV* predictShapeMV(CVideoObjectDecoder& d, CVideoMV& out, const CVideoMV* textureMVs, const CVideoMV* shapeMV,
                         const MBRecord& mb, uint32_t col, uint32_t row);
// The 18x18 block (row stride 18) whose top-left sample is (x, y) of the
// reference's BY plane; samples outside the VOP's padded area or the
// plane's own storage read as transparent.
void fetchShapeReference(CVideoObjectDecoder& d, uint8_t* dst, const CVideoPlane* referenceBY, int32_t x, int32_t y);
// The record and nine vectors of the picture's macroblock at (col, row), or
// null in both when it lies outside the grid or is transparent.
void getColocatedMB(const CVideoObjectDecoder& d, uint32_t col, uint32_t row, const CVideoFrame& picture,
                    const MBRecord** record, const CVideoMV** vectors);

// The neighbours whose shape may be used, for the macroblock at (col, row)
// of the current video packet.
struct ShapeNeighbourAvailability {
    bool left, above, aboveRight, aboveLeft;
};
ShapeNeighbourAvailability shapeNeighbours(const CVideoObjectDecoder& d, uint32_t col, uint32_t row);

}  // namespace m4v
