// Texture of one macroblock: intra blocks with AC/DC prediction into the
// picture, inter blocks into the residual macroblock.
#pragma once
#include <cstdint>

#include "decoder/bitstream/scan_tables.h"
#include "macroblock/mb_records.h"

namespace m4v {

class CVideoObjectDecoder;

// Quantiser from which the intra DC is coded with the AC VLC, by intra_dc_vlc_thr.
extern const int32_t g_intraDCThreshold[8];

constexpr int32_t DEFAULT_DC_PREDICTOR = 1024;

// (a + b/2) / b for a >= 0, (a - b/2) / b for a < 0; 0 when b is 0.
int32_t divideRound(int32_t a, int32_t b);
int32_t clampValue(int32_t v, int32_t low, int32_t high);

// divideRound by one divisor for many dividends, without a division each:
// with m = ceil(2^32 / b), (x * m) >> 32 is x / b for every x with x * b
// below 2^32, which holds for every 16-bit dividend (plus b / 2) and every
// divisor below 2^15. Other divisors and dividends take divideRound itself.
struct RoundingDivisor {
    int32_t b = 0;
    uint64_t m = 0;

    explicit RoundingDivisor(int32_t divisor) : b(divisor) {
        if (b > 0 && b < 0x8000) m = ((uint64_t(1) << 32) + uint32_t(b) - 1) / uint32_t(b);
    }
    int32_t divide(int32_t a) const {
        if (!m || a < -0x8000 || a > 0x7FFF) [[unlikely]] return divideRound(a, b);
        const uint32_t x = uint32_t(a < 0 ? -a : a) + uint32_t(b >> 1);
        const int32_t q = int32_t((x * m) >> 32);
        return a < 0 ? -q : q;
    }
};

void decodeIntraMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* luma,
                          uint8_t* cb, uint8_t* cr);
// `residualLuma` is the 16x16 residual (rows of 16), `residualCb`/`Cr` 8x8.
// With `unstored`, blocks without coefficients are not cleared: their bit
// (1 << (block - 1)) is set in *unstored instead (it stands for a zero block
// whose zeros are not in the buffer), and every block written clears its bit.
void decodeInterMBTexture(CVideoObjectDecoder& d, MBRecord& mb, int16_t* residualLuma, int16_t* residualCb,
                          int16_t* residualCr, uint32_t* unstored = nullptr);
// The coded blocks of an inter macroblock added, as decoded, to the samples
// already in the picture (its prediction); blocks without coefficients are
// left as they are. After an error the picture holds the blocks added so far.
void addInterMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                       uint32_t lumaStride, uint32_t chromaStride);
// One coded inter block's residual into `dst` (rows `stride` apart).
void decodeInterBlock(CVideoObjectDecoder& d, int16_t* dst, uint32_t stride, int32_t qp, int blockNumber);

// The predictor chosen for one intra block.
struct ACDCPrediction {
    const ACDCPredictorCell* cell = nullptr;  // none: default DC
    int32_t qp = 0;                           // quantiser of the predictor's macroblock
    int32_t advancedDC = DEFAULT_DC_PREDICTOR;  // Annex I DC-only prediction
};

// The block `which` (1 left, 2 above, 3 above-left) next to block `block`
// (1..6, or the grey alpha blocks 7..10 with the alpha quantisers), or null
// when it does not count.
const ACDCPredictorCell* getACDCPredictor(CVideoObjectDecoder& d, int block, int which, const MBNeighbours& n,
                                          const MBRecord& mb, const ACDCPredictorCell* ownCells, int32_t& qp);
// Chooses the direction (written to `predDirection`) and the predictor.
ACDCPrediction predictACDCDirection(CVideoObjectDecoder& d, MBRecord& mb, int block, const MBNeighbours& n,
                                    const ACDCPredictorCell* ownCells);

void reconstructACDCPrediction(CVideoObjectDecoder& d, MBRecord& mb, int blockIndex, int16_t* qf, int32_t qp,
                               int32_t dcScaler, const ACDCPrediction& p);
void reconstructAdvancedIntraPrediction(CVideoObjectDecoder& d, MBRecord& mb, int blockIndex, int16_t* f,
                                        const ACDCPrediction& p);

void dequantH263Intra(const int16_t* levels, int start, int32_t qp, int16_t* out);
void dequantAdvancedIntra(const int16_t* levels, int start, int32_t qp, int16_t* out);
void dequantShortHeaderDC(const int16_t* levels, int32_t factor, int16_t* out);

// One intra block into `dst`; `ownCells` are the cells of this macroblock in
// currentRow. Blocks 7..10 (grey alpha) take the luma DC sizes and the
// record's alpha flags (dcWithACVLCAlpha, acPredAlpha).
void decodeIntraBlock(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride, int32_t qp, int32_t dcScaler, int block,
                      ACDCPredictorCell* ownCells, MBRecord& mb, const ACDCPrediction& p);

}  // namespace m4v
