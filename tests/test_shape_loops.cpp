// The shaped macroblock loops on hand-built VOPs and their small parts: the
// shape reference of B-VOPs, the vectors of macroblocks with transparent
// blocks.
#include <gtest/gtest.h>

#include <cstdint>

#include "decoder/decoder.h"
#include "shape/shaped_loop.h"

namespace m4v {
namespace {

TEST(ShapedBidirectional, ShapeReferenceIsTheNearerAnchor) {
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    CVideoFrame* pictures[3] = {};
    for (CVideoFrame*& p : pictures) {
        p = createFrame(d->alloc, 0, CVideoRect(0, 0, 16, 16));
        ASSERT_NE(p, nullptr);
    }
    CVideoFrame &f = *pictures[0], &c = *pictures[1], &b = *pictures[2];
    const struct {
        uint32_t forward, current, backward;
        bool backwardChosen;
        uint32_t nearerBackward;
    } cases[] = {
        {0, 1, 3, false, 0},                      // forward nearer
        {0, 2, 3, true, 1},                       // backward nearer
        {0, 2, 4, true, 0},                       // tied: the backward one
        {0xFFFFFFFEu, 0xFFFFFFFFu, 2, false, 0},  // across the wrap
        {0xFFFFFFFCu, 1, 2, true, 1},
        // a distance of 2^31 wraps to the most negative one, without overflow
        {0, 0x7FFFFFFFu, 0xFFFFFFFFu, true, 1},
        {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, false, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.forward << " " << t.current << " " << t.backward);
        f.timestamp = t.forward;
        c.timestamp = t.current;
        b.timestamp = t.backward;
        const CVideoFrame& chosen = nearerShapeReference(*d, c, f, b);
        EXPECT_EQ(&chosen == &b, t.backwardChosen);
        EXPECT_EQ(d->shape.nearerBackward, t.nearerBackward);
    }
    for (CVideoFrame* p : pictures) destroyFrame(p);
    destroyDecoder(d);
}

}  // namespace
}  // namespace m4v
