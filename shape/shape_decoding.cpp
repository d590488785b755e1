/*
 * Decodes the bodies of intra and predicted VOPs with shape and holds the steps that the shaped
 * loops share. decodeShapedVOPBody picks a loop by coding type and data partitioning; the loop
 * starts the VOP, and setUpShapedVOP checks every buffer once so that the macroblock steps can
 * index without bounds tests. Each macroblock then goes through shape, header, vectors, texture,
 * reconstruction and padding, in that order. The predicted loop reads one macroblock ahead and
 * keeps the two shapes in two work macroblocks that it swaps. Interlaced VOPs are padded by fields
 * after the last macroblock instead of one macroblock at a time.
 */
#include "shape/shape_decoding.h"

#include <cstring>
#include <initializer_list>

#include "decoder/decoder.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_header.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_decoding.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/texture.h"
#include "macroblock/vop_body.h"
#include "shape/alpha.h"
#include "shape/mb_shape.h"
#include "shape/padding.h"
#include "shape/shaped_loop.h"
#include "shape/transparency.h"

namespace m4v {

namespace {

// The rectangle must match exactly, and a larger plane is refused as well, because one stride per
// plane kind serves the current picture and its references.
bool planeOn(const CVideoPlane* p, const CVideoRect& r) { return p && p->data && p->rect.equals(r) && p->rect.width == r.width; }

// A picture with the planes and per-macroblock arrays of the layer's frame
// store (shape planes included, A with grey alpha).
bool shapedPictureFits(const CVideoObjectDecoder& d, const CVideoFrame& p, uint32_t mbCount) {
    // The arrays may be larger than the grid, but not smaller.
    if (!p.mbRecords || !p.mvArray || !p.mbQuantisers || p.mbArraysCount < mbCount) return false;
    for (int s : {SLOT_Y, SLOT_BY})
        if (!planeOn(p.planes[s], d.paddedLumaRect)) return false;
    for (int s : {SLOT_U, SLOT_V, SLOT_BUV})
        if (!planeOn(p.planes[s], d.paddedChromaRect)) return false;
    return d.vol.shapeMode != SHAPE_GREY || planeOn(p.planes[SLOT_A], d.paddedLumaRect);
}

// Starts the VOP as a body of its type, with types above 2 handled like a predicted one, then
// records the error without decoding a macroblock.
void refuseShapedVOP(CVideoObjectDecoder& d, uint32_t type) {
    d.skipCurrent = 1;
    startVOPBody(d, type, type == 0 ? 0 : type == 2 ? 2 : 1);
    d.unitError = UNIT_ERROR_SYNTAX;
}

}  // namespace

// Checks the picture, its references and the work buffers against the layer, then fills V. Null
// references are skipped, so a caller that needs one must test for it first. On false unitError is
// set and the plane pointers in V must not be used.
bool setUpShapedVOP(ShapedVOP& V, const CVideoFrame* reference, const CVideoFrame* second) {
    CVideoObjectDecoder& d = V.d;
    CVideoFrame& f = V.f;
    V.mbW = pictureMBWidth(f);
    V.mbH = pictureMBHeight(f);
    V.mbCount = V.mbW * V.mbH;
    const int32_t w = (int32_t)(16 * V.mbW), h = (int32_t)(16 * V.mbH);
    const ShapeState& s = d.shape;
    // The strides must be those of a grid with borders on both sides. For 22 macroblocks per row w
    // is 352, so luma needs 352 + 2 * LUMA_BORDER and chroma 176 + 2 * CHROMA_BORDER. Any other
    // stride would put rows in the wrong place without further notice.
    bool ok = V.mbCount != 0 && d.mbWidth == V.mbW && d.mbHeight == V.mbH && d.currentRow.columns >= V.mbW &&
              d.aboveRow.columns >= V.mbW && d.lumaStride == (uint32_t)(w + 2 * LUMA_BORDER) &&
              d.chromaStride == (uint32_t)(w / 2 + 2 * CHROMA_BORDER) &&
              d.paddedLumaRect.equals(CVideoRect(-LUMA_BORDER, -LUMA_BORDER, w + LUMA_BORDER, h + LUMA_BORDER)) &&
              shapedPictureFits(d, f, V.mbCount) && s.mcBAB18 && s.borderedBAB20 && s.borderedBAB12 &&
              s.borderedBAB8 && s.mcBAB10 && s.mcBAB6 && s.arithDecoder && s.shapeMVs &&
              s.shapeMVCount >= V.mbCount && d.workMBCurrent && d.lookaheadMB;
    // A reference must not be the picture being written, or the prediction would read samples that
    // this VOP has already replaced.
    for (const CVideoFrame* r : {reference, second})
        if (ok && r) ok = r != &f && shapedPictureFits(d, *r, V.mbCount);
    // The work macroblocks are dereferenced below, which is only possible once the test above has
    // found them non-null.
    if (ok) {
        for (const CVideoFrame* work : {d.workMBCurrent, d.lookaheadMB})
            ok = ok && work->planeData[SLOT_BY] && work->planeData[SLOT_BUV];
        for (int i : {PLANE_Y, PLANE_U, PLANE_V})
            ok = ok && d.forwardMBPlane[i] && d.backwardMBPlane[i] && d.residualMBPlane[i];
        // Predictions are clipped to this rectangle, so it may not reach past the borders of the
        // planes.
        const CVideoRect& r = d.vopPaddedRect;
        ok = ok && r.left >= -LUMA_BORDER && r.top >= -LUMA_BORDER && r.right <= w + LUMA_BORDER &&
             r.bottom <= h + LUMA_BORDER && r.right - r.left >= 64 && r.bottom - r.top >= 64;
    }
    if (!ok) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    V.lumaStride = d.lumaStride;
    V.chromaStride = d.chromaStride;
    V.y = f.planes[SLOT_Y]->at(0, 0);
    V.u = f.planes[SLOT_U]->at(0, 0);
    V.v = f.planes[SLOT_V]->at(0, 0);
    V.by = f.planes[SLOT_BY]->at(0, 0);
    V.buv = f.planes[SLOT_BUV]->at(0, 0);
    V.a = f.planes[SLOT_A] ? f.planes[SLOT_A]->at(0, 0) : nullptr;
    V.binaryOnly = d.vol.binaryOnlyShape != 0;
    V.interlaced = d.vop.interlaced != 0;
    // Grey alpha is decoded only if the layer has it and the picture has an A plane; V.a alone
    // does not say so.
    V.grey = d.vol.shapeMode == SHAPE_GREY && V.a;
    // The first video packet begins with the VOP itself, at macroblock 0.
    d.packetFirstMB = 0;
    pointShapeWorkBlocks(d);
    return true;
}

// The shape pointers are views into the two work macroblocks and own nothing. They go stale
// whenever those macroblocks are exchanged, so swapLookaheadMB calls this again.
void pointShapeWorkBlocks(CVideoObjectDecoder& d) {
    ShapeState& s = d.shape;
    s.currentBAB = d.workMBCurrent->planeData[SLOT_BY];
    s.currentChromaShape = d.workMBCurrent->planeData[SLOT_BUV];
    s.lookaheadBAB = d.lookaheadMB->planeData[SLOT_BY];
    s.lookaheadChromaShape = d.lookaheadMB->planeData[SLOT_BUV];
}

// Makes the macroblock read ahead the current one by exchanging pointers; no samples are copied.
// Pointers to the shape blocks or to currentMBPlane taken before the call then refer to the other
// macroblock.
void swapLookaheadMB(CVideoObjectDecoder& d) {
    CVideoFrame* t = d.workMBCurrent;
    d.workMBCurrent = d.lookaheadMB;
    d.lookaheadMB = t;
    for (int s = 0; s < PLANE_SLOTS; ++s) d.currentMBPlane[s] = d.workMBCurrent->planeData[s];
    pointShapeWorkBlocks(d);
}

// Packs a 16x16 block from a picture plane into a block with row stride 16.
void copyBlock16(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* src) {
    for (int r = 0; r < 16; ++r) std::memcpy(dst + 16 * r, src + (int64_t)r * d.lumaStride, 16);
}

// The packed 8x8 block serves the macroblock's own steps, and the BUV plane keeps a copy for the
// picture. In interlaced VOPs padFieldVOP later rewrites that copy with the field shape.
void chromaShapeOf(ShapedVOP& V, uint32_t col, uint32_t row, const uint8_t* bab, uint8_t* chroma) {
    subsampleChromaShape(bab, chroma, V.d.vop.interlaced != 0);
    uint8_t* buv = V.chromaAt(V.buv, col, row);
    for (int r = 0; r < 8; ++r) std::memcpy(buv + r * V.chromaStride, chroma + 8 * r, 8);
}

// Decodes the shape in either coding mode: a predicted VOP whose vop_shape_coding_type is not 1
// has its shapes coded without reference. The chroma shape is written even on failure, to match
// the macroblock that is then left transparent.
bool decodeInterShape(ShapedVOP& V, const CVideoFrame& reference, uint32_t col, uint32_t row,
                      const CVideoMV* textureMVs, uint8_t* bab, uint8_t* chroma) {
    CVideoObjectDecoder& d = V.d;
    MBRecord& mb = V.record(col, row);
    uint8_t* plane = V.lumaAt(V.by, col, row);
    bool ok;
    if (d.vop.vop_shape_coding_type == 1) {
        // The reference has the picture's grid (setUpShapedVOP).
        const int32_t colocated = reference.mbRecords[(uint64_t)row * V.mbW + col].babType;
        ok = decodeShapeOfInterMB(d, reference, mb, col, row, (int32_t)(16 * col), (int32_t)(16 * row), textureMVs,
                                  d.shape.shapeMVs + (uint64_t)row * V.mbW + col, bab, plane, colocated);
    } else {
        ok = decodeShapeOfIntraMB(d, mb, col, row, bab, plane);
    }
    chromaShapeOf(V, col, row, bab, chroma);
    return ok;
}

// Fills the macroblock's vectors from the stream: entry 0 is the macroblock vector, entries 1 to 4
// those of the 8x8 blocks, and field vectors have slots of their own. Not-coded and intra
// macroblocks get zero vectors, so nothing from an earlier picture remains for later predictions.
void decodePMotionVectorsWithShape(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, CVideoMV* mvs) {
    if (mb.notCoded || mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q) {
        for (uint32_t i = 0; i < MV_PER_MB; ++i) mvs[i].clear();
        return;
    }
    const MVRangeParams& range = d.vop.mvRangeForward;
    // Each call reads one difference from the stream, so it must run exactly once per coded vector
    // and in stream order.
    auto vectorFrom = [&](CVideoVector p) { return wrapMVRange(d, CVideoVector::add(p, decodeMVD(d, range)), p, range); };
    CVideoVector p;
    if (!mb.fourMV && !(d.vop.interlaced && mb.field_prediction)) {
        predictMV(d, p, mvs, mb, 0, col, row);
        CVideoMV v;
        v.fromVector(vectorFrom(p));
        // The block entries repeat the one vector, so code that reads vectors by block needs no
        // special case.
        for (int e = 0; e <= 4; ++e) mvs[e] = v;
        return;
    }
    if (!mb.fourMV) {
        // Field prediction: one predictor, its vertical in frame units; the
        // fields' differences in field lines.
        predictMV(d, p, mvs, mb, 0, col, row);
        // Division truncates toward zero, so 7 becomes 6 and -7 becomes -6. With a predictor of 6
        // and a field difference of 3 the vertical part is 6 + 2 * 3 = 12 before wrapping.
        p.y = (p.y / 2) * 2;
        CVideoVector field[2];
        for (CVideoVector& v : field) {
            const CVideoVector diff = decodeMVD(d, range);
            v = wrapMVRange(d, {p.x + diff.x, p.y + 2 * diff.y}, p, range);
        }
        // The slot records which field of the reference a vector points into, so the reader must
        // choose it by the same reference flags.
        mvs[mb.forward_top_field_reference ? MV_TOP_FROM_BOTTOM : MV_TOP_FROM_TOP].fromVector(field[0]);
        mvs[mb.forward_bottom_field_reference ? MV_BOTTOM_FROM_BOTTOM : MV_BOTTOM_FROM_TOP].fromVector(field[1]);
        const CVideoVector average{fieldAverage(field[0].x + field[1].x), fieldAverage(field[0].y + field[1].y)};
        for (int b = 1; b <= 4; ++b) mvs[b].fromVector(average);
        return;
    }
    for (int b = 1; b <= 4; ++b) {
        // The stream holds no difference for a transparent block. The mark replaces whatever the
        // entry held before, and fillTransparentBlockMVs puts a real vector there after all four
        // blocks are done.
        if (mb.blockStatus[b - 1] == MB_TRANSPARENT) {
            mvs[b].fromParts(TRANSPARENT_MV_MARK, TRANSPARENT_MV_MARK, 0, 0);
            continue;
        }
        predictMV(d, p, mvs, mb, b, col, row);
        mvs[b].fromVector(vectorFrom(p));
    }
}

// Gives each transparent block the vector of a visible one. It must run after all the block
// vectors are decoded, since a block may borrow from a later one. With blocks 1 and 2 transparent,
// block 1 tries 2 and takes 3, and block 2 tries 1 and takes 4. Only visible blocks serve as
// sources, so filled vectors are never passed on.
void fillTransparentBlockMVs(CVideoObjectDecoder&, const MBRecord& mb, CVideoMV* mvs) {
    if (mb.mbStatus == MB_TRANSPARENT) return;
    // the horizontal, the vertical, then the diagonal neighbour
    static const int kCandidates[4][3] = {{2, 3, 4}, {1, 4, 3}, {4, 1, 2}, {3, 2, 1}};
    for (int b = 1; b <= 4; ++b) {
        if (mb.blockStatus[b - 1] != MB_TRANSPARENT) continue;
        const int* c = kCandidates[b - 1];
        // The last candidate needs no test: a macroblock that is not transparent has a visible
        // block, and the other two have been ruled out.
        const int source = mb.blockStatus[c[0] - 1] != MB_TRANSPARENT   ? c[0]
                           : mb.blockStatus[c[1] - 1] != MB_TRANSPARENT ? c[1]
                                                                        : c[2];
        mvs[b].assign(mvs[source]);
    }
}

// Resets the prediction cells of transparent blocks to the default DC, so that neighbours do not
// predict from values an earlier macroblock left there. It must follow the texture and alpha
// decoding of the macroblock.
void clearTransparentBlockCells(CVideoObjectDecoder& d, const MBRecord& mb, uint32_t col) {
    if (mb.mbStatus == MB_TRANSPARENT || !d.currentRow.cells || col >= d.currentRow.columns) return;
    ACDCPredictorCell* cells = d.currentRow.column(col);
    const bool alpha = d.currentRow.blocksPerMB >= 10;  // and the alpha blocks over them
    for (int b = 0; b < 4; ++b) {
        if (mb.blockStatus[b] != MB_TRANSPARENT) continue;
        // Luma block b uses cell b and its alpha block cell 6 + b, which exists only in rows with
        // at least 10 cells per macroblock.
        for (int k : {b, 6 + b}) {
            if (k > b && !alpha) break;
            cells[k] = ACDCPredictorCell{};
            cells[k].v[0] = DEFAULT_DC_PREDICTOR;
        }
    }
}

// Builds the prediction in the forward work planes and adds the residual into the picture. The
// residual must still be that of this macroblock, so the call has to come before the next
// macroblock's texture is read.
void reconstructShapedInterMB(ShapedVOP& V, const CVideoFrame& reference, uint32_t col, uint32_t row) {
    CVideoObjectDecoder& d = V.d;
    const MBRecord& mb = V.record(col, row);
    const CVideoMV* mvs = V.vectors(col, row);
    const int32_t x = (int32_t)(16 * col), y = (int32_t)(16 * row);
    uint8_t* py = V.lumaAt(V.y, col, row);
    uint8_t* pu = V.chromaAt(V.u, col, row);
    uint8_t* pv = V.chromaAt(V.v, col, row);
    const CVideoRect* clip = &d.vopPaddedRect;
    uint8_t* const* pred = d.forwardMBPlane;
    predictLumaMB(d, pred[PLANE_Y], reference.planes[SLOT_Y]->data, mvs, mb, col, row, x, y, mb.notCoded, 0, clip);
    if (mb.notCoded) {
        // Without overlapped compensation a skipped macroblock is a plain copy. With it the
        // neighbours' vectors contribute, so the macroblock is not simply the reference at the
        // same place.
        if (d.vol.obmc_disable) copySkippedMB(d.mbContext, reference, x, y, py, pu, pv, clip);
        else reconstructSkippedMBOBMC(d, x, y, py, pu, pv, clip);
        return;
    }
    int32_t cx = 0, cy = 0, cx2 = 0, cy2 = 0;
    if (mb.field_prediction && d.vop.interlaced) {
        deriveChromaMV(d.mbContext, mb, mvs, cx, cy, cx2, cy2, x, y, clip);
        predictChromaField(d, pred[PLANE_U], pred[PLANE_V], reference, x, y, cx, cy, mb.forward_top_field_reference);
        // The bottom field has its own vector and starts one row down, 8 samples into the block.
        predictChromaField(d, pred[PLANE_U] + 8, pred[PLANE_V] + 8, reference, x, y, cx2, cy2,
                           mb.forward_bottom_field_reference);
    } else {
        // One vector: the macroblock vector; four: those of the visible blocks.
        if (mb.fourMV) deriveChromaMVWithShape(d.mbContext, mb, mvs, cx, cy);
        else deriveChromaMV(d.mbContext, mb, mvs, cx, cy, cx2, cy2, x, y, clip);
        predictChroma(d.mbContext, pred[PLANE_U], pred[PLANE_V], reference, x, y, cx, cy, d.vop.vop_rounding_type, clip,
                      d.chromaStride);
    }
    int16_t* const* res = d.residualMBPlane;
    addResidualMB(d.mbContext, py, pu, pv, pred[PLANE_Y], res[PLANE_Y], pred[PLANE_U], res[PLANE_U], pred[PLANE_V],
                  res[PLANE_V], d.lumaStride, d.chromaStride);
}

// Needs an A plane, so it is called only when V.grey is set.
void reconstructShapedInterAlpha(ShapedVOP& V, uint32_t col, uint32_t row) {
    CVideoObjectDecoder& d = V.d;
    const MBRecord& mb = V.record(col, row);
    if (mb.alphaStatus == ALPHA_OPAQUE) return;  // written by its texture
    predictAlphaMB(d, V.vectors(col, row), mb, col, row, (int32_t)(16 * col), (int32_t)(16 * row), &d.vopPaddedRect);
    uint8_t* pa = V.lumaAt(V.a, col, row);
    if (mb.alphaStatus == ALPHA_NOT_CODED) copyAlphaPrediction(d, pa);
    else reconstructAlphaMB(d, pa);
}

void padShapedMacroblock(ShapedVOP& V, uint32_t col, uint32_t row, const uint8_t* bab, const uint8_t* chroma) {
    const MBPlanePositions at{V.lumaAt(V.y, col, row), V.chromaAt(V.u, col, row), V.chromaAt(V.v, col, row),
                              V.a ? V.lumaAt(V.a, col, row) : nullptr};
    padShapedMB(V.d, V.f.mbRecords, col, row, at, bab, chroma);
}
void padShapedFields(ShapedVOP& V) { padFieldVOP(V.d, V.f.mbRecords, V.f); }

// Sizes are rounded up to whole macroblocks: a width of 170 gives 185 / 16 = 11. A VOP with a
// non-zero spatial offset is refused even if its size matches.
bool vopOnLayerGrid(const CVideoObjectDecoder& d) {
    const VOPState& v = d.vop;
    return v.vop_width > 0 && v.vop_height > 0 && (uint32_t)(v.vop_width + 15) / 16 == d.mbWidth &&
           (uint32_t)(v.vop_height + 15) / 16 == d.mbHeight && v.vop_horizontal_mc_spatial_ref == 0 &&
           v.vop_vertical_mc_spatial_ref == 0;
}

void decodeShapedVOPBody(CVideoObjectDecoder& d) {
    const uint32_t t = d.vop.vop_coding_type;
    // A binary-only layer has no texture to partition, so its VOPs take the ordinary loops
    // whatever the flag says.
    const bool partitioned = d.vol.data_partitioned && !d.vol.binaryOnlyShape;
    if (d.vop.vop_coded) {
        // No shaped loop decodes global motion compensation, nor field
        // syntax or alpha in partitions; a VOP off the layer's grid would
        // reach past every per-macroblock array.
        if (t > 2 || !vopOnLayerGrid(d) ||
            (partitioned && t != 2 && (d.vop.interlaced || d.vol.shapeMode == SHAPE_GREY))) {
            refuseShapedVOP(d, t);
            return;
        }
    }
    if (partitioned && t == 0) decodeIntraVOPDataPartitionedWithShape(d);
    else if (partitioned && t == 1) decodeInterVOPDataPartitionedWithShape(d);
    else if (t == 0) decodeIntraVOPWithShape(d);
    else if (t == 1) decodeInterVOPWithShape(d);
    else decodeBidirVOPWithShape(d);
}

// Decodes each macroblock completely before the next, as nothing in an intra VOP depends on the
// macroblock to the right.
void decodeIntraVOPWithShape(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, 0, 0)) return;
    ShapedVOP V(d, *d.currentFrame);
    if (!setUpShapedVOP(V, nullptr)) return;
    CVideoFrame& f = V.f;
    // An intra picture can later serve as a reference whose co-located vectors are read, so all of
    // them are set to zero here.
    for (uint64_t i = 0; i < (uint64_t)MV_PER_MB * V.mbCount; ++i) f.mvArray[i].clear();
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    f.mbRecords[0].dct_type = 0;
    for (uint32_t row = 0; row < V.mbH; ++row) {
        for (uint32_t col = 0; col < V.mbW; ++col) {
            if (checkResyncMarker(d)) {
                decodeVideoPacketHead(d, q);
                packet += 1;
            }
            MBRecord& mb = V.record(col, row);
            mb.packetNumber = packet;
            uint8_t* bab = d.shape.currentBAB;
            if (!decodeShapeOfIntraMB(d, mb, col, row, bab, V.lumaAt(V.by, col, row))) return;
            chromaShapeOf(V, col, row, bab, d.shape.currentChromaShape);
            const uint64_t n = (uint64_t)row * V.mbW + col;
            f.mbQuantisers[n] = (uint8_t)(q & 0xFF);
            if (V.binaryOnly) continue;
            if (mb.mbStatus != MB_TRANSPARENT) {
                uint8_t* py = V.lumaAt(V.y, col, row);
                decodeMBHeadOfIVOP(d, mb, q);
                decodeIntraMBTexture(d, mb, col, row, py, V.chromaAt(V.u, col, row), V.chromaAt(V.v, col, row));
                f.mbQuantisers[n] = (uint8_t)(mb.qp & 0xFF);
                // The samples are already in the picture, so the field rows are reordered in
                // place, before padding copies any of them to a neighbour.
                if (mb.mbStatus == MB_OPAQUE && V.interlaced && mb.dct_type == 1) reorderFieldRows(d, py);
                if (V.grey) {
                    const int32_t alphaQuant = (int32_t)d.vop.vop_alpha_quant;
                    decodeAlphaHeadOfIVOP(d, mb, q, alphaQuant, (int32_t)d.vop.vop_quant, alphaQuant);
                    decodeIntraAlphaTexture(d, mb, col, row, V.lumaAt(V.a, col, row));
                }
                clearTransparentBlockCells(d, mb, col);
            }
            if (!V.interlaced) padShapedMacroblock(V, col, row, bab, d.shape.currentChromaShape);
        }
        // The row just decoded becomes the one above for the next row's AC and DC prediction.
        swapACDCPredictorRows(d);
    }
    if (V.interlaced && !V.binaryOnly) padShapedFields(V);
}

namespace {

// Shape, header and vectors of P-VOP macroblock (col, row), its shape into
// `bab` and `chroma`. False when the VOP must stop.
bool readPMacroblock(ShapedVOP& V, const CVideoFrame& ref, uint32_t col, uint32_t row, int32_t& q, uint8_t* bab,
                     uint8_t* chroma) {
    CVideoObjectDecoder& d = V.d;
    MBRecord& mb = V.record(col, row);
    CVideoMV* mvs = V.vectors(col, row);
    // The macroblock's own vectors are not decoded yet; mvs is passed so that the shape vector can
    // be predicted from those of its neighbours.
    if (!decodeInterShape(V, ref, col, row, mvs, bab, chroma)) return false;
    const uint64_t n = (uint64_t)row * V.mbW + col;
    V.f.mbQuantisers[n] = (uint8_t)(q & 0xFF);
    // A transparent macroblock has nothing after its shape in the stream, so its header fields and
    // vectors are not updated.
    if (mb.mbStatus == MB_TRANSPARENT || V.binaryOnly) return true;
    decodeMBHeadOfPVOP(d, mb, q);
    V.f.mbQuantisers[n] = (uint8_t)(mb.qp & 0xFF);
    decodePMotionVectorsWithShape(d, mb, col, row, mvs);
    if (mb.fourMV) fillTransparentBlockMVs(d, mb, mvs);
    return true;
}

// The texture of P-VOP macroblock (col, row): intra blocks into the
// picture, an inter residual into the residual buffers.
void readPTexture(ShapedVOP& V, uint32_t col, uint32_t row) {
    CVideoObjectDecoder& d = V.d;
    MBRecord& mb = V.record(col, row);
    const bool fieldDCT = mb.mbStatus == MB_OPAQUE && V.interlaced && mb.dct_type == 1;
    const bool intra = mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q;
    if (intra) {
        uint8_t* py = V.lumaAt(V.y, col, row);
        decodeIntraMBTexture(d, mb, col, row, py, V.chromaAt(V.u, col, row), V.chromaAt(V.v, col, row));
        if (fieldDCT) reorderFieldRows(d, py);
    } else if (!mb.notCoded) {
        // There is one set of residual buffers, which the reconstruction must use up before this
        // function runs for the next macroblock.
        int16_t* const* res = d.residualMBPlane;
        decodeInterMBTexture(d, mb, res[PLANE_Y], res[PLANE_U], res[PLANE_V]);
        if (fieldDCT) reorderFieldResidual(d, res[PLANE_Y]);
    }
    if (V.grey) {
        // The alpha follows the texture, also in a not-coded macroblock.
        uint8_t* pa = V.lumaAt(V.a, col, row);
        decodeAlphaHeadOfPVOP(d, mb, mb.qp, (int32_t)d.vop.vop_alpha_quant);
        if (intra) decodeIntraAlphaTexture(d, mb, col, row, pa);
        else decodeInterAlphaTexture(d, mb, pa);
    }
    if (intra) clearTransparentBlockCells(d, mb, col);
}

}  // namespace

// Reads shape, header and vectors one macroblock ahead, since overlapped compensation needs the
// vectors of the right neighbour. For three columns the order is: read 0; texture 0, read 1,
// reconstruct 0; texture 1, read 2, reconstruct 1; texture 2, reconstruct 2. The texture of a
// macroblock is read before the next one's shape because the stream has them in that order.
void decodeInterVOPWithShape(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, 1, 1)) return;
    const CVideoFrame* ref = d.forwardRef;
    ShapedVOP V(d, *d.currentFrame);
    if (!ref) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    if (!setUpShapedVOP(V, ref)) return;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    ShapeState& s = d.shape;
    for (uint32_t row = 0; row < V.mbH; ++row) {
        // The first macroblock of the VOP has no marker test. Later ones are tested just before
        // they are read: here for column 0, below for the others.
        if (row > 0 && checkResyncMarker(d)) {
            decodeVideoPacketHead(d, q);
            packet += 1;
        }
        V.record(0, row).packetNumber = packet;
        if (!readPMacroblock(V, *ref, 0, row, q, s.currentBAB, s.currentChromaShape)) return;
        for (uint32_t col = 0; col < V.mbW; ++col) {
            const MBRecord& mb = V.record(col, row);
            if (mb.mbStatus != MB_TRANSPARENT && !V.binaryOnly) readPTexture(V, col, row);
            const bool last = col + 1 == V.mbW;
            if (!last) {
                if (checkResyncMarker(d)) {
                    decodeVideoPacketHead(d, q);
                    packet += 1;
                }
                V.record(col + 1, row).packetNumber = packet;
                if (!readPMacroblock(V, *ref, col + 1, row, q, s.lookaheadBAB, s.lookaheadChromaShape)) return;
            }
            if (!V.binaryOnly) {
                // Intra macroblocks are already in the picture after readPTexture; only inter ones
                // still need prediction.
                if (mb.mbStatus != MB_TRANSPARENT && (mb.mbType == MBTYPE_INTER || mb.mbType == MBTYPE_INTER_Q)) {
                    reconstructShapedInterMB(V, *ref, col, row);
                    if (V.grey) reconstructShapedInterAlpha(V, col, row);
                }
                // The padding uses the current shape blocks, so it must come before the swap,
                // which puts the next macroblock's shape there.
                if (!V.interlaced) padShapedMacroblock(V, col, row, s.currentBAB, s.currentChromaShape);
            }
            // After the last column there is no macroblock read ahead, and the next row reads its
            // first one straight into the current blocks.
            if (!last) swapLookaheadMB(d);
        }
        swapACDCPredictorRows(d);
    }
    if (V.interlaced && !V.binaryOnly) padShapedFields(V);
    d.lastAnchorGMC = 0;
}


}  // namespace m4v
