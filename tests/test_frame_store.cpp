// The frame store: geometry of the padded references, per-layer buffers,
// rebuilds, allocation failures and border padding.
#include "tests/failing_allocator.h"
#include "tests/test_headers_support.h"

namespace m4v::test {
namespace {

class FrameStore : public HeaderTest {
protected:
    void layer(uint32_t w, uint32_t h, uint32_t dataPartitioned = 0) {
        VolSpec v;
        v.width = w;
        v.height = h;
        v.dataPartitioned = dataPartitioned;
        ASSERT_EQ(vol(writeVOL(v)), 0u);
        buildStoreIfNeeded();
    }
    // A reference picture on the store's padded rectangle: Y = 7, U = 3,
    // V = 5, with `corner` at the top-left visible sample of Y.
    CVideoFrame* reference(uint8_t corner) {
        CVideoFrame* f = createFrame(d->alloc, 0, d->paddedLumaRect);
        const CVideoRect& l = f->planes[SLOT_Y]->rect;
        std::memset(f->planeData[SLOT_Y], 7, size_t(l.width) * l.height());
        const CVideoRect& c = f->planes[SLOT_U]->rect;
        std::memset(f->planeData[SLOT_U], 3, size_t(c.width) * c.height());
        std::memset(f->planeData[SLOT_V], 5, size_t(c.width) * c.height());
        *f->planes[SLOT_Y]->at(0, 0) = corner;
        return f;
    }
};

void expectRect(const CVideoRect& r, int32_t l, int32_t t, int32_t rr, int32_t b, int32_t w) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
    EXPECT_EQ(r.width, w);
}

TEST_F(FrameStore, QCIFGeometry) {
    layer(176, 144);
    EXPECT_EQ(d->frameStoreReady, 1u);
    EXPECT_EQ(d->lumaStride, 240u);
    EXPECT_EQ(d->chromaStride, 120u);
    EXPECT_EQ(d->lumaOrigin, 7712u);
    EXPECT_EQ(d->chromaOrigin, 1936u);
    expectRect(d->paddedLumaRect, -32, -32, 208, 176, 240);
    expectRect(d->paddedChromaRect, -16, -16, 104, 88, 120);
    expectRect(d->vopRect, 0, 0, 176, 144, 176);
    expectRect(d->vopChromaRect, 0, 0, 88, 72, 88);
    expectRect(d->vopPaddedRect, -32, -32, 208, 176, 240);
    expectRect(d->displayRect, 0, 0, 176, 144, 176);
    EXPECT_EQ(d->mbWidth, 11u);
    EXPECT_EQ(d->mbHeight, 9u);
    EXPECT_EQ(d->mbCount, 99u);
    EXPECT_EQ(d->frameMBCount, 99u);
    EXPECT_EQ(d->layerMBCount, 99u);
    EXPECT_EQ(d->mbRowVectors, 99u);
    EXPECT_EQ(d->lumaMBRowStep, 240u * 16);
    EXPECT_EQ(d->lumaBlockRowStep, 240u * 8);
    EXPECT_EQ(d->chromaMBRowStep, 120u * 8);
    EXPECT_EQ(d->vopLumaWidth, 176u);
    EXPECT_EQ(d->vopChromaWidth, 88u);
    EXPECT_EQ(d->outputWorkStride, 240u);
    EXPECT_EQ(d->timestampMultiplier, 1u);
    ASSERT_NE(d->outputWorkBuffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d->outputWorkBuffer) % 32, 0u);
    for (uint8_t* chroma : d->outputWorkChroma) {
        ASSERT_NE(chroma, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(chroma) % 32, 0u);
    }
    EXPECT_NE(d->lookaheadMB, nullptr);
    for (uint8_t* p : {d->currentMBPlane[SLOT_Y], d->forwardMBPlane[PLANE_Y], d->backwardMBPlane[PLANE_V]})
        EXPECT_NE(p, nullptr);
    EXPECT_NE(d->residualMBPlane[PLANE_U], nullptr);
    EXPECT_EQ(d->dpMCBPC, nullptr);
    EXPECT_EQ(d->aboveRow.columns, 11u);
    ASSERT_NE(d->mvArray, nullptr);
    for (uint32_t i = 0; i < d->frameMBCount; ++i) EXPECT_EQ(d->mvArray[i].vector, CVideoVector{});
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(d->clipTable[i], i < 255 ? i : 255);

    // a pool picture built on the padded rectangle has the store's strides
    CVideoFrame* f = createFrame(d->alloc, 0, d->paddedLumaRect);
    EXPECT_EQ(uint32_t(f->planes[SLOT_Y]->rect.width), d->lumaStride);
    EXPECT_EQ(uint32_t(f->planes[SLOT_U]->rect.width), d->chromaStride);
    EXPECT_EQ(f->planes[SLOT_Y]->at(0, 0), f->planeData[SLOT_Y] + d->lumaOrigin);
    EXPECT_EQ(f->planes[SLOT_V]->at(0, 0), f->planeData[SLOT_V] + d->chromaOrigin);
    destroyFrame(f);
}

TEST_F(FrameStore, OddSizeIsCodedInWholeMacroblocks) {
    layer(180, 100);
    EXPECT_EQ(d->lumaStride, 256u);
    EXPECT_EQ(d->frameMBCount, 84u);
    expectRect(d->vopRect, 0, 0, 192, 112, 192);
    EXPECT_EQ(d->displayWidth, 180u);
    EXPECT_EQ(d->displayHeight, 100u);

    CVideoFrame* f = reference(7);
    CVideoPlane& y = *f->planes[SLOT_Y];
    for (int32_t row = 0; row < 112; ++row) *y.at(191, row) = uint8_t(row);
    *y.at(191, 111) = 200;
    *y.at(0, 111) = 100;
    padLumaBorder(*d, *f);
    for (int32_t row = 0; row < 112; ++row)
        for (int32_t x = 192; x < 224; ++x) ASSERT_EQ(*y.at(x, row), row == 111 ? 200 : row) << x << "," << row;
    // rows below: copies of row 111 over all 256 bytes
    for (int32_t row = 112; row < 144; ++row) {
        for (int32_t x = -32; x < 0; ++x) ASSERT_EQ(*y.at(x, row), 100);
        for (int32_t x = 192; x < 224; ++x) ASSERT_EQ(*y.at(x, row), 200);
        ASSERT_EQ(*y.at(50, row), 7);
    }
    destroyFrame(f);
}

TEST_F(FrameStore, PaddingFillsTheCorners) {
    layer(176, 144);
    CVideoFrame* f = reference(9);
    CVideoPlane& y = *f->planes[SLOT_Y];
    *y.at(175, 143) = 4;
    padLumaBorder(*d, *f);
    padChromaBorder(*d, *f);
    for (int32_t row = -32; row < 0; ++row)
        for (int32_t x = -32; x < 0; ++x) ASSERT_EQ(*y.at(x, row), 9) << x << "," << row;
    for (int32_t row = 144; row < 176; ++row)
        for (int32_t x = 176; x < 208; ++x) ASSERT_EQ(*y.at(x, row), 4);
    for (int32_t x = 0; x < 176; ++x) ASSERT_EQ(*y.at(x, -32), x == 0 ? 9 : 7);
    const CVideoPlane& u = *f->planes[SLOT_U];
    const CVideoPlane& v = *f->planes[SLOT_V];
    for (int32_t row = -16; row < 88; ++row) {
        ASSERT_EQ(*u.at(-16, row), 3);
        ASSERT_EQ(*v.at(103, row), 5);
    }
    destroyFrame(f);
}

// A picture of another size (a reference left from before a size change)
// is not padded with the new geometry.
TEST_F(FrameStore, PaddingLeavesPicturesOfAnotherSize) {
    layer(176, 144);
    CVideoFrame* small = reference(9);
    layer(352, 288);
    ASSERT_EQ(d->lumaStride, 416u);
    padLumaBorder(*d, *small);
    padChromaBorder(*d, *small);
    EXPECT_EQ(*small->planes[SLOT_Y]->at(-1, 0), 7);
    destroyFrame(small);
}

TEST_F(FrameStore, RebuiltForANewSizeOnly) {
    layer(176, 144);
    CVideoFrame* work = d->workMBCurrent;
    layer(176, 144);
    EXPECT_EQ(d->sizeChanged, 0);
    EXPECT_EQ(d->workMBCurrent, work);
    layer(352, 288);
    EXPECT_EQ(d->sizeChanged, 1);
    EXPECT_EQ(d->displayWidth, 352u);
    EXPECT_EQ(d->displayHeight, 288u);
    EXPECT_EQ(d->lumaStride, 416u);
    EXPECT_EQ(d->frameMBCount, 396u);
    EXPECT_EQ(d->aboveRow.columns, 22u);
}

TEST_F(FrameStore, RebuiltWhenDataPartitioningChanges) {
    layer(176, 144);
    EXPECT_EQ(d->dpMCBPC, nullptr);
    layer(176, 144, 1);
    EXPECT_EQ(d->sizeChanged, 0);
    EXPECT_EQ(d->frameStoreReady, 1u);
    EXPECT_NE(d->dpMCBPC, nullptr);
    EXPECT_NE(d->dpDCValues, nullptr);
    layer(176, 144, 0);
    EXPECT_EQ(d->dpMCBPC, nullptr);
}

TEST_F(FrameStore, ShortHeaderPictureBuildsTheStore) {
    BitWriter w;
    // PSC, TR, PTYPE: CIF intra, PQUANT 8, CPM 0, PEI 0
    w.put(0x20, 22).put(0, 8).put(0b10, 2).put(0, 3).put(3, 3).put(0, 5).put(8, 5).put(0, 1).put(0, 1);
    ASSERT_EQ(picture(w.unit()), 0u);
    buildStoreIfNeeded();
    EXPECT_EQ(d->lumaStride, 352u + 64);
    EXPECT_EQ(d->mbCount, 396u);
    EXPECT_EQ(d->displayWidth, 352u);
}

// Each allocation of a rebuild fails in turn: the rebuild reports it and
// leaves no half-built store, or (when the failure is absorbed) the store is
// complete.
TEST_F(FrameStore, EveryAllocationFailureIsReportedOrHarmless) {
    VolSpec v;
    v.dataPartitioned = 1;
    v.scalability = 1;
    ASSERT_EQ(vol(writeVOL(v)), 0u);
    const MallocFn original = d->alloc.mallocFn;
    d->alloc.mallocFn = FailingAllocator::allocate;
    FailingAllocator::requests = 0;
    ASSERT_EQ(reallocateFrameStore(*d), 0u);
    const int total = FailingAllocator::requests;
    ASSERT_GT(total, 10);
    for (int n = 0; n < total; ++n) {
        SCOPED_TRACE(n);
        FailingAllocator::remaining = n;
        d->streamEvents = 0;
        d->volKnown = 1;
        d->waitForKeyFrame = 0;
        d->unitError = 0;
        const uint32_t rc = reallocateFrameStore(*d);
        FailingAllocator::remaining = -1;
        if (rc != 0) {
            EXPECT_EQ(rc, RESULT_FAIL);
            EXPECT_EQ(d->frameStoreReady, 0u);
            EXPECT_EQ(d->unitError, 1u);
            EXPECT_EQ(d->volKnown, 0u);
            EXPECT_EQ(d->waitForKeyFrame, 1u);
            EXPECT_NE(d->streamEvents & EVENT_OUT_OF_MEMORY, 0u);
            EXPECT_EQ(d->workMBCurrent, nullptr);
            EXPECT_EQ(d->mvArray, nullptr);
            EXPECT_EQ(d->residualMB, nullptr);
            EXPECT_EQ(d->dpMCBPC, nullptr);
            continue;
        }
        EXPECT_EQ(d->frameStoreReady, 1u);
        for (uint8_t* p : {d->currentMBPlane[SLOT_Y], d->currentMBPlane[SLOT_U], d->currentMBPlane[SLOT_V],
                           d->forwardMBPlane[PLANE_Y], d->forwardMBPlane[PLANE_U], d->forwardMBPlane[PLANE_V],
                           d->backwardMBPlane[PLANE_Y], d->backwardMBPlane[PLANE_U], d->backwardMBPlane[PLANE_V]})
            EXPECT_NE(p, nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_NE(d->residualMBPlane[i], nullptr);
        EXPECT_NE(d->mvArray, nullptr);
        EXPECT_NE(d->dpMCBPC, nullptr);
        EXPECT_NE(d->dpDCValues, nullptr);
        EXPECT_NE(d->scalabilityWords, nullptr);
        EXPECT_NE(d->aboveRow.cells, nullptr);
        EXPECT_NE(d->currentRow.cells, nullptr);
        EXPECT_NE(d->lookaheadMB, nullptr);
        EXPECT_NE(d->outputWorkBuffer, nullptr);
        EXPECT_NE(d->outputWorkChroma[1], nullptr);
    }
    d->alloc.mallocFn = original;
}

}  // namespace
}  // namespace m4v::test
