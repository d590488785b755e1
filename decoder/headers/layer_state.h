// Layer (VOL) and picture (VOP) state of the decoder, named by the syntax
// elements of ISO/IEC 14496-2 and ITU-T H.263.
#pragma once
#include <cstdint>

#include "dsp/gmc_warp.h"

namespace m4v {

// One direction's motion-vector range of a VOP.
struct MVRangeParams {
    uint32_t halfRange = 32;  // 16 << fcode, in half-sample units
    uint32_t fcode = 1;       // vop_fcode_forward or vop_fcode_backward
    uint32_t scale = 1;       // 1 << (fcode - 1)
};

// The coded displacements of the sprite warping points of an S-VOP, in the
// order they were read.
struct SpriteTrajectory {
    uint32_t points = 0;  // warping points read (0 to 4)
    int32_t du[4] = {};
    int32_t dv[4] = {};
};

struct VOLState {
    // Filled by the layer header parser.
    uint32_t video_object_layer_shape = 0;
    uint32_t not_8_bit = 0;
    uint32_t vop_time_increment_resolution = 0;
    uint32_t shapeMode = 0;  // ShapeMode; 0 in every accepted layer
    uint32_t binaryOnlyShape = 0;
    uint32_t change_conv_ratio_disable = 0;
    // grey alpha: 1 keeps the VOP's alpha quantiser in every macroblock, 0
    // scales it with each change of the texture's quantiser
    uint32_t no_gray_quant_update = 0;
    uint32_t obmc_disable = 0;
    uint32_t load_intra_quant_mat = 0;
    uint32_t load_nonintra_quant_mat = 0;
    // complexity estimation: the flags that announce the VOP header's values
    uint32_t complexity_estimation_disable = 1;
    uint32_t estimation_method = 0;
    uint32_t shape_complexity_estimation_disable = 1;
    uint32_t opaque = 0, transparent = 0, intra_cae = 0, inter_cae = 0, no_update = 0, upsampling = 0;
    uint32_t texture_complexity_estimation_set_1_disable = 1;
    uint32_t intra_blocks = 0, inter_blocks = 0, inter4v_blocks = 0, not_coded_blocks = 0;
    uint32_t texture_complexity_estimation_set_2_disable = 1;
    uint32_t dct_coefs = 0, dct_lines = 0, vlc_symbols = 0, vlc_bits = 0;
    uint32_t motion_compensation_complexity_disable = 1;
    uint32_t apm = 0, npm = 0, interpolate_mc_q = 0, forw_back_mc_q = 0, halfpel2 = 0, halfpel4 = 0;
    uint32_t quarter_sample = 0;
    uint32_t random_accessible_vol = 0;
    uint32_t video_object_type_indication = 0;
    uint32_t is_object_layer_identifier = 0;
    uint32_t video_object_layer_verid = 1;
    uint32_t video_object_layer_priority = 0;
    uint32_t aspect_ratio_info = 0;
    uint32_t par_width = 1, par_height = 1;
    uint32_t vol_control_parameters = 0;
    uint32_t chroma_format = 0;
    uint32_t low_delay = 0;
    uint32_t vbv_parameters = 0;
    uint32_t first_half_bit_rate = 0, latter_half_bit_rate = 0;
    uint32_t first_half_vbv_buffer_size = 0, latter_half_vbv_buffer_size = 0;
    uint32_t first_half_vbv_occupancy = 0, latter_half_vbv_occupancy = 0;
    uint32_t fixed_vop_rate = 0;
    // the H.263 picture header stores its clock increment here
    uint32_t fixed_vop_time_increment = 0;
    uint32_t video_object_layer_width = 0, video_object_layer_height = 0;
    // 0 or 2 (GMC) as read; an accepted layer leaves 0 here and spriteMode 4
    uint32_t sprite_enable = 0;
    uint32_t no_of_sprite_warping_points = 0;  // 0 to 4
    uint32_t sprite_warping_accuracy = 0;
    uint32_t sprite_brightness_change = 0;
    uint32_t newpred_enable = 0;
    uint32_t requested_upstream_message_type = 0;
    uint32_t newpred_segment_type = 0;
    uint32_t reduced_resolution_vop_enable = 0;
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
    // 1: an enhancement layer whose VOPs load shapes for the background
    // composition; the layer parser never sets it
    uint32_t enhancement_type = 0;
};

// video_object_layer_shape (0 rectangular, 1 binary, 2 binary only, 3
// grey-scale) with the shape mode and binary-only flag it implies: the three
// are only ever set together, here.
inline void setLayerShape(VOLState& v, uint32_t video_object_layer_shape) {
    v.video_object_layer_shape = video_object_layer_shape;
    v.shapeMode = video_object_layer_shape == 0 ? 0u : video_object_layer_shape == 3 ? 2u : 1u;
    v.binaryOnlyShape = video_object_layer_shape == 2 ? 1u : 0u;
}

struct VOPState {
    // Filled by the VOP and short-header parsers.
    uint32_t vop_coding_type = 0;  // 0 I, 1 P, 2 B, 3 S, 4 H.263 improved PB
    uint32_t intraQuant = 0;  // quantiser of the last I-VOP
    uint32_t bQuant = 0;      // quantiser of the last B-VOP
    // alpha quantiser of grey-alpha layers: of the current VOP, of the last
    // I-VOP and of the last B-VOP (beside vop_quant, intraQuant, bQuant)
    uint32_t vop_alpha_quant = 0;
    uint32_t intraAlphaQuant = 0, bAlphaQuant = 0;
    uint32_t vop_rounding_type = 0;
    uint32_t vop_constant_alpha_value = 255;
    // complexity estimation values (read when the layer announces them)
    uint32_t dcecs_opaque = 0, dcecs_transparent = 0, dcecs_intra_cae = 0, dcecs_inter_cae = 0;
    uint32_t dcecs_no_update = 0, dcecs_upsampling = 0, dcecs_intra_blocks = 0, dcecs_inter_blocks = 0;
    uint32_t dcecs_inter4v_blocks = 0, dcecs_not_coded_blocks = 0, dcecs_dct_coefs = 0, dcecs_dct_lines = 0;
    uint32_t dcecs_vlc_symbols = 0, dcecs_vlc_bits = 0, dcecs_apm = 0, dcecs_npm = 0;
    uint32_t dcecs_interpolate_mc_q = 0, dcecs_forw_back_mc_q = 0, dcecs_halfpel2 = 0, dcecs_halfpel4 = 0;
    MVRangeParams mvRangeForward;
    MVRangeParams mvRangeBackward;
    uint32_t top_field_first = 0;
    uint32_t load_forward_shape = 0, load_backward_shape = 0;
    uint32_t vop_shape_coding_type = 1;
    // the VOP rectangle of a layer with shape, as read (absolute samples)
    int32_t vop_width = 0, vop_height = 0;
    int32_t vop_horizontal_mc_spatial_ref = 0, vop_vertical_mc_spatial_ref = 0;
    uint32_t vop_constant_alpha = 0;
    uint32_t modulo_time_base = 0;  // the number of its one bits
    uint32_t vop_reduced_resolution = 0;
    // H.263: 0 none, 1 Annex D in a baseline header, 2 Annex D with PLUSPTYPE;
    // 1 for every MPEG-4 VOP
    uint32_t umvMode = 1;
    uint32_t pbMode = 0;     // H.263: 0 none, 1 PB-frame, 2 improved PB-frame
    uint32_t customPCF = 0;  // H.263 custom picture clock frequency
    SpriteTrajectory spriteTrajectory;
    // the warping parameters of the S-VOP, from its trajectory (macroblock/gmc.*)
    GMCParams gmc;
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
    uint32_t annexF = 0;  // H.263 Annex F (advanced prediction: its own OBMC)
    uint32_t ref_select_code = 0;
    // --- end macroblock layer ---
};

}  // namespace m4v
