/*
 * Decodes data-partitioned VOPs, in which each video packet holds its macroblocks' data in
 * separate runs ended by a marker. The first run gives types with DC differentials (intra) or
 * vectors (inter), the second the coded block patterns and, in inter VOPs, quantisers and DC
 * differentials, the third the coefficients. Each run is finished for the whole packet before the
 * next begins, so dpMCBPC, dpDCValues and the macroblock records carry values between them. Pixels
 * are written only in the third run, apart from a packet's last inter macroblock, which may be
 * predicted again when the next packet's first vectors are known.
 */
#include "macroblock/dp_loop.h"

#include <initializer_list>

#include "decoder/decoder.h"
#include "macroblock/coefficients.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_header.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_decoding.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/rvlc.h"
#include "macroblock/vop_body.h"

namespace m4v {

namespace {

// The next n bits (17 <= n <= 32) without consuming them: the reader's cache
// holds only 17 bits for sure, so a copy reads them.
uint32_t peekLong(const BitReader& r, uint32_t n) {
    // For n = 19 the copy yields 3 high bits and then 16 low ones. The caller's reader stays where
    // it was, so a failed marker test costs nothing.
    BitReader c = r;
    const uint32_t high = readBits(c, n - 16);
    return high << 16 | readBits(c, 16);
}

void skipLong(BitReader& r, uint32_t n) {
    // Uses the same split as peekLong, so one flush never exceeds 16 bits.
    flushBits(r, n - 16);
    flushBits(r, 16);
}

// Reads the luma pattern for n non-transparent blocks, each count having its own table. With n = 0
// no bits are read and the pattern is 0. A value that does not fit n bits, such as 4 for n = 2,
// sets unitError and gives 0, so callers must test unitError.
uint32_t readCBPYFor(CVideoObjectDecoder& d, uint32_t n) {
    static const VLCId ids[4] = {VLC_CBPY1, VLC_CBPY2, VLC_CBPY3, VLC_CBPY4};
    if (n == 0 || n > 4) return 0;
    const uint32_t v = vlc(d, ids[n - 1]);
    if (v >= (1u << n)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return 0;
    }
    return v;
}

bool isIntraType(int32_t t) { return t == MBTYPE_INTRA || t == MBTYPE_INTRA_Q; }

void setDCWithACVLC(CVideoObjectDecoder& d, MBRecord& mb) {
    // At or above the threshold the DC is coded as the first coefficient event instead of a
    // separate differential. The result depends on mb.qp, so the quantiser must be settled first.
    mb.dcWithACVLC = mb.qp >= g_intraDCThreshold[d.vop.intra_dc_vlc_thr & 7] ? 1 : 0;
}

// The DC values of the non-transparent luma blocks and of both chroma blocks.
void decodeDPIntraDCs(CVideoObjectDecoder& d, MBRecord& mb, int32_t* dc) {
    setDCWithACVLC(d, mb);
    for (int block = 1; block <= 6; ++block) {
        // A transparent luma block has no differential in the stream, and its slot in dc keeps its
        // old content; the texture step skips the same blocks.
        if (block <= 4 && mb.blockStatus[block - 1] == MB_TRANSPARENT) continue;
        decodeDPIntraDC(d, block, mb, dc);
        if (d.unitError) return;
    }
}

}  // namespace

// Allocates the two per-macroblock arrays on first use and keeps them in the decoder. They are
// sized by frameMBCount, not mbCount, so a picture with more macroblocks is refused before
// anything is indexed. If one allocation fails, the other stays, and a later call tries only the
// missing one.
bool ensurePartitionArrays(CVideoObjectDecoder& d, uint32_t mbCount) {
    if (mbCount > d.frameMBCount) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    if (!d.dpMCBPC) d.dpMCBPC = static_cast<uint32_t*>(allocAligned(d.alloc.mallocFn, sizeof(uint32_t) * d.frameMBCount, 16));
    if (!d.dpDCValues)
        d.dpDCValues = static_cast<int32_t*>(allocAligned(d.alloc.mallocFn, sizeof(int32_t) * 6 * (size_t)d.frameMBCount, 16));
    if (d.dpMCBPC && d.dpDCValues) return true;
    d.errorFlags |= ERROR_OUT_OF_MEMORY;
    d.unitError = UNIT_ERROR_SYNTAX;
    return false;
}

namespace {

// MMX registers overlap the x87 ones, so floating-point code run afterwards needs this reset. Both
// VOP loops pass through here on every exit, including the early ones.
void endOfLoop(CVideoObjectDecoder& d) {
    if (d.cpuFlags & (CPU_MMX | CPU_MMXEXT)) clearMMXState();
}

// One packet's macroblocks first .. end - 1 and the picture they go into.
struct DPPicture {
    CVideoObjectDecoder& d;
    CVideoFrame& f;
    uint32_t mbW, mbH, mbCount;
    // Stays null when there is no reference; reconstructInter then writes nothing.
    const CVideoFrame* ref = nullptr;

    MBRecord& record(uint32_t n) { return f.mbRecords[n]; }
    // Six slots per macroblock, indexed by block - 1: four luma, then Cb and Cr.
    int32_t* dc(uint32_t n) { return d.dpDCValues + 6 * (uint64_t)n; }
    CVideoMV* vectors(uint32_t n) { return f.mvArray + (uint64_t)MV_PER_MB * n; }

    void intraTexture(uint32_t n) {
        const uint32_t col = n % mbW, row = n / mbW;
        const MBPlanePointers p = mbPlanePointers(f, col, row);
        decodeDPIntraMBTexture(d, record(n), col, row, p.luma, p.cb, p.cr, dc(n));
    }
};

// A reference the inter predictions can read: a picture of the same padded
// geometry as the current one, with the decoder's strides and work buffers.
bool referenceUsable(const CVideoObjectDecoder& d, const CVideoFrame& f, const CVideoFrame* ref) {
    // The picture being written cannot serve as its own reference.
    if (!ref || ref == &f) return false;
    if (d.mbWidth != f.info.mbWidth || d.mbHeight != f.info.mbHeight) return false;
    if (!ref->lumaRect.equals(f.lumaRect)) return false;
    for (int s : {SLOT_Y, SLOT_U, SLOT_V})
        if (!ref->planes[s] || !ref->planes[s]->data || !f.planes[s]->rect.equals(ref->planes[s]->rect)) return false;
    // The predictions step through both pictures with the decoder's strides, so these must equal
    // the plane widths.
    if ((int64_t)d.lumaStride != f.planes[SLOT_Y]->rect.width || (int64_t)d.chromaStride != f.planes[SLOT_U]->rect.width)
        return false;
    for (int i : {PLANE_Y, PLANE_U, PLANE_V})
        if (!d.forwardMBPlane[i] || !d.residualMBPlane[i]) return false;
    // Every prediction is clipped to this rectangle, which must lie inside
    // the padded planes.
    const CVideoRect& r = d.vopPaddedRect;
    // For 11 by 9 macroblocks w is 176 and h is 144, so the clip rectangle may reach at most
    // LUMA_BORDER beyond 0..176 and 0..144, and must span at least 64 samples each way.
    const int32_t w = (int32_t)(16 * f.info.mbWidth), h = (int32_t)(16 * f.info.mbHeight);
    return f.planes[SLOT_Y]->rect.left == -LUMA_BORDER && f.planes[SLOT_Y]->rect.top == -LUMA_BORDER &&
           r.left >= -LUMA_BORDER && r.top >= -LUMA_BORDER && r.right <= w + LUMA_BORDER &&
           r.bottom <= h + LUMA_BORDER && r.right - r.left >= 64 && r.bottom - r.top >= 64;
}

// Prediction (and residual) of inter macroblock n into the picture.
void reconstructInter(DPPicture& P, uint32_t n) {
    CVideoObjectDecoder& d = P.d;
    const MBRecord& mb = P.record(n);
    const CVideoFrame* ref = P.ref;
    if (!ref) return;
    const uint32_t col = n % P.mbW, row = n / P.mbW;
    const int32_t x = (int32_t)(16 * col), y = (int32_t)(16 * row);
    const MBPlanePointers p = mbPlanePointers(P.f, col, row);
    uint8_t* const* pred = d.forwardMBPlane;
    const CVideoMV* mvs = P.vectors(n);
    const CVideoRect* clip = &d.vopPaddedRect;
    predictLumaMB(d, pred[PLANE_Y], ref->planes[SLOT_Y]->data, mvs, mb, col, row, x, y, mb.notCoded, 0, clip);
    // A macroblock that is not coded has no residual, so it is finished here and the residual
    // buffers are not read.
    if (mb.notCoded) {
        if (d.vol.obmc_disable) copySkippedMB(d.mbContext, *ref, x, y, p.luma, p.cb, p.cr, clip);
        else reconstructSkippedMBOBMC(d, x, y, p.luma, p.cb, p.cr, clip);
        return;
    }
    int32_t cx = 0, cy = 0, cx2 = 0, cy2 = 0;
    deriveChromaMV(d.mbContext, mb, mvs, cx, cy, cx2, cy2, x, y, clip);
    predictChroma(d.mbContext, pred[PLANE_U], pred[PLANE_V], *ref, x, y, cx, cy, d.vop.vop_rounding_type, clip,
                  d.chromaStride);
    // The residual buffers must still hold macroblock n. A second prediction can rely on this
    // because only vectors are decoded between the end of one packet and that call.
    addResidualMB(d.mbContext, p.luma, p.cb, p.cr, pred[PLANE_Y], d.residualMBPlane[PLANE_Y], pred[PLANE_U],
                  d.residualMBPlane[PLANE_U], pred[PLANE_V], d.residualMBPlane[PLANE_V], d.lumaStride, d.chromaStride);
}

// The macroblock that ends a packet is predicted again once the next
// packet's first macroblock, its right neighbour, has its vectors: only an
// inter macroblock (an intra one is final, and the residual buffer holds no
// intra data), only with overlapped motion compensation (which reads the
// right neighbour's vectors) and only when it has a right neighbour.
bool needsSecondPrediction(const DPPicture& P, uint32_t n) {
    const MBRecord& mb = P.f.mbRecords[n];
    // With 11 macroblocks per row, a packet ending at 14 needs the second pass, while one ending
    // at 10 does not, since 10 is the last column.
    return P.ref && !P.d.vol.obmc_disable && !isIntraType(mb.mbType) && n % P.mbW != P.mbW - 1;
}

}  // namespace

int checkMotionMarker(CVideoObjectDecoder& d) {
    // Only looks ahead; the VOP loop skips the marker itself once the partition has ended.
    return peekLong(d.bits, MOTION_MARKER_BITS) == MOTION_MARKER ? 1 : 0;
}

int checkDCMarker(CVideoObjectDecoder& d) { return peekLong(d.bits, DC_MARKER_BITS) == DC_MARKER ? 1 : 0; }

void decodeDPIntraDC(CVideoObjectDecoder& d, int block, const MBRecord& mb, int32_t* dc) {
    // When the DC is coded with the AC events nothing is stored, and the slot must not be read.
    // The stored value is a differential; the prediction is added in decodeDPIntraBlock.
    if (!mb.dcWithACVLC) dc[block - 1] = decodeIntraDCDifferential(bitContext(d), block <= 4);
}

// Expects mbType to be set already. q is the running quantiser: it enters as the previous
// macroblock's value and leaves with any change applied. The change is read before the DC values
// because their coding depends on the new qp.
void decodeDPIntraPartition1(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q, int32_t* dc) {
    mb.qp = q;
    mb.dquant = 0;
    if (mb.mbType == MBTYPE_INTRA_Q) {
        readQuantiserChange(d, mb, q);
        q = mb.qp;
    }
    setChromaQuantiser(d, mb);
    if (mb.mbStatus == MB_TRANSPARENT) return;
    decodeDPIntraDCs(d, mb, dc);
}

void decodeDPIntraPartition2(CVideoObjectDecoder& d, MBRecord& mb, uint32_t mcbpc) {
    // mcbpc 6, for example, means INTRA_Q with chroma pattern 2.
    mb.mbType = mcbpc > 3 ? MBTYPE_INTRA_Q : MBTYPE_INTRA;
    mb.notCoded = 0;
    mb.fourMV = 0;
    mb.field_prediction = 0;
    mb.dct_type = 0;
    const uint32_t cbpc = mcbpc & 3;
    mb.ac_pred_flag = (int32_t)readBit(d.bits);
    const uint32_t n = countCodedLumaBlocks(mb);
    const uint32_t cbpy = readCBPYFor(d, n);
    unpackCBP(d, mb, cbpc, cbpy, n);
    // With cbpy 5 and cbpc 2 this is 22: the luma bits sit above the two chroma bits.
    mb.cbp = (uint8_t)(cbpy << 2 | cbpc);
}

// Works from the type, fourMV and notCoded that the motion partition stored. mcbpc is used only
// for coded macroblocks, because the motion partition stores none for the others.
void decodeDPInterPartition2(CVideoObjectDecoder& d, MBRecord& mb, int32_t& q, uint32_t mcbpc, int32_t* dc) {
    mb.field_prediction = 0;
    mb.dct_type = 0;
    if (mb.notCoded) {
        // Nothing is coded: the running quantiser stands as the macroblock's.
        mb.mbType = MBTYPE_INTER;
        mb.fourMV = 0;
        mb.ac_pred_flag = 0;
        mb.cbp = 0;
        unpackCBP(d, mb, 0, 0, countCodedLumaBlocks(mb));
        mb.qp = q;
        mb.dquant = 0;
        setChromaQuantiser(d, mb);
        return;
    }
    const uint32_t cbpc = mcbpc & 3;
    const uint32_t n = countCodedLumaBlocks(mb);
    const bool intra = isIntraType(mb.mbType);
    uint32_t cbpy;
    if (intra) {
        mb.ac_pred_flag = (int32_t)readBit(d.bits);
        cbpy = readCBPYFor(d, n);
    } else {
        mb.ac_pred_flag = 0;
        // Inter macroblocks code the pattern inverted: with n = 4, a value of 3 read gives 12.
        // With n = 0 the result is 0.
        cbpy = ((1u << n) - 1) - readCBPYFor(d, n);
    }
    unpackCBP(d, mb, cbpc, cbpy, n);
    mb.cbp = (uint8_t)(cbpy << 2 | cbpc);
    mb.qp = q;
    mb.dquant = 0;
    // Here the quantiser change follows the block pattern, but it still has to precede the DC
    // differentials, whose presence depends on qp.
    if (mb.mbType == MBTYPE_INTRA_Q || mb.mbType == MBTYPE_INTER_Q) {
        readQuantiserChange(d, mb, q);
        q = mb.qp;
    }
    setChromaQuantiser(d, mb);
    if (intra && !d.unitError) decodeDPIntraDCs(d, mb, dc);
}

// Turns one block into samples: levels are read, the prediction is added, the result is
// dequantised and transformed. A block without coded coefficients takes the same path, since
// prediction alone can give it content. The block's predictor cell is filled for later neighbours.
void decodeDPIntraBlock(CVideoObjectDecoder& d, uint8_t* dst, uint32_t stride, int32_t qp, int32_t dcScaler,
                        int block, ACDCPredictorCell* ownCells, MBRecord& mb, const ACDCPrediction& p,
                        const int32_t* dc) {
    alignas(32) int16_t levels[64];
    int16_t* coef = d.coeffBlock();
    d.dsp.clearResidual8(levels);  // ordinary stores: the block is written again at once
    const int bi = block - 1;
    int start = 0;
    if (!mb.dcWithACVLC) {
        // A separately coded DC takes index 0 and the events start at 1; otherwise the events
        // supply index 0 too.
        levels[0] = (int16_t)dc[bi];
        start = 1;
    }
    if (mb.blockCoded[bi]) {
        const uint8_t* scan = g_zigzagScan;
        // The VOP flag overrides the rest. Without it, AC prediction from the left selects the
        // vertical scan and any other direction the horizontal one.
        if (d.vop.alternate_vertical_scan_flag) scan = g_alternateVerticalScan;
        else if (mb.ac_pred_flag)
            scan = mb.predDirection[bi] == PRED_FROM_LEFT ? g_alternateVerticalScan : g_alternateHorizontalScan;
        if (d.vol.reversible_vlc) decodeRVLCIntraCoefficients(bitContext(d), levels, start, scan);
        else decodeIntraCoefficients(d, levels, start, scan);
        if (d.unitError) return;
    }
    reconstructACDCPrediction(d, mb, bi, levels, qp, dcScaler, p);
    if (d.vol.quant_type) d.dsp.dequantMPEG(coef, levels, (uint32_t)qp, (int16_t)dcScaler, d.intraQuantMatrix);
    else d.dsp.dequantH263(coef, levels, (uint32_t)qp, (int16_t)dcScaler, d.intraQuantMatrix);
    // Replaces whatever the dequantiser left at index 0. A level of 300 with scaler 8 gives 2400
    // and is clamped to 2047.
    coef[0] = (int16_t)clampValue(levels[0] * dcScaler, -2048, 2047);
    ACDCPredictorCell& cell = ownCells[bi];
    cell.v[0] = coef[0];
    // The cell holds the scaled DC but unscaled AC levels: v[1..7] from the first row, v[8..14]
    // from the first column. For k = 3, v[3] is levels[3] and v[10] is levels[24].
    for (int k = 1; k < 8; ++k) {
        cell.v[k] = levels[k];
        cell.v[7 + k] = levels[8 * k];
    }
    d.dsp.idctPut(coef, dst, stride);
}

void decodeDPIntraMBTexture(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* luma,
                            uint8_t* cb, uint8_t* cr, const int32_t* dc) {
    if (mb.mbStatus == MB_TRANSPARENT) return;
    int32_t qp = mb.qp;
    if (qp < 1) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    int32_t lumaScaler, chromaScaler;
    getDCScalers(d, qp, lumaScaler, chromaScaler);
    // Evaluated again from the same qp, so it agrees with the choice made when the differentials
    // were read.
    setDCWithACVLC(d, mb);
    if (!d.currentRow.cells || col >= d.currentRow.columns) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    const MBNeighbours n = findMBNeighbours(d, d.currentFrame->mbRecords, pictureMBWidth(*d.currentFrame), col, row);
    ACDCPredictorCell* own = d.currentRow.column(col);
    const uint32_t ls = (uint32_t)d.currentFrame->planes[SLOT_Y]->rect.width;
    const uint32_t cs = (uint32_t)d.currentFrame->planes[SLOT_U]->rect.width;
    for (int block = 1; block <= 6; ++block) {
        const int k = block - 1;
        const bool isLuma = block <= 4;
        if (isLuma && mb.blockStatus[k] == MB_TRANSPARENT) continue;
        // Block 4 has k = 3 and so lands 8 samples right and 8 rows down.
        uint8_t* dst = isLuma ? luma + (k & 1) * 8 + (k >> 1) * 8 * (int64_t)ls : (block == 5 ? cb : cr);
        // The direction is needed before the block is read because the scan depends on it. Blocks
        // go in ascending order since later ones can predict from cells filled by earlier ones.
        const ACDCPrediction p = predictACDCDirection(d, mb, block, n, own);
        decodeDPIntraBlock(d, dst, isLuma ? ls : cs, qp, isLuma ? lumaScaler : chromaScaler, block, own, mb, p, dc);
        if (d.unitError) return;
    }
}

void decodeIntraVOPDataPartitioned(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, 0, 0)) return endOfLoop(d);
    CVideoFrame& f = *d.currentFrame;
    DPPicture P{d, f, f.info.mbWidth, f.info.mbHeight, f.info.mbWidth * f.info.mbHeight};
    if (!ensurePartitionArrays(d, P.mbCount)) return endOfLoop(d);
    // An intra picture carries no vectors, so none may remain from an earlier use of the array.
    for (uint64_t k = 0; k < (uint64_t)MV_PER_MB * P.mbCount; ++k) f.mvArray[k].clear();
    f.mbRecords[0].qp = (int32_t)d.vop.vop_quant;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    d.packetFirstMB = 0;
    uint32_t i = 0;
    for (;;) {
        if (checkResyncMarker(d)) {
            decodeVideoPacketHead(d, q);
            packet += 1;
        }
        const uint32_t first = i;
        // DC partition.
        while (i < P.mbCount) {
            reportSyntax(d, SYNTAX_MACROBLOCK, i);
            MBRecord& mb = P.record(i);
            mb.packetNumber = packet;
            uint32_t s;
            // Stuffing codes are dropped. The overrun test ends the loop if the data runs out in
            // the middle of them.
            do {
                s = vlc(d, VLC_MCBPC_INTRA);
            } while (s == VLC_MCBPC_INTRA_STUFFING && !d.bits.overrun);
            if (s > VLC_MCBPC_INTRA_STUFFING) d.unitError = UNIT_ERROR_SYNTAX;
            if (d.unitError || d.bits.overrun) break;
            d.dpMCBPC[i] = s;
            mb.mbType = s >= 4 ? MBTYPE_INTRA_Q : MBTYPE_INTRA;
            decodeDPIntraPartition1(d, mb, q, P.dc(i));
            f.mbQuantisers[i] = (uint8_t)(mb.qp & 0xFF);
            if (d.unitError) break;
            ++i;
            // Tested only after a complete macroblock; i already points past it, so the packet
            // covers first to i - 1.
            if (checkDCMarker(d)) break;
        }
        if (d.unitError || d.bits.overrun) break;
        skipLong(d.bits, DC_MARKER_BITS);
        for (uint32_t k = first; k < i && !d.unitError; ++k) decodeDPIntraPartition2(d, P.record(k), d.dpMCBPC[k]);
        if (d.unitError || d.bits.overrun) break;
        for (uint32_t k = first; k < i && !d.unitError; ++k) {
            P.intraTexture(k);
            // Macroblocks of the next row predict from the cells of this one, so the rows change
            // roles after the last column.
            if (k % P.mbW == P.mbW - 1) swapACDCPredictorRows(d);
        }
        if (d.unitError || d.bits.overrun || !checkResyncMarker(d)) break;
    }
    if (d.bits.overrun && !d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
    endOfLoop(d);
}

void decodeInterVOPDataPartitioned(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, d.vop.vop_coding_type, 1)) return endOfLoop(d);
    CVideoFrame& f = *d.currentFrame;
    DPPicture P{d, f, f.info.mbWidth, f.info.mbHeight, f.info.mbWidth * f.info.mbHeight};
    if (!ensurePartitionArrays(d, P.mbCount)) return endOfLoop(d);
    // There are three outcomes: a usable reference is taken, a missing one or the current picture
    // itself leaves ref null and decoding goes on, and a reference of different geometry is an
    // error.
    if (referenceUsable(d, f, d.forwardRef)) P.ref = d.forwardRef;
    else if (d.forwardRef && d.forwardRef != &f) {
        // A reference the predictions cannot read safely.
        d.unitError = UNIT_ERROR_SYNTAX;
        return endOfLoop(d);
    }
    const int zeroVectors = d.vol.scalability && d.vop.ref_select_code == 3 ? 1 : 0;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    d.packetFirstMB = 0;
    uint32_t i = 0;
    bool pending = false;  // macroblock i - 1 waits for its second prediction
    for (;;) {
        if (checkResyncMarker(d)) {
            decodeVideoPacketHead(d, q);
            packet += 1;
        }
        const uint32_t first = i;
        // Motion partition.
        for (;;) {
            // The marker must appear no later than after the last macroblock; otherwise i would
            // run beyond the record array.
            if (i >= P.mbCount) {
                d.unitError = UNIT_ERROR_SYNTAX;
                break;
            }
            reportSyntax(d, SYNTAX_MACROBLOCK, i);
            MBRecord& mb = P.record(i);
            mb.packetNumber = packet;
            uint32_t s = 0;
            // Every stuffing code comes after its own notCoded bit, so both are read again each
            // time round.
            for (;;) {
                mb.notCoded = (int32_t)readBit(d.bits);
                if (mb.notCoded || d.bits.overrun) break;
                s = vlc(d, VLC_MCBPC_INTER);
                if (s != VLC_MCBPC_INTER_STUFFING) break;
            }
            if (s > VLC_MCBPC_INTER_STUFFING) d.unitError = UNIT_ERROR_SYNTAX;
            if (d.unitError || d.bits.overrun) break;
            mb.field_prediction = 0;
            mb.fourMV = 0;
            if (mb.notCoded) {
                mb.mbType = MBTYPE_INTER;
            } else {
                d.dpMCBPC[i] = s;
                // The type is s / 4 and the chroma pattern s & 3: s = 9 gives MBTYPE_INTER with
                // four vectors and pattern 1.
                static const int32_t types[5] = {MBTYPE_INTER, MBTYPE_INTER_Q, MBTYPE_INTER, MBTYPE_INTRA,
                                                 MBTYPE_INTRA_Q};
                mb.mbType = types[s / 4];
                mb.fourMV = s / 4 == 2 ? 1 : 0;
            }
            const uint32_t col = i % P.mbW, row = i / P.mbW;
            const int32_t p = mb.packetNumber;
            // A flag of 1 marks a neighbour outside the picture or in another packet, which keeps
            // vector prediction within the packet.
            const int left = col == 0 || P.record(i - 1).packetNumber != p;
            const int above = row == 0 || P.record(i - P.mbW).packetNumber != p;
            const int aboveRight = row == 0 || col == P.mbW - 1 || P.record(i - P.mbW + 1).packetNumber != p;
            decodePMotionVectors(d, mb, P.vectors(i), left, aboveRight, above, zeroVectors, col, row);
            if (d.unitError || d.bits.overrun) break;
            // Macroblock i now has its vectors, so the previous packet's last macroblock can be
            // predicted with its right neighbour known. This must happen before i advances.
            if (pending) {
                reconstructInter(P, i - 1);
                pending = false;
            }
            ++i;
            if (checkMotionMarker(d)) break;
        }
        if (d.unitError || d.bits.overrun) break;
        skipLong(d.bits, MOTION_MARKER_BITS);
        for (uint32_t k = first; k < i && !d.unitError; ++k) {
            decodeDPInterPartition2(d, P.record(k), q, d.dpMCBPC[k], P.dc(k));
            f.mbQuantisers[k] = (uint8_t)(P.record(k).qp & 0xFF);
        }
        if (d.unitError || d.bits.overrun) break;
        for (uint32_t k = first; k < i && !d.unitError; ++k) {
            MBRecord& mb = P.record(k);
            if (isIntraType(mb.mbType)) {
                P.intraTexture(k);
            } else {
                // The residual is decoded immediately before the reconstruction because the
                // buffers hold one macroblock at a time.
                decodeInterMBTexture(d, mb, d.residualMBPlane[PLANE_Y], d.residualMBPlane[PLANE_U],
                                     d.residualMBPlane[PLANE_V]);
                reconstructInter(P, k);
            }
            if (k % P.mbW == P.mbW - 1) swapACDCPredictorRows(d);
        }
        if (d.unitError || d.bits.overrun) break;
        // Inside the packet the right neighbour's vectors were already known; only the last
        // macroblock lacked them. If no further packet follows, its first prediction stands.
        pending = i > first && needsSecondPrediction(P, i - 1);
        if (!checkResyncMarker(d)) break;
    }
    // Running out of data counts as a syntax error unless an earlier error is already recorded.
    if (d.bits.overrun && !d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
    d.lastAnchorGMC = 0;
    endOfLoop(d);
}

}  // namespace m4v
