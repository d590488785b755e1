// Header parsers: visual object sequence, video object layer, group of VOP,
// user data, video object plane, and the H.263 picture, GOB and slice
// headers. Each reads the decoder's bit reader, which the dispatcher has
// started on the unit (MPEG-4: on the first bit after the start-code value;
// H.263: on the picture start code).
//
// Reading past the end of the unit counts as a bitstream error in every
// parser that can fail.
#pragma once
#include <cstdint>

#include "decoder/bitstream/bit_reader.h"
#include "decoder/headers/info_records.h"
#include "decoder/headers/layer_state.h"

namespace m4v {

class CVideoObjectDecoder;

// streamEvents bits set by the parsers.
constexpr uint32_t EVENT_LAYER_ACCEPTED = 0x100;
constexpr uint32_t EVENT_VOP_HEADER = 0x800;
constexpr uint32_t EVENT_SHORT_HEADER = 0x900;
constexpr uint32_t EVENT_USER_DATA = 0x1000;
constexpr uint32_t EVENT_OUT_OF_MEMORY = 0x100000;

// The default quantiser matrices, raster order.
extern const uint16_t g_defaultIntraQuantMatrix[64];
extern const uint16_t g_defaultNonIntraQuantMatrix[64];

// --- MPEG-4 sequence level ---

// visual_object_sequence: profile_and_level_indication into GOVInfo, and the
// sequence mark. Returns 1.
uint32_t decodeVOSHead(CVideoObjectDecoder& d);
// user_data: sets EVENT_USER_DATA, clears the user-data length and records
// 0x1B2 as the last user-data start code. Nothing is read.
void decodeUserData(CVideoObjectDecoder& d);
// group_of_vop: the time code into GOVInfo and the GOV time base. Returns
// unitError (1 for a marker bit of 0, GOVInfo then unchanged).
uint32_t decodeGOVHead(CVideoObjectDecoder& d);

// video_object_layer. Returns unitError: 0 accepted (VOLState, layer size,
// sizeChanged, SequenceInfo, the quantiser matrices, display size when
// unset, spriteRect set; both references released on a size change;
// frameStoreReady cleared when the data-partitioning or scalability flags
// differ from those the frame store was built for), 1 rejected (the state
// before the header restored; SequenceInfo and H263Info cleared).
uint32_t decodeVOLHead(CVideoObjectDecoder& d);
// Pixel aspect ratio of aspect_ratio_info (par_width, par_height).
void setPixelAspectRatio(VOLState& vol);

// --- VOP ---

// video_object_plane. Returns 1 when the VOP is to be handled (decoded, or
// not coded when vop.vop_coded is 0), 0 when the header failed.
uint32_t decodeVOPHead(CVideoObjectDecoder& d);
// The backward (0) or forward (1) shape a VOP of an enhancement layer with
// enhancement_type 1 loads: its size and position, then the shape alone,
// decoded into a copy of the base layer's picture (selectBaseLayerFrame) by
// the decoder's shape decoder of that direction. False with unitError when
// the shape is not on the layer's macroblock grid, a marker bit is 0, the
// copy cannot be made (also EVENT_OUT_OF_MEMORY) or the shape's decoding
// reports an error.
bool decodeEnhancementShape(CVideoObjectDecoder& d, uint32_t which);
void releaseEnhancementShapeDecoders(CVideoObjectDecoder& d);
// sprite_trajectory() of an S-VOP: vol.no_of_sprite_warping_points pairs of
// coded displacements into vop.spriteTrajectory. An invalid length code sets
// unitError.
void decodeSpriteTrajectory(CVideoObjectDecoder& d);

// --- H.263 ---

// The picture header. Returns unitError (0 accepted). Parsed into local
// records and committed only when accepted: a failed header changes nothing
// but unitError (and clears volKnown for source format 0).
uint32_t video_plane_with_short_header(CVideoObjectDecoder& d);
// GOB header after findResyncMarker: GBSC, GN, GSBI (with CPM), GFID,
// GQUANT. Returns 0.
uint32_t decodeGOBHead(CVideoObjectDecoder& d, uint32_t& gobNumber, uint32_t& quant);
// Slice header (Annex K) after findResyncMarker. `mba` is set to 0 first.
// A slice emulation prevention bit of 0 sets unitError; reading goes on.
// Returns 0.
uint32_t decodeSliceHead(CVideoObjectDecoder& d, uint32_t& mba, uint32_t& quant);
// Marker bit, MBA (mbaBits), marker bit; a marker of 0 sets unitError.
// Returns 0.
uint32_t decodeMBA(CVideoObjectDecoder& d, uint32_t& mba);
// INTRADC (8 bits): 255 gives 128, every other code itself.
void readShortHeaderIntraDC(CVideoObjectDecoder& d, int32_t& value);
// The same on the reader itself, inline for the block decoders.
inline int32_t readShortHeaderIntraDC(BitReader& r) {
    const uint32_t code = readBits(r, 8);
    return code == 255 ? 128 : int32_t(code);
}

// --- information records ---

void fillSequenceInfo(CVideoObjectDecoder& d, const VOLState& vol, SequenceInfo& info);
void fillVOPInfo(CVideoObjectDecoder& d, const VOPState& vop, VOPInfo& info, const SequenceInfo& seq);

}  // namespace m4v
