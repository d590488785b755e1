// The macroblock loops of shaped data-partitioned I- and P-VOPs: the shape
// of every macroblock of a packet comes with its first partition; each
// macroblock's shape is read back from the BY plane for its texture.
#include "decoder/decoder.h"
#include "macroblock/dp_loop.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/texture.h"
#include "macroblock/vop_body.h"
#include "shape/mb_shape.h"
#include "shape/shape_decoding.h"
#include "shape/shaped_loop.h"

namespace m4v {

namespace {

void skipMarker(BitReader& r, uint32_t n) {
    flushBits(r, n - 16);
    flushBits(r, 16);
}

// The VOP's partition arrays, and the counter's macroblock as column and row.
struct PartitionedVOP {
    ShapedVOP& V;
    int32_t* dc(uint32_t n) const { return V.d.dpDCValues + 6 * (uint64_t)n; }
    uint32_t col(uint32_t n) const { return n % V.mbW; }
    uint32_t row(uint32_t n) const { return n / V.mbW; }
    MBRecord& record(uint32_t n) const { return V.f.mbRecords[n]; }
    uint8_t* by(uint32_t n) const { return V.lumaAt(V.by, col(n), row(n)); }

    // Reloads the shape of macroblock n from the BY plane into the work block.
    void reloadShape(uint32_t n) const {
        copyBlock16(V.d, V.d.shape.currentBAB, by(n));
        chromaShapeOf(V, col(n), row(n), V.d.shape.currentBAB, V.d.shape.currentChromaShape);
    }
    void pad(uint32_t n) const {
        padShapedMacroblock(V, col(n), row(n), V.d.shape.currentBAB, V.d.shape.currentChromaShape);
    }
    void endOfRow(uint32_t n) const {
        if (col(n) == V.mbW - 1) swapACDCPredictorRows(V.d);
    }
};

bool setUpPartitionedVOP(ShapedVOP& V, const CVideoFrame* reference) {
    if (!setUpShapedVOP(V, reference)) return false;
    if (!ensurePartitionArrays(V.d, V.mbCount)) return false;
    return true;
}

}  // namespace

void decodeIntraVOPDataPartitionedWithShape(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, 0, 0)) return;
    ShapedVOP V(d, *d.currentFrame);
    if (!setUpPartitionedVOP(V, nullptr)) return;
    const PartitionedVOP P{V};
    CVideoFrame& f = V.f;
    for (uint64_t k = 0; k < (uint64_t)MV_PER_MB * V.mbCount; ++k) f.mvArray[k].clear();
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    uint32_t i = 0;
    for (;;) {
        if (checkResyncMarker(d)) {
            decodeVideoPacketHead(d, q);
            packet += 1;
        }
        // A packet after the last macroblock has nothing to hold.
        if (i >= V.mbCount) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        const uint32_t first = i;
        do {
            MBRecord& mb = P.record(i);
            mb.packetNumber = packet;
            if (!decodeShapeOfIntraMB(d, mb, P.col(i), P.row(i), d.shape.currentBAB, P.by(i))) return;
            f.mbQuantisers[i] = (uint8_t)(q & 0xFF);
            if (mb.mbStatus != MB_TRANSPARENT) {
                const uint32_t s = vlc(d, VLC_MCBPC_INTRA);
                d.dpMCBPC[i] = s;
                mb.mbType = s > 3 ? MBTYPE_INTRA_Q : MBTYPE_INTRA;
                decodeDPIntraPartition1(d, mb, q, P.dc(i));
                f.mbQuantisers[i] = (uint8_t)(mb.qp & 0xFF);
            }
            ++i;
        } while (i < V.mbCount && !checkDCMarker(d));
        skipMarker(d.bits, DC_MARKER_BITS);
        for (uint32_t k = first; k < i; ++k)
            if (P.record(k).mbStatus != MB_TRANSPARENT) decodeDPIntraPartition2(d, P.record(k), d.dpMCBPC[k]);
        for (uint32_t k = first; k < i; ++k) {
            MBRecord& mb = P.record(k);
            P.reloadShape(k);
            if (mb.mbStatus != MB_TRANSPARENT) {
                const uint32_t c = P.col(k), r = P.row(k);
                decodeDPIntraMBTexture(d, mb, c, r, V.lumaAt(V.y, c, r), V.chromaAt(V.u, c, r), V.chromaAt(V.v, c, r),
                                       P.dc(k));
                clearTransparentBlockCells(d, mb, c);
            }
            P.pad(k);
            P.endOfRow(k);
        }
        if (!checkResyncMarker(d)) return;
    }
}

namespace {

// The last macroblock of a packet, reconstructed again once the next
// packet has given its right neighbour's vectors: the padded flags of its
// left and upper neighbours as they stood before its first reconstruction.
struct PendingMB {
    bool pending = false;
    uint32_t n = 0;
    int32_t leftPadded = 0, upperPadded = 0;
};

void reconstructAndPad(const PartitionedVOP& P, const CVideoFrame& ref, uint32_t n) {
    const MBRecord& mb = P.record(n);
    if (mb.mbStatus != MB_TRANSPARENT && (mb.mbType == MBTYPE_INTER || mb.mbType == MBTYPE_INTER_Q))
        reconstructShapedInterMB(P.V, ref, P.col(n), P.row(n));
    P.pad(n);
}

void savePending(const PartitionedVOP& P, PendingMB& s, uint32_t n) {
    s.pending = true;
    s.n = n;
    if (P.col(n) > 0) s.leftPadded = P.record(n - 1).padded;
    if (P.row(n) > 0) s.upperPadded = P.record(n - P.V.mbW).padded;
}

void redoPending(const PartitionedVOP& P, const CVideoFrame& ref, PendingMB& s) {
    const uint32_t n = s.n;
    P.reloadShape(n);
    P.record(n).padded = 0;
    if (P.col(n) > 0) P.record(n - 1).padded = s.leftPadded;
    if (P.row(n) > 0) P.record(n - P.V.mbW).padded = s.upperPadded;
    reconstructAndPad(P, ref, n);
    s.pending = false;
}

}  // namespace

void decodeInterVOPDataPartitionedWithShape(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, 1, 1)) return;
    if (!d.forwardRef) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    const CVideoFrame& ref = *d.forwardRef;
    ShapedVOP V(d, *d.currentFrame);
    if (!setUpPartitionedVOP(V, &ref)) return;
    const PartitionedVOP P{V};
    CVideoFrame& f = V.f;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    uint32_t i = 0;
    PendingMB pending;
    d.lastAnchorGMC = 0;
    for (;;) {
        if (checkResyncMarker(d)) {
            decodeVideoPacketHead(d, q);
            packet += 1;
        }
        const uint32_t first = i;
        do {
            if (i >= V.mbCount) {
                d.unitError = UNIT_ERROR_SYNTAX;
                return;
            }
            MBRecord& mb = P.record(i);
            mb.packetNumber = packet;
            CVideoMV* mvs = V.vectors(P.col(i), P.row(i));
            if (!decodeInterShape(V, ref, P.col(i), P.row(i), mvs, d.shape.currentBAB, d.shape.currentChromaShape))
                return;
            f.mbQuantisers[i] = (uint8_t)(q & 0xFF);
            if (mb.mbStatus != MB_TRANSPARENT) {
                mb.notCoded = (int32_t)readBit(d.bits);
                if (mb.notCoded) {
                    mb.mbType = MBTYPE_INTER;
                    mb.fourMV = 0;
                } else {
                    const uint32_t s = vlc(d, VLC_MCBPC_INTER);
                    d.dpMCBPC[i] = s;
                    static const int32_t types[5] = {MBTYPE_INTER, MBTYPE_INTER_Q, MBTYPE_INTER, MBTYPE_INTRA,
                                                     MBTYPE_INTRA_Q};
                    if (s / 4 < 5) {
                        mb.mbType = types[s / 4];
                        mb.fourMV = s / 4 == 2 ? 1 : 0;
                    }
                }
                decodePMotionVectorsWithShape(d, mb, P.col(i), P.row(i), mvs);
                if (mb.fourMV) fillTransparentBlockMVs(d, mb, mvs);
            }
            if (pending.pending) redoPending(P, ref, pending);
            ++i;
        } while (!checkMotionMarker(d));
        skipMarker(d.bits, MOTION_MARKER_BITS);
        for (uint32_t k = first; k < i; ++k) {
            MBRecord& mb = P.record(k);
            if (mb.mbStatus == MB_TRANSPARENT) continue;
            decodeDPInterPartition2(d, mb, q, d.dpMCBPC[k], P.dc(k));
            f.mbQuantisers[k] = (uint8_t)(mb.qp & 0xFF);
        }
        for (uint32_t k = first; k < i; ++k) {
            MBRecord& mb = P.record(k);
            P.reloadShape(k);
            const uint32_t c = P.col(k), r = P.row(k);
            if (mb.mbStatus != MB_TRANSPARENT) {
                if (mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q) {
                    decodeDPIntraMBTexture(d, mb, c, r, V.lumaAt(V.y, c, r), V.chromaAt(V.u, c, r),
                                           V.chromaAt(V.v, c, r), P.dc(k));
                    clearTransparentBlockCells(d, mb, c);
                } else if (!mb.notCoded) {
                    int16_t* const* res = d.residualMBPlane;
                    decodeInterMBTexture(d, mb, res[PLANE_Y], res[PLANE_U], res[PLANE_V]);
                }
            }
            if (k + 1 == i) savePending(P, pending, k);
            reconstructAndPad(P, ref, k);
            P.endOfRow(k);
        }
        if (!checkResyncMarker(d)) return;
    }
}

}  // namespace m4v
