// Whole shaped VOPs written bit by bit through the shape harness: boundary
// shapes context coded by the test encoder, intra macroblocks of DC-only
// texture (with DC-only or all-opaque grey alpha), not-coded and
// zero-residual inter macroblocks over a prepared reference. Each picture
// the loops leave holds what the syntax gives inside the object and the
// padding reference outside it, macroblock by macroblock or (interlaced)
// field by field; the shape planes hold the coded shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "macroblock/dp_loop.h"
#include "shape/mb_shape.h"
#include "shape/shape_decoding.h"
#include "shape/shape_tables.h"
#include "tests/shape_harness.h"
#include "tests/shape_padding_reference.h"
#include "tests/shaped_mb_bits.h"

namespace m4v {
namespace {

using namespace shapetest::padref;
using shapetest::cbpyCode;
using shapetest::codeOf;
using shapetest::intraCode;
using shapetest::kInterCodes;
using shapetest::putCode;
using shapetest::putDC;
using shapetest::putMVD;
using shapetest::putShapeMVD;
using shapetest::ShapeHarness;

// Quantisers up to 4 have DC scalers of 8: the samples of a DC-only block
// are its DC level, and the default predictor is level 128.
constexpr uint32_t kQuant = 4;
constexpr int kDefaultLevel = 128;

// DC levels of the blocks of one kind, one entry per block of the picture
// (-1: no predictor there: a transparent block or macroblock, or nothing
// decoded yet), and the gradient rule of the predictor.
struct DCLevels {
    int w, h;
    std::vector<int> level;
    DCLevels(int width, int height) : w(width), h(height), level(size_t(width) * height, -1) {}
    int at(int x, int y) const {
        const int l = x < 0 || y < 0 ? -1 : level[size_t(y) * w + x];
        return l < 0 ? kDefaultLevel : l;
    }
    int predict(int x, int y) const {
        const int a = at(x - 1, y), b = at(x - 1, y - 1), c = at(x, y - 1);
        return std::abs(a - b) < std::abs(b - c) ? c : a;
    }
    // Writes the differential that gives `value` at (x, y).
    void put(test::BitWriter& w, int x, int y, int value, bool chroma) {
        putDC(w, value - predict(x, y), chroma);
        level[size_t(y) * this->w + x] = value;
    }
};

// A VOP as the test writes it: the shape the decoder must rebuild (from the
// random target, through the size conversions the encoder chose), the
// classes of its macroblocks and blocks, and the samples the syntax gives.
struct WrittenVOP {
    ShapeHarness& h;
    int mbW, mbH;
    std::mt19937& rng;
    bool interlaced;
    Grid target, shape;
    std::vector<int32_t> babType;
    std::vector<std::array<bool, 4>> visible;  // luma blocks with opaque samples
    Grid y, u, v, a;
    std::vector<CVideoVector> mv;  // the macroblock vectors (half samples; none checked if empty)
    DCLevels luma, cb, cr, alpha;  // of the intra blocks
    test::BitWriter w;
    test::BitWriter second;         // a partitioned VOP's second partition
    CVideoFrame* anchor = nullptr;  // a picture of the test's own, if any

    WrittenVOP(ShapeHarness& harness, int width, int height, std::mt19937& random, bool fields, double transparent)
        : h(harness),
          mbW(width),
          mbH(height),
          rng(random),
          interlaced(fields),
          target(randomShape(random, width, height, transparent)),
          shape(16 * width, 16 * height),
          babType(size_t(width) * height, 0),
          visible(size_t(width) * height),
          y(16 * width, 16 * height),
          u(8 * width, 8 * height),
          v(8 * width, 8 * height),
          a(16 * width, 16 * height),
          mv(size_t(width) * height, CVideoVector{0, 0}),
          luma(2 * width, 2 * height),
          cb(width, height),
          cr(width, height),
          alpha(2 * width, 2 * height) {}
    ~WrittenVOP() { destroyFrame(anchor); }
    WrittenVOP(const WrittenVOP&) = delete;
    WrittenVOP& operator=(const WrittenVOP&) = delete;

    size_t index(int col, int row) const { return size_t(row) * mbW + col; }
    int opaqueCount(const Grid& g, int x0, int y0, int n) const {
        int count = 0;
        for (int yy = y0; yy < y0 + n; ++yy)
            for (int xx = x0; xx < x0 + n; ++xx) count += g.at(xx, yy) != 0;
        return count;
    }
    bool transparentMB(int col, int row) const { return opaqueCount(shape, 16 * col, 16 * row, 16) == 0; }
    bool opaqueMB(int col, int row) const { return opaqueCount(shape, 16 * col, 16 * row, 16) == 256; }
    int visibleBlocks(int col, int row) const {
        int n = 0;
        for (bool b : visible[index(col, row)]) n += b;
        return n;
    }
    // The bab_type the target asks for without context coding, else -1.
    int32_t plainType(int col, int row) const {
        const int count = opaqueCount(target, 16 * col, 16 * row, 16);
        return count == 0 ? BAB_TRANSPARENT : count == 256 ? BAB_OPAQUE : -1;
    }
    // The intra bab_type context of the macroblock from the types written
    // before it (one video packet).
    int intraContext(int col, int row) const {
        auto type = [&](int c, int r) { return c < 0 || r < 0 || c >= mbW ? 0 : int(babType[index(c, r)]); };
        return 27 * type(col - 1, row - 1) + 9 * type(col, row - 1) + 3 * type(col + 1, row - 1) + type(col - 1, row);
    }
    // The shape of the macroblock once decoded; its classes.
    void setShape(int col, int row, int32_t type, const test::ShapeBlock* coded) {
        babType[index(col, row)] = type;
        for (int yy = 0; yy < 16; ++yy)
            for (int xx = 0; xx < 16; ++xx)
                shape.at(16 * col + xx, 16 * row + yy) = coded                ? (coded->at(xx, yy) ? 255 : 0)
                                                         : type == BAB_OPAQUE ? 255
                                                                              : 0;
        for (int b = 0; b < 4; ++b)
            visible[index(col, row)][b] = opaqueCount(shape, 16 * col + 8 * (b & 1), 16 * row + 8 * (b >> 1), 8) != 0;
    }
    // Conversion ratio, scan and the arithmetic code of the target block,
    // intra or against the motion-compensated shape `mc`.
    void codeBlock(int col, int row, int32_t type, const test::ShapePrediction* mc) {
        test::ShapeNeighbourhood nb;
        const int x0 = 16 * col, y0 = 16 * row;
        for (int yy = -2; yy < 18; ++yy)
            for (int xx = -2; xx < 18; ++xx) {
                const int px = x0 + xx, py = y0 + yy;
                nb.at(xx, yy) = px >= 0 && py >= 0 && px < shape.w && py < shape.h && shape.at(px, py) != 0;
            }
        nb.left = col > 0;
        nb.above = row > 0;
        nb.aboveRight = row > 0 && col + 1 < mbW;
        nb.aboveLeft = row > 0 && col > 0;
        test::ShapeBlock block;
        for (int yy = 0; yy < 16; ++yy)
            for (int xx = 0; xx < 16; ++xx) block.at(xx, yy) = target.at(x0 + xx, y0 + yy) != 0;
        const test::BABCodingChoice choice{1 << (rng() % 3), rng() % 2 == 0, mc != nullptr, false};
        const test::ShapeBlock coded = test::encodeBAB(w, block, nb, mc, choice, h.tables.view(), g_upsampleThreshold);
        setShape(col, row, type, &coded);
    }
    // The intra texture of a non-transparent macroblock after its MCBPC
    // code (intra, no chroma coded): DC levels alone, opaque macroblocks of
    // interlaced VOPs now and then in field DCT; with grey alpha all opaque
    // or DC levels alone. The levels are random, the differentials from
    // the predictors of the blocks written before. ac_pred_flag, CBPY and
    // dct_type go to `heads`, the DC differentials to `dcs` (the partitions
    // of partitioned VOPs), the rest to w.
    void intraTexture(int col, int row, const std::string& mcbpc, bool grey, test::BitWriter& heads,
                      test::BitWriter& dcs) {
        const std::array<bool, 4>& seen = visible[index(col, row)];
        const bool fieldDCT = interlaced && opaqueMB(col, row) && rng() % 2;
        putCode(w, mcbpc);
        heads.bit(0);  // ac_pred_flag
        putCode(heads, cbpyCode(uint32_t(visibleBlocks(col, row)), 0));
        if (interlaced) heads.bit(fieldDCT);
        for (int b = 0; b < 4; ++b) {
            if (!seen[b]) continue;
            const int level = 16 + int(rng() % 224);
            luma.put(dcs, 2 * col + (b & 1), 2 * row + (b >> 1), level, false);
            // field DCT: blocks 1 and 2 hold the top field, 3 and 4 the bottom one
            if (fieldDCT)
                fillBlock(y, 16 * col + 8 * (b & 1), 16 * row + (b >> 1), 8, level, 2);
            else
                fillBlock(y, 16 * col + 8 * (b & 1), 16 * row + 8 * (b >> 1), 8, level);
        }
        for (auto [levels, plane] : {std::pair{&cb, &u}, std::pair{&cr, &v}}) {
            const int level = 16 + int(rng() % 224);
            levels->put(dcs, col, row, level, true);
            fillBlock(*plane, 8 * col, 8 * row, 8, level);
        }
        if (!grey) return;
        if (rng() % 3 == 0) {
            w.bit(1);  // coda_i: all opaque, its cells at level 255
            fillBlock(a, 16 * col, 16 * row, 16, 255);
            for (int b = 0; b < 4; ++b)
                alpha.level[size_t(2 * row + (b >> 1)) * alpha.w + size_t(2 * col + (b & 1))] = seen[b] ? 255 : -1;
            return;
        }
        w.bit(0).bit(0);  // coda_i: coded; acpred_flag_alpha
        const uint32_t n = uint32_t(visibleBlocks(col, row));
        putCode(w, cbpyCode(n, (1u << n) - 1));  // cbpa: no AC coded
        for (int b = 0; b < 4; ++b) {
            if (!seen[b]) continue;
            const int level = int(rng() % 256);
            alpha.put(w, 2 * col + (b & 1), 2 * row + (b >> 1), level, false);
            fillBlock(a, 16 * col + 8 * (b & 1), 16 * row + 8 * (b >> 1), 8, level);
        }
    }
    // A partitioned VOP's body: the first partition, the marker, the second.
    void closePartitions(uint32_t marker, uint32_t markerBits) {
        w.put(marker, markerBits);
        const std::vector<uint8_t> bytes = second.bytes();
        for (uint32_t k = 0; k < second.bitCount(); ++k) w.bit((bytes[k / 8] >> (7 - k % 8)) & 1);
    }
    void fillBlock(Grid& g, int x0, int y0, int n, int value, int rowStep = 1) {
        for (int yy = 0; yy < n; ++yy)
            for (int xx = 0; xx < n; ++xx) g.at(x0 + xx, y0 + yy * rowStep) = uint8_t(value);
    }
};

// Plane `slot` of the current picture over the VOP equals `expect`.
void expectPlane(const ShapeHarness& h, int slot, const Grid& expect) {
    const CVideoPlane* p = h.current->planes[slot];
    for (int yy = 0; yy < expect.h; ++yy)
        for (int xx = 0; xx < expect.w; ++xx)
            if (*p->at(xx, yy) != expect.at(xx, yy)) {
                ADD_FAILURE() << "plane slot " << slot << " sample (" << xx << ", " << yy << ") is "
                              << int(*p->at(xx, yy)) << ", not " << int(expect.at(xx, yy));
                return;
            }
}

// Pads the samples the syntax gave as the loops must: by macroblock, or by
// field with the chroma shape of each field.
Grid padded(const Grid& samples, const Grid& shape, bool chroma, bool fields) {
    Grid out = samples;
    const int n = chroma ? 8 : 16;
    if (!fields) {
        referencePad(out, chroma ? halveMask(shape) : shape, n, n, 128);
        return out;
    }
    for (int parity = 0; parity < 2; ++parity) {
        const Grid mask = chroma ? halveMask(fieldOf(shape, parity)) : fieldOf(shape, parity);
        Grid f = fieldOf(out, parity);
        referencePad(f, mask, n, n / 2, 128);
        putField(out, f, parity);
    }
    return out;
}

// The chroma shape the picture keeps: the frame's, or each field's.
Grid chromaShape(const Grid& shape, bool fields) {
    if (!fields) return halveMask(shape);
    Grid c(shape.w / 2, shape.h / 2);
    for (int parity = 0; parity < 2; ++parity) putField(c, halveMask(fieldOf(shape, parity)), parity);
    return c;
}

void fillRandom(CVideoFrame* f, std::mt19937& rng) {
    for (int s = 0; s < PLANE_SLOTS; ++s)
        if (const CVideoPlane* p = f->planes[s])
            for (int64_t k = 0; k < int64_t(p->rect.width) * p->rect.height(); ++k) p->data[k] = uint8_t(rng());
}

void expectVOP(const ShapeHarness& h, const WrittenVOP& vop, bool grey) {
    expectPlane(h, SLOT_BY, vop.shape);
    expectPlane(h, SLOT_BUV, chromaShape(vop.shape, vop.interlaced));
    expectPlane(h, SLOT_Y, padded(vop.y, vop.shape, false, vop.interlaced));
    expectPlane(h, SLOT_U, padded(vop.u, vop.shape, true, vop.interlaced));
    expectPlane(h, SLOT_V, padded(vop.v, vop.shape, true, vop.interlaced));
    if (grey) expectPlane(h, SLOT_A, padded(vop.a, vop.shape, false, vop.interlaced));
    for (int row = 0; row < vop.mbH; ++row)
        for (int col = 0; col < vop.mbW; ++col) {
            const MBRecord& mb = h.record(h.current, col, row);
            EXPECT_EQ(mb.babType, vop.babType[vop.index(col, row)]) << col << "," << row;
            EXPECT_EQ(mb.mbStatus, vop.transparentMB(col, row) ? MB_TRANSPARENT
                                   : vop.opaqueMB(col, row)    ? MB_OPAQUE
                                                               : MB_BOUNDARY)
                << col << "," << row;
            if (vop.transparentMB(col, row) || vop.mv.empty()) continue;
            EXPECT_EQ(h.current->mvArray[9 * vop.index(col, row)].vector, vop.mv[vop.index(col, row)])
                << col << "," << row;
        }
}

struct VOPCase {
    const char* name;
    int mbW, mbH;
    uint32_t layerShape;  // 1 binary, 3 grey
    bool interlaced;
    double transparent;  // share of transparent macroblocks in the target
    bool partitioned = false;
};

// Six VOPs of each case: `write` sets the VOP's type and writes its body
// into vop.w, with the samples it gives; the VOP body's dispatcher runs the
// loop over the bits on a picture of random bytes; every bit is read, no
// error.
template <size_t N, class Write>
void forEachVOP(const VOPCase (&cases)[N], uint32_t seed, Write write) {
    std::mt19937 rng(seed);
    for (const VOPCase& c : cases) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
            ShapeHarness h(16 * c.mbW, 16 * c.mbH, c.layerShape, uint32_t(round + 1));
            ASSERT_TRUE(h.ready);
            CVideoObjectDecoder& d = *h.d;
            d.vop.vop_quant = d.vop.vop_alpha_quant = kQuant;
            d.vop.interlaced = c.interlaced;
            d.vol.change_conv_ratio_disable = 0;
            d.vol.data_partitioned = c.partitioned;
            d.vop.vop_coded = 1;
            d.vop.vop_width = 16 * c.mbW;
            d.vop.vop_height = 16 * c.mbH;
            WrittenVOP vop(h, c.mbW, c.mbH, rng, c.interlaced, c.transparent);
            write(c, h, vop);
            const uint32_t bits = vop.w.bitCount();
            vop.w.put(0xFFFF, 16);
            h.start(vop.w);
            fillRandom(h.current, rng);
            // prediction cells as earlier rows and pictures leave them
            for (const ACDCPredictorRow* r : {&d.currentRow, &d.aboveRow})
                for (uint32_t k = 0; k < r->columns * r->blocksPerMB; ++k)
                    for (int16_t& v : r->cells[k].v) v = int16_t(rng() % 2048);
            decodeShapedVOPBody(d);
            EXPECT_EQ(d.unitError, 0u);
            EXPECT_EQ(h.consumed(), bits);
            expectVOP(h, vop, c.layerShape == 3);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// I-VOPs: intra-coded boundary shapes (every conversion ratio and scan),
// luma and chroma DC levels predicted across blocks and macroblocks, where
// transparent blocks and macroblocks give no predictor; opaque macroblocks
// of interlaced VOPs in field DCT; data partitioning (shape, MCBPC and DC
// in the first partition, ac_pred_flag and CBPY in the second).
TEST(ShapedVOPs, IntraVOPsOfContextCodedShapesAndDCOnlyTexture) {
    const VOPCase cases[] = {
        {"4x3", 4, 3, 1, false, 0.3},
        {"5x4, mostly transparent", 5, 4, 1, false, 0.7},
        {"one macroblock wide", 1, 4, 1, false, 0.3},
        {"4x3 grey alpha", 4, 3, 3, false, 0.3},
        {"4x4 interlaced", 4, 4, 1, true, 0.3},
        {"4x3 partitioned", 4, 3, 1, false, 0.3, true},
    };
    forEachVOP(cases, 2901, [](const VOPCase& c, ShapeHarness& h, WrittenVOP& vop) {
        h.d->vop.vop_coding_type = 0;
        h.d->vop.intra_dc_vlc_thr = 0;
        const bool grey = c.layerShape == 3;
        test::BitWriter& w = vop.w;
        for (int row = 0; row < c.mbH; ++row)
            for (int col = 0; col < c.mbW; ++col) {
                const int context = vop.intraContext(col, row);
                const int32_t plain = vop.plainType(col, row);
                const int32_t type = plain >= 0 ? plain : BAB_INTRA_CAE;
                putCode(w, intraCode(context, type));
                if (plain >= 0)
                    vop.setShape(col, row, type, nullptr);
                else
                    vop.codeBlock(col, row, type, nullptr);
                if (vop.transparentMB(col, row)) continue;
                vop.intraTexture(col, row, codeOf("vlcMCBPCIntra", 0), grey, c.partitioned ? vop.second : vop.w, vop.w);
            }
        if (c.partitioned) vop.closePartitions(DC_MARKER, DC_MARKER_BITS);
    });
}

// The vector predictor of a one-vector macroblock: the median of the left,
// above and above-right macroblocks' vectors, where those outside the VOP
// or transparent count as missing: one missing is zero, with two missing
// the third is taken, with none there the predictor is zero.
CVideoVector medianPredictor(const WrittenVOP& vop, const std::vector<CVideoVector>& mv, int col, int row) {
    CVideoVector c[3];
    bool there[3];
    const int at[3][2] = {{col - 1, row}, {col, row - 1}, {col + 1, row - 1}};
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        const int x = at[k][0], y = at[k][1];
        there[k] = x >= 0 && y >= 0 && x < vop.mbW && !vop.transparentMB(x, y);
        c[k] = there[k] ? mv[vop.index(x, y)] : CVideoVector{0, 0};
        count += there[k];
    }
    if (count == 0) return {0, 0};
    if (count == 1) return there[0] ? c[0] : there[1] ? c[1] : c[2];
    auto median = [](int32_t a, int32_t b, int32_t e) { return std::max(std::min(a, b), std::min(std::max(a, b), e)); };
    return {median(c[0].x, c[1].x, c[2].x), median(c[0].y, c[1].y, c[2].y)};
}

// Writes a P-VOP over h.reference, which it fills with random samples,
// shape and co-located bab_types: boundary shapes intra context coded, the
// first macroblock's inter context coded against the reference's shape
// moved by its shape vector (no predictor there); not-coded macroblocks,
// intra ones of DC levels alone, and one-vector ones without residual, each
// the reference's samples moved by its vector (whole samples in luma and
// chroma); grey alpha not coded, all opaque or coded without residual.
void writePVOP(const VOPCase& c, ShapeHarness& h, WrittenVOP& vop) {
    CVideoObjectDecoder& d = *h.d;
    std::mt19937& rng = vop.rng;
    d.vop.vop_coding_type = 1;
    d.vop.vop_shape_coding_type = 1;
    d.vol.obmc_disable = 1;
    const bool grey = c.layerShape == 3;
    // CBPY and the intra texture: the second partition of partitioned VOPs
    test::BitWriter& heads = c.partitioned ? vop.second : vop.w;
    fillRandom(h.reference, rng);
    const CVideoPlane& refBY = *h.reference->planes[SLOT_BY];
    for (int64_t k = 0; k < int64_t(refBY.rect.width) * refBY.rect.height(); ++k) refBY.data[k] = rng() % 3 ? 255 : 0;
    for (int n = 0; n < c.mbW * c.mbH; ++n) h.reference->mbRecords[n].babType = int32_t(rng() % 7);
    std::vector<CVideoVector>& mv = vop.mv;
    test::BitWriter& w = vop.w;
    for (int row = 0; row < c.mbH; ++row)
        for (int col = 0; col < c.mbW; ++col) {
            const size_t n = vop.index(col, row);
            const char* const* codes = kInterCodes[h.reference->mbRecords[n].babType];
            const int32_t plain = vop.plainType(col, row);
            if (n == 0) {
                const int32_t sx = 1 + int32_t(rng() % 3), sy = int32_t(rng() % 3);
                putCode(w, codes[BAB_INTER_CAE_MVD]);
                putShapeMVD(w, sx, sy);
                test::ShapePrediction mc;
                for (int yy = -1; yy <= 16; ++yy)
                    for (int xx = -1; xx <= 16; ++xx) mc.at(xx, yy) = *refBY.at(sx + xx, sy + yy) != 0;
                vop.codeBlock(col, row, BAB_INTER_CAE_MVD, &mc);
            } else if (plain >= 0) {
                putCode(w, codes[plain]);
                vop.setShape(col, row, plain, nullptr);
            } else {
                putCode(w, codes[BAB_INTRA_CAE]);
                vop.codeBlock(col, row, BAB_INTRA_CAE, nullptr);
            }
            if (vop.transparentMB(col, row)) continue;
            // not coded, intra (every second one: intra neighbours of intra
            // macroblocks), inter
            const uint32_t draw = uint32_t(rng() % 4), kind = draw == 0 ? 0 : draw < 3 ? 1 : 2;
            w.bit(kind == 0);  // not_coded
            if (kind == 1) {
                vop.intraTexture(col, row, codeOf("vlcMCBPCInter", 12), grey, heads, heads);
                continue;
            }
            if (kind > 1) {
                putCode(w, codeOf("vlcMCBPCInter", 0));  // inter, no chroma coded
                const uint32_t blocks = uint32_t(vop.visibleBlocks(col, row));
                putCode(heads, cbpyCode(blocks, (1u << blocks) - 1));  // no luma coded
                if (c.interlaced) w.bit(0);                            // field_prediction
                mv[n] = {4 * (int32_t(rng() % 5) - 2), 4 * (int32_t(rng() % 5) - 2)};
                const CVideoVector p = medianPredictor(vop, mv, col, row);
                putMVD(w, mv[n].x - p.x);
                putMVD(w, mv[n].y - p.y);
            }
            // the reference's samples moved by the vector (chroma: half of it)
            const int dx = mv[n].x / 2, dy = mv[n].y / 2;
            auto moved = [&](Grid& g, int slot, int size, int vx, int vy) {
                const CVideoPlane* ref = h.reference->planes[slot];
                for (int yy = 0; yy < size; ++yy)
                    for (int xx = 0; xx < size; ++xx)
                        g.at(size * col + xx, size * row + yy) = *ref->at(size * col + xx + vx, size * row + yy + vy);
            };
            moved(vop.y, SLOT_Y, 16, dx, dy);
            moved(vop.u, SLOT_U, 8, dx / 2, dy / 2);
            moved(vop.v, SLOT_V, 8, dx / 2, dy / 2);
            if (!grey) continue;
            const uint32_t alphaKind = rng() % 3;
            if (alphaKind == 0) {
                w.bit(1);  // coda_pb: not coded, the prediction
                moved(vop.a, SLOT_A, 16, dx, dy);
            } else if (alphaKind == 1) {
                w.bit(0).bit(1);  // coda_pb: all opaque
                vop.fillBlock(vop.a, 16 * col, 16 * row, 16, 255);
            } else {
                w.bit(0).bit(0);  // coda_pb: coded, cbpa 0: the prediction
                const uint32_t blocks = uint32_t(vop.visibleBlocks(col, row));
                putCode(w, cbpyCode(blocks, (1u << blocks) - 1));
                moved(vop.a, SLOT_A, 16, dx, dy);
            }
        }
    if (c.partitioned) vop.closePartitions(MOTION_MARKER, MOTION_MARKER_BITS);
}

// P-VOPs of the macroblocks writePVOP writes, progressive, interlaced and
// partitioned (shape, not_coded, MCBPC and vectors in the first partition,
// CBPY and intra texture in the second).
TEST(ShapedVOPs, InterVOPsOfNotCodedAndZeroResidualMacroblocks) {
    const VOPCase cases[] = {
        {"4x3", 4, 3, 1, false, 0.3},
        {"5x4, mostly transparent", 5, 4, 1, false, 0.7},
        {"one macroblock wide", 1, 4, 1, false, 0.3},
        {"4x3 grey alpha", 4, 3, 3, false, 0.3},
        {"4x4 interlaced", 4, 4, 1, true, 0.3},
        {"5x4 partitioned", 5, 4, 1, false, 0.3, true},
    };
    forEachVOP(cases, 2902, writePVOP);
}

// B-VOPs between the reference and a P-VOP the loop decoded into a picture
// whose records still say "not coded" from an earlier VOP. Macroblocks whose
// co-located one was not coded take the forward reference's samples,
// whatever their own shape; a transparent co-located macroblock skips
// nothing. The others are forward, backward or interpolated with
// whole-sample vectors and no residual.
TEST(ShapedVOPs, BidirectionalVOPsBetweenDecodedAnchors) {
    const VOPCase cases[] = {
        {"4x3", 4, 3, 1, false, 0.3},
        {"5x4, mostly transparent", 5, 4, 1, false, 0.7},
        {"one macroblock wide", 1, 4, 1, false, 0.3},
        {"4x4 interlaced", 4, 4, 1, true, 0.3},
    };
    forEachVOP(cases, 2903, [](const VOPCase& c, ShapeHarness& h, WrittenVOP& vop) {
        CVideoObjectDecoder& d = *h.d;
        std::mt19937& rng = vop.rng;
        vop.anchor = createFrame(d.alloc, d.vol.shapeMode, d.paddedLumaRect);
        ASSERT_TRUE(vop.anchor && allocateFrameMBData(d, *vop.anchor));
        fillRandom(vop.anchor, rng);
        for (int n = 0; n < c.mbW * c.mbH; ++n) vop.anchor->mbRecords[n].notCoded = 1;
        WrittenVOP p(h, c.mbW, c.mbH, rng, c.interlaced, c.transparent);
        writePVOP(c, h, p);
        p.w.put(0xFFFF, 16);
        h.start(p.w);
        d.currentFrame = vop.anchor;
        decodeInterVOPWithShape(d);
        ASSERT_EQ(d.unitError, 0u);

        d.currentFrame = h.current;
        d.backwardRef = vop.anchor;
        h.reference->timestamp = 0;
        h.current->timestamp = 1;
        vop.anchor->timestamp = 2;
        d.vop.vop_coding_type = 2;
        d.vop.vop_shape_coding_type = 0;
        vop.mv.clear();
        const CVideoFrame* refs[2] = {h.reference, vop.anchor};  // forward, backward
        test::BitWriter& w = vop.w;
        for (int row = 0; row < c.mbH; ++row) {
            CVideoVector predictor[2] = {};
            for (int col = 0; col < c.mbW; ++col) {
                const int32_t plain = vop.plainType(col, row);
                const int32_t type = plain >= 0 ? plain : BAB_INTRA_CAE;
                putCode(w, intraCode(vop.intraContext(col, row), type));
                if (plain >= 0)
                    vop.setShape(col, row, type, nullptr);
                else
                    vop.codeBlock(col, row, type, nullptr);
                const MBRecord& co = vop.anchor->mbRecords[vop.index(col, row)];
                CVideoVector mv[2] = {};
                bool uses[2] = {true, false};  // a skipped macroblock: the forward reference
                if (co.mbStatus == MB_TRANSPARENT || !co.notCoded) {
                    if (vop.transparentMB(col, row)) continue;
                    const uint32_t bType = 1 + rng() % 3;  // interpolated, backward, forward
                    w.bit(0).bit(1);                       // modb: a type, no CBPB
                    putCode(w, codeOf("vlcBMBType", bType));
                    if (c.interlaced) w.bit(0);  // field_prediction
                    uses[0] = bType != 2;
                    uses[1] = bType != 3;
                    for (int k = 0; k < 2; ++k) {
                        if (!uses[k]) continue;
                        mv[k] = {4 * (int32_t(rng() % 5) - 2), 4 * (int32_t(rng() % 5) - 2)};
                        putMVD(w, mv[k].x - predictor[k].x);
                        putMVD(w, mv[k].y - predictor[k].y);
                        predictor[k] = mv[k];
                    }
                }
                auto predict = [&](Grid& g, int slot, int size, int shift) {
                    for (int yy = 0; yy < size; ++yy)
                        for (int xx = 0; xx < size; ++xx) {
                            int sum = 0, count = 0;
                            for (int k = 0; k < 2; ++k) {
                                if (!uses[k]) continue;
                                sum += *refs[k]->planes[slot]->at(size * col + xx + (mv[k].x >> shift),
                                                                  size * row + yy + (mv[k].y >> shift));
                                ++count;
                            }
                            g.at(size * col + xx, size * row + yy) = uint8_t((sum + count - 1) / count);
                        }
                };
                predict(vop.y, SLOT_Y, 16, 1);
                predict(vop.u, SLOT_U, 8, 2);
                predict(vop.v, SLOT_V, 8, 2);
            }
        }
    });
}

}  // namespace
}  // namespace m4v
