#include "macroblock/bidir_loop.h"

#include <cstddef>
#include <initializer_list>

#include "decoder/decoder.h"
#include "decoder/memory/frame_store.h"
#include "macroblock/field_pred.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_header.h"
#include "macroblock/mb_records.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_decoding.h"
#include "macroblock/mb_context.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/texture.h"
#include "macroblock/vop_body.h"

namespace m4v {

namespace {

// The vector range of the delta vector of direct mode.
constexpr MVRangeParams kDeltaRange{32, 1, 1};

// Each entry built from v in registers: a copy of an entry just written field
// by field would read its 16-byte halves before the 4-byte writes reach the
// cache, and wait for them.
void setSet(CVideoMV* set, int first, int last, CVideoVector v) {
    for (int e = first; e <= last; ++e) set[e].fromVector(v);
}

// A predicted-plus-difference vector of a B-VOP brought into range, the
// wrap of pictures without a short header inline.
CVideoVector wrapBVector(const CVideoObjectDecoder& d, CVideoVector v, CVideoVector predictor,
                         const MVRangeParams& range) {
    return d.shortHeader ? wrapMVRange(d, v, predictor, range) : wrapIntoRange(v, range);
}

// One direction of a forward, backward or interpolated macroblock: one
// difference for a frame vector, two for field vectors (their y in frame
// units), against the direction's running predictors.
void decodeDirection(CVideoObjectDecoder& d, const MBRecord& mb, CVideoMV* set, CVideoVector& top,
                     CVideoVector& bottom, const MVRangeParams& range) {
    CVideoVector diff = decodeMVD(d, range);
    if (mb.field_prediction && !d.vol.scalability) {
        const CVideoVector t = wrapBVector(d, {top.x + diff.x, 2 * (top.y / 2 + diff.y)}, top, range);
        top = t;
        setSet(set, 0, 2, t);
        diff = decodeMVD(d, range);
        const CVideoVector b = wrapBVector(d, {bottom.x + diff.x, 2 * (bottom.y / 2 + diff.y)}, bottom, range);
        bottom = b;
        setSet(set, 3, 4, b);
        return;
    }
    const CVideoVector w = wrapBVector(d, CVideoVector::add(top, diff), top, range);
    top = bottom = w;
    setSet(set, 0, 4, w);
}

// ---------------------------------------------------------------- prediction into the picture
//
// A macroblock of a progressive B-VOP is predicted straight into the
// picture: its first direction stored there, the second averaged onto it by
// the averaging forms of the half- or quarter-sample kernels, the residual
// added afterwards. No work buffer is written or read.

// Half-sample luma: the kernels one direction is put into the picture with,
// by half-sample position (the stores of the first direction, the averages
// of the second).
struct HalfSampleLuma {
    static constexpr int32_t kScale = 2;  // positions per sample
    const PredictBlock8Fn* block16;
    const PredictBlock8Fn* block8;

    // A Size x Size block at half-sample position (px, py), clipped.
    template <int Size>
    void put(const MBContext& c, uint8_t* dst, const uint8_t* plane, int32_t px, int32_t py,
             const CVideoRect* clip) const {
        const uint32_t stride = c.lumaStride;
        clipMVHalfPel(px, py, clip, Size);
        const uint32_t k = (uint32_t)(((py & 1) << 1) | (px & 1));
        const uint8_t* src = plane + (int64_t)((py >> 1) + LUMA_BORDER) * stride + (px >> 1) + LUMA_BORDER;
        prefetchBlockAhead<Size>(src, stride);
        (Size == 16 ? block16 : block8)[k](dst, stride, src, stride, halfPelRounding(k, 0));
    }
    // The four blocks of one vector at macroblock position (px, py) are one
    // 16x16 prediction where the clip leaves that position alone (no 8x8
    // position is then clipped either: each lies between it and it plus 8
    // samples).
    static bool oneBlock(int32_t px, int32_t py, const CVideoRect* clip) {
        int32_t qx = px, qy = py;
        clipMVHalfPel(qx, qy, clip, 16);
        return qx == px && qy == py;
    }
    static int32_t chromaUnits(int32_t v) { return v; }
};

// Quarter-sample luma (8-bit samples): the same by fraction pair. The
// filter mirrors at each block's edges, so four blocks of one vector are one
// 16x16 prediction only as a full-sample copy that the clip moves for none.
struct QuarterSampleLuma {
    static constexpr int32_t kScale = 4;
    const InterpolateQpelFn* block16;
    const InterpolateQpelFn* block8;

    template <int Size>
    void put(const MBContext& c, uint8_t* dst, const uint8_t* plane, int32_t px, int32_t py,
             const CVideoRect* clip) const {
        putQpelBlock<Size>(Size == 16 ? block16 : block8, dst, c.lumaStride, plane, c.lumaStride, px, py, 0, clip);
    }
    static bool oneBlock(int32_t px, int32_t py, const CVideoRect* clip) {
        return ((px | py) & 3) == 0 && qpelBlocksUnclipped(px, py, clip);
    }
    // Chroma is derived from the vectors halved, truncated toward zero.
    static int32_t chromaUnits(int32_t v) { return v / 2; }
};

// Both 8x8 chroma blocks of the macroblock at (x, y) with chroma vector
// (cx, cy), clipped as the luma, into the picture.
void putChroma(const MBContext& c, const PredictChromaPairFn* kernels, const MBPlanePointers& p, const CVideoFrame& ref,
               int32_t x, int32_t y, int32_t cx, int32_t cy, const CVideoRect* clip) {
    const uint32_t stride = c.chromaStride;
    int32_t px = x + cx, py = y + cy;
    clipMVFullPel(px, py, clip, 16);
    const uint32_t k = (uint32_t)((((py - y) & 1) << 1) | ((px - x) & 1));
    const int64_t offset = (int64_t)((py >> 1) + CHROMA_BORDER) * stride + (px >> 1) + CHROMA_BORDER;
    const uint8_t* u = ref.planes[SLOT_U]->data + offset;
    const uint8_t* v = ref.planes[SLOT_V]->data + offset;
    prefetchBlockAhead<8>(u, stride);
    prefetchBlockAhead<8>(v, stride);
    kernels[k](p.cb, p.cr, u, v, stride, halfPelRounding(k, 0));
}

constexpr int32_t kBlockX[4] = {0, 8, 0, 8};
constexpr int32_t kBlockY[4] = {0, 0, 8, 8};

// One direction of the macroblock at (x, y) from its set: the macroblock
// vector (entry 0), or with `blocks` the four block vectors (entries 1..4).
// Four equal block vectors have the chroma vector of the one vector (the
// rounding of 4v over 16 is that of v over 4).
template <class Luma>
void putDirection(const MBContext& c, const Luma& luma, const PredictChromaPairFn* chroma, const MBPlanePointers& p,
                  const CVideoFrame& ref, const CVideoMV* set, bool blocks, int32_t x, int32_t y,
                  const CVideoRect* clip) {
    constexpr int32_t S = Luma::kScale;
    const uint8_t* plane = ref.planes[SLOT_Y]->data;
    const CVideoVector v = set[blocks ? 1 : MV_MB].vector;
    const bool one = !blocks || (set[2].vector == v && set[3].vector == v && set[4].vector == v);
    int32_t cx, cy;
    if (one) {
        const int32_t px = S * x + v.x, py = S * y + v.y;
        if (!blocks) {
            luma.template put<16>(c, p.luma, plane, px, py, clip);
        } else if (Luma::oneBlock(px, py, clip)) {
            luma.template put<16>(c, p.luma, plane, px, py, nullptr);
        } else {
            for (int b = 0; b < 4; ++b)
                luma.template put<8>(c, p.luma + (int64_t)kBlockY[b] * c.lumaStride + kBlockX[b], plane,
                                     px + S * kBlockX[b], py + S * kBlockY[b], clip);
        }
        cx = chromaOfOneVector(Luma::chromaUnits(v.x));
        cy = chromaOfOneVector(Luma::chromaUnits(v.y));
    } else {
        int32_t sx = 0, sy = 0;
        for (int b = 0; b < 4; ++b) {
            const CVideoVector w = set[b + 1].vector;
            luma.template put<8>(c, p.luma + (int64_t)kBlockY[b] * c.lumaStride + kBlockX[b], plane,
                                 S * (x + kBlockX[b]) + w.x, S * (y + kBlockY[b]) + w.y, clip);
            sx += Luma::chromaUnits(w.x);
            sy += Luma::chromaUnits(w.y);
        }
        cx = chromaOfFourVectors(sx);
        cy = chromaOfFourVectors(sy);
    }
    putChroma(c, chroma, p, ref, x, y, cx, cy, clip);
}

// The prediction of a macroblock of a progressive B-VOP into the picture
// (a not-coded forward one is the copy of the reference), with the stored
// and the averaging luma kernels.
template <class Luma>
void putMB(const MBContext& c, const Luma& store, const Luma& average, const MBRecord& mb,
           const CVideoMV* forwardSet, const CVideoMV* backwardSet, const ReferencePair& refs, int32_t x, int32_t y,
           const MBPlanePointers& p, const CVideoRect* clip) {
    if (mb.bType == 3 && mb.notCoded) {
        copySkippedMB(c, *refs.forward, x, y, p.luma, p.cb, p.cr, clip);
    } else if (mb.bType == 3 || mb.bType == 2) {
        const bool backward = mb.bType == 2;
        putDirection(c, store, c.dsp.predictChromaPair, p, backward ? *refs.backward : *refs.forward,
                     backward ? backwardSet : forwardSet, mb.fourMV != 0, x, y, clip);
    } else {
        putDirection(c, store, c.dsp.predictChromaPair, p, *refs.forward, forwardSet, bidirUsesBlockVectors(mb, false),
                     x, y, clip);
        putDirection(c, average, c.dsp.predictAverageChromaPair, p, *refs.backward, backwardSet,
                     bidirUsesBlockVectors(mb, true), x, y, clip);
    }
}

// Records ahead of the macroblock being decoded that the prefetches ask for.
constexpr uint32_t kPrefetchAhead = 4;

// What the loop reaches of the macroblock kPrefetchAhead after the current
// one: the first line of the co-located record and the co-located entries
// direct mode reads. Asked for here rather than in the head decoding, which
// co-located skips never reach.
[[gnu::always_inline]] inline void prefetchAhead(const MBRecord& co, const CVideoMV* colocated) {
    prefetchArea<64>(reinterpret_cast<uintptr_t>(&co) + kPrefetchAhead * sizeof(MBRecord));
    prefetchArea<(MV_MB + 5) * sizeof(CVideoMV)>(reinterpret_cast<uintptr_t>(colocated) +
                                                 kPrefetchAhead * MV_PER_MB * sizeof(CVideoMV));
}

void clearPredictors(CVideoObjectDecoder& d) {
    for (CVideoVector& p : d.bVectorPredictors) p = {};
}

// A picture the loop may read or write with the decoder's geometry: padded
// planes of the frame store's rectangles and per-macroblock arrays for at
// least `mbCount` macroblocks.
bool fitsFrameStore(const CVideoObjectDecoder& d, const CVideoFrame& p, uint32_t mbCount) {
    if (!p.mbRecords || !p.mvArray || !p.mbQuantisers || p.mbArraysCount < mbCount) return false;
    for (int s : {SLOT_Y, SLOT_U, SLOT_V}) {
        const CVideoPlane* plane = p.planes[s];
        const CVideoRect& want = s == SLOT_Y ? d.paddedLumaRect : d.paddedChromaRect;
        if (!plane || !plane->data || !plane->rect.equals(want) || plane->rect.width != want.width) return false;
    }
    return true;
}

// The geometry every prediction of the loop relies on (the clip rectangle
// inside the padded planes, strides matching the planes, work buffers).
bool loopGeometryValid(const CVideoObjectDecoder& d, const CVideoFrame& f, const ReferencePair& refs) {
    const uint32_t mbW = f.info.mbWidth, mbH = f.info.mbHeight;
    if (mbW == 0 || mbH == 0 || d.mbWidth != mbW || d.mbHeight != mbH) return false;
    if (d.currentRow.columns < mbW || d.aboveRow.columns < mbW) return false;
    const int32_t w = (int32_t)(16 * mbW), h = (int32_t)(16 * mbH);
    if (!d.paddedLumaRect.equals(CVideoRect(-LUMA_BORDER, -LUMA_BORDER, w + LUMA_BORDER, h + LUMA_BORDER)))
        return false;
    if ((int64_t)d.lumaStride != w + 2 * LUMA_BORDER || (int64_t)d.chromaStride != w / 2 + 2 * CHROMA_BORDER)
        return false;
    const uint32_t mbCount = mbW * mbH;
    for (const CVideoFrame* p : {&f, refs.forward, refs.backward})
        if (!fitsFrameStore(d, *p, mbCount)) return false;
    for (int i : {PLANE_Y, PLANE_U, PLANE_V})
        if (!d.forwardMBPlane[i] || !d.backwardMBPlane[i] || !d.residualMBPlane[i]) return false;
    const CVideoRect& r = d.vopPaddedRect;
    return r.left >= -LUMA_BORDER && r.top >= -LUMA_BORDER && r.right <= w + LUMA_BORDER &&
           r.bottom <= h + LUMA_BORDER && r.right - r.left >= 64 && r.bottom - r.top >= 64;
}

// A video packet header, when one follows: the quantiser may change, the
// packet count goes up and the vector predictors start again from zero.
void readPacketHeader(CVideoObjectDecoder& d, int32_t& q, int32_t& packet) {
    if (!checkResyncMarker(d)) return;
    decodeVideoPacketHead(d, q);  // its macroblock number is not used
    packet += 1;
    clearPredictors(d);
}

DirectScaler pictureScaler(const CVideoFrame& current, const ReferencePair& refs) {
    const DirectDistances t = directDistances(current, refs);
    return DirectScaler(t.trb, t.trd);
}

void deriveForward(CVideoObjectDecoder& d, const CVideoVector& mvdb, CVideoMV* forwardSet, const CVideoMV* colocated,
                   const MBRecord* colocatedRecord, const DirectScaler& s) {
    if (!colocated || !colocatedRecord) {
        setSet(forwardSet, 0, 4, mvdb);
        return;
    }
    if (s.trd() < 1) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    auto scaled = [&](const CVideoMV& c) {
        return CVideoVector{s.forward(c.vector.x, mvdb.x), s.forward(c.vector.y, mvdb.y)};
    };
    if (colocatedRecord->fourMV) {
        for (int b = 1; b <= 4; ++b) forwardSet[b].fromVector(scaled(colocated[b]));
        return;
    }
    setSet(forwardSet, 0, 4, scaled(colocated[MV_MB]));
}

// Entries first..last of `out` from the forward vector and the co-located one.
void deriveBackward(CVideoObjectDecoder& d, CVideoMV* out, int first, int last, const CVideoMV& forward,
                    const CVideoMV& colocated, const CVideoVector& mvdb, const DirectScaler& s) {
    // A co-located block vector that carries the shape's transparency mark
    // has no vector to derive from.
    if (colocated.intX() == TRANSPARENT_MV_MARK || colocated.intY() == TRANSPARENT_MV_MARK) {
        d.unitError = UNIT_ERROR_SYNTAX;
        if (first < last) setSet(out, first, last, {});  // the entries of one vector: zero
        return;
    }
    setSet(out, first, last,
           {s.backward(forward.vector.x, colocated.vector.x, mvdb.x),
            s.backward(forward.vector.y, colocated.vector.y, mvdb.y)});
}

// decodeBMotionVectors with the picture's direct-mode distances taken once.
void decodeBVectors(CVideoObjectDecoder& d, CVideoMV* forwardSet, CVideoMV* backwardSet, MBRecord& mb,
                    const CVideoMV* colocated, const MBRecord* colocatedRecord, const DirectScaler& s) {
    const bool enhancement = d.vol.scalability && d.vop.ref_select_code == 0;
    if (mb.notCoded && enhancement) return;
    CVideoVector* pred = d.bVectorPredictors;
    if (mb.bType == 3 || mb.bType == 1) {
        if (mb.bType == 3 && mb.notCoded) {
            setSet(forwardSet, 0, 4, {});
            return;
        }
        if (mb.notCoded || mb.fourMV) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        decodeDirection(d, mb, forwardSet, pred[BPRED_FORWARD_TOP], pred[BPRED_FORWARD_BOTTOM],
                        d.vop.mvRangeForward);
    }
    if ((mb.bType == 2 || mb.bType == 1) && !enhancement) {
        if (mb.notCoded || mb.fourMV) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return;
        }
        decodeDirection(d, mb, backwardSet, pred[BPRED_BACKWARD_TOP], pred[BPRED_BACKWARD_BOTTOM],
                        d.vop.mvRangeBackward);
    }
    if (mb.bType != 0) return;

    CVideoVector mvdb{};
    if (!mb.notCoded) {
        mvdb = decodeMVD(d, kDeltaRange);
        if (d.vop.interlaced) mb.mvdb = mvdb;
    }
    deriveForward(d, mvdb, forwardSet, colocated, colocatedRecord, s);
    if (!colocated || !colocatedRecord) {
        mb.fourMV = mb.directFourMV = (int32_t)d.vol.quarter_sample;
        const CVideoMV zero;
        for (int b = 0; b <= 4; ++b) deriveBackward(d, backwardSet, b, b, forwardSet[b], zero, mvdb, s);
        return;
    }
    mb.fourMV = mb.directFourMV = colocatedRecord->fourMV;
    if (!colocatedRecord->fourMV) {
        deriveBackward(d, backwardSet, 1, 4, forwardSet[1], colocated[1], mvdb, s);
        return;
    }
    for (int b = 1; b <= 4; ++b) deriveBackward(d, backwardSet, b, b, forwardSet[b], colocated[b], mvdb, s);
}

}  // namespace

void deriveDirectForwardMV(CVideoObjectDecoder& d, const CVideoVector& mvdb, CVideoMV* forwardSet,
                           const CVideoMV* colocated, const MBRecord* colocatedRecord, const CVideoFrame& current,
                           const ReferencePair& refs) {
    deriveForward(d, mvdb, forwardSet, colocated, colocatedRecord, pictureScaler(current, refs));
}

void deriveDirectBackwardMV(CVideoObjectDecoder& d, CVideoMV& out, const CVideoMV& forward, const CVideoMV& colocated,
                            const CVideoVector& mvdb, const CVideoFrame& current, const ReferencePair& refs) {
    deriveBackward(d, &out, 0, 0, forward, colocated, mvdb, pictureScaler(current, refs));
}

void decodeBMotionVectors(CVideoObjectDecoder& d, CVideoMV* forwardSet, CVideoMV* backwardSet, MBRecord& mb,
                          uint32_t col, uint32_t row, const CVideoMV* colocated, const MBRecord* colocatedRecord) {
    (void)col;
    (void)row;
    const DirectScaler s = d.currentFrame ? pictureScaler(*d.currentFrame, {d.forwardRef, d.backwardRef})
                                          : DirectScaler(0, 0);
    decodeBVectors(d, forwardSet, backwardSet, mb, colocated, colocatedRecord, s);
}

void predictBidirMBIntoPicture(const MBContext& c, const MBRecord& mb, const CVideoMV* forwardSet,
                               const CVideoMV* backwardSet, const ReferencePair& refs, int32_t x, int32_t y,
                               const MBPlanePointers& p, const CVideoRect* clip) {
    if (!c.quarterSample) {
        putMB(c, HalfSampleLuma{c.dsp.predictBlock16, c.dsp.predictBlock8},
              HalfSampleLuma{c.dsp.predictAverage16, c.dsp.predictAverage8}, mb, forwardSet, backwardSet, refs, x, y,
              p, clip);
    } else {
        putMB(c, QuarterSampleLuma{c.dsp.interpolateQpel16, c.dsp.interpolateQpel8},
              QuarterSampleLuma{c.dsp.interpolateAverageQpel16, c.dsp.interpolateAverageQpel8}, mb, forwardSet,
              backwardSet, refs, x, y, p, clip);
    }
}

void decodeBidirVOP(CVideoObjectDecoder& d) {
    if (!d.backwardRef) {
        startVOPBody(d, 2, 2);
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    if (!startVOPBody(d, 2, 2)) return;
    CVideoFrame& f = *d.currentFrame;
    const ReferencePair refs{d.forwardRef, d.backwardRef};
    if (!refs.forward || refs.forward == &f || refs.backward == &f || !loopGeometryValid(d, f, refs)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return;
    }
    const CVideoFrame& fwd = *refs.forward;
    const CVideoFrame& bwd = *refs.backward;
    const uint32_t mbW = f.info.mbWidth, mbH = f.info.mbHeight;
    const CVideoRect* clip = &d.vopPaddedRect;
    const bool colocatedSkip = d.lastAnchorGMC == 0 && d.vol.scalability == 0;
    // The head looks up the co-located record as the loop does where the
    // backward reference has this picture's macroblock grid.
    const bool sameGrid = bwd.info.mbWidth == mbW && bwd.info.mbHeight == mbH;
    const bool interlaced = d.vop.interlaced != 0;
    const bool halfSample = d.vol.quarter_sample == 0;
    // Progressive macroblocks are predicted into the picture (quarter
    // samples of 8 bits: the kernels are 8-bit).
    const bool intoPicture = !interlaced && (halfSample || d.mbContext.maxSample == 255);
    int16_t* const* res = d.residualMBPlane;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    d.packetFirstMB = 0;
    const DirectScaler scaler = pictureScaler(f, refs);
    // The record and the vector sets of the macroblock being decoded.
    // Nothing reads a B-picture's records or vectors once its macroblock is
    // done (no picture predicts from it, its vector predictors are running
    // values and it has no intra macroblocks; its quantisers are kept), so
    // one record and one pair of sets serve every macroblock and stay in the
    // cache: the picture's arrays would be some 600 bytes of new lines per
    // macroblock.
    MBRecord record;
    initMBRecords(&record, 1);
    CVideoMV sets[B_MV_PER_MB];

    for (uint32_t row = 0; row < mbH; ++row) {
        clearPredictors(d);
        const MBPlanePointers rowStart = mbPlanePointers(f, 0, row);
        for (uint32_t col = 0; col < mbW; ++col) {
            if (d.unitError || d.bits.overrun) {
                if (!d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
                return;
            }
            const uint32_t n = row * mbW + col;
            MBRecord& mb = record;
            const MBRecord& co = bwd.mbRecords[n];
            const CVideoMV* coMV = bwd.mvArray + (uint64_t)MV_PER_MB * n;
            CVideoMV* forwardSet = sets;
            CVideoMV* backwardSet = sets + B_BACKWARD_SET;
            const MBPlanePointers p{rowStart.luma + 16 * col, rowStart.cb + 8 * col, rowStart.cr + 8 * col};
            const int32_t x = (int32_t)(16 * col), y = (int32_t)(16 * row);

            // Records and vectors are reached in raster order pictures after
            // they were written: without a prefetch each waits for memory.
            prefetchAhead(co, coMV);
            prefetchPictureAhead(p.luma, p.cb, p.cr, d.lumaStride, d.chromaStride);
            const int32_t colocatedNotCoded = co.notCoded;
            mb.colocatedNotCoded = colocatedNotCoded;
            readPacketHeader(d, q, packet);
            reportSyntax(d, SYNTAX_MACROBLOCK, n);
            // A macroblock without CBPB keeps the running quantiser.
            mb.qp = q;
            if (colocatedNotCoded && colocatedSkip) {
                // Skipped without a bit: the forward reference at the same place.
                copySkippedMB(d.mbContext, fwd, x, y, p.luma, p.cb, p.cr, nullptr);
                mb.notCoded = 1;
                mb.bType = 3;
                f.mbQuantisers[n] = (uint8_t)(q & 0xFF);
                continue;
            }
            mb.packetNumber = packet;
            if (colocatedNotCoded || !sameGrid) decodeMBTextureHeadOfBVOP(d, mb, q, col, row);
            else decodeMBHeadOfBVOPWithCodedColocated(d, mb, q);
            f.mbQuantisers[n] = (uint8_t)(mb.qp & 0xFF);
            decodeBVectors(d, forwardSet, backwardSet, mb, coMV, &co, scaler);
            if (intoPicture) {
                predictBidirMBIntoPicture(d.mbContext, mb, forwardSet, backwardSet, refs, x, y, p, clip);
                if (!mb.notCoded) addInterMBTexture(d, mb, p.luma, p.cb, p.cr, d.lumaStride, d.chromaStride);
            } else if (!mb.notCoded && !interlaced) {
                // The prediction first, then each coded block added to it.
                predictProgressiveBidirMB(d, forwardSet, backwardSet, mb, x, y, p.luma, p.cb, p.cr, clip, clip);
                addInterMBTexture(d, mb, p.luma, p.cb, p.cr, d.lumaStride, d.chromaStride);
            } else if (!mb.notCoded) {
                // Field DCT needs the whole residual before the prediction.
                decodeInterMBTexture(d, mb, res[PLANE_Y], res[PLANE_U], res[PLANE_V]);
                if (mb.dct_type == 1) reorderFieldResidual(d, res[PLANE_Y]);
                predictBidirMB(d, forwardSet, backwardSet, mb, col, row, x, y, p.luma, p.cb, p.cr, clip, clip);
            } else if (interlaced) {
                mb.mvdb = {};
                d.dsp.clearResidual16(res[PLANE_Y]);
                d.dsp.clearResidual8(res[PLANE_U]);
                d.dsp.clearResidual8(res[PLANE_V]);
                predictBidirMB(d, forwardSet, backwardSet, mb, col, row, x, y, p.luma, p.cb, p.cr, clip, clip);
            } else {
                predictBidirMBNoResidual(d, mb, forwardSet, backwardSet, x, y, p.luma, p.cb, p.cr, clip, clip);
            }
        }
        swapACDCPredictorRows(d);
    }
}

}  // namespace m4v
