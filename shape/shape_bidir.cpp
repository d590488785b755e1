// The macroblock loop of shaped B-VOPs.
#include "decoder/decoder.h"
#include "macroblock/bidir_loop.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_header.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/texture.h"
#include "macroblock/vop_body.h"
#include "shape/alpha.h"
#include "shape/mb_shape.h"
#include "shape/shape_decoding.h"
#include "shape/shaped_loop.h"

namespace m4v {

// The forward picture is returned only when it is strictly nearer in time. With the current
// picture at 12, forward at 10 and backward at 16 the distances are 2 and 4, so forward is taken.
// At equal distances the backward picture is returned and nearerBackward stays 0, so the flag
// alone does not tell which picture was chosen.
const CVideoFrame& nearerShapeReference(CVideoObjectDecoder& d, const CVideoFrame& current,
                                        const CVideoFrame& forward, const CVideoFrame& backward) {
    // Distances in wrapping 32-bit time, compared as signed values.
    const int32_t toBackward = int32_t(backward.timestamp - current.timestamp);
    const int32_t fromForward = int32_t(current.timestamp - forward.timestamp);
    d.shape.nearerBackward = toBackward < fromForward ? 1 : 0;
    return fromForward < toBackward ? forward : backward;
}

namespace {

void clearPredictors(CVideoObjectDecoder& d) {
    for (CVideoVector& p : d.bVectorPredictors) p = {};
}

}  // namespace

void decodeBidirVOPWithShape(CVideoObjectDecoder& d) {
    // Both anchors are needed. With either one missing the body is still started, the error is
    // recorded and no macroblock is decoded.
    if (!d.backwardRef || !d.forwardRef) {
        startVOPBody(d, 2, 2);
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    if (!startVOPBody(d, 2, 2)) return;
    const CVideoFrame& fwd = *d.forwardRef;
    const CVideoFrame& bwd = *d.backwardRef;
    ShapedVOP V(d, *d.currentFrame);
    // setUpShapedVOP compares each reference with the current picture but not the two with each
    // other, so that case is tested here.
    if (&fwd == &bwd || !setUpShapedVOP(V, &fwd, &bwd)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    CVideoFrame& f = V.f;
    const CVideoFrame& shapeRef = nearerShapeReference(d, f, fwd, bwd);
    const CVideoRect* clip = &d.vopPaddedRect;
    // In a scalable layer the skip taken over from the backward reference holds only for
    // ref_select_code 3; other layers use it always.
    const bool skipRule = !d.vol.scalability || d.vop.ref_select_code == 3;
    int16_t* const* res = d.residualMBPlane;
    uint8_t* bab = d.shape.currentBAB;
    uint8_t* chroma = d.shape.currentChromaShape;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    for (uint32_t row = 0; row < V.mbH; ++row) {
        // Vector predictors do not carry over from one row to the next, nor into a new video
        // packet, which clears them again below.
        clearPredictors(d);
        for (uint32_t col = 0; col < V.mbW; ++col) {
            if (checkResyncMarker(d)) {
                decodeVideoPacketHead(d, q);
                packet += 1;
                clearPredictors(d);
            }
            const uint64_t n = (uint64_t)row * V.mbW + col;
            MBRecord& mb = V.record(col, row);
            mb.packetNumber = packet;
            const MBRecord* co = nullptr;
            const CVideoMV* coMV = nullptr;
            // A co-located macroblock that is transparent gives null here, so it counts as coded
            // and never triggers the skip below.
            getColocatedMB(d, col, row, bwd, &co, &coMV);
            mb.colocatedNotCoded = co && co->notCoded ? 1 : 0;
            const int32_t x = (int32_t)(16 * col), y = (int32_t)(16 * row);
            uint8_t* by = V.lumaAt(V.by, col, row);
            bool shaped;
            // Inter shape coding needs the shape reference, its co-located bab_type and this
            // macroblock's slot in the shape vectors. The texture vectors are null because a B-VOP
            // has none for the shape predictor.
            if (d.vop.vop_shape_coding_type == 1)
                shaped = decodeShapeOfInterMB(d, shapeRef, mb, col, row, x, y, nullptr, d.shape.shapeMVs + n, bab, by,
                                              shapeRef.mbRecords[n].babType);
            else
                shaped = decodeShapeOfIntraMB(d, mb, col, row, bab, by);
            // This runs before the result is tested: a macroblock whose shape failed is left
            // transparent, and its part of the BUV plane has to agree with that.
            chromaShapeOf(V, col, row, bab, chroma);
            if (!shaped) return;
            mb.qp = q;
            // Skipped and transparent macroblocks keep the running quantiser; a macroblock with a
            // header overwrites this entry once its own qp is known.
            f.mbQuantisers[n] = (uint8_t)(q & 0xFF);
            if (V.binaryOnly) continue;
            uint8_t* py = V.lumaAt(V.y, col, row);
            uint8_t* pu = V.chromaAt(V.u, col, row);
            uint8_t* pv = V.chromaAt(V.v, col, row);
            CVideoMV* forwardSet = f.mvArray + (uint64_t)B_MV_PER_MB * n;
            CVideoMV* backwardSet = forwardSet + B_BACKWARD_SET;
            // This test comes before the one on mbStatus, so a skipped macroblock reads no header,
            // vectors or texture from the stream, even if its shape is visible.
            if (mb.colocatedNotCoded && skipRule) {
                // Whatever its own shape: the forward reference at the same place.
                copySkippedMB(d.mbContext, fwd, x, y, py, pu, pv, clip);
                if (V.grey) copyAlphaMB(d, fwd, x, y, V.lumaAt(V.a, col, row), clip);
                mb.notCoded = 1;
                mb.bType = 3;
                for (uint32_t e = 0; e < B_MV_PER_MB; ++e) forwardSet[e].clear();
            } else if (mb.mbStatus != MB_TRANSPARENT) {
                decodeMBTextureHeadOfBVOP(d, mb, q, col, row);
                f.mbQuantisers[n] = (uint8_t)(mb.qp & 0xFF);
                decodeBMotionVectors(d, forwardSet, backwardSet, mb, col, row, coMV, co);
                uint8_t* pa = V.grey ? V.lumaAt(V.a, col, row) : nullptr;
                // The alpha comes after the texture, before the coded
                // macroblock's reconstruction.
                auto readAlpha = [&] {
                    if (!pa) return;
                    decodeAlphaHeadOfBVOP(d, mb, mb.qp, (int32_t)d.vop.vop_alpha_quant);
                    decodeInterAlphaTexture(d, mb, pa);
                };
                if (!mb.notCoded) {
                    decodeInterMBTexture(d, mb, res[PLANE_Y], res[PLANE_U], res[PLANE_V]);
                    // The rows are put back in frame order before the prediction is added.
                    // Boundary macroblocks are left out even when dct_type is 1.
                    if (mb.mbStatus == MB_OPAQUE && V.interlaced && mb.dct_type == 1)
                        reorderFieldResidual(d, res[PLANE_Y]);
                    readAlpha();
                    predictBidirMB(d, forwardSet, backwardSet, mb, col, row, x, y, py, pu, pv, clip, clip);
                } else if (V.interlaced) {
                    // A not-coded interlaced macroblock goes through the same prediction call as a
                    // coded one, so the residual must be zero; otherwise the residual of an
                    // earlier macroblock would be added.
                    mb.mvdb = {};
                    d.dsp.clearResidual16(res[PLANE_Y]);
                    d.dsp.clearResidual8(res[PLANE_U]);
                    d.dsp.clearResidual8(res[PLANE_V]);
                    predictBidirMB(d, forwardSet, backwardSet, mb, col, row, x, y, py, pu, pv, clip, clip);
                    readAlpha();
                } else {
                    predictBidirMBNoResidual(d, mb, forwardSet, backwardSet, x, y, py, pu, pv, clip, clip);
                    readAlpha();
                }
                // Opaque alpha needs no prediction. Otherwise the prediction is used as it is or
                // completed with the residual that readAlpha has left behind, so readAlpha must
                // have run.
                if (pa && mb.alphaStatus != ALPHA_OPAQUE) {
                    predictAlphaBidir(d, forwardSet, backwardSet, mb, x, y, clip, clip);
                    if (mb.alphaStatus == ALPHA_NOT_CODED) copyAlphaPrediction(d, pa);
                    else reconstructAlphaMB(d, pa);
                }
            }
            // Skipped and transparent macroblocks take this step too: the padding of later
            // neighbours relies on every earlier macroblock having had its own.
            if (!V.interlaced) padShapedMacroblock(V, col, row, bab, chroma);
        }
    }
    if (V.interlaced && !V.binaryOnly) padShapedFields(V);
}

}  // namespace m4v
