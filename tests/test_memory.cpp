/*
 * Checks aligned allocation, rectangle and vector arithmetic, and the building and freeing of
 * planes and frames. The allocation tests pass in a malloc/free pair that counts its calls and can
 * refuse a chosen one; leaks then show up as unequal counts. Those counters are shared by the
 * whole file, so a test resets them before the calls it measures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "decoder/memory/frame.h"

using namespace m4v;

namespace {

// g_failAt is the zero-based index of the one allocation to refuse; a negative value refuses none.
// The refused call is counted too, so later calls succeed again.
int g_allocs = 0, g_frees = 0, g_failAt = -1;
void* countingMalloc(size_t n) {
    if (g_failAt >= 0 && g_allocs == g_failAt) {
        ++g_allocs;
        return nullptr;
    }
    ++g_allocs;
    return std::malloc(n);
}
void countingFree(void* p) {
    ++g_frees;
    std::free(p);
}
const AllocatorPair kCounting{countingMalloc, countingFree};

void resetCounts(int failAt = -1) {
    g_allocs = g_frees = 0;
    g_failAt = failAt;
}

}  // namespace

TEST(Memory, AlignedBlocks) {
    // Only the low byte of the alignment counts, and zero there means 1: 256 gives 0 and so 1,
    // while 0x120 gives 0x20, which is 32.
    for (uint32_t align : {0u, 1u, 16u, 32u, 256u, 0x120u}) {
        resetCounts();
        void* p = allocAligned(countingMalloc, 100, align);
        ASSERT_NE(p, nullptr);
        size_t a = align & 0xff;
        if (a == 0) a = 1;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u) << align;
        std::memset(p, 0xAB, 100);
        freeAligned(countingFree, p);
        EXPECT_EQ(g_allocs, 1);
        EXPECT_EQ(g_frees, 1);
    }
    freeAligned(countingFree, nullptr);
    resetCounts(0);
    EXPECT_EQ(allocAligned(countingMalloc, 10, 32), nullptr);
    // The refused call above moved the counter past 0, so without this second reset the next
    // allocation would succeed and nothing would be thrown.
    resetCounts(0);
    EXPECT_THROW(allocateOrThrow(10, countingMalloc), std::bad_alloc);
}

TEST(Memory, RectAndVectorOperations) {
    CVideoRect r(-32, -32, 208, 176);
    CVideoRect h = r.halve();
    EXPECT_TRUE(h.equals(CVideoRect(-16, -16, 104, 88)));
    EXPECT_EQ(h.width, 120);
    // Halves round away from zero: 15 / 2 becomes 8, and -1 / 2 stays -1 instead of becoming 0.
    CVideoRect d = CVideoRect(0, 0, 15, 15).downscale(2);
    EXPECT_EQ(d.right, 8);
    EXPECT_EQ(d.bottom, 8);
    EXPECT_EQ(CVideoRect(-3, -3, -1, -1).downscale(2).right, -1);

    CVideoRect a(0, 0, 10, 10);
    a.intersect(CVideoRect());
    EXPECT_TRUE(a.empty());
    CVideoRect e;
    e.intersect(CVideoRect(0, 0, 5, 5));
    EXPECT_TRUE(e.equals(CVideoRect()));
    CVideoRect b(0, 0, 10, 10);
    b.intersect(CVideoRect(4, -2, 20, 6));
    EXPECT_TRUE(b.equals(CVideoRect(4, 0, 10, 6)));
    EXPECT_EQ(b.width, 6);

    // Division truncates toward zero, and a divisor of 0 leaves the vector unchanged.
    EXPECT_EQ(CVideoVector::divide({7, -7}, 2), (CVideoVector{3, -3}));
    EXPECT_EQ(CVideoVector::divide({7, -7}, 0), (CVideoVector{7, -7}));

    CVideoMV mv;
    // Whole and half parts share the sign of the component: -3 is 2 * -1 - 1, and 5 is 2 * 2 + 1.
    mv.fromVector({-3, 5});
    EXPECT_EQ(mv.intX(), -1);
    EXPECT_EQ(mv.halfX(), -1);
    EXPECT_EQ(mv.intY(), 2);
    EXPECT_EQ(mv.halfY(), 1);
    mv.fromParts(-1, 2, -1, 1);
    EXPECT_EQ(mv.vector, (CVideoVector{-3, 5}));
}

TEST(Memory, PlanesKeepEmptyRectanglesCheap) {
    CVideoPlane p(countingMalloc, countingFree);
    resetCounts();
    EXPECT_EQ(p.allocate(CVideoRect(), 0), RESULT_OK);
    EXPECT_EQ(p.data, nullptr);
    EXPECT_EQ(p.allocateNoFill(CVideoRect()), RESULT_OK);
    EXPECT_NE(p.data, nullptr);  // a zero-byte block
    // The counts are compared while p is still alive, so its block has to be released by hand
    // first.
    p.freeData();
    EXPECT_EQ(g_allocs, g_frees);
}

TEST(Memory, FramesAndCopies) {
    resetCounts();
    CVideoFrame* f = createFrame(kCounting, SHAPE_RECTANGULAR, CVideoRect(-32, -32, 208, 176));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(checkFramePlanes(*f), RESULT_OK);
    EXPECT_EQ(f->planes[SLOT_BY], nullptr);
    EXPECT_EQ(f->planes[SLOT_A], nullptr);
    EXPECT_EQ(f->displayNumber, -1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f->planeData[SLOT_Y]) % 32, 0u);
    *f->planes[SLOT_Y]->at(-32, -32) = 7;
    *f->planes[SLOT_Y]->at(207, 175) = 9;

    bool failed = false;
    // An empty rectangle asks for the whole source frame, while the crop below names its own area.
    auto* copy = createObject<CVideoFrame>(kCounting, countingMalloc, countingFree, *f, CVideoRect());
    EXPECT_FALSE(failed);
    EXPECT_TRUE(copy->lumaRect.equals(f->lumaRect));
    EXPECT_EQ(*copy->planes[SLOT_Y]->at(-32, -32), 7);
    EXPECT_EQ(*copy->planes[SLOT_Y]->at(207, 175), 9);

    auto* crop = createObject<CVideoFrame>(kCounting, countingMalloc, countingFree, *f, CVideoRect(0, 0, 176, 144));
    EXPECT_TRUE(crop->chromaRect.equals(CVideoRect(0, 0, 88, 72)));
    destroyFrame(crop);
    destroyFrame(copy);
    destroyFrame(f);
    EXPECT_EQ(g_allocs, g_frees);

    CResidualFrame* rf = createObject<CResidualFrame>(kCounting, countingMalloc, countingFree, uint32_t(SHAPE_RECTANGULAR),
                                                      CVideoRect(0, 0, 16, 16));
    EXPECT_EQ(checkResidualPlanes(*rf), RESULT_OK);
    EXPECT_NE(rf->planes[SLOT_BY], nullptr);
    destroyObject(countingFree, rf);
    EXPECT_EQ(g_allocs, g_frees);
}

TEST(Memory, FrameAllocationFailureAtEveryStepLeaksNothing) {
    resetCounts();
    destroyFrame(createFrame(kCounting, SHAPE_GREY, CVideoRect(0, 0, 48, 32)));
    // A run without failures measures how many allocations a frame takes, which bounds the loop
    // below.
    const int total = g_allocs;
    for (int n = 0; n < total; ++n) {
        resetCounts(n);
        CVideoFrame* f = createFrame(kCounting, SHAPE_GREY, CVideoRect(0, 0, 48, 32));
        EXPECT_EQ(f, nullptr) << n;
        // The refused call was counted but returned no block, hence one fewer free than
        // allocations.
        EXPECT_EQ(g_allocs - 1, g_frees) << n;
    }
}
