// Padding of shaped pictures: the repetitive padding of single blocks on
// worked rows and blocks, the mid-level value, and the macroblock-by-
// macroblock and field-by-field padding of whole VOPs against a reference
// written on plain 2-D arrays from the rule of the result (boundary blocks:
// rows from their opaque samples, then empty rows from the nearest filled
// rows; a transparent block from the left's last column, else the upper's
// bottom row, else the right's first column, else the lower's top row, else
// the mid-level value), on random shapes over grids of 1x1 to 7x5
// macroblocks, with the bytes around the grid checked untouched; and the
// borders of a shaped reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/memory/frame_store.h"
#include "shape/padding.h"
#include "shape/transparency.h"
#include "tests/shape_harness.h"
#include "tests/shape_padding_reference.h"

namespace m4v {
namespace {

using shapetest::ShapeHarness;
using namespace shapetest::padref;

// --- single blocks ---

TEST(ShapePadding, WorkedRowsAndBlocks) {
    constexpr int T = -1;  // a transparent sample (its plane byte starts as 99)
    struct Case {
        const char* name;
        int width;
        std::vector<std::vector<int>> in;   // rows: opaque sample values, or T
        std::vector<std::vector<int>> out;  // the padded rows
    };
    const Case cases[] = {
        {"runs between, before and after opaque samples", 8,
         {{T, T, 40, 50, T, T, T, 81}},
         {{40, 40, 40, 50, 66, 66, 66, 81}}},
        {"opaque only at the start of a row", 16,
         {{7, 9, 12, T, T, T, T, T, T, T, T, T, T, T, T, T}},
         {{7, 9, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12}}},
        {"empty rows above the first filled row", 4,
         {{T, T, T, T}, {T, T, T, T}, {T, T, T, T}, {T, 5, T, 9}},
         {{5, 5, 7, 9}, {5, 5, 7, 9}, {5, 5, 7, 9}, {5, 5, 7, 9}}},
        {"empty rows between two filled rows and below the last", 3,
         {{10, T, 2}, {T, T, T}, {T, T, T}, {21, 0, T}, {T, T, T}, {T, T, T}},
         {{10, 6, 2}, {16, 3, 1}, {16, 3, 1}, {21, 0, 0}, {21, 0, 0}, {21, 0, 0}}},
        {"a fully opaque block is unchanged", 2, {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
        {"a block without opaque samples is unchanged", 3, {{T, T, T}, {T, T, T}}, {{99, 99, 99}, {99, 99, 99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = int(c.in.size());
        // the plane and mask rows are spaced apart, with guards between them
        constexpr int step = 24, maskStep = 20;
        std::vector<uint8_t> plane(size_t(rows) * step, 77), mask(size_t(rows) * maskStep, 0);
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < c.width; ++i) {
                plane[r * step + i] = uint8_t(c.in[r][i] == T ? 99 : c.in[r][i]);
                mask[r * maskStep + i] = c.in[r][i] == T ? 0 : 1 + (i % 255);
            }
        padBoundaryBlock(plane.data(), step, mask.data(), maskStep, c.width, rows);
        for (int r = 0; r < rows; ++r) {
            for (int i = 0; i < c.width; ++i) EXPECT_EQ(plane[r * step + i], c.out[r][i]) << r << "," << i;
            for (int i = c.width; i < step; ++i) ASSERT_EQ(plane[r * step + i], 77);
        }
    }
}

TEST(ShapePadding, MidLevelFillsAVOPOfOneTransparentMacroblock) {
    struct Case {
        uint32_t not8Bit, bitsPerPixel;
        uint8_t mid;
    };
    const Case cases[] = {{0, 8, 128}, {1, 4, 8}, {1, 7, 64}, {1, 8, 128}, {1, 9, 0}, {1, 12, 0}};
    ShapeHarness h(16, 16, 3);
    ASSERT_TRUE(h.ready);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "not_8_bit " << c.not8Bit << " bits " << c.bitsPerPixel);
        h.d->vol.not_8_bit = c.not8Bit;
        h.d->vol.bits_per_pixel = c.bitsPerPixel;
        EXPECT_EQ(shapeMidLevel(*h.d), c.mid);
        uint8_t bab[256] = {}, chroma[64] = {};
        MBRecord& mb = h.record(h.current, 0, 0);
        deriveBlockTransparency(mb, bab);
        const MBPlanePositions at = shapedMBPositions(*h.d, *h.current, 0, 0);
        padShapedMB(*h.d, h.current->mbRecords, 0, 0, at, bab, chroma);
        for (int r = 0; r < 16; ++r)
            for (int i = 0; i < 16; ++i) {
                ASSERT_EQ(at.y[r * h.d->lumaStride + i], c.mid);
                ASSERT_EQ(at.a[r * h.d->lumaStride + i], c.mid);
                if (r < 8 && i < 8) {
                    ASSERT_EQ(at.u[r * h.d->chromaStride + i], c.mid);
                    ASSERT_EQ(at.v[r * h.d->chromaStride + i], c.mid);
                }
            }
        EXPECT_EQ(mb.padded, 0);
    }
}

// --- whole VOPs against the reference ---

// A grey-alpha layer of mbW x mbH macroblocks with random planes, the
// shape in BY, and every record's flags set as a previous VOP might leave
// them.
struct PaddingVOP {
    ShapeHarness h;
    int mbW, mbH;
    Grid shape;
    std::vector<uint8_t> before[PLANE_SLOTS];

    PaddingVOP(int w, int hgt, std::mt19937& rng, double transparent)
        : h(16 * w, 16 * hgt, 3), mbW(w), mbH(hgt), shape(randomShape(rng, w, hgt, transparent)) {
        if (!h.ready) return;
        CVideoFrame& f = *h.current;
        for (int s = 0; s < PLANE_SLOTS; ++s) {
            const CVideoPlane* p = f.planes[s];
            for (int64_t i = 0; i < int64_t(p->rect.width) * p->rect.height(); ++i) p->data[i] = uint8_t(rng());
        }
        for (int y = 0; y < shape.h; ++y) std::memcpy(h.by(&f, 0, y), &shape.at(0, y), size_t(shape.w));
        for (int s = 0; s < PLANE_SLOTS; ++s) {
            const CVideoPlane* p = f.planes[s];
            before[s].assign(p->data, p->data + int64_t(p->rect.width) * p->rect.height());
        }
        for (int i = 0; i < w * hgt; ++i) {
            f.mbRecords[i].padded = 1;
            for (int8_t& k : f.mbRecords[i].fieldPadded) k = 1;
        }
    }
    bool luma(int s) const { return s == SLOT_Y || s == SLOT_A || s == SLOT_BY; }
    int64_t origin(int s) const { return luma(s) ? h.d->lumaOrigin : h.d->chromaOrigin; }
    int64_t stride(int s) const { return luma(s) ? h.d->lumaStride : h.d->chromaStride; }
    // The visible grid of plane `s` as it was before padding.
    Grid grid(int s) const {
        const int n = luma(s) ? 16 : 8;
        Grid g(mbW * n, mbH * n);
        for (int y = 0; y < g.h; ++y) std::memcpy(&g.at(0, y), &before[s][origin(s) + y * stride(s)], size_t(g.w));
        return g;
    }
    // The plane now holds `expect` in the grid and its old bytes elsewhere.
    void check(int s, const Grid& expect) const {
        const CVideoPlane* p = h.current->planes[s];
        const int64_t size = int64_t(p->rect.width) * p->rect.height();
        std::vector<uint8_t> want = before[s];
        for (int y = 0; y < expect.h; ++y)
            std::memcpy(&want[origin(s) + y * stride(s)], &expect.at(0, y), size_t(expect.w));
        for (int64_t i = 0; i < size; ++i) {
            if (p->data[i] == want[i]) continue;
            const int64_t x = (i % stride(s)) - (origin(s) % stride(s)), y = (i / stride(s)) - (origin(s) / stride(s));
            FAIL() << "plane slot " << s << " sample (" << x << ", " << y << ") is " << int(p->data[i]) << ", not "
                   << int(want[i]);
        }
    }
};

constexpr int kLumaSlots[] = {SLOT_Y, SLOT_A};
constexpr int kChromaSlots[] = {SLOT_U, SLOT_V};
constexpr double kTransparentShares[] = {0.15, 0.5, 0.8, 0.97};

// Runs `pad` (which pads and checks) on random VOPs over every grid and
// share of transparent macroblocks.
template <typename Pad>
void forEachRandomVOP(uint32_t seed, Pad pad) {
    std::mt19937 rng(seed);
    for (int mbH = 1; mbH <= 5; ++mbH)
        for (int mbW = 1; mbW <= 7; ++mbW)
            for (double share : kTransparentShares) {
                SCOPED_TRACE(::testing::Message() << mbW << "x" << mbH << " macroblocks, transparent " << share);
                PaddingVOP vop(mbW, mbH, rng, share);
                ASSERT_TRUE(vop.h.ready);
                pad(vop, mbW, mbH);
                if (::testing::Test::HasFatalFailure()) return;
            }
}

TEST(ShapePadding, MacroblocksInRasterOrderMatchTheReference) {
    forEachRandomVOP(28, [](PaddingVOP& vop, int mbW, int mbH) {
        CVideoObjectDecoder& d = *vop.h.d;
        d.vop.interlaced = 0;
        for (int y = 0; y < mbH; ++y)
            for (int x = 0; x < mbW; ++x) {
                uint8_t bab[256], chroma[64];
                for (int r = 0; r < 16; ++r) std::memcpy(bab + 16 * r, &vop.shape.at(16 * x, 16 * y + r), 16);
                MBRecord& mb = vop.h.record(vop.h.current, x, y);
                deriveBlockTransparency(mb, bab);
                subsampleChromaShape(bab, chroma, false);
                padShapedMB(d, vop.h.current->mbRecords, x, y, shapedMBPositions(d, *vop.h.current, x, y),
                            bab, chroma);
            }
        const Grid chromaMask = halveMask(vop.shape);
        for (int s : kLumaSlots) {
            Grid g = vop.grid(s);
            referencePad(g, vop.shape, 16, 16, 128);
            vop.check(s, g);
        }
        for (int s : kChromaSlots) {
            Grid g = vop.grid(s);
            referencePad(g, chromaMask, 8, 8, 128);
            vop.check(s, g);
        }
        vop.check(SLOT_BY, vop.grid(SLOT_BY));
        vop.check(SLOT_BUV, vop.grid(SLOT_BUV));
    });
}

TEST(ShapePadding, FieldsMatchTheReferenceOnHalfHeightPictures) {
    forEachRandomVOP(2811, [](PaddingVOP& vop, int mbW, int mbH) {
        vop.h.d->vop.interlaced = 1;
        vop.h.d->vol.not_8_bit = 1;
        vop.h.d->vol.bits_per_pixel = 7;
        padFieldVOP(*vop.h.d, vop.h.current->mbRecords, *vop.h.current);
        Grid expect[PLANE_SLOTS], chromaShape(mbW * 8, mbH * 8);
        for (int s : {SLOT_Y, SLOT_A, SLOT_U, SLOT_V}) expect[s] = vop.grid(s);
        for (int parity = 0; parity < 2; ++parity) {
            const Grid lumaMask = fieldOf(vop.shape, parity), chromaMask = halveMask(lumaMask);
            putField(chromaShape, chromaMask, parity);
            for (int s : kLumaSlots) {
                Grid f = fieldOf(expect[s], parity);
                referencePad(f, lumaMask, 16, 8, 64);
                putField(expect[s], f, parity);
            }
            for (int s : kChromaSlots) {
                Grid f = fieldOf(expect[s], parity);
                referencePad(f, chromaMask, 8, 4, 64);
                putField(expect[s], f, parity);
            }
        }
        for (int s : {SLOT_Y, SLOT_A, SLOT_U, SLOT_V}) vop.check(s, expect[s]);
        vop.check(SLOT_BY, vop.grid(SLOT_BY));
        vop.check(SLOT_BUV, chromaShape);
    });
}

TEST(ShapePadding, FieldsOfAVOPWithoutRowsOrRecordsAreLeftAlone) {
    ShapeHarness h(32, 16, 3);
    ASSERT_TRUE(h.ready);
    uint8_t* y = shapedMBPositions(*h.d, *h.current, 0, 0).y;
    *y = 17;  // in a transparent macroblock
    h.d->mbHeight = 0;
    padFieldVOP(*h.d, h.current->mbRecords, *h.current);
    EXPECT_EQ(*y, 17);
    // records for fewer macroblocks than the grid has
    h.d->mbHeight = 1;
    h.current->mbArraysCount = 1;
    padFieldVOP(*h.d, h.current->mbRecords, *h.current);
    EXPECT_EQ(*y, 17);
    h.current->mbArraysCount = 2;
    padFieldVOP(*h.d, h.current->mbRecords, *h.current);
    EXPECT_EQ(*y, 128);
}

// --- borders ---

TEST(ShapePadding, BordersOfAShapedReferenceReplicateItsEdges) {
    std::mt19937 rng(5);
    ShapeHarness h(48, 32, 3);
    ASSERT_TRUE(h.ready);
    CVideoFrame& f = *h.current;
    for (int s = 0; s < PLANE_SLOTS; ++s) {
        const CVideoPlane* p = f.planes[s];
        for (int64_t i = 0; i < int64_t(p->rect.width) * p->rect.height(); ++i) p->data[i] = uint8_t(rng());
    }
    padLumaBorder(*h.d, f);
    padChromaBorder(*h.d, f);
    for (int s : {SLOT_Y, SLOT_A, SLOT_U, SLOT_V}) {
        SCOPED_TRACE(::testing::Message() << "plane slot " << s);
        const CVideoPlane& p = *f.planes[s];
        const CVideoRect& r = s == SLOT_Y || s == SLOT_A ? h.d->padRect : h.d->padChromaRect;
        ASSERT_TRUE(p.rect.equals(s == SLOT_Y || s == SLOT_A ? h.d->paddedLumaRect : h.d->paddedChromaRect));
        for (int32_t y = p.rect.top; y < p.rect.bottom; ++y)
            for (int32_t x = p.rect.left; x < p.rect.right; ++x) {
                const int32_t cx = std::clamp(x, r.left, r.right - 1), cy = std::clamp(y, r.top, r.bottom - 1);
                ASSERT_EQ(*p.at(x, y), *p.at(cx, cy)) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace m4v
