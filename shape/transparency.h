// Transparency classes of a macroblock and its blocks from its binary alpha
// block, and the binary shape of its chroma blocks, frame-wise or by field.
#pragma once
#include <cstdint>

namespace m4v {

struct MBRecord;

// mbStatus and blockStatus[0..5] (luma 0..3, U, V) from the 16x16 block
// (row stride 16); an empty block also makes the macroblock transparent as
// markTransparentMB does.
void deriveBlockTransparency(MBRecord& mb, const uint8_t* bab);
// The type of a transparent macroblock, whatever its record held from an
// earlier picture: inter (no intra neighbour of AC/DC prediction) and not
// "not coded" (no B-VOP macroblock over it is skipped).
void markTransparentMB(MBRecord& mb);
// The 8x8 chroma shape (row stride 8) of the block: each sample the OR of a
// 2x2 luma group, inside one field when the VOP is interlaced.
void subsampleChromaShape(const uint8_t* bab, uint8_t* chroma, bool interlaced);
// The macroblock's chroma shape in a BUV plane (rows chromaStride apart)
// rebuilt field-wise from its BY plane samples (rows lumaStride apart).
void subsampleChromaShapeField(const uint8_t* by, uint8_t* buv, int64_t lumaStride, int64_t chromaStride);
// fieldTransparency[1..4] from the macroblock's BY and BUV samples.
void deriveBlockTransparencyField(MBRecord& mb, const uint8_t* by, const uint8_t* buv, int64_t lumaStride,
                                  int64_t chromaStride);

}  // namespace m4v
