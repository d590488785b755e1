// Layer (VOL) and picture (VOP) state of the decoder, named by the syntax
// elements of ISO/IEC 14496-2 and ITU-T H.263.
#pragma once
#include <cstdint>

namespace m4v {

struct VOLState {
    // Filled by the layer header parser.
    uint32_t video_object_layer_shape = 0;
};

struct VOPState {
    // Filled by the VOP and short-header parsers.
    uint32_t vop_coding_type = 0;  // 0 I, 1 P, 2 B, 3 S, 4 H.263 improved PB
};

}  // namespace m4v
