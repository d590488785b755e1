// Video object plane header and the sprite trajectory of S-VOPs.
#include "decoder/bitstream/vlc_tables.h"
#include "decoder/decoder.h"
#include "decoder/headers/header_util.h"
#include "decoder/headers/headers.h"

namespace m4v {

namespace {

enum : uint32_t { VOP_I = 0, VOP_P = 1, VOP_B = 2, VOP_S = 3 };
// Each mask has bit (1 << type) set for a type that carries the value. 0xE sets bits 1, 2 and 3,
// so P-, B- and S-VOPs pass and an I-VOP (bit 0) does not.
enum : uint32_t { TYPES_IPB = 0x7, TYPES_ALL = 0xF, TYPES_PBS = 0xE, TYPES_BS = 0xC };

// One complexity-estimation value: the layer flag that announces it, where
// it goes, its width, the coding types that carry it, and its messages.
struct ComplexityValue {
    uint32_t VOLState::*flag;
    uint32_t VOPState::*value;
    uint32_t bits;
    uint32_t types;  // bit (1 << vop_coding_type)
    const char* format;
    const char* zeroMessage;
};

// One name yields both member pointers, so the layer flag in VOLState and its dcecs_ twin in
// VOPState must keep matching names.
#define M4V_DCECS(name, bits, types, fmt)                                                         \
    {&VOLState::name, &VOPState::dcecs_##name, bits, types, fmt,                                  \
     "ERROR decodeVOPHead: Illegal null value for '" #name "' complexity estimation.\n"}

// Row order is reading order: readComplexityValues walks the table from top to bottom and takes
// bits as it goes, so moving a row or changing a width shifts every value read after it.
const ComplexityValue kComplexityValues[] = {
    M4V_DCECS(opaque, 8, TYPES_IPB, "dcecs_opaque = %d\n"),
    M4V_DCECS(transparent, 8, TYPES_IPB, "dcecs_transparent = %d\n"),
    M4V_DCECS(intra_cae, 8, TYPES_IPB, "dcecs_intra_cae = %d\n"),
    M4V_DCECS(inter_cae, 8, TYPES_IPB, "dcecs_inter_cae = %d\n"),
    M4V_DCECS(no_update, 8, TYPES_IPB, "dcecs_no_update = %d\n"),
    M4V_DCECS(upsampling, 8, TYPES_IPB, "dcecs_upsampling = %d\n"),
    M4V_DCECS(intra_blocks, 8, TYPES_ALL, "dcecs_intra_blocks = %d\n"),
    M4V_DCECS(not_coded_blocks, 8, TYPES_ALL, "dcecs_not_coded_blocks = %d\n"),
    M4V_DCECS(dct_coefs, 8, TYPES_ALL, "dcecs_dct_coefs = %d\n"),
    M4V_DCECS(dct_lines, 8, TYPES_ALL, "dcecs_dct_lines = %d\n"),
    M4V_DCECS(vlc_symbols, 8, TYPES_ALL, "dcecs_vlc_symbols = %d\n"),
    M4V_DCECS(vlc_bits, 4, TYPES_ALL, "dcecs_vlc_bits = %d\n"),
    M4V_DCECS(inter_blocks, 8, TYPES_PBS, "dcecs_inter_blocks = %d\n"),
    M4V_DCECS(inter4v_blocks, 8, TYPES_PBS, "dcecs_inter4v_blocks = %d\n"),
    M4V_DCECS(apm, 8, TYPES_PBS, "dcecs_apm = %d\n"),
    M4V_DCECS(npm, 8, TYPES_PBS, "dcecs_npm = %d\n"),
    M4V_DCECS(forw_back_mc_q, 8, TYPES_PBS, "dcecs_forw_back_mc_q = %d\n"),
    M4V_DCECS(halfpel2, 8, TYPES_PBS, "dcecs_halfpel2 = %d\n"),
    M4V_DCECS(halfpel4, 8, TYPES_PBS, "dcecs_halfpel4 = %d\n"),
    M4V_DCECS(interpolate_mc_q, 8, TYPES_BS, "decodeVOPHead dcecs_interpolate_mc_q = %d\n"),
};
#undef M4V_DCECS

// read_vop_complexity_estimation_header(); false when a value is 0.
bool readComplexityValues(CVideoObjectDecoder& d) {
    const VOLState& vol = d.vol;
    VOPState& vop = d.vop;
    if (vol.estimation_method != 0) {
        traceMessage("ERROR decodeVOPHead: Unknown estimation method number %d.\n", vol.estimation_method);
        return false;
    }
    // The mask with 3 keeps the shift within 0 to 3, the four coding types.
    const uint32_t typeBit = 1u << (vop.vop_coding_type & 3);
    for (const ComplexityValue& c : kComplexityValues) {
        // A skipped value consumes no bits. Both the type mask and the layer's flag must allow it.
        if (!(c.types & typeBit) || !(vol.*c.flag)) continue;
        uint32_t v = readBits(d.bits, c.bits);
        vop.*c.value = v;
        traceMessage(c.format, v);
        // The value is stored and traced before this test, so a rejected 0 remains in the VOP
        // state.
        if (v == 0) {
            traceMessage(c.zeroMessage);
            return false;
        }
    }
    return true;
}

// The forward or backward f_code with its range; false for the forbidden 0.
bool readFcode(BitReader& r, uint32_t& fcode, MVRangeParams& range) {
    // With f_code 1 the scale is 1 and the half range 32; with f_code 3 they are 4 and 128. On 0
    // the range is left as it was, though fcode has already been overwritten.
    fcode = read3Bits(r);
    if (fcode == 0) return false;
    range.fcode = fcode;
    range.scale = 1u << (fcode - 1);
    range.halfRange = 16u << fcode;
    return true;
}

// One coded displacement of the trajectory.
int32_t readWarpingDisplacement(CVideoObjectDecoder& d) {
    // The VLC gives the number of bits that follow, and the first of those bits doubles as the
    // sign. With length 3, the bits 101 give 5, while 010 gives 2 - 7 = -5. Length 0 means a
    // displacement of 0 with no further bits. After an invalid code the result is 0 as well, so
    // callers have to test d.unitError rather than the value.
    BitReader& r = d.bits;
    uint32_t length = decodeVLC(r, d.tables->vlcDMVLength, vlcDMVLengthBits, d.unitError);
    int32_t value = 0;
    if (length != VLC_INVALID && length != 0) {
        // The sign bit is only peeked at, because it is also the top bit of the value read next.
        bool positive = showBits(r, 1) != 0;
        uint32_t bits = readBits(r, length);
        value = positive ? int32_t(bits) : int32_t(bits) - int32_t((1u << length) - 1);
    }
    readBit(r);  // marker_bit
    return value;
}

// Returns 0, the failure result of the header functions, so that callers can record the error and
// leave in one statement.
uint32_t failHeader(CVideoObjectDecoder& d) {
    d.unitError = UNIT_ERROR_SYNTAX;
    return 0;
}

// Two's complement in 13 bits: 0x0FFF is 4095, 0x1000 is 4096 - 8192 = -4096, and 0x1FFF is -1.
int32_t readSigned13(BitReader& r) {
    const uint32_t v = readBits(r, 13);
    return v & 0x1000 ? int32_t(v) - 0x2000 : int32_t(v);
}

// The fields of a layer with shape: the VOP rectangle (four 13-bit values,
// each followed by a marker bit), change_conv_ratio_disable and the
// constant alpha. False for a bad marker bit.
bool readShapeFields(CVideoObjectDecoder& d) {
    BitReader& r = d.bits;
    VOPState& vop = d.vop;
    // Marker results are gathered with &= instead of returning early, so the fields are all read
    // and stored even when the first marker is bad.
    bool markers = true;
    vop.vop_width = int32_t(readBits(r, 13));
    markers &= readBit(r) == 1;
    vop.vop_height = int32_t(readBits(r, 13));
    markers &= readBit(r) == 1;
    vop.vop_horizontal_mc_spatial_ref = readSigned13(r);
    markers &= readBit(r) == 1;
    vop.vop_vertical_mc_spatial_ref = readSigned13(r);
    markers &= readBit(r) == 1;
    // Although read with each VOP, this flag is stored in the layer state and stays there until
    // the next shaped VOP header overwrites it.
    d.vol.change_conv_ratio_disable = readBit(r);
    vop.vop_constant_alpha = readBit(r);
    // Without a constant alpha no value is coded, and 255, the top of the 8-bit range, stands in.
    vop.vop_constant_alpha_value = vop.vop_constant_alpha ? readBits(r, 8) : 255;
    return markers;
}

// The rest of the header of a layer without texture: nothing more is read;
// the quantisers stand at 10, the f_codes at 1, inter shape coding is
// allowed in every VOP but an I-VOP.
uint32_t finishShapeOnlyHead(CVideoObjectDecoder& d) {
    VOPState& vop = d.vop;
    // A sprite VOP still has its trajectory in the stream at this point, so in this one case bits
    // are consumed before the defaults are set.
    if (vop.vop_coding_type == VOP_S) {
        decodeSpriteTrajectory(d);
        if (d.unitError) return 0;
    }
    vop.intra_dc_vlc_thr = 0;
    vop.top_field_first = vop.alternate_vertical_scan_flag = 0;
    vop.vop_quant = 10;
    // fillVOPInfo reports the quantiser from the field of the VOP's own type, so the per-type
    // copies must be set along with vop_quant.
    if (vop.vop_coding_type == VOP_I) vop.intraQuant = 10;
    if (vop.vop_coding_type == VOP_B) vop.bQuant = 10;
    vop.vop_fcode_forward = vop.vop_fcode_backward = 1;
    vop.mvRangeForward = vop.mvRangeBackward = MVRangeParams{};
    vop.vop_shape_coding_type = vop.vop_coding_type == VOP_I ? 0 : 1;
    vop.load_forward_shape = vop.load_backward_shape = 0;
    // One test after the last read covers the reads before it, since reading past the unit yields
    // zeros and does not stop the parser.
    if (readPastEnd(d.bits)) return failHeader(d);
    fillVOPInfo(d, vop, d.vopInfo, d.sequenceInfo);
    d.streamEvents |= EVENT_VOP_HEADER;
    return 1;
}

}  // namespace

// Reads up to four displacement pairs into a freshly reset trajectory. points is raised only after
// both halves of a pair were read without error, so it counts complete pairs even when the
// function leaves early. Nothing is returned; callers test d.unitError.
void decodeSpriteTrajectory(CVideoObjectDecoder& d) {
    SpriteTrajectory& t = d.vop.spriteTrajectory;
    t = SpriteTrajectory();
    uint32_t n = d.vol.no_of_sprite_warping_points;
    if (n > 4) n = 4;
    for (uint32_t k = 0; k < n; ++k) {
        t.du[k] = readWarpingDisplacement(d);
        t.dv[k] = readWarpingDisplacement(d);
        if (d.unitError) return;
        t.points = k + 1;
    }
}

// Reads the header fields in bitstream order, so no read may be moved or dropped without shifting
// the rest. Returns 1 for a usable header, including that of a VOP that is not coded, and 0 on
// failure. d.vop carries over from the VOP before: fields this header doesn't set, such as the
// quantisers of other types, keep their values.
uint32_t decodeVOPHead(CVideoObjectDecoder& d) {
    BitReader& r = d.bits;
    const VOLState& vol = d.vol;
    VOPState& vop = d.vop;
    vop.umvMode = 1;
    vop.annexS = vop.annexI = vop.annexT = vop.annexJ = vop.annexK = vop.annexF = 0;
    vop.pbMode = vop.customPCF = 0;
    vop.intra_dc_vlc_thr = 0;
    vop.vop_reduced_resolution = 0;

    vop.vop_coding_type = read2Bits(r);
    const uint32_t type = vop.vop_coding_type;
    // modulo_time_base: ones up to a zero (bits past the unit are zeros)
    uint32_t count = 0;
    while (readBit(r)) ++count;
    // The bits 1110 give a count of 3, that is, three whole seconds past the base chosen below.
    vop.modulo_time_base = count;

    int64_t base = d.moduloSeconds[0];  // seconds of the last anchor VOP
    // A pending group time replaces the base once. The flag is cleared even for a B-VOP, whose
    // base is then overridden below.
    if (d.govTimePending) {
        base = d.govTimeBase[1];
        d.govTimePending = 0;
    }
    // A B-VOP is coded after the later of its two anchors but shown before it, so it counts from
    // the earlier one. With anchors in seconds 4 and 5, a count of 0 puts the B-VOP in second 4.
    if (type == VOP_B) base = d.moduloSeconds[1];  // the anchor before it
    const uint32_t seconds = uint32_t(base) + count;

    if (!readBit(r)) return failHeader(d);
    vop.vop_time_increment = readBits(r, d.timeIncrementBits);
    if (!readBit(r)) return failHeader(d);
    // Outside scalable layers a B-VOP must leave both entries alone, or the next VOP would count
    // from it instead of from an anchor.
    if (type != VOP_B || vol.scalability) {
        d.moduloSeconds[1] = d.moduloSeconds[0];
        d.moduloSeconds[0] = seconds;
    }
    // Ticks since second 0, then scaled: with a resolution of 30, second 2 and increment 15 make
    // 75 ticks times the multiplier.
    d.timestamp = (vol.vop_time_increment_resolution * seconds + vop.vop_time_increment) * d.timestampMultiplier;

    vop.vop_coded = uint8_t(readBit(r));
    // The header of an uncoded VOP ends here. It fills the info record and returns 1, but does not
    // raise EVENT_VOP_HEADER.
    if (!vop.vop_coded) {
        vop.interlaced = 0;
        if (readPastEnd(r)) return failHeader(d);
        fillVOPInfo(d, vop, d.vopInfo, d.sequenceInfo);
        return 1;
    }
    vop.interlaced = vol.interlaced;
    if (vol.newpred_enable) {
        // vop_id, vop_id_for_prediction and a marker: not used
        uint32_t idBits = d.timeIncrementBits + 3;
        // The id width follows the time increment with a cap: 5 bits give 8, while 14 would give
        // 17 and are cut to 15.
        if (idBits > 15) idBits = 15;
        readBits(r, idBits);
        if (readBit(r)) readBits(r, idBits);
        readBit(r);
    }
    // Layers of shape without texture (binary only) read no texture fields.
    const bool shaped = vol.shapeMode != SHAPE_RECTANGULAR;
    const bool texture = !shaped || !vol.binaryOnlyShape;
    // When the condition fails, no bit is consumed and the rounding type is 0.
    vop.vop_rounding_type = texture && (type == VOP_P || type == VOP_S) ? readBit(r) : 0;
    if (!shaped && vol.reduced_resolution_vop_enable && (type == VOP_P || type == VOP_I)) {
        vop.vop_reduced_resolution = readBit(r);
        // Reduced-resolution VOPs are not decoded.
        if (vop.vop_reduced_resolution) return failHeader(d);
    }
    if (shaped && !readShapeFields(d)) return failHeader(d);
    if (!vol.complexity_estimation_disable && !readComplexityValues(d)) return 0;
    if (!texture) return finishShapeOnlyHead(d);
    vop.intra_dc_vlc_thr = read3Bits(r);
    if (vop.interlaced) {
        vop.top_field_first = readBit(r);
        vop.alternate_vertical_scan_flag = readBit(r);
        if (vol.scalability) return failHeader(d);
    } else {
        vop.top_field_first = 0;
        vop.alternate_vertical_scan_flag = 0;
    }
    if (type == VOP_S) {
        decodeSpriteTrajectory(d);
        if (d.unitError) return 0;
    }
    const uint32_t quant = readBits(r, vol.quant_precision);
    // The alpha quantiser sits between the quantiser and the f_codes, so it has to be read before
    // the switch below.
    if (vol.shapeMode == SHAPE_GREY) {
        // kept per VOP type like the quantiser
        vop.vop_alpha_quant = readBits(r, 6);
        if (type == VOP_I) vop.intraAlphaQuant = vop.vop_alpha_quant;
        if (type == VOP_B) vop.bAlphaQuant = vop.vop_alpha_quant;
    }
    switch (type) {
        case VOP_I:
            // The quantiser is also kept per type, so a later P-VOP changes vop_quant without
            // touching intraQuant.
            vop.vop_quant = vop.intraQuant = quant;
            vop.vop_fcode_forward = vop.vop_fcode_backward = 1;
            vop.mvRangeForward.fcode = vop.mvRangeBackward.fcode = 1;
            break;
        case VOP_P:
        case VOP_S:
            vop.vop_quant = quant;
            if (!readFcode(r, vop.vop_fcode_forward, vop.mvRangeForward)) return failHeader(d);
            vop.vop_fcode_backward = 1;
            vop.mvRangeBackward.fcode = 1;
            break;
        // Only B-VOPs get here, as the type has two bits and the other three values have cases.
        // Both f_codes are coded, forward first.
        default:
            vop.vop_quant = vop.bQuant = quant;
            if (!readFcode(r, vop.vop_fcode_forward, vop.mvRangeForward)) return failHeader(d);
            if (!readFcode(r, vop.vop_fcode_backward, vop.mvRangeBackward)) return failHeader(d);
            break;
    }
    // Inter shape coding is allowed unless a shaped non-I VOP outside a
    // scalable layer says otherwise.
    vop.vop_shape_coding_type = shaped && type != VOP_I && !vol.scalability ? readBit(r) : 1;
    vop.load_forward_shape = vop.load_backward_shape = 0;
    if (vol.scalability && vol.enhancement_type) {
        // the shapes of the background composition: a forward one only
        // after a backward one
        vop.load_backward_shape = readBit(r);
        if (vop.load_backward_shape) {
            // The second argument tells the shapes apart: 0 for the backward one, 1 for the
            // forward one.
            if (!decodeEnhancementShape(d, 0)) return 0;
            vop.load_forward_shape = readBit(r);
            if (vop.load_forward_shape && !decodeEnhancementShape(d, 1)) return 0;
        }
    }
    if (vol.scalability) vop.ref_select_code = read2Bits(r);
    if (readPastEnd(r)) return failHeader(d);
    fillVOPInfo(d, vop, d.vopInfo, d.sequenceInfo);
    d.streamEvents |= EVENT_VOP_HEADER;
    return 1;
}

void fillVOPInfo(CVideoObjectDecoder&, const VOPState& vop, VOPInfo& info, const SequenceInfo& seq) {
    clearRecord(info);
    info.valid = 1;
    info.video_object_layer_shape = seq.video_object_layer_shape;
    info.sprite_enable = seq.sprite_enable;
    info.reduced_resolution = uint8_t(vop.vop_reduced_resolution);
    info.interlaced = uint8_t(vop.interlaced);
    info.vop_coding_type = uint8_t(vop.vop_coding_type);
    info.modulo_time_base_count = vop.modulo_time_base;
    info.vop_time_increment = vop.vop_time_increment;
    info.vop_coded = vop.vop_coded;
    info.vop_rounding_type = uint8_t(vop.vop_rounding_type);
    info.intra_dc_vlc_thr = uint8_t(vop.intra_dc_vlc_thr);
    info.top_field_first = uint8_t(vop.top_field_first);
    info.alternate_vertical_scan_flag = uint8_t(vop.alternate_vertical_scan_flag);
    // The per-type source matters for uncoded VOPs, which read no quantiser. After an I-VOP with 5
    // and a P-VOP with 9, an uncoded I-VOP reports 5, not 9.
    switch (vop.vop_coding_type) {
        case VOP_I: info.quantiser = vop.intraQuant; break;
        case VOP_P:
        case VOP_S: info.quantiser = vop.vop_quant; break;
        case VOP_B: info.quantiser = vop.bQuant; break;
        default: break;
    }
    info.vop_fcode_forward = uint8_t(vop.vop_fcode_forward);
    info.vop_fcode_backward = uint8_t(vop.vop_fcode_backward);
    info.duration = 0;
}

}  // namespace m4v
