// Motion-compensated prediction of P- and S-VOP macroblocks (and H.263
// pictures), and the pieces the B-VOP prediction reuses.
//
// Positions: a macroblock is addressed by its top-left luma sample (x, y);
// a prediction position is (2x + v.x, 2y + v.y) in half samples, or
// (4x + v.x, 4y + v.y) in quarter samples with the layer's quarter_sample.
// Chroma positions are in chroma half samples: (x + cx, y + cy).
//
// Reference planes are passed as the data pointers of padded planes: the
// picture's luma sample (0, 0) lies LUMA_BORDER rows and columns into the
// plane, its chroma sample (0, 0) CHROMA_BORDER. The strides are the
// context's lumaStride and chromaStride. Every prediction position first
// goes through a clip to a reference rectangle (the VOP grown by the luma
// border; null means no clip), which is what keeps the reads inside the
// padded planes whatever the vector.
//
// The block predictions, the chroma vectors and the copies read only the
// macroblock context (slots, strides, the layer's sample precision); the
// macroblock-level predictions read the layer and picture headers too and
// take the decoder.
//
// Predictions are built in the decoder's packed work buffers
// (forwardMBPlane: 16x16 luma, rows 16 apart; 8x8 chroma, rows 8 apart) and
// written into the picture by addResidualMB or the not-coded copies; the
// strided forms (motionCompensate16Into, predictChroma with a destination
// stride) predict straight into the picture.
#pragma once
#include <xmmintrin.h>

#include <cstdint>

#include "decoder/memory/frame.h"
#include "decoder/memory/frame_store.h"
#include "dsp/dsp_slots.h"
#include "macroblock/mb_context.h"

namespace m4v {

// Cache hints for the reference rows of the Size x Size block one 64-byte
// line to the right (four macroblocks on, whose vectors are mostly much the
// same): by the time that block is predicted its rows are in the cache,
// where the processor's own prefetching does not find them (each row is a
// stream of its own). All Size + 1 rows a half- or quarter-sample block may
// read; a prefetch never faults, wherever the address lies.
template <int Size>
inline void prefetchBlockAhead(const uint8_t* block, uint32_t stride) {
    const uint8_t* p = block + 64;
#pragma GCC unroll 17
    for (int r = 0; r <= Size; ++r, p += stride) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// The same for the blocks of both chroma planes (one stride).
template <int Size>
inline void prefetchChromaAhead(const uint8_t* cb, const uint8_t* cr, uint32_t stride) {
    prefetchBlockAhead<Size>(cb, stride);
    prefetchBlockAhead<Size>(cr, stride);
}

// Cache hints for the picture rows of the macroblock one 64-byte line to
// the right (four on in luma, eight in chroma), given the rows of this one:
// every macroblock writes all its rows, and the first write to a line waits
// for it as much as a read. The loops give them before each macroblock.
inline void prefetchPictureAhead(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t lumaStride,
                                 uint32_t chromaStride) {
    prefetchBlockAhead<15>(luma, lumaStride);
    prefetchChromaAhead<7>(cb, cr, chromaStride);
}

class CVideoObjectDecoder;
struct MBRecord;

// Below `low` gives `low`, anything else is limited to at most `high`.
inline int32_t limitToRange(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// Keeps a half-sample position of a size x size block inside the rectangle:
// px in [2L, 2(R - size)], py in [2T, 2(B - size)].
inline void clipMVHalfPel(int32_t& px, int32_t& py, const CVideoRect* rect, int32_t size) {
    if (!rect) return;
    px = limitToRange(px, 2 * rect->left, 2 * (rect->right - size));
    py = limitToRange(py, 2 * rect->top, 2 * (rect->bottom - size));
}
// The same for full-sample positions: px in [L, R - size], py in [T, B - size].
inline void clipMVFullPel(int32_t& px, int32_t& py, const CVideoRect* rect, int32_t size) {
    if (!rect) return;
    px = limitToRange(px, rect->left, rect->right - size);
    py = limitToRange(py, rect->top, rect->bottom - size);
}
// Quarter-sample positions (size 0 counts as 16): px in
// [4(L - size) + 128, 4R - 128], py likewise with T and B.
inline void clipQpelMV(int32_t& px, int32_t& py, const CVideoRect* rect, int32_t size) {
    if (!rect) return;
    if (size == 0) size = 16;
    px = limitToRange(px, 4 * (rect->left - size) + 128, 4 * rect->right - 128);
    py = limitToRange(py, 4 * (rect->top - size) + 128, 4 * rect->bottom - 128);
}
// No 8x8 block of a macroblock at quarter-sample position (px, py) of its
// top-left sample is moved by the clip.
inline bool qpelBlocksUnclipped(int32_t px, int32_t py, const CVideoRect* clip) {
    if (!clip) return true;
    return px >= 4 * (clip->left - 8) + 128 && px + 32 <= 4 * clip->right - 128 && py >= 4 * (clip->top - 8) + 128 &&
           py + 32 <= 4 * clip->bottom - 128;
}

// Rounding value of half-sample kernel entry k (vertical half * 2 +
// horizontal half): 1 - roundingType, 2 - roundingType for the diagonal.
inline uint32_t halfPelRounding(uint32_t k, uint32_t roundingType) {
    return (k == 3 ? 2u : 1u) - (roundingType & 1);
}

// Half-sample prediction of a 16x16 block into a packed 16x16 buffer, or
// (motionCompensate16Into) into a destination with rows dstStride apart, and
// of an 8x8 block into a buffer whose rows are 16 bytes apart.
void motionCompensate16(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, int32_t px, int32_t py,
                        uint32_t roundingType, const CVideoRect* clip, uint32_t stride);
void motionCompensate16Into(const MBContext& c, uint8_t* dst, uint32_t dstStride, const uint8_t* refPlane, int32_t px,
                            int32_t py, uint32_t roundingType, const CVideoRect* clip, uint32_t stride);
void motionCompensate8(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, int32_t px, int32_t py,
                       uint32_t roundingType, const CVideoRect* clip, uint32_t stride);

// Quarter-sample interpolation of a size x size block (8 or 16) at quarter-
// sample position (px, py), written packed (rows `size` apart): the 8-tap
// filter (-1, 3, -6, 20, 20, -6, 3, -1) / 32, horizontally then vertically,
// on the (size + 1)^2 reference samples mirrored at the block's edges.
void interpolateQpel(const MBContext& c, const uint8_t* refPlane, uint32_t stride, int32_t size, int32_t px, int32_t py,
                     uint8_t* out, uint32_t roundingType);
// A Size x Size block (8 or 16) of 8-bit samples at quarter-sample position
// (px, py), clipped, into dst (rows dstStride apart) by the kernel of its
// fraction pair from `kernels` (stored or averaging forms), its reference
// rows one line to the right asked for.
template <int Size>
inline void putQpelBlock(const InterpolateQpelFn* kernels, uint8_t* dst, uint32_t dstStride, const uint8_t* refPlane,
                         uint32_t stride, int32_t px, int32_t py, uint32_t roundingType, const CVideoRect* clip) {
    clipQpelMV(px, py, clip, Size);
    const uint8_t* src = refPlane + (int64_t)((py >> 2) + LUMA_BORDER) * stride + (px >> 2) + LUMA_BORDER;
    prefetchBlockAhead<Size>(src, stride);
    kernels[qpelEntry(px, py)](dst, dstStride, src, stride, roundingType);
}
// The same through the plain filter for samples of fewer than 8 bits (the
// slots are 8-bit), into rows 16 bytes apart.
void predictQpelOfFewerBits(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, uint32_t stride, int32_t size,
                            int32_t px, int32_t py, uint32_t roundingType, const CVideoRect* clip);
// Clipped quarter-sample prediction straight into a destination whose rows
// are 16 bytes apart, through the size's slot of the fraction pair (samples
// of fewer than 8 bits through the plain filter). Inline: a call of nine
// arguments and the prologue it needs cost as much as the rest.
inline void predictQpel(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, uint32_t stride, int32_t size,
                        int32_t px, int32_t py, uint32_t roundingType, const CVideoRect* clip) {
    if (c.maxSample != 255) predictQpelOfFewerBits(c, dst, refPlane, stride, size, px, py, roundingType, clip);
    else if (size == 8) putQpelBlock<8>(c.dsp.interpolateQpel8, dst, 16, refPlane, stride, px, py, roundingType, clip);
    else putQpelBlock<16>(c.dsp.interpolateQpel16, dst, 16, refPlane, stride, px, py, roundingType, clip);
}
// The four 8x8 quarter-sample predictions of the luma macroblock at (x, y)
// whose blocks all have vector v, into `dst` (rows 16 bytes apart): one
// 16x16 copy where v is a full-sample vector that the clip moves for none of
// the blocks (the same samples), else block by block.
void predictQpelBlocksOfVector(const MBContext& c, uint8_t* dst, const uint8_t* refPlane, uint32_t stride, int32_t x,
                               int32_t y, const CVideoVector& v, uint32_t roundingType, const CVideoRect* clip);
// The luma prediction of a P- or S-VOP macroblock at (x, y) into `dst`
// (packed 16x16): OBMC unless `noOBMC`, the layer's obmc_disable or field
// prediction says otherwise (also for a not-coded macroblock); else nothing
// for a not-coded macroblock, the 16x16 vector, the two field vectors or
// the four block vectors.
void predictLumaMB(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoMV* mvs,
                   const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y, int notCoded, int noOBMC,
                   const CVideoRect* clip);

// Overlapped block motion compensation of the macroblock's luma blocks, with
// the vectors of the macroblocks above, left and right (the right one's are
// decoded ahead by the loop).
void predictLumaOBMC(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoMV* mvs,
                     const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y, const CVideoRect* clip);

// H.263's overlapped motion compensation (advanced prediction): per block
// the ordinary predictions with its own vector and with the vectors of the
// blocks above or below and left or right, weighted by position and
// rounded. A neighbour macroblock outside the picture, or intra, lends the
// block's own vector (GOB and slice boundaries do not count, as in the
// encoder's reconstruction); a not-coded one zero vectors.
void predictLumaOBMCH263(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoMV* mvs,
                         const MBRecord& mb, uint32_t col, uint32_t row, int32_t x, int32_t y,
                         const CVideoRect* clip);

// Sources of one OBMC block, by role.
enum : int { OBMC_OWN, OBMC_ABOVE, OBMC_BELOW, OBMC_LEFT, OBMC_RIGHT, OBMC_SOURCES };

// One 8x8 OBMC block into the packed 16x16 `dst` at (bx, by): rows 0-3 take
// the above source, rows 4-7 the below one; columns 0-3 the left source,
// columns 4-7 the right one. Each sample is (4 own + 2 vertical + 2
// horizontal) / 8 of the sources' half-sample values, without rounding;
// halfX/halfY are the half flags of the five sources.
void blendOBMC(const uint8_t* const src[OBMC_SOURCES], uint8_t* dst, int32_t bx, int32_t by,
               const int32_t halfX[OBMC_SOURCES], const int32_t halfY[OBMC_SOURCES], uint32_t stride);

// R(s, n): a chroma vector component from the sum s of n / 4 luma vector
// components (n = 4, 8, 12 or 16), rounded by the tables of the standards.
int32_t chromaVectorComponent(int32_t sum, int32_t n);

// The chroma vector component of one luma vector component v:
// chromaVectorComponent(v, 4), which rounds v / 2 away from the even
// values: (v >> 1) | (v & 1) for either sign.
inline int32_t chromaOfOneVector(int32_t v) { return (v >> 1) | (v & 1); }
// The chroma vector component of four block vectors whose components sum to
// `sum`: chromaVectorComponent(sum, 16). The sixteenths 3..13 of the
// magnitude round to 1, 14 and 15 to 2.
inline int32_t chromaOfFourVectors(int32_t sum) {
    const uint32_t m = sum < 0 ? 0u - (uint32_t)sum : (uint32_t)sum;
    const uint32_t r = m & 15;
    const int32_t v = (int32_t)(2 * (m >> 4) + ((r + 13) >> 4) + ((r + 2) >> 4));
    return sum < 0 ? -v : v;
}

// The chroma vector of a P- or S-VOP macroblock: from the four block vectors
// (4MV), from the 16x16 vector, or for field prediction one vector per field
// (the second pair; the field vectors are first limited as the luma field
// prediction clips them, which needs the position and the clip rectangle).
void deriveChromaMV(const MBContext& c, const MBRecord& mb, const CVideoMV* mvs, int32_t& cx, int32_t& cy, int32_t& cx2,
                    int32_t& cy2, int32_t x, int32_t y, const CVideoRect* clip);
// The chroma vector of one set of five entries (one direction of a B
// macroblock, or a shaped macroblock): the macroblock vector for a
// one-vector macroblock, else the block vectors of non-transparent blocks.
void deriveChromaMVWithShape(const MBContext& c, const MBRecord& mb, const CVideoMV* set, int32_t& cx, int32_t& cy);

// The two 8x8 chroma predictions of the macroblock at luma position (x, y)
// with chroma vector (cx, cy): packed (rows 8 apart) unless dstStride says
// otherwise (the picture's chroma stride, to predict into the picture).
void predictChroma(const MBContext& c, uint8_t* dstCb, uint8_t* dstCr, const CVideoFrame& ref, int32_t x, int32_t y,
                   int32_t cx, int32_t cy, uint32_t roundingType, const CVideoRect* clip, uint32_t chromaStride,
                   uint32_t dstStride = 8);

// A one-vector half-sample macroblock at (x, y) with vector v predicted
// straight into the picture (the context's strides) from the reference
// planes `ref` (Y, Cb, Cr data): motionCompensate16Into's luma and
// predictChroma's chroma with the chroma vector of v, in one call.
void predictOneVectorMBInto(const MBContext& c, uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* const ref[3],
                            int32_t x, int32_t y, CVideoVector v, uint32_t roundingType, const CVideoRect* clip);

// A not-coded macroblock without OBMC: copies of the reference's co-located
// luma and chroma blocks into the picture.
void copySkippedMB(const MBContext& c, const CVideoFrame& ref, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr, const CVideoRect* clip);
// copySkippedMB's copies once the position is known: the reference's
// macroblock at (srcLuma, srcCb, srcCr), with the picture's strides, into
// the picture, with cache hints for the macroblock one line on in both.
void copyReferenceMB(const MBContext& c, const uint8_t* srcLuma, const uint8_t* srcCb, const uint8_t* srcCr,
                     uint8_t* luma, uint8_t* cb, uint8_t* cr);
// The forward work buffers' prediction copied into the picture.
void copyWorkPrediction(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr);
// A not-coded macroblock with OBMC: luma from the OBMC prediction in the
// forward work buffer, chroma copied from the forward reference.
void reconstructSkippedMBOBMC(CVideoObjectDecoder& d, int32_t x, int32_t y, uint8_t* luma, uint8_t* cb,
                              uint8_t* cr, const CVideoRect* clip);

// Prediction plus residual into the picture (luma 16x16, Cb and Cr 8x8).
void addResidualMB(const MBContext& c, uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* predY,
                   const int16_t* resY, const uint8_t* predCb, const int16_t* resCb, const uint8_t* predCr,
                   const int16_t* resCr, uint32_t lumaStride, uint32_t chromaStride);
// The same from the decoder's work buffers, where the blocks set in `unstored`
// (bit block - 1, see decodeInterMBTexture) are zero residual blocks not
// stored: a chroma block or the whole luma of them is the prediction copied;
// luma blocks among coded ones are cleared (and leave the set) first.
void addResidualMBUnstored(CVideoObjectDecoder& d, uint8_t* luma, uint8_t* cb, uint8_t* cr, uint32_t& unstored);
// Clears the residual blocks set in `unstored` in the work buffers; empties the set.
void storeUnstoredResidual(CVideoObjectDecoder& d, uint32_t& unstored);

// Field prediction, shared with the B-VOP prediction (defined there):
// one field of a 16x16 luma block (8 lines into every other row of a packed
// 16x16 buffer) at half-sample position (px, py), with `refLuma` moved down
// one line by the caller for the reference's bottom field; and one field of
// both 8x8 chroma blocks (4 lines into every other row of the packed 8x8
// buffers) of the macroblock at (x, y) with field chroma vector (cx, cy),
// field select 1 reading the reference's bottom field.
void predictLumaField(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, int32_t px, int32_t py);
// The same field predicted ffmpeg's way in a quarter-sample layer (the
// fieldQuarterSample test hook): v in quarter samples, its vertical in frame
// units, (x, y) the macroblock; two 8x8 quarter-sample blocks of the field's
// lines.
void predictLumaFieldQpel(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, const CVideoVector& v,
                          int32_t x, int32_t y, const CVideoRect* clip);
void predictChromaField(CVideoObjectDecoder& d, uint8_t* dstCb, uint8_t* dstCr, const CVideoFrame& ref, int32_t x,
                        int32_t y, int32_t cx, int32_t cy, int32_t fieldSelect);

}  // namespace m4v
