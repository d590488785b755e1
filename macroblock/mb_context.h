// What the macroblock layer's predictions and filters read of the decoder:
// the kernel slots, the geometry of the current picture and the few layer
// and picture settings they depend on. Set at the start of every VOP body
// (setMBContext), read by code that has no need of the whole decoder.
#pragma once
#include <cstdint>

namespace m4v {

struct DSPSlots;

struct MBContext {
    const DSPSlots* dsp = nullptr;
    // strides of the padded pictures' planes
    uint32_t lumaStride = 0, chromaStride = 0;
    // macroblocks of the current VOP (a row of records is mbWidth long)
    uint32_t mbWidth = 0, mbHeight = 0;
    // H.263 modified quantisation (Annex T): chroma takes its own QUANT
    uint32_t modifiedQuant = 0;
};

}  // namespace m4v
