// The decoder's kernel slots: one pointer per compute-heavy operation, filled
// once per decoder from the processor's feature word (and again, for the
// inverse-DCT group, whenever the IDCT option changes).
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace m4v {

struct GMCParams;  // dsp/gmc_warp.h

// 8x8 half-sample prediction into a strided destination (also the type of the
// 16x16 strided forms).
using PredictBlock8Fn = void (*)(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride,
                                 uint32_t rounding);
// 16x16 half-sample prediction into a packed 16x16 buffer (rows 16 bytes apart, 16-byte aligned).
using PredictMB16Fn = void (*)(uint8_t* dst, const uint8_t* src, uint32_t srcStride, uint32_t rounding);
// Prediction (packed) plus residual (packed 16-bit) into the picture.
using AddResidualFn = void (*)(uint8_t* dst, uint32_t dstStride, const uint8_t* pred, const int16_t* residual);
// Brightness and contrast of a luma plane into a packed work buffer.
using AdjustLumaFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                              int32_t brightness, int32_t contrast64);
// In-place transform of a 16-byte aligned block of 64 coefficients.
using IDCTFn = void (*)(int16_t* block);
// Transform of a coefficient block (as IDCTFn) added with saturation to an
// 8x8 block of the picture, or stored into a 16-bit residual block; both
// leave the coefficient block all zero.
using IDCTAddFn = void (*)(int16_t* block, uint8_t* dst, uint32_t dstStride);
using IDCTStoreFn = void (*)(int16_t* block, int16_t* dst, uint32_t dstStride);
// Transform of a coefficient block stored into an 8x8 block of the picture
// saturated to [0, 255]; the coefficient block is left as it was.
using IDCTPutFn = void (*)(const int16_t* block, uint8_t* dst, uint32_t dstStride);
using PutBlockFn = void (*)(uint8_t* dst, const int16_t* block, uint32_t dstStride);
using StoreIntBlockFn = void (*)(int16_t* dst, const int16_t* block, uint32_t dstStride);
using ZeroMemoryFn = void (*)(void* start, uint32_t bytes);
using DequantFn = void (*)(int16_t* out, const int16_t* levels, uint32_t qp, int16_t dcScaler,
                           const uint16_t* matrix);
using AveragePredFn = void (*)(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                               uint32_t predStride, uint32_t rounding);
using AveragePredResidFn = void (*)(uint8_t* dst, uint32_t dstStride, const uint8_t* pred1, const uint8_t* pred2,
                                    const int16_t* residual, uint32_t predStride, uint32_t rounding);
// Both 8x8 chroma blocks of a macroblock, Cb and Cr planes of one stride (dsp/average.h).
using PredictChromaPairFn = void (*)(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                                     uint32_t stride, uint32_t rounding);
using DeblockEdgeFn = void (*)(uint8_t* edge, uint32_t stride, int32_t strength);
using ClearResidualFn = void (*)(int16_t* area);
using WarpLumaFn = void (*)(uint8_t* dst, int32_t blockWidth, const uint8_t* ref, int32_t stride, int32_t x,
                            int32_t y, const GMCParams& gmc, int32_t roundingType, int32_t* sumX, int32_t* sumY);
using WarpChromaFn = void (*)(uint8_t* dst, int32_t blockWidth, const uint8_t* ref, int32_t stride, int32_t x,
                              int32_t y, const GMCParams& gmc, int32_t roundingType);
// Quarter-sample interpolation of an 8x8 or 16x16 block of 8-bit samples at
// one fraction pair into a strided destination; rounding is the rounding
// type, 0 or 1 (dsp/qpel.h).
using InterpolateQpelFn = void (*)(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride,
                                   uint32_t rounding);

// Index of the prediction arrays: vertical half flag * 2 + horizontal half flag.
enum : int { PRED_FULL = 0, PRED_HALF_X = 1, PRED_HALF_Y = 2, PRED_HALF_XY = 3 };
// Entries of the quarter-sample arrays: one per fraction pair (fx, fy), 0..3 each.
constexpr int QPEL_FRACTIONS = 16;
constexpr int qpelEntry(int32_t fx, int32_t fy) { return ((fy & 3) << 2) | (fx & 3); }

struct DSPSlots {
    PredictBlock8Fn predictBlock8[4] = {};
    PredictMB16Fn predictMB16[4] = {};
    AddResidualFn addResidual16 = nullptr;
    AddResidualFn addResidual8 = nullptr;
    AdjustLumaFn adjustLuma = nullptr;
    IDCTFn idct = nullptr;
    IDCTFn idctDC = nullptr;
    IDCTAddFn idctAdd = nullptr;
    IDCTStoreFn idctStore = nullptr;
    IDCTPutFn idctPut = nullptr;
    PutBlockFn putBlock = nullptr;
    StoreIntBlockFn storeIntBlock = nullptr;
    ZeroMemoryFn zeroMemory = nullptr;
    DequantFn dequantH263 = nullptr;
    DequantFn dequantMPEG = nullptr;
    AveragePredFn averagePred8 = nullptr;
    AveragePredFn averagePred16 = nullptr;
    AveragePredResidFn averagePredResid8 = nullptr;
    AveragePredResidFn averagePredResid16 = nullptr;
    DeblockEdgeFn deblockHorzEdge = nullptr;
    DeblockEdgeFn deblockVertEdge = nullptr;
    ClearResidualFn clearResidual16 = nullptr;
    ClearResidualFn clearResidual8 = nullptr;
    WarpLumaFn warpLuma[5] = {};                 // entry k: k warping points
    WarpChromaFn warpChroma[5] = {};
    PredictBlock8Fn predictBlock16[4] = {};     // 16x16 half-sample prediction into a strided destination
    InterpolateQpelFn interpolateQpel8[QPEL_FRACTIONS] = {};   // entry qpelEntry(fx, fy)
    InterpolateQpelFn interpolateQpel16[QPEL_FRACTIONS] = {};
    PredictBlock8Fn predictAverage8[4] = {};    // half-sample prediction averaged onto the destination
    PredictBlock8Fn predictAverage16[4] = {};
    PredictChromaPairFn predictChromaPair[4] = {};         // both chroma blocks, stored
    PredictChromaPairFn predictAverageChromaPair[4] = {};  // both chroma blocks, averaged onto the destination
    InterpolateQpelFn interpolateAverageQpel8[QPEL_FRACTIONS] = {};   // averaged onto the destination
    InterpolateQpelFn interpolateAverageQpel16[QPEL_FRACTIONS] = {};
};

// Fills every slot for the feature word and IDCT option (0 = fixed-point
// transform where the processor has SSE2, non-zero = double precision),
// ending with selectIDCT, each from its family's forms (dsp/kernel_forms.h).
// Returns 0.
int initDispatchTables(DSPSlots& slots, CPUFeatureWord cpuFlags, uint32_t idctOption);
// Fills the seven slots idct, idctDC, idctAdd, idctStore, idctPut, putBlock
// and storeIntBlock (one transform family for all of them). Returns 0.
// Also makes sure the double-precision transform's cosine table is built.
int selectIDCT(DSPSlots& slots, CPUFeatureWord cpuFlags, uint32_t idctOption);

// Leaves the MMX state (emms). The decoder calls it after each VOP body,
// after each conversion into the host's buffer and at the end of the
// data-partitioned loops when the feature word has CPU_MMX or CPU_MMXEXT.
void clearMMXState();

// Store and reload, at any alignment, the 160-byte area of callee-saved vector
// registers. The System V calling convention has none, so they move nothing.
void saveXMMRegistersUnaligned(void* area);
void restoreXMMRegistersUnaligned(const void* area);

}  // namespace m4v
