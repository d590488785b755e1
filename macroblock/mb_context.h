// What the macroblock layer's predictions and filters read of the decoder:
// the kernel slots, the geometry of the current picture and the few layer
// and picture settings they depend on. Set at the start of every VOP body
// (setMBContext), read by code that has no need of the whole decoder.
// The slots are a copy of the decoder's, so that a prediction reaches a
// kernel with one load, as through the decoder.
#pragma once
#include <cstdint>

#include "dsp/dsp_slots.h"

namespace m4v {

struct MBContext {
    DSPSlots dsp;
    // strides of the padded pictures' planes
    uint32_t lumaStride = 0, chromaStride = 0;
    // macroblocks of the current VOP (a row of records is mbWidth long)
    uint32_t mbWidth = 0, mbHeight = 0;
    // the layer's quarter_sample, and the largest sample value of its
    // bits_per_pixel (255 for 8 bits and more)
    uint32_t quarterSample = 0;
    int32_t maxSample = 255;
    // H.263 modified quantisation (Annex T): chroma takes its own QUANT
    uint32_t modifiedQuant = 0;
};

}  // namespace m4v
