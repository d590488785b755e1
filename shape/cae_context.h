// Context-coded binary alpha blocks: the bordered block the contexts are
// read in, the intra and inter contexts, and the four scanning loops (intra
// and inter, raster and transposed).
//
// A block of N x N samples (N = 16 / conv_ratio) stands in a bordered array
// of W = N + 4 bytes a row, sample (x, y) at (x + 2, y + 2). Samples are 0
// (transparent) or 255 (opaque). The caller sets conv_ratio and
// borderedBABWidth, builds the border, points borderedBAB at the array and
// calls the scanning loop that scan_type selects.
#pragma once
#include <cstdint>

namespace m4v {

struct BitReader;
struct ShapeState;

// What the block coder of one macroblock works with: the shape state (work
// blocks, block size, the neighbours' availability, the arithmetic
// decoder), the bit reader, the row stride of the shape plane, and whether
// the layer fixes the block size (change_conv_ratio_disable).
struct BABCoder {
    ShapeState& shape;
    BitReader& bits;
    int64_t planeStride;
    bool ratioFixed;
};

// Top and left border of the 20x20 array from the shape plane around the
// macroblock at `plane` (its top-left sample).
void buildBorderedBAB(const BABCoder& c, const uint8_t* plane, uint8_t* bordered);
// The same for the 12x12 or 8x8 array of conv_ratio 2 or 4: the neighbours'
// samples reduced, the corners at full resolution.
void buildBorderedSmallBAB(const BABCoder& c, const uint8_t* plane, uint8_t* bordered);

// Contexts at the sample `p` of a bordered array of W bytes a row (and
// `mc`, the co-located sample of the motion-compensated block, row stride
// W - 2).
int getIntraCAEContext(const uint8_t* p, int64_t W);
int getIntraCAEContextTransposed(const uint8_t* p, int64_t W);
int getInterCAEContext(const uint8_t* p, const uint8_t* mc, int64_t W);
int getInterCAEContextTransposed(const uint8_t* p, const uint8_t* mc, int64_t W);

// Decode the N x N block into borderedBAB from the bit reader, with the
// probabilities `prob` (1024 intra or 512 inter entries). `mc` is the
// motion-compensated block with its one-sample border, row stride N + 2.
void decodeIntraCAEBAB(const BABCoder& c, const uint16_t* prob);
void decodeIntraCAEBABTransposed(const BABCoder& c, const uint16_t* prob);
void decodeInterCAEBAB(const BABCoder& c, const uint8_t* mc, const uint16_t* prob);
void decodeInterCAEBABTransposed(const BABCoder& c, const uint8_t* mc, const uint16_t* prob);

}  // namespace m4v
