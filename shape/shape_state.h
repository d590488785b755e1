// The decoder's state of binary shape decoding: the work blocks of a shaped
// layer, the block size in use, the neighbours' availability of the current
// macroblock and the shape vectors.
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"
#include "shape/cae_arith.h"
#include "shape/shape_tables.h"

namespace m4v {

class CVideoObjectDecoder;

struct ShapeState {
    // work blocks, allocated with the buffers of a layer with shape
    uint8_t* mcBAB18 = nullptr;        // 18x18 motion-compensated block with border
    uint8_t* borderedBAB20 = nullptr;  // 20x20 bordered block (conv_ratio 1)
    uint8_t* borderedBAB12 = nullptr;  // 12x12 (conv_ratio 2)
    uint8_t* borderedBAB8 = nullptr;   // 8x8 (conv_ratio 4)
    uint8_t* mcBAB10 = nullptr;        // 10x10 reduced prediction (conv_ratio 2)
    uint8_t* mcBAB6 = nullptr;         // 6x6 reduced prediction (conv_ratio 4)
    ArithDecoder* arithDecoder = nullptr;
    // one shape vector per macroblock of the layer, zeroed when allocated
    // and not cleared per VOP
    CVideoMV* shapeMVs = nullptr;
    uint32_t shapeMVCount = 0;

    // the block being decoded: 1, 2 or 4, its bordered array and width
    int32_t conv_ratio = 1;
    int32_t borderedBABWidth = 20;
    uint8_t* borderedBAB = nullptr;

    // 1: that neighbour's shape may not be used for the current macroblock
    uint32_t leftUnavailable = 1, aboveUnavailable = 1, aboveRightUnavailable = 1, aboveLeftUnavailable = 1;
    // set by the B-VOP loop: the backward reference is the nearer one
    uint32_t nearerBackward = 0;
    // set beside unitError by the checks of grey alpha textures (a texture
    // of the wrong macroblock class, an alpha quantiser out of range)
    uint32_t packetErrorFlag = 0;

    // the current and look-ahead macroblock's shape (16x16) and chroma
    // shape (8x8): the BY and BUV planes of the two work pictures
    uint8_t* currentBAB = nullptr;
    uint8_t* currentChromaShape = nullptr;
    uint8_t* lookaheadBAB = nullptr;
    uint8_t* lookaheadChromaShape = nullptr;

    // the shape decoders of an enhancement layer's background composition
    // (backward, forward), made when a VOP first loads such a shape
    CVideoObjectDecoder* enhancementShape[2] = {};

    // test seam: while not 0, every accepted rectangular layer header (the
    // first and any that restate it) is taken as a layer of this
    // video_object_layer_shape (1 binary, 2 binary only)
    uint32_t layerOverride = 0;

    // the probability tables of arithmetic-coded blocks (the library's own;
    // tests hand in tables of their own here)
    const CAEProbabilities* probabilities = &g_caeProbabilities;
};

// The work blocks and shape vectors for `mbCount` macroblocks. Releases what
// was there before. 0 or 0x80004009 (nothing held then).
uint32_t allocateShapeBuffers(CVideoObjectDecoder& d, uint32_t mbCount);
void releaseShapeBuffers(CVideoObjectDecoder& d);

}  // namespace m4v
