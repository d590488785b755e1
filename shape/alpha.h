// Grey-scale alpha of a macroblock: its header (coda_i or coda_pb, the AC
// prediction flag, cbpa and the alpha quantiser), its intra texture with
// DC/AC prediction (blocks 7..10 over luma blocks 1..4) or inter residual,
// and its reconstruction into the picture's A plane from the prediction.
//
// The work areas are the A planes of the decoder's macroblock pictures: the
// forward prediction (forwardMBPlane[PLANE_A]), the backward prediction of
// B macroblocks (backwardMBPlane[PLANE_A]) and the residual
// (residualMBPlane[PLANE_A]), 16x16 each with rows of 16. `alpha` arguments
// are the macroblock's top-left sample in the picture's A plane (rows
// lumaStride apart).
#pragma once
#include <cstdint>

namespace m4v {

class CVideoObjectDecoder;
struct CVideoFrame;
struct CVideoMV;
struct CVideoRect;
struct MBRecord;

// The macroblock's alpha quantiser from its running quantiser `qp`: the
// VOP's alpha quantiser scaled by qp / vopQuant, at least 1, unless the
// layer's no_gray_quant_update keeps `defaultAlphaQP` (also taken when
// vopQuant is 0). Not clamped above.
int32_t alphaQuantiser(const CVideoObjectDecoder& d, int32_t qp, int32_t defaultAlphaQP, int32_t vopQuant,
                       int32_t vopAlphaQuant);

// The alpha header of an intra macroblock: qpAlpha, then coda_i (1: all
// opaque, alphaStatus ALPHA_OPAQUE, nothing more), acPredAlpha and cbpa
// into blockCoded[6..9]. The record's mbStatus and blockStatus[0..3] must
// be set.
void decodeAlphaHeadOfIVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP,
                           int32_t vopQuant, int32_t vopAlphaQuant);
// The alpha header of a P-VOP macroblock (the current VOP's vop_quant and
// vop_alpha_quant): an intra macroblock's by decodeAlphaHeadOfIVOP; else
// qpAlpha (clamped to 1..63), coda_pb (1 not coded, 01 all opaque, 00
// coded) and, when coded, cbpa.
void decodeAlphaHeadOfPVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP);
// The same for a B-VOP macroblock (never intra).
void decodeAlphaHeadOfBVOP(CVideoObjectDecoder& d, MBRecord& mb, int32_t qp, int32_t defaultAlphaQP);

// The four intra alpha blocks of the macroblock at (col, row) of the
// current picture into the A plane, predicted from the alpha cells (6..9)
// of the neighbours in the same video packet; all 255 for an all-opaque
// alpha, with the cells' DC set as such a block's. A texture in a
// macroblock that is not intra, or a quantiser outside 1..63 (which is then
// clamped), sets packetErrorFlag and unitError.
void decodeIntraAlphaTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* alpha);
// The alpha residual of an inter macroblock into the residual work area
// (the quarters over transparent luma blocks cleared); all 255 into the A
// plane for an all-opaque alpha; nothing when not coded.
void decodeInterAlphaTexture(CVideoObjectDecoder& d, MBRecord& mb, uint8_t* alpha);

// The alpha prediction of a P-VOP macroblock at luma position (x, y) from
// the forward reference's A plane into the forward work area: the luma
// prediction of the same vectors (16x16, four blocks or fields, half or
// quarter sample), never overlapped.
void predictAlphaMB(CVideoObjectDecoder& d, const CVideoMV* mvs, const MBRecord& mb, uint32_t col, uint32_t row,
                    int32_t x, int32_t y, const CVideoRect* clip);
// The alpha prediction of a B macroblock into the forward work area: the
// forward (bType 3) or backward (2) macroblock vector's, or the rounded-up
// average of both directions (interpolated, direct), each predicted as its
// luma is (block vectors where the luma takes them, quarter sample in
// quarter-sample layers).
void predictAlphaBidir(CVideoObjectDecoder& d, const CVideoMV* forwardSet, const CVideoMV* backwardSet,
                       const MBRecord& mb, int32_t x, int32_t y, const CVideoRect* forwardClip,
                       const CVideoRect* backwardClip);

// Prediction plus residual, clamped to 0..255, into the A plane.
void reconstructAlphaMB(CVideoObjectDecoder& d, uint8_t* alpha);
// The prediction as it is into the A plane.
void copyAlphaPrediction(CVideoObjectDecoder& d, uint8_t* alpha);
// The 16x16 alpha of `ref` at luma position (x, y), clipped into `clip`
// (null: the VOP's padded area) for a 16x16 block, into the A plane.
void copyAlphaMB(CVideoObjectDecoder& d, const CVideoFrame& ref, int32_t x, int32_t y, uint8_t* alpha,
                 const CVideoRect* clip);

}  // namespace m4v
