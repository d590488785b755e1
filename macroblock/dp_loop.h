// The macroblock loops of data-partitioned I- and P-VOPs (rectangular).
//
// Each video packet carries its macroblocks in two parts separated by a
// marker. I-VOPs: MCBPC, DQUANT and the intra DC values of every macroblock
// (DC partition), the DC marker, then ac_pred_flag and CBPY of every
// macroblock and after them the AC coefficients. P-VOPs: not_coded, MCBPC
// and the vectors (motion partition), the motion marker, then CBPY, DQUANT
// and the intra DC values, then the texture. With reversible_vlc the texture
// is coded with the reversible VLC, read forward.
//
// The loops run packet by packet; bitstream errors end in unitError and the
// rest of the picture keeps its older content.
#pragma once
#include <cstdint>

#include "macroblock/mb_records.h"
#include "macroblock/texture.h"

namespace m4v {

class CVideoObjectDecoder;

constexpr uint32_t MOTION_MARKER = 0x1F001;  // 17 bits
constexpr uint32_t MOTION_MARKER_BITS = 17;
constexpr uint32_t DC_MARKER = 0x6B001;  // 19 bits
constexpr uint32_t DC_MARKER_BITS = 19;

void decodeIntraVOPDataPartitioned(CVideoObjectDecoder& d);
void decodeInterVOPDataPartitioned(CVideoObjectDecoder& d);

// The MCBPC and DC arrays of the layer, allocated here when the layer's
// buffers were built without them. False (with the memory-error bit and
// unitError) when they cannot be had, or the VOP has more macroblocks than
// the layer.
bool ensurePartitionArrays(CVideoObjectDecoder& d, uint32_t mbCount);

// 1 when the marker follows; nothing is consumed.
int checkMotionMarker(CVideoObjectDecoder& d);
int checkDCMarker(CVideoObjectDecoder& d);

// Partition parts of one macroblock; `dc` are its six DC values (blocks 1..6
// at index 0..5), `mcbpc` its MCBPC symbol from the first partition.
void decodeDPIntraPartition1(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q, int32_t* dc);
void decodeDPIntraPartition2(CVideoObjectDecoder& d, MBRecord& mb, uint32_t mcbpc);
void decodeDPInterPartition2(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q, uint32_t mcbpc, int32_t* dc);
// One DC differential into dc[block - 1], unless the DC is coded with the AC VLC.
void decodeDPIntraDC(CVideoObjectDecoder& d, int block, const MBRecord& mb, int32_t* dc);

// The texture of an intra macroblock whose DC values came with the first
// partition (or are coded with the AC events).
void decodeDPIntraMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* luma,
                            uint8_t* cb, uint8_t* cr, const int32_t* dc);
void decodeDPIntraBlock(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride, int32_t qp, int32_t dcScaler,
                        int block, ACDCPredictorCell* ownCells, MBRecord& mb, const ACDCPrediction& p,
                        const int32_t* dc);

}  // namespace m4v
