// The shaped loops on random and cut-off VOP bodies: every loop runs to its
// end (or stops at a block it cannot decode) without reading or writing
// outside a buffer, with the test's probability tables and without them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "shape/shape_decoding.h"
#include "tests/shape_harness.h"

namespace m4v {
namespace {

// Drives decodeShapedVOPBody over three layer shapes, two table settings, five loop kinds and 24
// rounds, 720 bodies in total. Each round builds a fresh harness, fills the reference records and
// the VOP header with random values, then decodes a random body. No decoded result is checked:
// just the setup is asserted, and a fault shows up as a crash or a sanitizer report. One generator
// with a fixed seed feeds the whole run, so a case repeats exactly, but adding or removing one
// draw changes the cases after it.
TEST(ShapedLoopsFuzz, RandomAndCutOffBodies) {
    struct Loop {
        uint32_t type, partitioned;
    } loops[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
    std::mt19937 random(29);
    for (uint32_t layerShape : {1u, 2u, 3u}) {
        for (bool tables : {true, false}) {
            for (const Loop& loop : loops) {
                for (int round = 0; round < 24; ++round) {
                    SCOPED_TRACE(testing::Message() << "shape " << layerShape << " tables " << tables << " type "
                                                    << loop.type << " partitioned " << loop.partitioned << " round "
                                                    << round);
                    // One to four macroblocks wide and one to three high, so the one-macroblock
                    // picture and the single-column picture both turn up.
                    const int w = 16 * int(1 + random() % 4), h = 16 * int(1 + random() % 3);
                    shapetest::ShapeHarness H(w, h, layerShape, uint32_t(round + 1));
                    ASSERT_TRUE(H.ready);
                    CVideoObjectDecoder& d = *H.d;
                    CVideoFrame* third = createFrame(d.alloc, d.vol.shapeMode, d.paddedLumaRect);
                    ASSERT_TRUE(third && allocateFrameMBData(d, *third));
                    // The references hold whatever shape and records a stream left.
                    for (CVideoFrame* f : {H.reference, third}) {
                        for (uint32_t n = 0; n < d.mbWidth * d.mbHeight; ++n) {
                            // Gives -1 to 7, which is the seven codes 0 to 6 and one value on
                            // either side of them.
                            f->mbRecords[n].babType = int32_t(random() % 9) - 1;
                            f->mbRecords[n].mbStatus = int32_t(random() % 3);
                            f->mbRecords[n].notCoded = int32_t(random() % 2);
                            f->mbRecords[n].fourMV = int32_t(random() % 2);
                        }
                        f->info.codingType = random() % 2;
                        f->info.mbWidth = d.mbWidth;
                        f->info.mbHeight = d.mbHeight;
                    }
                    // The current picture lies at 1, 2 or 3 between anchors at 0 and 4, so either
                    // anchor can be the nearer one and 2 is a tie.
                    H.reference->timestamp = 0;
                    third->timestamp = 4;
                    H.current->timestamp = 1 + random() % 3;
                    d.forwardRef = H.reference;
                    d.backwardRef = third;
                    if (!tables) d.shape.probabilities = &g_caeProbabilities;
                    d.vol.data_partitioned = loop.partitioned;
                    d.vol.obmc_disable = random() % 2;
                    d.vop.vop_coding_type = loop.type;
                    d.vop.vop_coded = 1;
                    d.vop.interlaced = loop.partitioned ? 0 : random() % 2;
                    d.vop.vop_width = w;
                    d.vop.vop_height = h;
                    d.vop.vop_shape_coding_type = random() % 2;
                    d.vop.vop_quant = 1 + random() % 31;
                    d.vol.change_conv_ratio_disable = random() % 2;
                    std::vector<uint8_t> body(random() % 160);
                    for (uint8_t& b : body) b = uint8_t(random());
                    // Mostly-zero and mostly-one bodies reach long runs of the same code.
                    if (round % 6 == 1) std::fill(body.begin(), body.end(), 0);
                    if (round % 6 == 2) std::fill(body.begin(), body.end(), 0xFF);
                    // The reader is given a pointer into H.unit, so the bytes must be in place
                    // before initBitReader and stay unchanged until decoding ends.
                    H.unit = body;
                    initBitReader(d.bits, H.unit.data(), uint32_t(H.unit.size()));
                    d.unitError = 0;
                    d.skipCurrent = 0;
                    decodeShapedVOPBody(d);
                    // Both references are dropped before third is freed, so the decoder holds no
                    // pointer to it when the harness is torn down.
                    d.forwardRef = d.backwardRef = nullptr;
                    destroyFrame(third);
                }
            }
        }
    }
}

}  // namespace
}  // namespace m4v
