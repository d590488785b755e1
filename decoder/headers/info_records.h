// The decoder's own information records, filled by the header parsers and
// copied into every picture's information block.
#pragma once
#include <cstdint>

namespace m4v {

// Fields of the accepted video object layer header.
struct SequenceInfo {
    uint8_t valid = 0;
    uint32_t size = 32;
    uint8_t random_accessible_vol = 0;
    uint8_t video_object_type_indication = 0;
    uint8_t is_object_layer_identifier = 0;
    uint8_t video_object_layer_verid = 0;
    uint8_t video_object_layer_priority = 0;
    uint8_t aspect_ratio_info = 0;
    uint8_t par_width = 0;
    uint8_t par_height = 0;
    uint8_t vol_control_parameters = 0;
    uint8_t chroma_format = 0;
    uint8_t low_delay = 0;
    uint8_t vbv_parameters = 0;
    uint32_t first_half_bit_rate = 0;
    uint32_t latter_half_bit_rate = 0;
    uint32_t first_half_vbv_buffer_size = 0;
    uint8_t latter_half_vbv_buffer_size = 0;
    uint32_t first_half_vbv_occupancy = 0;
    uint32_t latter_half_vbv_occupancy = 0;
    uint8_t video_object_layer_shape = 0;
    uint16_t vop_time_increment_resolution = 0;
    uint8_t fixed_vop_rate = 0;
    uint16_t fixed_vop_time_increment = 0;
    uint16_t video_object_layer_width = 0;
    uint16_t video_object_layer_height = 0;
    uint8_t interlaced = 0;
    uint8_t obmc_disable = 0;
    uint32_t sprite_enable = 0;
    uint8_t no_of_sprite_warping_points = 0;
    uint8_t sprite_warping_accuracy = 0;
    uint8_t sprite_brightness_change = 0;
    uint16_t sprite_width = 0;
    uint16_t sprite_height = 0;
    int16_t sprite_left_coordinate = 0;
    int16_t sprite_top_coordinate = 0;
    uint8_t low_latency_sprite_enable = 0;
    uint8_t not_8_bit = 0;
    uint8_t quant_precision = 0;
    uint8_t bits_per_pixel = 0;
    uint8_t quant_type = 0;
    uint8_t load_intra_quant_mat = 0;
    uint8_t load_nonintra_quant_mat = 0;
    uint8_t quarter_sample = 0;
    uint8_t complexity_estimation_disable = 0;
    uint8_t resync_marker_disable = 0;
    uint8_t data_partitioned = 0;
    uint8_t reversible_vlc = 0;
    uint8_t newpred_enable = 0;
    uint8_t requested_upstream_message_type = 0;
    uint8_t newpred_segment_type = 0;
    uint8_t reduced_resolution_vop_enable = 0;
    uint8_t scalability = 0;
    // the 8-bit matrix values as read, in reading (zigzag) order, the ending
    // 0 included; 0 after it
    uint8_t intra_quant_mat[64] = {};
    uint8_t nonintra_quant_mat[64] = {};
};

// Fields of the accepted VOP header.
struct VOPInfo {
    uint8_t valid = 0;
    uint8_t video_object_layer_shape = 0;
    uint32_t sprite_enable = 0;
    uint8_t reduced_resolution = 0;
    uint8_t interlaced = 0;
    uint8_t vop_coding_type = 0;
    uint32_t modulo_time_base_count = 0;
    uint32_t vop_time_increment = 0;
    uint8_t vop_coded = 0;
    uint8_t vop_rounding_type = 0;
    uint8_t intra_dc_vlc_thr = 0;
    uint8_t top_field_first = 0;
    uint8_t alternate_vertical_scan_flag = 0;
    uint32_t quantiser = 0;
    uint8_t vop_fcode_forward = 0;
    uint8_t vop_fcode_backward = 0;
    uint32_t duration = 0;  // 0 in the decoder; the picture's copy gets its duration
};

// Fields of the last group-of-VOP header; the sequence flag and the profile
// stand beside it.
struct GOVInfo {
    uint8_t valid = 0;
    uint32_t time_code = 0;
    uint32_t time_code_hours = 0;
    uint32_t time_code_minutes = 0;
    uint32_t time_code_seconds = 0;
    uint8_t closed_gov = 0;
    uint8_t broken_link = 0;
    uint8_t visual_object_sequence = 0;
    uint8_t profile_and_level_indication = 0;
};

// Fields of the last short-header (H.263) picture header.
struct H263Info {
    uint8_t valid = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t clockNumerator = 30000;   // 1800000 with a custom picture clock
    uint32_t clockDivisor = 1001;      // the custom divisor times 1000 or 1001
    uint32_t temporal_reference = 0;
    uint8_t advanced_intra_coding = 0;
    uint8_t pixel_aspect_code = 0;     // CPFMT pixel aspect ratio code
    uint8_t par_width = 0;             // extended PAR (code 15)
    uint8_t par_height = 0;
    uint32_t h263Profile = 0;
    uint32_t h263Level = 0;
    uint32_t pictureTypeCode = 0;  // PTYPE bit 9 or the MPPTYPE picture type code
    uint32_t sourceFormat = 0;     // PTYPE or OPPTYPE source format
    uint8_t ap = 0;                // Annex F
    uint8_t umv = 0;               // Annex D
    uint32_t pb = 0;               // PTYPE PB-frames bit
    uint32_t pquant = 0;           // PQUANT (0 read as 1)
    uint32_t cpm = 0, psbi = 0;
    uint32_t ssbi = 0;             // SSBI of the last slice header
    uint8_t plusptype = 0;
    // OPPTYPE flags (Annexes E, I (advanced_intra_coding), J, K, N, R, S, T)
    uint8_t customPCF = 0, sac = 0, df = 0, ss = 0, rps = 0, isd = 0, aiv = 0, mq = 0;
    uint8_t rpr = 0, rru = 0;      // MPPTYPE flags (Annexes P, Q)
    uint32_t rtype = 0;            // MPPTYPE rounding type
    uint32_t uui = 0;              // 2 for "1", 1 for "01"
    uint32_t pwi = 0, phi = 0;     // CPFMT width and height indications
    uint32_t clockConversionCode = 0;  // CPCFC: 0 for 1000, 1 for 1001
    uint32_t customClockDivisor = 0;   // CPCFC clock divisor (1 to 127)
    uint32_t dbquant = 0;
    uint32_t rectangularSlices = 0, arbitrarySliceOrder = 0;  // SSS
    uint32_t mbaBits = 0;          // width of the slice header MBA field
    uint32_t swi = 0;              // SWI of the last slice header
    uint32_t swiBits = 0;          // width of the SWI field
};

}  // namespace m4v
