// Size conversion of binary alpha blocks: the whole intraCAE procedure of a
// macroblock, the down-sampling of the motion-compensated block, the
// adaptive up-sampling filter, and the output of a finished 16x16 block
// into the macroblock's block and the shape plane.
#pragma once
#include <cstdint>

#include "shape/cae_context.h"

namespace m4v {

// conv_ratio (unless the layer fixes it), scan_type and the block's code,
// up-sampled to 16x16 into `bab` (row stride 16) and the shape plane at
// `plane`. `prob` is the intra probability table.
void decodeIntraCAE(const BABCoder& c, uint8_t* bab, uint8_t* plane, const uint16_t* prob);
// The same for interCAE against the motion-compensated block in mcBAB18
// (reduced to the coded size first); `prob` is the inter table.
void decodeInterCAE(const BABCoder& c, uint8_t* bab, uint8_t* plane, const uint16_t* prob);
// Reads the conversion ratio code (none when the layer fixes it: 1) and sets
// conv_ratio, borderedBABWidth and borderedBAB.
void readConversionRatio(const BABCoder& c);

// mcBAB18 down to `dst` (10x10 for ratio 2, 6x6 for ratio 4), border included.
void downsampleBAB(const uint8_t* src18, uint8_t* dst, int ratio);
// The decoded small bordered block (12x12 for ratio 2, 8x8 for ratio 4) up
// to the 16x16 block inside the 20x20 target.
void upsampleBAB(const uint8_t* small, uint8_t* target20, int ratio);
// One up-sampling step: the w x h block of the bordered `src` (row stride
// w + 4) to the 2w x 2h block of the bordered `dst` (row stride 2w + 4).
void upsampleBABBlock(const uint8_t* src, uint8_t* dst, int w, int h);
// The sample at (x, y) of the w x h block of the bordered `src`, with the
// block's last row and column repeated below it and to its right.
bool isOpaqueClamped(const uint8_t* src, int x, int y, int w, int h);
int packUpsamplingContext(int c0, int c1, int c2, int c3, int c4, int c5, int c6, int c7);

// All 256 samples of `bab` and of the plane's macroblock (rows planeStride
// apart) set to `value`.
void fillBAB(uint8_t* bab, uint8_t* plane, int64_t planeStride, uint8_t value);
// The 16x16 block at (border, border) of `src` into `bab` and the plane.
void copyBABOut(uint8_t* bab, uint8_t* plane, int64_t planeStride, const uint8_t* src, int stride, int border);

}  // namespace m4v
