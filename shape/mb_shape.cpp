#include "shape/mb_shape.h"

#include <algorithm>
#include <cstring>

#include "decoder/bitstream/vlc_tables.h"
#include "decoder/decoder.h"
#include "macroblock/mb_records.h"
#include "macroblock/mv_prediction.h"
#include "shape/bab_size.h"
#include "shape/shape_tables.h"
#include "shape/transparency.h"

namespace m4v {

BABCoder babCoder(CVideoObjectDecoder& d) {
    return {d.shape, d.bits, d.lumaStride, d.vol.change_conv_ratio_disable != 0};
}

ShapeNeighbourAvailability shapeNeighbours(const CVideoObjectDecoder& d, uint32_t col, uint32_t row) {
    const int64_t w = d.mbWidth, n = w * row + col, first = d.packetFirstMB;
    return {
        .left = !(n <= first || col == 0),
        .above = !(n - w < first),
        .aboveRight = !(n - w + 1 < first || int64_t(col) == w - 1),
        .aboveLeft = !(n - w - 1 < first || col == 0),
    };
}

namespace {

void setAvailability(CVideoObjectDecoder& d, const ShapeNeighbourAvailability& a) {
    ShapeState& s = d.shape;
    s.leftUnavailable = !a.left;
    s.aboveUnavailable = !a.above;
    s.aboveRightUnavailable = !a.aboveRight;
    s.aboveLeftUnavailable = !a.aboveLeft;
}

void setAllStatus(MBRecord& mb, int32_t status) {
    mb.mbStatus = status;
    for (int b = 0; b < 6; ++b) mb.blockStatus[b] = status;
}

// Transparent and opaque blocks by their type; false for the other types.
bool fillByType(CVideoObjectDecoder& d, MBRecord& mb, int32_t type, uint8_t* bab, uint8_t* plane) {
    if (type != BAB_TRANSPARENT && type != BAB_OPAQUE) return false;
    const bool opaque = type == BAB_OPAQUE;
    fillBAB(bab, plane, d.lumaStride, opaque ? 255 : 0);
    setAllStatus(mb, opaque ? MB_OPAQUE : MB_TRANSPARENT);
    if (!opaque) markTransparentMB(mb);
    return true;
}

// Context-coded blocks need whole probability tables. Without them the
// macroblock is left transparent and the VOP must stop.
bool refuseWithoutTables(CVideoObjectDecoder& d, MBRecord& mb, uint8_t* bab, uint8_t* plane) {
    if (d.shape.probabilities && d.shape.probabilities->complete) return false;
    traceMessage("Error: shape blocks coded with arithmetic coding are not decoded\n");
    d.unitError = UNIT_ERROR_SYNTAX;
    fillBAB(bab, plane, d.lumaStride, 0);
    setAllStatus(mb, MB_TRANSPARENT);
    return true;
}

bool isInterShape(int32_t type) { return type >= BAB_INTER_CAE && type <= BAB_NO_UPDATE_MVD; }

// A neighbour's bab_type as an intra context digit: the intra types as they
// are, anything else (fresh records, invalid codes) as transparent.
int intraDigit(const MBRecord& r) { return r.babType >= 0 && r.babType <= BAB_INTRA_CAE ? r.babType : 0; }

}  // namespace

int getIntraBABContext(const CVideoObjectDecoder& d, const MBRecord& mb, uint32_t col, uint32_t row) {
    const ShapeNeighbourAvailability a = shapeNeighbours(d, col, row);
    const int64_t w = d.mbWidth;
    const MBRecord* p = &mb;
    const int al = a.aboveLeft ? intraDigit(p[-w - 1]) : 0;
    const int ab = a.above ? intraDigit(p[-w]) : 0;
    const int ar = a.aboveRight ? intraDigit(p[-w + 1]) : 0;
    const int l = a.left ? intraDigit(p[-1]) : 0;
    return 3 * (27 * al + 9 * ab + 3 * ar + l);
}

bool decodeShapeOfIntraMB(CVideoObjectDecoder& d, MBRecord& mb, uint32_t col, uint32_t row, uint8_t* bab,
                          uint8_t* plane) {
    setAvailability(d, shapeNeighbours(d, col, row));
    const uint8_t* codes = g_intraBabTypeCodes.data() + getIntraBABContext(d, mb, col, row);
    // code words 1, 01, 001 as the codes 0, 2, 3 of the table
    const uint32_t bits = showBits(d.bits, 3);
    uint8_t code;
    if (bits >= 4) {
        code = 0;
        flushBits(d.bits, 1);
    } else if (bits >= 2) {
        code = 2;
        flushBits(d.bits, 2);
    } else if (bits == 1) {
        code = 3;
        flushBits(d.bits, 3);
    } else {
        // 000 is no code word: read as 1, nothing consumed
        code = 0;
        d.unitError = UNIT_ERROR_SYNTAX;
        traceMessage("Invalid Huffman code !!!");
    }
    int32_t type = BAB_TRANSPARENT;
    for (int t = 0; t < 3; ++t)
        if (codes[t] == code) type = t;
    mb.babType = type;
    if (fillByType(d, mb, type, bab, plane)) return true;
    if (refuseWithoutTables(d, mb, bab, plane)) return false;
    decodeIntraCAE(babCoder(d), bab, plane, d.shape.probabilities->intra);
    deriveBlockTransparency(mb, bab);
    return true;
}

void decodeShapeMVD(CVideoObjectDecoder& d, CVideoMV& mvd) {
    const GlobalTables& t = *d.tables;
    auto sign = [&](int32_t m) { return m && !readBit(d.bits) ? -m : m; };
    const int32_t x = sign(int32_t(decodeVLC(d.bits, t.vlcShapeMVD, vlcShapeMVDBits, d.unitError)));
    int32_t y;
    if (x != 0) y = int32_t(decodeVLC(d.bits, t.vlcShapeMVD, vlcShapeMVDBits, d.unitError));
    else y = int32_t(decodeVLC(d.bits, t.vlcShapeMVDNonZero, vlcShapeMVDNonZeroBits, d.unitError)) + 1;
    mvd.fromParts(x, sign(y), 0, 0);
}

CVideoMV* predictShapeMV(CVideoObjectDecoder& d, CVideoMV& out, const CVideoMV* textureMVs, const CVideoMV* shapeMV,
                         const MBRecord& mb, uint32_t col, uint32_t row) {
    const ShapeNeighbourAvailability a = shapeNeighbours(d, col, row);
    const int64_t w = d.mbWidth;
    const MBRecord* p = &mb;
    // shape vectors of the left, above and above-right neighbours
    const struct {
        bool usable;
        int64_t offset;
    } shapeCandidates[3] = {{a.left, -1}, {row > 0 && a.above, -w}, {row > 0 && a.aboveRight, -w + 1}};
    for (const auto& c : shapeCandidates)
        if (c.usable && isInterShape(p[c.offset].babType)) {
            out.assign(shapeMV[c.offset]);
            return &out;
        }
    // then their texture vectors (P-VOPs with texture): the left one's top-right
    // block, the bottom-left block of the ones above
    if (d.vop.vop_coding_type == 1 && !d.vol.binaryOnlyShape && textureMVs) {
        const int64_t rowVectors = d.mbRowVectors;
        const struct {
            bool usable;
            int64_t record, vector;
        } textureCandidates[3] = {{a.left, -1, -int64_t(MV_PER_MB) + 2},
                                  {row > 0 && a.above, -w, -rowVectors + 3},
                                  {row > 0 && a.aboveRight, -w + 1, -rowVectors + int64_t(MV_PER_MB) + 3}};
        for (const auto& c : textureCandidates)
            if (c.usable && p[c.record].mbStatus != MB_TRANSPARENT) {
                const CVideoVector v = textureMVs[c.vector].vector;
                out.fromParts(v.x / 2, v.y / 2, 0, 0);
                return &out;
            }
    }
    out.clear();
    return &out;
}

void fetchShapeReference(CVideoObjectDecoder& d, uint8_t* dst, const CVideoPlane* ref, int32_t x, int32_t y) {
    std::memset(dst, 0, 18 * 18);
    if (!ref || !ref->data) return;
    // the VOP's padded area, inside the plane's own storage
    CVideoRect bounds = d.vopPaddedRect;
    bounds.intersect(ref->rect);
    auto clamp18 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 18)); };
    const int32_t c0 = clamp18(int64_t(bounds.left) - x), c1 = clamp18(int64_t(bounds.right) - x);
    const int32_t r0 = clamp18(int64_t(bounds.top) - y), r1 = clamp18(int64_t(bounds.bottom) - y);
    if (c0 >= c1 || r0 >= r1) return;
    for (int32_t r = r0; r < r1; ++r) std::memcpy(dst + r * 18 + c0, ref->at(x + c0, y + r), size_t(c1 - c0));
}

void getColocatedMB(const CVideoObjectDecoder& d, uint32_t col, uint32_t row, const CVideoFrame& picture,
                    const MBRecord** record, const CVideoMV** vectors) {
    *record = nullptr;
    *vectors = nullptr;
    const uint64_t w = d.mbWidth, h = d.mbHeight;
    if (col >= w || row >= h || !picture.mbRecords || !picture.mvArray || picture.mbArraysCount < w * h) return;
    const uint64_t n = w * row + col;
    const MBRecord& r = picture.mbRecords[n];
    if (r.mbStatus == MB_TRANSPARENT) return;
    *record = &r;
    *vectors = picture.mvArray + MV_PER_MB * n;
}

bool decodeShapeOfInterMB(CVideoObjectDecoder& d, const CVideoFrame& reference, MBRecord& mb, uint32_t col,
                          uint32_t row, int32_t x, int32_t y, const CVideoMV* textureMVs, CVideoMV* shapeMV,
                          uint8_t* bab, uint8_t* plane, int32_t colocatedBabType) {
    ShapeState& s = d.shape;
    setAvailability(d, shapeNeighbours(d, col, row));
    const uint32_t table = colocatedBabType >= 0 && colocatedBabType <= BAB_NO_UPDATE_MVD ? uint32_t(colocatedBabType) : 0;
    const GlobalTables& t = *d.tables;
    const int32_t type =
        int32_t(decodeVLC(d.bits, t.babTypeTables[table], t.babTypeMaxBits[table], d.unitError));
    mb.babType = type;
    if (fillByType(d, mb, type, bab, plane)) return true;
    if (type == BAB_INTRA_CAE || type == BAB_INTER_CAE || type == BAB_INTER_CAE_MVD) {
        if (refuseWithoutTables(d, mb, bab, plane)) return false;
    }
    if (type == BAB_INTRA_CAE) {
        decodeIntraCAE(babCoder(d), bab, plane, s.probabilities->intra);
        deriveBlockTransparency(mb, bab);
        return true;
    }
    // the inter types, and an invalid code as a no-update block from the
    // predicted vector
    CVideoMV mvd;
    if (type == BAB_INTER_CAE_MVD || type == BAB_NO_UPDATE_MVD) decodeShapeMVD(d, mvd);
    CVideoMV predictor;
    predictShapeMV(d, predictor, textureMVs, shapeMV, mb, col, row);
    shapeMV->fromParts(predictor.intX() + mvd.intX(), predictor.intY() + mvd.intY(), 0, 0);
    fetchShapeReference(d, s.mcBAB18, reference.planes[SLOT_BY], x + shapeMV->intX() - 1, y + shapeMV->intY() - 1);
    if (type == BAB_INTER_CAE || type == BAB_INTER_CAE_MVD)
        decodeInterCAE(babCoder(d), bab, plane, s.probabilities->inter);
    else copyBABOut(bab, plane, d.lumaStride, s.mcBAB18, 18, 1);
    deriveBlockTransparency(mb, bab);
    return true;
}

}  // namespace m4v
