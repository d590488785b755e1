#include "shape/padding.h"

#include <cstring>

#include "decoder/decoder.h"
#include "macroblock/mb_records.h"
#include "shape/transparency.h"

namespace m4v {

namespace {

// One block of a plane that a padding step works on: `rows` rows of
// `width` samples, `step` bytes apart, with its mask. The block of the
// left neighbour lies `width` samples to the left, that of the upper
// neighbour `rows` steps up (in a field: the same field of the upper
// macroblock).
struct PadBlock {
    uint8_t* p;
    int64_t step;
    const uint8_t* mask;
    int64_t maskStep;
    int width, rows;
};

// The blocks one set of transparency flags decides for: Y, U, V, A of a
// macroblock, or the planes of one field block.
struct PadGroup {
    PadBlock block[4];
    int count = 0;

    void add(uint8_t* p, int64_t step, const uint8_t* mask, int64_t maskStep, int width, int rows) {
        block[count++] = PadBlock{p, step, mask, maskStep, width, rows};
    }
};

inline uint8_t* rowOf(const PadBlock& b, int r) { return b.p + r * b.step; }

void fill(uint8_t* top, int64_t step, int width, int rows, uint8_t v) {
    for (int r = 0; r < rows; ++r) std::memset(top + r * step, v, size_t(width));
}

// The neighbour operations on one block.
void padLeftNeighbour(const PadBlock& b) {
    for (int r = 0; r < b.rows; ++r) std::memset(rowOf(b, r) - b.width, rowOf(b, r)[0], size_t(b.width));
}
void padAboveNeighbour(const PadBlock& b) {
    for (int r = 1; r <= b.rows; ++r) std::memcpy(b.p - r * b.step, b.p, size_t(b.width));
}
void padFromLeftNeighbour(const PadBlock& b) {
    for (int r = 0; r < b.rows; ++r) std::memset(rowOf(b, r), rowOf(b, r)[-1], size_t(b.width));
}
void padFromAboveNeighbour(const PadBlock& b) {
    for (int r = 0; r < b.rows; ++r) std::memcpy(rowOf(b, r), b.p - b.step, size_t(b.width));
}
void fillAboveMidLevel(const PadBlock& b, uint8_t m) { fill(b.p - b.rows * b.step, b.step, b.width, b.rows, m); }
void fillLeftMidLevel(const PadBlock& b, uint8_t m) { fill(b.p - b.width, b.step, b.width, b.rows, m); }
void fillMidLevel(const PadBlock& b, uint8_t m) { fill(b.p, b.step, b.width, b.rows, m); }

template <typename Op>
void forEach(const PadGroup& g, Op op) {
    for (int i = 0; i < g.count; ++i) op(g.block[i]);
}

// The extended padding of one group of the macroblock at `index` of the
// records, its class and padded flag reached through `status` and `padded`
// (the macroblock's, or one field block's).
template <typename Status, typename Padded>
void padGroup(const CVideoObjectDecoder& d, MBRecord* records, uint32_t mbX, uint32_t mbY, const PadGroup& g,
              Status status, Padded padded) {
    const uint32_t w = d.mbWidth;
    const uint64_t index = uint64_t(mbY) * w + mbX;
    MBRecord& self = records[index];
    MBRecord* left = mbX >= 1 ? &records[index - 1] : nullptr;
    MBRecord* above = mbY >= 1 ? &records[index - w] : nullptr;
    const int32_t cls = status(self);
    if (cls != MB_TRANSPARENT) {
        if (cls == MB_BOUNDARY)
            forEach(g, [](const PadBlock& b) { padBoundaryBlock(b.p, b.step, b.mask, b.maskStep, b.width, b.rows); });
        if (left && status(*left) == MB_TRANSPARENT && !padded(*left)) {
            forEach(g, padLeftNeighbour);
            padded(*left) = 1;
        }
        if (above && status(*above) == MB_TRANSPARENT && !padded(*above)) {
            forEach(g, padAboveNeighbour);
            padded(*above) = 1;
        }
        return;
    }
    const uint8_t mid = shapeMidLevel(d);
    if (left && status(*left) != MB_TRANSPARENT) {
        forEach(g, padFromLeftNeighbour);
        padded(self) = 1;
    }
    if (above) {
        if (status(*above) == MB_TRANSPARENT) {
            // nothing non-transparent reaches the upper neighbour any more:
            // its left, upper and right neighbours have had their steps, and
            // this one below it is transparent
            if (!padded(*above)) forEach(g, [mid](const PadBlock& b) { fillAboveMidLevel(b, mid); });
        } else if (!padded(self)) {
            forEach(g, padFromAboveNeighbour);
            padded(self) = 1;
        }
    }
    if (mbY + 1 == d.mbHeight) {
        if (left && status(*left) == MB_TRANSPARENT && !padded(*left))
            forEach(g, [mid](const PadBlock& b) { fillLeftMidLevel(b, mid); });
        if (mbX + 1 == w && !padded(self)) forEach(g, [mid](const PadBlock& b) { fillMidLevel(b, mid); });
    }
}

}  // namespace

MBPlanePositions shapedMBPositions(const CVideoObjectDecoder& d, const CVideoFrame& picture, uint32_t mbX,
                                   uint32_t mbY) {
    const int64_t luma = d.lumaOrigin + int64_t(mbY) * d.lumaMBRowStep + 16 * int64_t(mbX);
    const int64_t chroma = d.chromaOrigin + int64_t(mbY) * d.chromaMBRowStep + 8 * int64_t(mbX);
    auto offset = [](uint8_t* plane, int64_t by) { return plane ? plane + by : nullptr; };
    MBPlanePositions at;
    at.y = offset(picture.planeData[SLOT_Y], luma);
    at.u = offset(picture.planeData[SLOT_U], chroma);
    at.v = offset(picture.planeData[SLOT_V], chroma);
    at.a = offset(picture.planeData[SLOT_A], luma);
    return at;
}

uint8_t shapeMidLevel(const CVideoObjectDecoder& d) {
    if (!d.vol.not_8_bit) return 128;
    const uint32_t bits = d.vol.bits_per_pixel;
    return bits >= 1 && bits <= 8 ? uint8_t(1u << (bits - 1)) : 0;
}

void padBoundaryBlock(uint8_t* p, int64_t step, const uint8_t* mask, int64_t maskStep, int width, int rows) {
    if (rows > 16) rows = 16;
    bool empty[16];
    bool anyEmpty = false, anyFilled = false;
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = p + r * step;
        const uint8_t* m = mask + r * maskStep;
        int start = -1;  // first column of the open transparent run
        int last = -1;   // the opaque sample before it, -1 at the row's start
        for (int i = 0; i < width; ++i) {
            if (m[i] == 0) {
                if (start < 0) {
                    start = i;
                    last = i > 0 ? row[i - 1] : -1;
                }
            } else if (start >= 0) {
                const int v = last < 0 ? row[i] : (last + row[i] + 1) >> 1;
                std::memset(row + start, v, size_t(i - start));
                start = -1;
            }
        }
        empty[r] = start == 0;
        anyEmpty |= empty[r];
        anyFilled |= !empty[r];
        if (start > 0) std::memset(row + start, last, size_t(width - start));
    }
    if (!anyEmpty || !anyFilled) return;
    int above = -1;  // the last filled row
    for (int r = 0; r < rows;) {
        if (!empty[r]) {
            above = r++;
            continue;
        }
        int below = r + 1;
        while (below < rows && empty[below]) ++below;
        if (below == rows) {
            for (int k = r; k < rows; ++k) std::memcpy(p + k * step, p + above * step, size_t(width));
            break;
        }
        const uint8_t* b = p + below * step;
        for (int k = r; k < below; ++k) {
            uint8_t* row = p + k * step;
            if (above < 0) {
                std::memcpy(row, b, size_t(width));
            } else {
                const uint8_t* a = p + above * step;
                for (int i = 0; i < width; ++i) row[i] = uint8_t((a[i] + b[i] + 1) >> 1);
            }
        }
        r = below;
    }
}

void padShapedMB(CVideoObjectDecoder& d, MBRecord* records, uint32_t mbX, uint32_t mbY, const MBPlanePositions& at,
                 const uint8_t* bab, const uint8_t* chromaShape) {
    records[uint64_t(mbY) * d.mbWidth + mbX].padded = 0;
    const int64_t ls = d.lumaStride, cs = d.chromaStride;
    PadGroup g;
    g.add(at.y, ls, bab, 16, 16, 16);
    g.add(at.u, cs, chromaShape, 8, 8, 8);
    g.add(at.v, cs, chromaShape, 8, 8, 8);
    if (d.vol.shapeMode == SHAPE_GREY && at.a) g.add(at.a, ls, bab, 16, 16, 16);
    padGroup(d, records, mbX, mbY, g, [](const MBRecord& r) { return r.mbStatus; },
             [](MBRecord& r) -> int8_t& { return r.padded; });
}

void padFieldVOP(CVideoObjectDecoder& d, MBRecord* records, CVideoFrame& picture) {
    // a picture without its planes or records for the grid is left alone
    if (d.mbHeight < 1 || uint64_t(d.mbWidth) * d.mbHeight > picture.mbArraysCount) return;
    for (int s : {SLOT_Y, SLOT_U, SLOT_V, SLOT_BY, SLOT_BUV})
        if (!picture.planeData[s]) return;
    const int64_t ls = d.lumaStride, cs = d.chromaStride;
    const bool grey = d.vol.shapeMode == SHAPE_GREY && picture.planeData[SLOT_A];
    for (uint32_t mbY = 0; mbY < d.mbHeight; ++mbY) {
        for (uint32_t mbX = 0; mbX < d.mbWidth; ++mbX) {
            MBRecord& mb = records[uint64_t(mbY) * d.mbWidth + mbX];
            for (int8_t& f : mb.fieldPadded) f = 0;
            const MBPlanePositions at = shapedMBPositions(d, picture, mbX, mbY);
            const int64_t luma = at.y - picture.planeData[SLOT_Y];
            const int64_t chroma = at.u - picture.planeData[SLOT_U];
            const uint8_t* by = picture.planeData[SLOT_BY] + luma;
            uint8_t* buv = picture.planeData[SLOT_BUV] + chroma;
            subsampleChromaShapeField(by, buv, ls, cs);
            deriveBlockTransparencyField(mb, by, buv, ls, cs);
            // field blocks 1 and 2 (luma), then 3 and 4 (chroma); the second
            // field of each starts one row down
            for (int k = 1; k <= 4; ++k) {
                const int field = (k - 1) & 1;
                PadGroup g;
                if (k <= 2) {
                    g.add(at.y + field * ls, 2 * ls, by + field * ls, 2 * ls, 16, 8);
                    if (grey) g.add(at.a + field * ls, 2 * ls, by + field * ls, 2 * ls, 16, 8);
                } else {
                    g.add(at.u + field * cs, 2 * cs, buv + field * cs, 2 * cs, 8, 4);
                    g.add(at.v + field * cs, 2 * cs, buv + field * cs, 2 * cs, 8, 4);
                }
                padGroup(d, records, mbX, mbY, g, [k](const MBRecord& r) { return r.fieldTransparency[k]; },
                         [k](MBRecord& r) -> int8_t& { return r.fieldPadded[k]; });
            }
        }
    }
}

}  // namespace m4v
