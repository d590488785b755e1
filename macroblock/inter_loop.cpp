#include "macroblock/inter_loop.h"

#include <initializer_list>

#include "decoder/decoder.h"
#include "decoder/headers/headers.h"
#include "macroblock/gmc.h"
#include "macroblock/mb_access.h"
#include "macroblock/mb_header.h"
#include "macroblock/motion_comp.h"
#include "macroblock/mv_decoding.h"
#include "macroblock/mv_prediction.h"
#include "macroblock/texture.h"
#include "macroblock/vop_body.h"

namespace m4v {

namespace {

// One picture's loop state.
struct InterLoop {
    CVideoObjectDecoder& d;
    CVideoFrame& f;
    const CVideoFrame* ref = nullptr;   // the forward reference, when there is one
    const CVideoRect* clip = nullptr;   // every prediction is clipped to it
    bool clipHoldsPicture = false;       // the clip rectangle holds every macroblock
    uint32_t mbW = 0, mbH = 0, mbCount = 0;
    int32_t q = 0;         // running quantiser
    int32_t packet = 0;    // video packets, GOBs and slices read so far
    bool headerFlag = false;  // a GOB or slice header was read for this row
    bool shortHeader = false;
    bool slices = false;   // Annex K: one group, slice headers before any macroblock
    uint32_t gobRowCount = 0, groups = 0;  // short header without slices
    int zeroVectors = 0;
    // The first macroblock of the current video packet, while macroblocks
    // are decoded in raster order without gaps (not short header): the
    // neighbours of the same packet are then those at or after it.
    uint32_t packetStart = 0;
    // Residual blocks known to be zero whose zeros are not in the work buffer
    // (see decodeInterMBTexture): kept across macroblocks, stored before any
    // other use of the buffer.
    uint32_t unstoredResidual = 0;
    // The picture's sample (0, 0) in each plane and the strides, for
    // mbPlanePointers' positions without looking at the planes each time.
    // The same for the forward reference (of the same geometry), when there is one.
    MBPlanePointers origin{}, refOrigin{};
    int64_t lumaStride = 0, chromaStride = 0;
    // The picture's records, vectors and quantisers and the reference's
    // planes, held here so that a macroblock does not reach them through
    // the frames each time.
    MBRecord* records = nullptr;
    CVideoMV* mvArray = nullptr;
    uint8_t* quantisers = nullptr;
    const uint8_t* refData[3] = {};

    InterLoop(CVideoObjectDecoder& dec, CVideoFrame& pic) : d(dec), f(pic) {}
    MBRecord& record(uint32_t n) { return records[n]; }
    CVideoMV* vectors(uint32_t n) { return mvArray + (uint64_t)MV_PER_MB * n; }
    MBPlanePointers planesAt(const MBPlanePointers& o, uint32_t col, uint32_t row) const {
        return mbPlanePointersAt(o, lumaStride, chromaStride, col, row);
    }
    MBPlanePointers planes(uint32_t col, uint32_t row) const { return planesAt(origin, col, row); }
};

bool planeIs(const CVideoPlane* p, int32_t border, int32_t width, int32_t height) {
    return p && p->data && p->rect.left == -border && p->rect.top == -border && p->rect.width == width + 2 * border &&
           p->rect.height() == height + 2 * border;
}

// The picture geometry every prediction relies on: the picture and the
// reference are padded pictures of the decoder's macroblock size, the
// strides are the decoder's, the work buffers exist, and the clip
// rectangle lies inside the padded planes and is wide enough for every clip.
bool pictureGeometryValid(const CVideoObjectDecoder& d, const CVideoFrame& f, const CVideoFrame* ref) {
    const uint32_t mbW = f.info.mbWidth, mbH = f.info.mbHeight;
    if (!f.mbRecords || !f.mvArray || !f.mbQuantisers || mbW == 0 || mbH == 0) return false;
    if (d.mbWidth != mbW || d.mbHeight != mbH) return false;
    if (d.currentRow.columns < mbW || d.aboveRow.columns < mbW) return false;
    const int32_t w = (int32_t)(16 * mbW), h = (int32_t)(16 * mbH);
    if ((int64_t)d.lumaStride != w + 2 * LUMA_BORDER || (int64_t)d.chromaStride != w / 2 + 2 * CHROMA_BORDER)
        return false;
    for (const CVideoFrame* p : {&f, ref}) {
        if (!p) continue;
        if (!planeIs(p->planes[SLOT_Y], LUMA_BORDER, w, h) || !planeIs(p->planes[SLOT_U], CHROMA_BORDER, w / 2, h / 2) ||
            !planeIs(p->planes[SLOT_V], CHROMA_BORDER, w / 2, h / 2))
            return false;
    }
    for (int i : {PLANE_Y, PLANE_U, PLANE_V})
        if (!d.forwardMBPlane[i] || !d.residualMBPlane[i]) return false;
    const CVideoRect& r = d.vopPaddedRect;
    return r.left >= -LUMA_BORDER && r.top >= -LUMA_BORDER && r.right <= w + LUMA_BORDER &&
           r.bottom <= h + LUMA_BORDER && r.right - r.left >= 64 && r.bottom - r.top >= 64;
}

// A macroblock's number and its column and row.
struct MBPos {
    uint32_t n, col, row;
};
// Moves (n, col, row) to macroblock `next`: the raster successor without a
// division (the division is slow next to the rest of a head).
void moveTo(const InterLoop& L, uint32_t next, uint32_t& n, uint32_t& col, uint32_t& row) {
    if (next != n + 1) {
        col = next % L.mbW;
        row = next / L.mbW;
    } else if (col + 1 < L.mbW) {
        col += 1;
    } else {
        col = 0;
        row += 1;
    }
    n = next;
}

// Availability of the left, above-right and above neighbours for the
// H.263 rule (and the 4MV interior test).
void neighbourFlags(InterLoop& L, uint32_t n, uint32_t col, uint32_t row, int& left, int& aboveRight, int& above) {
    if (!L.shortHeader) {
        // Every earlier macroblock was decoded, in raster order: those of
        // this packet are the ones from its first on.
        const uint32_t s = L.packetStart;
        left = col == 0 || n - 1 < s;
        const bool top = row == 0 || L.headerFlag;
        above = top || n - L.mbW < s;
        aboveRight = top || col == L.mbW - 1 || n - L.mbW + 1 < s;
        return;
    }
    const int32_t p = L.record(n).packetNumber;
    left = col == 0 || L.record(n - 1).packetNumber != p;
    const bool top = row == 0 || L.headerFlag;
    above = top || L.record(n - L.mbW).packetNumber != p;
    aboveRight = top || col == L.mbW - 1 || L.record(n - L.mbW + 1).packetNumber != p;
}

// The vectors of a macroblock without vectors of its own (mode not
// PMB_INTER) cleared; a GMC macroblock predicted into the picture.
[[gnu::noinline]] void headWithoutVectors(InterLoop& L, uint32_t col, uint32_t row, int mode, CVideoMV* mvs) {
    for (uint32_t i = 0; i < MV_FRAME_ENTRIES; ++i) mvs[i].clear();
    if (mode == PMB_GMC && L.ref) {
        CVideoObjectDecoder& d = L.d;
        const MBPlanePointers p = L.planes(col, row);
        predictGMCMB(d, col, row, p.luma, p.cb, p.cr, L.refData[0], L.refData[1], L.refData[2], d.lumaOrigin,
                     d.chromaOrigin, mvs);
    }
}

// Header and vectors of macroblock n; a GMC macroblock is predicted into the
// picture here. Returns the header's mode (PMB_*). The position comes as
// three scalars: a small struct by value is put together in memory, and its
// reload stalls on the narrower stores. Inline in the loops: the call's
// saved registers and the reloads of the position after it cost more than
// the head's own work.
[[gnu::always_inline]] inline int readMacroblockHead(InterLoop& L, uint32_t n, uint32_t col, uint32_t row) {
    CVideoObjectDecoder& d = L.d;
    reportSyntax(d, SYNTAX_MACROBLOCK, n);
    MBRecord& mb = L.record(n);
    mb.packetNumber = L.packet;
    const int mode = decodeMBHeadOfPVOP(d, mb, L.q);
    CVideoMV* mvs = L.vectors(n);
    // The vectors are written into new lines, as the records are (whose
    // head prefetches its own records ahead).
    prefetchArea<MV_FRAME_ENTRIES * sizeof(CVideoMV)>(reinterpret_cast<uintptr_t>(mvs + 4 * MV_PER_MB));
    if (mode == PMB_INTER && mb.notCoded) {
        // decodePMotionVectors' zero vectors of a not-coded macroblock.
        for (uint32_t i = 0; i < MV_FRAME_ENTRIES; ++i) mvs[i].clear();
    } else if (mode == PMB_INTER) {
        // Only the H.263 rule, four vectors and field vectors read the flags.
        int left = 0, aboveRight = 0, above = 0;
        if (L.shortHeader || mb.fourMV || mb.field_prediction) neighbourFlags(L, n, col, row, left, aboveRight, above);
        decodePMotionVectors(d, mb, mvs, left, aboveRight, above, L.zeroVectors, col, row);
    } else {
        headWithoutVectors(L, col, row, mode, mvs);
    }
    L.quantisers[n] = (uint8_t)(mb.qp & 0xFF);
    return mode;
}

// Texture of macroblock n: intra blocks straight into the picture, inter
// residuals into the residual macroblock.
void decodeTexture(InterLoop& L, const MBPos& m, int mode) {
    CVideoObjectDecoder& d = L.d;
    MBRecord& mb = L.record(m.n);
    const uint32_t col = m.col, row = m.row;
    if (mb.mbType == MBTYPE_INTRA || mb.mbType == MBTYPE_INTRA_Q) {
        const MBPlanePointers p = L.planes(col, row);
        decodeIntraMBTexture(d, mb, col, row, p.luma, p.cb, p.cr);
        if (d.vop.interlaced && mb.dct_type == 1) reorderFieldRows(d, p.luma);
    } else if (!mb.notCoded) {
        // Field-ordered residuals and GMC macroblocks use the whole buffer.
        const bool fieldDCT = d.vop.interlaced && mb.dct_type == 1;
        const bool whole = fieldDCT || mode == PMB_GMC;
        if (whole) storeUnstoredResidual(d, L.unstoredResidual);
        decodeInterMBTexture(d, mb, d.residualMBPlane[PLANE_Y], d.residualMBPlane[PLANE_U],
                             d.residualMBPlane[PLANE_V], whole ? nullptr : &L.unstoredResidual);
        if (fieldDCT) reorderFieldResidual(d, d.residualMBPlane[PLANE_Y]);
    }
}

// The prediction of coded inter macroblock n (not GMC) into the work buffers.
void predictInterMB(InterLoop& L, const MBPos& m, const MBRecord& mb) {
    CVideoObjectDecoder& d = L.d;
    const CVideoFrame& ref = *L.ref;
    const int32_t x = (int32_t)(16 * m.col), y = (int32_t)(16 * m.row);
    uint8_t* const* pred = d.forwardMBPlane;
    const CVideoMV* mvs = L.vectors(m.n);
    predictLumaMB(d, pred[PLANE_Y], L.refData[0], mvs, mb, m.col, m.row, x, y, 0, 0, L.clip);
    int32_t cx = 0, cy = 0, cx2 = 0, cy2 = 0;
    deriveChromaMV(d.mbContext, mb, mvs, cx, cy, cx2, cy2, x, y, L.clip);
    if (!mb.field_prediction) {
        predictChroma(d.mbContext, pred[PLANE_U], pred[PLANE_V], ref, x, y, cx, cy, d.vop.vop_rounding_type, L.clip,
                      d.chromaStride);
    } else {
        predictChromaField(d, pred[PLANE_U], pred[PLANE_V], ref, x, y, cx, cy, mb.forward_top_field_reference);
        predictChromaField(d, pred[PLANE_U] + 8, pred[PLANE_V] + 8, ref, x, y, cx2, cy2,
                           mb.forward_bottom_field_reference);
    }
}

// Prediction and residual of inter macroblock n (header mode `mode`) into the picture.
void reconstruct(InterLoop& L, const MBPos& m, int mode) {
    CVideoObjectDecoder& d = L.d;
    const uint32_t n = m.n;
    const MBRecord& mb = L.record(n);
    if (mb.mbType != MBTYPE_INTER && mb.mbType != MBTYPE_INTER_Q) return;  // intra: done by its texture
    const uint32_t col = m.col, row = m.row;
    const int32_t x = (int32_t)(16 * col), y = (int32_t)(16 * row);
    const MBPlanePointers p = L.planes(col, row);
    if (mode == PMB_GMC) {
        reconstructGMCMB(d, mb, p.luma, p.cb, p.cr);
        return;
    }
    const CVideoFrame* ref = L.ref;
    if (mb.notCoded) {
        if (!ref) return;
        prefetchPictureAhead(p.luma, p.cb, p.cr, d.lumaStride, d.chromaStride);
        if (d.vol.obmc_disable && !d.vop.annexF) {
            copySkippedMB(d.mbContext, *ref, x, y, p.luma, p.cb, p.cr, L.clip);
        } else {
            predictLumaMB(d, d.forwardMBPlane[PLANE_Y], L.refData[0], L.vectors(n), mb, col, row, x, y, 1, 0, L.clip);
            reconstructSkippedMBOBMC(d, x, y, p.luma, p.cb, p.cr, L.clip);
        }
        return;
    }
    if (ref) predictInterMB(L, m, mb);
    addResidualMBUnstored(d, p.luma, p.cb, p.cr, L.unstoredResidual);
}

// Macroblock n decoded whole right after its head, for pictures in which no
// prediction looks at the next macroblock (needs the forward reference). A
// coded inter macroblock is predicted into the picture and its coded blocks
// are added to it as they are decoded; intra, GMC and field-DCT macroblocks
// take the look-ahead loop's steps.
// The position comes as scalars, which stay in registers; the rarer steps
// get it as an MBPos of their own.
void decodeWithoutLookAhead(InterLoop& L, uint32_t n, uint32_t col, uint32_t row, int mode) {
    CVideoObjectDecoder& d = L.d;
    MBRecord& mb = L.record(n);
    const bool inter = mb.mbType == MBTYPE_INTER || mb.mbType == MBTYPE_INTER_Q;
    const bool fieldDCT = d.vop.interlaced && mb.dct_type == 1 && !mb.notCoded;
    if (!inter || mode == PMB_GMC || fieldDCT) {
        const MBPlanePointers p = L.planes(col, row);
        prefetchPictureAhead(p.luma, p.cb, p.cr, d.lumaStride, d.chromaStride);
        const MBPos m{n, col, row};
        decodeTexture(L, m, mode);
        reconstruct(L, m, mode);
        return;
    }
    const MBPlanePointers p = L.planes(col, row);
    const uint32_t ls = d.lumaStride, cs = d.chromaStride;
    prefetchPictureAhead(p.luma, p.cb, p.cr, ls, cs);
    if (mb.notCoded && !L.clipHoldsPicture) {
        copySkippedMB(d.mbContext, *L.ref, (int32_t)(16 * col), (int32_t)(16 * row), p.luma, p.cb, p.cr, L.clip);
        return;
    }
    if (mb.notCoded) {
        // copySkippedMB's copies, whose clip moves nothing here.
        const MBPlanePointers src = L.planesAt(L.refOrigin, col, row);
        copyReferenceMB(d.mbContext, src.luma, src.cb, src.cr, p.luma, p.cb, p.cr);
        return;
    }
    if (!mb.fourMV && !mb.field_prediction && !d.vol.quarter_sample) {
        predictOneVectorMBInto(d.mbContext, p.luma, p.cb, p.cr, L.refData, (int32_t)(16 * col), (int32_t)(16 * row),
                               L.vectors(n)[MV_MB].vector, d.vop.vop_rounding_type, L.clip);
    } else {
        const MBPos m{n, col, row};
        predictInterMB(L, m, mb);
        copyWorkPrediction(d, p.luma, p.cb, p.cr);
    }
    addInterMBTexture(d, mb, p.luma, p.cb, p.cr, ls, cs);
}

// Start of GOB g of a short-header picture without slices: a GOB header, when
// one follows, may move decoding forward to a later GOB. Returns the first
// macroblock of the GOB, or false at the end of the picture.
bool startGOB(InterLoop& L, uint32_t g, uint32_t& first) {
    CVideoObjectDecoder& d = L.d;
    if (findResyncMarker(d.bits)) {
        uint32_t gn = 0, gq = 0;
        decodeGOBHead(d, gn, gq);
        // A GOB number must move forward and stay inside the picture.
        if (gn < g || gn >= L.groups) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return false;
        }
        g = gn;
        L.q = (int32_t)gq;
        L.packet += 1;
        L.headerFlag = true;
    }
    d.gobNumber = g + 1;
    first = g * L.gobRowCount * L.mbW;
    return first < L.mbCount;
}

// nextMacroblock's short-header part: the slice or GOB header in front of
// macroblock `next`, which may move decoding forward.
[[gnu::noinline]] bool nextShortHeaderMacroblock(InterLoop& L, uint32_t row, bool newRow, uint32_t& next) {
    CVideoObjectDecoder& d = L.d;
    if (L.slices) {
        if (!findResyncMarker(d.bits)) return true;
        uint32_t mba = 0, sq = 0;
        decodeSliceHead(d, mba, sq);
        if (d.unitError || mba < next || mba >= L.mbCount) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return false;
        }
        if (mba / L.mbW != next / L.mbW) swapACDCPredictorRows(d);
        next = mba;
        L.q = (int32_t)sq;
        L.packet += 1;
        L.headerFlag = true;
        return true;
    }
    const uint32_t nextRow = row + 1;
    if (!newRow || nextRow % L.gobRowCount != 0) return true;
    uint32_t first = 0;
    if (!startGOB(L, nextRow / L.gobRowCount, first)) return false;
    if (first != next) swapACDCPredictorRows(d);
    next = first;
    return true;
}

// The macroblock decoded after macroblock n (at col, row), with the packet,
// GOB and slice headers in front of it. false at the end of the picture (or
// an error).
inline bool nextMacroblock(InterLoop& L, uint32_t n, uint32_t col, uint32_t row, uint32_t& next) {
    CVideoObjectDecoder& d = L.d;
    next = n + 1;
    if (next >= L.mbCount) return false;
    const bool newRow = col + 1 == L.mbW;
    if (newRow) {
        swapACDCPredictorRows(d);
        L.headerFlag = false;
    }
    // Within a row of a picture without slices no header can follow.
    if (L.shortHeader) return L.slices || newRow ? nextShortHeaderMacroblock(L, row, newRow, next) : true;
    if (checkResyncMarker(d)) {
        // The packet's macroblock number is not used: decoding goes on in
        // raster order.
        decodeVideoPacketHead(d, L.q);
        L.packet += 1;
        L.packetStart = next;
    }
    return true;
}

// Only OBMC looks at the next macroblock (its vectors are read before the
// current macroblock is reconstructed); PB-frames and pictures without a
// forward reference keep the look-ahead loop too.
bool lookAhead(const InterLoop& L) {
    return !L.ref || !L.d.vol.obmc_disable || L.d.vop.annexF || L.d.vop.vop_coding_type == 4;
}

// The loop shared by P-, S- and PB-pictures, once the picture is set up.
void runInterLoop(InterLoop& L) {
    CVideoObjectDecoder& d = L.d;
    d.packetFirstMB = 0;
    d.gobNumber = 0;
    if (L.shortHeader) {
        if (L.slices) {
            uint32_t mba = 0;
            decodeMBA(d, mba);  // the first slice's address, not used
        } else {
            d.gobNumber = 1;
        }
    }
    // The in-loop filter works only in short-header pictures with Annex J (not in PB-frames).
    const bool deblock = d.shortHeader && d.vop.annexJ && d.vop.vop_coding_type != 4;
    // The position and the count live in registers: the calls below get
    // them as values.
    uint32_t n = 0, col = 0, row = 0, decoded = 0;
    const uint32_t mbCount = L.mbCount;
    auto stopped = [&] {
        if (!d.unitError && d.bits.overrun) d.unitError = UNIT_ERROR_SYNTAX;
        return d.unitError != 0;
    };
    if (!lookAhead(L)) {
        for (;;) {
            if (stopped() || decoded >= mbCount) return;
            const int mode = readMacroblockHead(L, n, col, row);
            if (stopped()) return;
            decodeWithoutLookAhead(L, n, col, row, mode);
            if (deblock) deblockInLoop(d, col, row);
            ++decoded;
            uint32_t next = 0;
            if (!nextMacroblock(L, n, col, row, next)) return;
            moveTo(L, next, n, col, row);
        }
    }
    int mode = readMacroblockHead(L, n, col, row);
    for (;;) {
        if (stopped() || decoded >= mbCount) return;
        const MBPos m{n, col, row};
        decodeTexture(L, m, mode);
        uint32_t next = 0;
        const bool more = nextMacroblock(L, n, col, row, next);
        if (more) moveTo(L, next, n, col, row);
        int nextMode = PMB_INTER;
        if (more && !d.unitError) nextMode = readMacroblockHead(L, n, col, row);
        reconstruct(L, m, mode);
        if (deblock) deblockInLoop(d, m.col, m.row);
        mode = nextMode;
        ++decoded;
        if (!more) return;
    }
}

// Sets up the loop of the current picture: false (with unitError) when its
// geometry does not fit the decoder's.
bool setUpLoop(InterLoop& L) {
    CVideoObjectDecoder& d = L.d;
    CVideoFrame* ref = d.forwardRef;
    if (ref == &L.f) ref = nullptr;
    if (!pictureGeometryValid(d, L.f, ref)) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    L.ref = ref;
    L.records = L.f.mbRecords;
    L.mvArray = L.f.mvArray;
    L.quantisers = L.f.mbQuantisers;
    if (ref)
        for (int i : {SLOT_Y, SLOT_U, SLOT_V}) L.refData[i] = ref->planes[i]->data;
    L.clip = &d.vopPaddedRect;
    L.origin = mbPlanePointers(L.f, 0, 0);
    if (ref) L.refOrigin = mbPlanePointers(*ref, 0, 0);
    L.lumaStride = L.f.planes[SLOT_Y]->rect.width;
    L.chromaStride = L.f.planes[SLOT_U]->rect.width;
    L.mbW = L.f.info.mbWidth;
    L.mbH = L.f.info.mbHeight;
    L.mbCount = L.mbW * L.mbH;
    L.clipHoldsPicture = L.clip->left <= 0 && L.clip->top <= 0 && L.clip->right >= (int32_t)(16 * L.mbW) &&
                         L.clip->bottom >= (int32_t)(16 * L.mbH);
    L.q = (int32_t)d.vop.vop_quant;
    L.shortHeader = d.shortHeader != 0;
    L.slices = L.shortHeader && d.vop.annexK;
    L.gobRowCount = L.shortHeader && !L.slices ? gobRows(d) : L.mbH;
    L.groups = (L.mbH + L.gobRowCount - 1) / L.gobRowCount;
    L.zeroVectors = d.vol.scalability && d.vop.ref_select_code == 3 && d.vop.vop_coding_type == 1 ? 1 : 0;
    return true;
}

}  // namespace

void decodeInterVOP(CVideoObjectDecoder& d) {
    const uint32_t type = d.vop.vop_coding_type;
    if (!startVOPBody(d, type, 1)) return;
    InterLoop L(d, *d.currentFrame);
    if (setUpLoop(L) && (type != 3 || prepareGMC(d))) runInterLoop(L);
    storeUnstoredResidual(d, L.unstoredResidual);
    d.lastAnchorGMC = type == 3 && d.spriteMode == 4 ? 1 : 0;
}

void decodePBFrame(CVideoObjectDecoder& d) {
    // Skipped like every other picture the dispatcher marks: without a
    // forward reference of the layer's size there is nothing to predict from.
    if (!startVOPBody(d, d.vop.vop_coding_type, 1)) return;
    CVideoFrame* f = d.currentFrame;
    InterLoop L(d, *f);
    if (setUpLoop(L)) runInterLoop(L);
    storeUnstoredResidual(d, L.unstoredResidual);
    d.lastAnchorGMC = 0;
}

}  // namespace m4v
