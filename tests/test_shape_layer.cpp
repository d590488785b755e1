// The frame store of layers with shape: pool pictures with the planes of the
// layer's shape, the shape work blocks and shape vectors, the macroblock
// geometry of the layer's own grid, and every allocation failure of the
// shape buffers reported as a memory error.
#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "decoder/dispatch.h"
#include "decoder/pool.h"
#include "decoder/memory/frame_store.h"
#include "tests/failing_allocator.h"

namespace m4v {
namespace {

// Runs one decoder per layer shape through its whole life: set the shape, allocate the frame
// store, create the picture pool, release, destroy. The shape has to be set first, because the
// buffers and planes made later follow it. A 40 x 30 layer makes the rounding up to whole
// macroblocks visible. The failure test below instead repeats allocateVOLBuffers and makes a
// different request fail each time.
TEST(ShapeLayer, FrameStoreFollowsTheLayerShape) {
    struct Case {
        uint32_t layerShape;  // video_object_layer_shape
        uint32_t shapeMode;
        uint32_t binaryOnly;
        bool shapePlanes, alphaPlane;
        uint32_t cellsPerMB;
    };
    // Six cells per macroblock are four luma and two chroma blocks; the grey layer adds four alpha
    // blocks, which gives ten.
    const Case cases[] = {
        {0, SHAPE_RECTANGULAR, 0, false, false, 6},
        {1, SHAPE_BINARY, 0, true, false, 6},
        {2, SHAPE_BINARY, 1, true, false, 6},
        {3, SHAPE_GREY, 0, true, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "video_object_layer_shape " << c.layerShape);
        CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        setLayerShape(d->vol, c.layerShape);
        EXPECT_EQ(d->vol.video_object_layer_shape, c.layerShape);
        EXPECT_EQ(d->vol.shapeMode, c.shapeMode);
        EXPECT_EQ(d->vol.binaryOnlyShape, c.binaryOnly);
        d->layerWidth = 40;  // 3 x 2 macroblocks
        d->layerHeight = 30;
        ASSERT_EQ(allocateFrameStore(*d), 0u);
        EXPECT_TRUE(d->vopRect.equals(CVideoRect(0, 0, 48, 32)));
        // A border of 32 samples surrounds the 48 x 32 area: 48 + 32 = 80 and 32 + 32 = 64.
        EXPECT_TRUE(d->vopPaddedRect.equals(CVideoRect(-32, -32, 80, 64)));
        EXPECT_TRUE(d->padRect.equals(d->vopRect));
        EXPECT_EQ(d->mbWidth, 3u);
        EXPECT_EQ(d->mbHeight, 2u);
        // Three macroblocks per row with nine vectors each.
        EXPECT_EQ(d->mbRowVectors, 27u);
        // Sample (0, 0) lies 32 rows and 32 columns into the padded plane: 32 * stride + 32.
        EXPECT_EQ(d->lumaOrigin, (d->lumaStride + 1) * 32);
        EXPECT_EQ(d->aboveRow.blocksPerMB, c.cellsPerMB);
        EXPECT_EQ(d->aboveRow.columns, 3u);
        const ShapeState& s = d->shape;
        if (c.shapePlanes) {
            for (const uint8_t* p : {s.mcBAB18, s.borderedBAB20, s.borderedBAB12, s.borderedBAB8, s.mcBAB10, s.mcBAB6})
                EXPECT_NE(p, nullptr);
            EXPECT_NE(s.arithDecoder, nullptr);
            ASSERT_NE(s.shapeMVs, nullptr);
            EXPECT_EQ(s.shapeMVCount, 6u);
            for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s.shapeMVs[i].vector, CVideoVector{});
        } else {
            EXPECT_EQ(s.mcBAB18, nullptr);
            EXPECT_EQ(s.shapeMVs, nullptr);
        }
        // Success is 1 here, whereas allocateFrameStore reports it as 0.
        ASSERT_EQ(createFramePool(*d), 1u);
        ASSERT_GT(d->framePoolCount, 0u);
        const CVideoFrame* f = d->framePool[0];
        EXPECT_EQ(f->planes[SLOT_BY] != nullptr, c.shapePlanes);
        EXPECT_EQ(f->planes[SLOT_BUV] != nullptr, c.shapePlanes);
        EXPECT_EQ(f->planes[SLOT_A] != nullptr, c.alphaPlane);
        releaseVOLBuffers(*d);
        EXPECT_EQ(d->shape.mcBAB18, nullptr);
        EXPECT_EQ(d->shape.arithDecoder, nullptr);
        EXPECT_EQ(d->shape.shapeMVs, nullptr);
        destroyDecoder(d);
    }
}

using test::FailingAllocator;

// A first run that succeeds counts the allocation requests; then run n lets n requests through and
// fails the next one.
TEST(ShapeLayer, EveryShapeBufferFailureIsAMemoryError) {
    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    setLayerShape(d->vol, 1);
    const MallocFn original = d->alloc.mallocFn;
    d->alloc.mallocFn = FailingAllocator::allocate;
    FailingAllocator::requests = 0;
    ASSERT_EQ(allocateVOLBuffers(*d, 64, 48), 0u);
    const int total = FailingAllocator::requests;
    int failures = 0;
    for (int n = 0; n < total; ++n) {
        SCOPED_TRACE(n);
        FailingAllocator::remaining = n;
        const uint32_t rc = allocateVOLBuffers(*d, 64, 48);
        // Failing is switched off before the release and the checks, so one round cannot affect
        // the next.
        FailingAllocator::remaining = -1;
        if (rc == 0) continue;
        ++failures;
        EXPECT_EQ(rc, RESULT_OUT_OF_MEMORY);
        releaseVOLBuffers(*d);
        EXPECT_EQ(d->shape.mcBAB18, nullptr);
        EXPECT_EQ(d->shape.shapeMVs, nullptr);
    }
    // A request whose failure went unreported would return 0, skip the count and leave failures
    // below total.
    EXPECT_EQ(failures, total);
    releaseVOLBuffers(*d);
    // The decoder gets back the allocator it was created with before it is destroyed.
    d->alloc.mallocFn = original;
    destroyDecoder(d);
}

}  // namespace
}  // namespace m4v
