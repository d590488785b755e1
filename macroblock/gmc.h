// Global motion compensation of S-VOPs: the warping parameters from the
// sprite trajectory, the prediction of GMC macroblocks (mcsel set, or not
// coded in an S-VOP) through the warp slots, and the vector such a
// macroblock leaves for the predictors of later macroblocks.
//
// Parameters, for N = 0..4 points, accuracy a (s = 2 << a, r = 16 / s,
// t = s / 2), layer size W x H, W' and H' the smallest powers of two not
// below W and H:
//   corners  i0' = t du0, j0' = t dv0; i1' = t (2W + du1 + du0), j1' = t (dv1 + dv0);
//            i2' = t (du2 + du0), j2' = t (2H + dv2 + dv0);
//            i3' = t (2W + du3 + du2 + du1 + du0), j3' = t (2H + dv3 + dv2 + dv1 + dv0)
//   virtual  i1'' = [16 W' + ((W - W') r i0' + W' (r i1' - 16 W)) / W]
//            j1'' = [((W - W') r j0' + W' r j1') / W]
//            i2'' = [((H - H') r i0' + H' r i2') / H]
//            j2'' = [16 H' + ((H - H') r j0' + H' (r j2' - 16 H)) / H]
//            ([z]: z rounded to the nearest integer, halves away from zero)
//   2 points K1 = K4 = i1'' - r i0', K2 = r j0' - j1'', K3 = j1'' - r j0'
//   3 points K1 = i1'' - r i0', K2 = i2'' - r i0', K3 = j1'' - r j0', K4 = j2'' - r j0'
//   4 points the perspective terms g, h, Dp, a..f, Dp W H (see gmc.cpp)
// Everything is formed exactly (64-bit sums; the perspective products in
// 128 bits). The perspective terms of large layers with large displacements
// exceed 64 bits: they are first divided by their common factor, which
// changes no warped position, and when that is not enough they are scaled
// down together by a power of two (the mapping is a ratio of the terms, so
// the positions move by far less than a sample).
//
// The macroblock vector: sumX (the luma warp's sum of the 256 horizontal
// displacements, in 1/s sample) times 2 (4 with quarter_sample), divided by
// 256 toward zero, then by s rounded halves away from zero, and limited to
// the forward range [-H, H - 1]; likewise vertically. (A far global motion
// keeps its direction: wrapped like a decoded vector, it would point the
// other way.)
#pragma once
#include <cstdint>

#include "decoder/headers/layer_state.h"
#include "decoder/memory/frame.h"
#include "dsp/gmc_warp.h"

namespace m4v {

class CVideoObjectDecoder;
struct MBRecord;

// The warping parameters of a trajectory of `t.points` points (0..4) at
// sprite_warping_accuracy `accuracy` (0..3) for a W x H layer whose warps
// read an areaW x areaH luma area (areaW/2 x areaH/2 chroma): the fields W,
// H, chromaW, chromaH of g receive the area, which the warps clamp their
// positions into; the mapping is the layer's. false (and g untouched) for a
// point count, accuracy or size outside those ranges (sizes 1..8191, the
// area not smaller than the layer and at most 15 larger) or a displacement
// beyond what the trajectory can code (|du|, |dv| < 2^14). For 0 and 1
// points the coefficient fields keep their contents (those warps do not
// read them).
bool computeGMCParams(GMCParams& g, const SpriteTrajectory& t, uint32_t accuracy, int32_t W, int32_t H,
                      int32_t areaW, int32_t areaH);

// The parameters of the current S-VOP into d.vop.gmc from its trajectory,
// the layer's accuracy and size; the warps read the decoded picture of
// whole macroblocks (the area that the reference padding extends, which
// inter macroblocks predict from too). false, with unitError, when they
// cannot be formed or the layer is larger than the decoder's pictures.
bool prepareGMC(CVideoObjectDecoder& d);

// One component of a GMC macroblock's vector from the warp's displacement
// sum (before the range limit): half samples, or quarter samples.
int32_t gmcVectorComponent(int32_t sum, int32_t s, bool quarterSample);
// A component limited to [-halfRange, halfRange - 1].
int32_t limitGMCVectorComponent(int32_t v, int32_t halfRange);

// The sprite trajectory that a video packet's header extension repeats:
// read past, the VOP's own trajectory and parameters left as they are.
void readRepeatedSpriteTrajectory(CVideoObjectDecoder& d);

// The GMC prediction of the macroblock at (col, row) straight into the
// picture at luma, cb, cr (the picture's strides), from the padded planes
// of the forward reference (its visible sample (0, 0) lies lumaOrigin /
// chromaOrigin bytes into them), with the parameters of the current VOP;
// and its vector into entries 0..4 of `mvs` (the caller clears 5..8).
void predictGMCMB(CVideoObjectDecoder& d, uint32_t col, uint32_t row, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                  const uint8_t* refLuma, const uint8_t* refCb, const uint8_t* refCr, uint32_t lumaOrigin,
                  uint32_t chromaOrigin, CVideoMV* mvs);

// The 16x16 luma and two 8x8 chroma samples at the picture positions into
// the forward work buffers (rows 16 and 8 apart).
void copyMBToWorkBuffers(CVideoObjectDecoder& d, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr);

// Reconstruction of a GMC macroblock whose prediction predictGMCMB wrote
// into the picture: the prediction back into the work buffers and, for a
// coded macroblock, prediction plus the decoded residual into the picture.
void reconstructGMCMB(CVideoObjectDecoder& d, const MBRecord& mb, uint8_t* luma, uint8_t* cb, uint8_t* cr);

}  // namespace m4v
