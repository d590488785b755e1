#include "macroblock/vop_body.h"

#include <cstring>
#include <initializer_list>

#include "decoder/headers/headers.h"
#include "macroblock/deblock_mb.h"
#include "macroblock/dp_loop.h"
#include "macroblock/gmc.h"
#include "macroblock/mb_access.h"
#include "macroblock/motion_comp.h"
#include "macroblock/bidir_loop.h"
#include "macroblock/inter_loop.h"
#include "macroblock/mb_header.h"
#include "macroblock/texture.h"
#include "shape/shape_decoding.h"

namespace m4v {

void deblockInLoop(CVideoObjectDecoder& d, uint32_t col, uint32_t row) {
    if (!d.shortHeader || !d.vop.annexJ || d.deblockingOff) return;
    const CVideoFrame& f = *d.currentFrame;
    // The filter finds the neighbours' records and samples with the
    // decoder's macroblock width and strides.
    if (col >= d.mbWidth || row >= d.mbHeight || pictureMBWidth(f) != d.mbWidth ||
        pictureMBHeight(f) != d.mbHeight || (int64_t)d.lumaStride != f.planes[SLOT_Y]->rect.width ||
        (int64_t)d.chromaStride != f.planes[SLOT_U]->rect.width)
        return;
    const MBPlanePointers p = mbPlanePointers(f, col, row);
    deblockMacroblockH263(d.mbContext, f.mbRecords[(uint64_t)row * d.mbWidth + col], col, row, p.luma, p.cb, p.cr);
}

// Every plane of `a` (Y, U, V and the shape planes it has) is in `b`, of the same geometry.
static bool samePlaneGeometry(const CVideoFrame& a, const CVideoFrame& b) {
    for (int s = 0; s < PLANE_SLOTS; ++s) {
        if (s > SLOT_V && !a.planes[s]) continue;
        if (!a.planes[s] || !b.planes[s] || !a.planes[s]->data || !b.planes[s]->data) return false;
        if (!a.planes[s]->rect.equals(b.planes[s]->rect)) return false;
    }
    return true;
}

// A VOP that is not coded repeats the forward reference: its planes (shape
// and alpha included), and its macroblock records and vectors, which later
// B-VOPs read.
static void copyForwardReference(CVideoObjectDecoder& d, CVideoFrame& f) {
    const CVideoFrame* ref = d.forwardRef;
    if (!ref || ref == &f || !samePlaneGeometry(f, *ref)) return;
    for (int s = 0; s < PLANE_SLOTS; ++s) {
        if (!f.planes[s]) continue;
        const CVideoRect& r = f.planes[s]->rect;
        std::memcpy(f.planes[s]->data, ref->planes[s]->data, (size_t)r.width * (size_t)r.height());
    }
    uint32_t count = pictureMBWidth(f) * pictureMBHeight(f);
    if (ref->mbRecords && f.mbRecords) std::memcpy(f.mbRecords, ref->mbRecords, sizeof(MBRecord) * (size_t)count);
    if (ref->mvArray && f.mvArray) std::memcpy(f.mvArray, ref->mvArray, sizeof(CVideoMV) * 10 * (size_t)count);
    if (ref->mbQuantisers && f.mbQuantisers) std::memcpy(f.mbQuantisers, ref->mbQuantisers, count);
}

void setMBContext(CVideoObjectDecoder& d) {
    MBContext& c = d.mbContext;
    c.dsp = d.dsp;
    c.lumaStride = d.lumaStride;
    c.chromaStride = d.chromaStride;
    c.mbWidth = d.mbWidth;
    c.mbHeight = d.mbHeight;
    c.quarterSample = d.vol.quarter_sample;
    const uint32_t bits = d.vol.bits_per_pixel;
    c.maxSample = bits >= 8 || bits == 0 ? 255 : (1 << bits) - 1;
    c.modifiedQuant = d.vop.annexT;
}

bool startVOPBody(CVideoObjectDecoder& d, uint32_t codingType, uint32_t pictureType) {
    d.vopCount += 1;
    setMBContext(d);
    CVideoFrame* f = d.currentFrame;
    if (!f) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    f->info.codingType = codingType;
    f->info.mbWidth = pictureMBWidth(*f);
    f->info.mbHeight = pictureMBHeight(*f);
    f->info.govProfile = d.govProfileWord;
    f->info.sequence = d.sequenceInfo;
    f->info.gov = d.govInfo;
    f->info.vop = d.vopInfo;
    f->info.h263 = d.h263Info;
    f->pictureIndex = d.vopCount - 1;
    f->skipped = 0;
    f->vop_coded = d.vop.vop_coded;
    f->vop_time_increment = d.vop.vop_time_increment;
    f->pictureType = pictureType;
    if (d.skipCurrent) {
        f->skipped = 1;
        return false;
    }
    if (d.vop.vop_coded == 0) {
        copyForwardReference(d, *f);
        return false;
    }
    // A picture without planes or records, or with fewer macroblocks than
    // the prediction rows were built for, is not decoded.
    if (!f->mbRecords || !f->mvArray || !f->mbQuantisers || !f->planes[SLOT_Y] || !f->planes[SLOT_U] ||
        !f->planes[SLOT_V] || f->info.mbWidth == 0 || f->info.mbHeight == 0 ||
        d.currentRow.columns < f->info.mbWidth || d.aboveRow.columns < f->info.mbWidth) {
        d.unitError = UNIT_ERROR_SYNTAX;
        return false;
    }
    return true;
}

uint32_t resyncMarkerLength(const CVideoObjectDecoder& d) {
    uint32_t t = d.vop.vop_coding_type;
    uint32_t f = d.vop.vop_fcode_forward, b = d.vop.vop_fcode_backward;
    if (f < 1 || f > 7) f = 1;
    if (b < 1 || b > 7) b = 1;
    if (t == 0 || (d.vol.shapeMode != SHAPE_RECTANGULAR && d.vol.binaryOnlyShape)) return 17;
    // B-VOPs: 16 + the larger f_code, and at least 18 bits (17 zeros) when
    // both f_codes are 1.
    if (t == 2) return 16 + (f > b ? (f > 2 ? f : 2) : (b > 2 ? b : 2));
    return 16 + f;
}

int resyncMarkerFollows(CVideoObjectDecoder& d) {
    return peekBitsByteAligned(d.bits, resyncMarkerLength(d)) == 1 ? 1 : 0;
}

static void skipBits(BitReader& r, uint32_t n) {
    while (n > 16) {
        flushBits(r, 16);
        n -= 16;
    }
    flushBits(r, n);
}

uint32_t decodeVideoPacketHead(CVideoObjectDecoder& d, int32_t& q) {
    const uint32_t start = d.bits.bitsConsumed();
    // Layers of shape without texture carry no texture fields.
    const bool texture = d.vol.shapeMode == SHAPE_RECTANGULAR || !d.vol.binaryOnlyShape;
    uint32_t count = 0;
    peekStuffingBits(d.bits, count);
    flushBits(d.bits, count);
    skipBits(d.bits, resyncMarkerLength(d));
    uint32_t mbCount = pictureMBWidth(*d.currentFrame) * pictureMBHeight(*d.currentFrame);
    // macroblock_number: 18 bits from 131073 macroblocks on.
    uint32_t n = readLongBits(d.bits, bitLength(mbCount > 0 ? mbCount - 1 : 0));
    d.packetFirstMB = n;
    if (d.syntaxHook) [[unlikely]]
        d.syntaxHook(d.syntaxHookContext, SYNTAX_PACKET, n, start);
    if (texture) q = (int32_t)readBits(d.bits, d.vol.quant_precision);
    if (readBit(d.bits) == 0) return n;  // header_extension_code
    // Header extension: read, checked for its markers, not used.
    while (readBit(d.bits)) {
        if (d.bits.overrun) {
            d.unitError = UNIT_ERROR_SYNTAX;
            return n;
        }
    }
    if (readBit(d.bits) == 0) d.unitError = UNIT_ERROR_SYNTAX;
    skipBits(d.bits, d.timeIncrementBits);
    if (readBit(d.bits) == 0) d.unitError = UNIT_ERROR_SYNTAX;
    read2Bits(d.bits);  // vop_coding_type
    if (!texture) return n;
    read3Bits(d.bits);  // intra_dc_vlc_thr
    uint32_t t = d.vop.vop_coding_type;
    if (t == 3) readRepeatedSpriteTrajectory(d);
    if (t == 1 || t == 3) read3Bits(d.bits);
    else if (t == 2) readBits(d.bits, 6);
    return n;
}

uint32_t gobRows(const CVideoObjectDecoder& d) {
    uint32_t lines = pictureMBHeight(*d.currentFrame) * 16;
    if (lines <= 400) return 1;
    if (lines <= 800) return 2;
    return 4;
}

void decodeIntraVOP(CVideoObjectDecoder& d) {
    if (!startVOPBody(d, 0, 0)) return;
    CVideoFrame& f = *d.currentFrame;
    const uint32_t mbW = f.info.mbWidth, mbH = f.info.mbHeight, mbCount = mbW * mbH;
    for (uint64_t i = 0; i < 9ull * mbCount; ++i) f.mvArray[i].clear();
    f.mbRecords[0].qp = (int32_t)d.vop.vop_quant;
    f.mbRecords[0].dct_type = 0;
    d.packetFirstMB = 0;
    int32_t q = (int32_t)d.vop.vop_quant;
    int32_t packet = 0;
    const bool shortHeader = d.shortHeader != 0;
    // The planes' origin and strides, for the macroblock positions.
    const MBPlanePointers origin = mbPlanePointers(f, 0, 0);
    const int64_t ls = f.planes[SLOT_Y]->rect.width, cs = f.planes[SLOT_U]->rect.width;
    // Slices may start at any macroblock: a slice-structured picture is one
    // group whose slice headers are looked for before every macroblock, like
    // video packets.
    const bool slices = shortHeader && d.vop.annexK;
    const bool deblock = shortHeader && d.vop.annexJ;  // the in-loop filter's own test comes after
    const uint32_t k = shortHeader && !slices ? gobRows(d) : mbH;
    const uint32_t groups = (mbH + k - 1) / k;
    uint32_t decoded = 0;
    int64_t lastGOB = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        if (shortHeader && !slices && g > 0 && findResyncMarker(d.bits)) {
            uint32_t gn = 0, gq = 0;
            decodeGOBHead(d, gn, gq);
            // A GOB number must move forward and stay inside the picture.
            if ((int64_t)gn <= lastGOB || gn >= groups) {
                d.unitError = UNIT_ERROR_SYNTAX;
                return;
            }
            g = gn;
            q = (int32_t)gq;
            packet += 1;
        }
        if (slices) {
            uint32_t mba = 0;
            decodeMBA(d, mba);
        }
        lastGOB = g;
        const uint32_t rowEnd = (g + 1) * k < mbH ? (g + 1) * k : mbH;
        for (uint32_t r = g * k; r < rowEnd; ++r) {
            for (uint32_t c = 0; c < mbW; ++c) {
                if (d.unitError || d.bits.overrun || decoded >= mbCount) {
                    if (!d.unitError) d.unitError = UNIT_ERROR_SYNTAX;
                    return;
                }
                bool resync = false;
                uint32_t n = 0;
                if (!shortHeader) {
                    if (checkResyncMarker(d)) {
                        n = decodeVideoPacketHead(d, q);
                        resync = true;
                    }
                } else if (slices && decoded > 0 && findResyncMarker(d.bits)) {
                    uint32_t sq = 0;
                    decodeSliceHead(d, n, sq);
                    q = (int32_t)sq;
                    resync = true;
                }
                if (resync) {
                    packet += 1;
                    uint32_t m = r * mbW + c;
                    if (n < m || n >= mbCount || d.unitError) {
                        d.unitError = UNIT_ERROR_SYNTAX;
                        return;
                    }
                    if (n / mbW != r) swapACDCPredictorRows(d);
                    r = n / mbW;
                    c = n % mbW;
                }
                uint32_t m = r * mbW + c;
                reportSyntax(d, SYNTAX_MACROBLOCK, m);
                MBRecord& mb = f.mbRecords[m];
                mb.packetNumber = packet;
                decodeMBHeadOfIVOP(d, mb, q);
                const MBPlanePointers p = mbPlanePointersAt(origin, ls, cs, c, r);
                prefetchPictureAhead(p.luma, p.cb, p.cr, d.lumaStride, d.chromaStride);
                decodeIntraMBTexture(d, mb, c, r, p.luma, p.cb, p.cr);
                f.mbQuantisers[m] = (uint8_t)(mb.qp & 0xFF);
                if (d.vop.interlaced && mb.dct_type == 1) reorderFieldRows(d, p.luma);
                if (deblock) deblockInLoop(d, c, r);
                ++decoded;
            }
            swapACDCPredictorRows(d);
        }
    }
}

void decodeVOPBody(CVideoObjectDecoder& d) {
    uint32_t t = d.vop.vop_coding_type;
    reportSyntax(d, SYNTAX_VOP_BODY, 0);
    if (d.vol.shapeMode != SHAPE_RECTANGULAR) {
        decodeShapedVOPBody(d);
        return;
    }
    // Partitioned S-VOPs and partitioned interlaced VOPs are not decoded:
    // they are released as skipped, and the layer waits for an I-VOP it
    // can decode.
    if (d.vol.data_partitioned && d.vop.vop_coded && (t == 3 || (t != 2 && d.vop.interlaced))) {
        d.skipCurrent = 1;
        startVOPBody(d, t, t == 0 ? 0 : 1);
        return;
    }
    if (d.vol.data_partitioned && t == 1) {
        decodeInterVOPDataPartitioned(d);
        return;
    }
    if (d.vol.data_partitioned && t == 0) {
        decodeIntraVOPDataPartitioned(d);
        return;
    }
    if (!d.vol.data_partitioned && t == 0) {
        // H.263 B-, EI- and EP-pictures and the reserved picture types come
        // here as I-pictures; none of them is decoded: released as skipped.
        if (d.shortHeader && d.h263Info.pictureTypeCode > 2) d.skipCurrent = 1;
        decodeIntraVOP(d);
        return;
    }
    if (!d.vol.data_partitioned && t == 4) {
        // No encoder at hand writes PB-frames with advanced prediction, so
        // nothing shows how their two halves overlap: released as skipped.
        if (d.vop.annexF) d.skipCurrent = 1;
        decodePBFrame(d);
        return;
    }
    if (!d.vol.data_partitioned && (t == 1 || t == 3)) {
        decodeInterVOP(d);
        return;
    }
    // B-VOPs, also in data-partitioned layers (B-VOPs are never partitioned).
    if (t == 2) {
        decodeBidirVOP(d);
        return;
    }
    // Loops of the other picture types: the common start, then nothing is
    // decoded yet.
    uint32_t pictureType = t == 2 ? 2 : 1;
    if (startVOPBody(d, t, pictureType)) d.unitError = UNIT_ERROR_SYNTAX;
}

}  // namespace m4v
