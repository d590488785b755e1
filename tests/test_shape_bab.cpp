// Context-coded shape blocks against the test encoder: every conversion
// ratio, both scan orders, intra and inter coding, all availability
// patterns, with and without the conversion-ratio code; and the size
// conversion steps (border builders, down- and up-sampling) against the
// encoder-side reference on random inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "shape/bab_size.h"
#include "shape/cae_context.h"
#include "shape/mb_shape.h"
#include "shape/shape_tables.h"
#include "tests/shape_harness.h"

namespace m4v {
namespace {

using shapetest::ShapeHarness;
using test::ShapeBlock;
using test::ShapeNeighbourhood;
using test::ShapePrediction;

// Block patterns: random at several densities, and structured ones.
ShapeBlock patternBlock(int kind, std::mt19937& rng) {
    ShapeBlock b;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t v = 0;
            switch (kind) {
                case 0: v = 0; break;                               // empty
                case 1: v = 1; break;                               // full
                case 2: v = (x == 7 && y == 9); break;              // one sample
                case 3: v = !(x == 0 && y == 15); break;            // one hole
                case 4: v = y == 5 || x == 11; break;               // lines
                case 5: v = (x + y) & 1; break;                     // checkerboard
                case 6: v = (x - 8) * (x - 8) + (y - 7) * (y - 7) < 40; break;  // disc
                case 7: v = rng() % 2; break;
                case 8: v = rng() % 8 == 0; break;
                default: v = rng() % 8 != 0; break;
            }
            b.at(x, y) = v;
        }
    return b;
}
constexpr int kPatterns = 10;

ShapeNeighbourhood randomNeighbourhood(std::mt19937& rng, int availability) {
    ShapeNeighbourhood nb;
    const int density = int(rng() % 4);
    for (auto& v : nb.plane) v = density == 0 ? 0 : density == 3 ? 1 : uint8_t(rng() % 3 != 0);
    nb.left = availability & 1;
    nb.above = availability & 2;
    nb.aboveRight = availability & 4;
    nb.aboveLeft = availability & 8;
    return nb;
}

ShapePrediction predictionNear(const ShapeBlock& b, std::mt19937& rng) {
    ShapePrediction mc;
    for (int y = -1; y <= 16; ++y)
        for (int x = -1; x <= 16; ++x) {
            const bool inside = x >= 0 && x < 16 && y >= 0 && y < 16;
            const uint8_t base = inside ? b.at(x, y) : uint8_t(rng() % 2);
            mc.at(x, y) = rng() % 6 == 0 ? base ^ 1 : base;
        }
    return mc;
}

// The neighbourhood into the current picture's BY plane around the
// macroblock at `mb` (the block area itself is left as it was).
void writeNeighbourhood(ShapeHarness& h, uint8_t* mb, const ShapeNeighbourhood& nb) {
    for (int y = -2; y < 18; ++y)
        for (int x = -2; x < 18; ++x)
            if (x < 0 || x >= 16 || y < 0 || y >= 16) mb[y * int64_t(h.d->lumaStride) + x] = nb.at(x, y) ? 255 : 0;
    ShapeState& s = h.d->shape;
    s.leftUnavailable = !nb.left;
    s.aboveUnavailable = !nb.above;
    s.aboveRightUnavailable = !nb.aboveRight;
    s.aboveLeftUnavailable = !nb.aboveLeft;
}

TEST(ShapeBAB, RoundTripThroughTheEncoder) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    std::mt19937 rng(2701);
    uint8_t* mb = h.by(h.current, 16, 16);
    uint8_t bab[256];
    int cases = 0;
    for (int pattern = 0; pattern < kPatterns; ++pattern)
        for (int availability = 0; availability < 16; ++availability)
            for (int ratio : {1, 2, 4})
                for (int raster = 0; raster < 2; ++raster)
                    for (int inter = 0; inter < 2; ++inter)
                        for (int disabled = 0; disabled < (ratio == 1 ? 2 : 1); ++disabled) {
                            SCOPED_TRACE(::testing::Message() << "pattern " << pattern << " availability "
                                                              << availability << " ratio " << ratio << " raster "
                                                              << raster << " inter " << inter << " disabled "
                                                              << disabled);
                            const ShapeBlock block = patternBlock(pattern, rng);
                            const ShapeNeighbourhood nb = randomNeighbourhood(rng, availability);
                            const ShapePrediction mc = predictionNear(block, rng);
                            test::BitWriter w;
                            const uint32_t lead = rng() % 13;
                            w.put(rng(), lead);
                            const test::BABCodingChoice choice{ratio, raster == 1, inter == 1, disabled == 1};
                            const ShapeBlock expect = test::encodeBAB(w, block, nb, &mc, choice, h.tables.view(),
                                                                      g_upsampleThreshold);
                            const uint32_t end = w.bitCount();
                            w.put(0x2BCD, 16);
                            h.start(w);
                            readBits(d.bits, lead);
                            writeNeighbourhood(h, mb, nb);
                            d.vol.change_conv_ratio_disable = disabled;
                            for (int i = 0; i < 324; ++i) d.shape.mcBAB18[i] = mc.s[size_t(i)] ? 255 : 0;
                            std::memset(bab, 0x5A, sizeof bab);
                            if (inter) decodeInterCAE(babCoder(d), bab, mb, h.tables.inter.data());
                            else decodeIntraCAE(babCoder(d), bab, mb, h.tables.intra.data());
                            ASSERT_EQ(d.shape.conv_ratio, ratio);
                            for (int y = 0; y < 16; ++y)
                                for (int x = 0; x < 16; ++x) {
                                    const uint8_t v = expect.at(x, y) ? 255 : 0;
                                    ASSERT_EQ(bab[y * 16 + x], v) << x << "," << y;
                                    ASSERT_EQ(mb[y * int64_t(d.lumaStride) + x], v) << x << "," << y;
                                }
                            ASSERT_EQ(h.consumed(), end);
                            ASSERT_EQ(readBits(d.bits, 16), 0x2BCDu);
                            ++cases;
                        }
    EXPECT_EQ(cases, kPatterns * 16 * 4 * 2 * 2);
}

uint8_t opaque(uint32_t v) { return v ? 255 : 0; }

// Each step alone on random arrays against the reference.
TEST(ShapeBAB, SizeConversionAgainstReference) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    std::mt19937 rng(91);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const int ratio = trial % 2 ? 4 : 2, n = 16 / ratio, W = n + 4;
        // up-sampling of a random bordered small block
        std::vector<uint8_t> small(size_t(W) * W);
        test::BorderedSmall ref(n);
        for (int y = -2; y < n + 2; ++y)
            for (int x = -2; x < n + 2; ++x) {
                const uint8_t v = rng() % 2;
                small[size_t(y + 2) * W + size_t(x + 2)] = opaque(v);
                ref.at(x, y) = v;
            }
        std::vector<uint8_t> target(400, 0x33);
        upsampleBAB(small.data(), target.data(), ratio);
        const ShapeBlock up = test::upsampleToFull(ref, g_upsampleThreshold);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(target[size_t(y + 2) * 20 + size_t(x + 2)], opaque(up.at(x, y)));
        for (int i = 0; i < 40; ++i) ASSERT_EQ(target[size_t(i)], 0x33) << "border written";

        // down-sampling of a random prediction
        ShapePrediction mc;
        const uint32_t density = 1 + rng() % 4;
        for (auto& v : mc.s) v = rng() % 5 < density;
        for (int i = 0; i < 324; ++i) d.shape.mcBAB18[i] = opaque(mc.s[size_t(i)]);
        std::vector<uint8_t> reduced(size_t(n + 2) * (n + 2), 0x33);
        downsampleBAB(d.shape.mcBAB18, reduced.data(), ratio);
        const test::SmallPrediction q = test::reducePrediction(mc, ratio);
        for (size_t i = 0; i < reduced.size(); ++i) ASSERT_EQ(reduced[i], opaque(q.s[i])) << i;

        // both border builders
        const ShapeNeighbourhood nb = randomNeighbourhood(rng, int(rng() % 16));
        uint8_t* mb = h.by(h.current, 16, 16);
        writeNeighbourhood(h, mb, nb);
        for (int r : {1, ratio}) {
            const int m = 16 / r, w = m + 4;
            std::vector<uint8_t> b(size_t(w) * w, 0x33);
            d.shape.conv_ratio = r;
            d.shape.borderedBABWidth = w;
            if (r == 1) buildBorderedBAB(babCoder(d), mb, b.data());
            else buildBorderedSmallBAB(babCoder(d), mb, b.data());
            const test::BorderedSmall expect = test::reducedBorder(nb, r);
            for (int y = -2; y < m + 2; ++y)
                for (int x = -2; x < m + 2; ++x) {
                    const uint8_t got = b[size_t(y + 2) * w + size_t(x + 2)];
                    if (y < 0 || (x < 0 && y < m)) ASSERT_EQ(got, opaque(expect.at(x, y))) << r << ": " << x << "," << y;
                    else if (x < 0) ASSERT_EQ(got, opaque(expect.at(x, m - 1))) << r << ": " << x << "," << y;
                    else ASSERT_EQ(got, 0x33) << r << ": " << x << "," << y;
                }
        }
    }
}

// The edge cases of size conversion, each as one row.
TEST(ShapeBAB, SizeConversionEdgeCases) {
    ShapeHarness h(64, 64);
    ASSERT_TRUE(h.ready);
    CVideoObjectDecoder& d = *h.d;
    struct Case {
        const char* name;
        uint8_t block, border;   // fill of the 8x8 block and of its border
        int x, y;                // one sample set to the other value (-1: none)
        uint32_t expectOpaque;   // opaque samples of the 16x16 result
    };
    const Case cases[] = {
        {"single opaque sample grows to 2x2", 0, 0, 3, 3, 4},
        {"single hole disappears", 255, 255, 3, 3, 256},
        {"all opaque stays opaque", 255, 255, -1, -1, 256},
        {"all transparent stays transparent", 0, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t small[144];
        std::memset(small, c.border, sizeof small);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) small[(y + 2) * 12 + x + 2] = c.block;
        if (c.x >= 0) small[(c.y + 2) * 12 + c.x + 2] ^= 255;
        uint8_t target[400] = {};
        upsampleBAB(small, target, 2);
        uint32_t count = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) count += target[(y + 2) * 20 + x + 2] == 255;
        EXPECT_EQ(count, c.expectOpaque);
        if (c.x >= 0 && c.expectOpaque == 4) {
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) EXPECT_EQ(target[(2 * c.y + y + 2) * 20 + 2 * c.x + x + 2], 255);
        }
    }
    // Down-sampling for ratio 4: an interior sample needs 8 of 16, a border
    // sample 2 of 4.
    for (int opaqueCount : {7, 8}) {
        std::memset(h.d->shape.mcBAB18, 0, 324);
        for (int k = 0; k < opaqueCount; ++k) d.shape.mcBAB18[(1 + k / 4) * 18 + 1 + k % 4] = 255;
        d.shape.mcBAB18[1] = 255;  // one of the four above the first border sample
        uint8_t q[36];
        downsampleBAB(d.shape.mcBAB18, q, 4);
        EXPECT_EQ(q[7], opaqueCount >= 8 ? 255 : 0);
        EXPECT_EQ(q[1], 0);
        d.shape.mcBAB18[2] = 255;
        downsampleBAB(d.shape.mcBAB18, q, 4);
        EXPECT_EQ(q[1], 255);
    }
}

}  // namespace
}  // namespace m4v

namespace m4v {
namespace {

// The library's own probability tables hold only the entries it knows and
// say so: no context-coded block is decoded with them. Supplying the whole
// tables is one change here (and a complete flag).
TEST(ShapeTables, ProductionProbabilitiesAreIncomplete) {
    EXPECT_FALSE(g_caeProbabilities.complete);
    EXPECT_EQ(g_caeProbabilities.intra, g_intraCAEProb.data());
    EXPECT_EQ(g_caeProbabilities.inter, g_interCAEProb.data());
    for (const CAEKnownEntry& e : g_intraCAEKnown) EXPECT_EQ(g_intraCAEProb[e.index], e.value) << e.index;
    for (const CAEKnownEntry& e : g_interCAEKnown) EXPECT_EQ(g_interCAEProb[e.index], e.value) << e.index;
    EXPECT_EQ(g_intraCAEProb[0], 65267);
    EXPECT_EQ(g_intraCAEProb[1023], 235);
    EXPECT_EQ(g_interCAEProb[15], 38312);
    EXPECT_EQ(g_interCAEProb[510], 6589);
    for (uint16_t v : g_intraCAEProb) EXPECT_GE(v, 1);
    for (uint16_t v : g_interCAEProb) EXPECT_GE(v, 1);
    // the tests' own tables keep the known entries and stay in 1..65535
    for (uint32_t seed : {1u, 2u, 3u}) {
        const test::TestCAETables t = test::makeTestCAETables(seed);
        for (const CAEKnownEntry& e : g_intraCAEKnown) EXPECT_EQ(t.intra[e.index], e.value);
        for (const CAEKnownEntry& e : g_interCAEKnown) EXPECT_EQ(t.inter[e.index], e.value);
        for (uint16_t v : t.intra) EXPECT_GE(v, 1);
        for (uint16_t v : t.inter) EXPECT_GE(v, 1);
    }
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->shape.probabilities, &g_caeProbabilities);
    destroyDecoder(d);
}

}  // namespace
}  // namespace m4v
