// Layer (VOL) and picture (VOP) state of the decoder, named by the syntax
// elements of ISO/IEC 14496-2 and ITU-T H.263.
#pragma once
#include <cstdint>

namespace m4v {

struct VOLState {
    // Filled by the layer header parser.
    uint32_t video_object_layer_shape = 0;
    // --- read by the macroblock layer (added there; header parsers fill them) ---
    uint32_t quant_type = 0;             // 1 MPEG quantisation with matrices
    uint32_t quant_precision = 5;
    uint32_t bits_per_pixel = 8;
    uint32_t data_partitioned = 0;
    uint32_t reversible_vlc = 0;
    uint32_t resync_marker_disable = 0;
    uint32_t interlaced = 0;
    uint32_t scalability = 0;
    // --- end macroblock layer ---
};

struct VOPState {
    // Filled by the VOP and short-header parsers.
    uint32_t vop_coding_type = 0;  // 0 I, 1 P, 2 B, 3 S, 4 H.263 improved PB
    // --- read by the macroblock layer (added there; header parsers fill them) ---
    uint32_t vop_quant = 1;
    uint32_t intra_dc_vlc_thr = 0;
    uint32_t vop_fcode_forward = 1;
    uint32_t vop_fcode_backward = 1;
    uint32_t interlaced = 0;
    uint32_t alternate_vertical_scan_flag = 0;
    uint32_t vop_time_increment = 0;
    uint8_t vop_coded = 1;
    uint32_t annexS = 0;  // H.263 Annex S (alternative inter VLC)
    uint32_t annexI = 0;  // H.263 Annex I (advanced intra coding)
    // copies of the H.263 picture header's MQ, DF and SS flags
    uint32_t annexT = 0;  // Annex T (modified quantisation)
    uint32_t annexJ = 0;  // Annex J (deblocking filter)
    uint32_t annexK = 0;  // Annex K (slice structure)
    uint32_t ref_select_code = 0;
    // --- end macroblock layer ---
};

}  // namespace m4v
