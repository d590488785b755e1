// The shaped macroblock loops' small parts: the shape reference of B-VOPs,
// the vectors of macroblocks with transparent blocks; and the pictures of
// an enhancement layer's shape decoder; the sprite-piece routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/memory/frame_store.h"
#include "macroblock/mb_records.h"
#include "shape/shaped_loop.h"

namespace m4v {
namespace {

// Exercises the helpers directly on hand-made decoders, pictures and records, with no bitstream
// involved. Each test builds its own objects and frees them at its end. The picture test also
// swaps the decoder's allocation function for failingMalloc, which is steered by the global
// g_allocationsLeft, so both have to be put back before later code allocates.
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
        // Set just when the backward anchor is strictly nearer. A tie therefore chooses the
        // backward picture and still leaves this at 0: with 0, 2, 4 both distances are 2.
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
        // A reference to one of the two arguments comes back, so comparing addresses tells which
        // one was chosen. For 0xFFFFFFFC, 1, 2 the wrapped distances are 5 and 1, and the backward
        // picture wins.
        const CVideoFrame& chosen = nearerShapeReference(*d, c, f, b);
        EXPECT_EQ(&chosen == &b, t.backwardChosen);
        EXPECT_EQ(d->shape.nearerBackward, t.nearerBackward);
    }
    for (CVideoFrame* p : pictures) destroyFrame(p);
    destroyDecoder(d);
}

// An allocator that fails after a given number of allocations.
int g_allocationsLeft = -1;
// A count of 2 lets two requests through and fails the third. The count then stays at 0, so later
// requests fail as well; a negative count passes requests straight to malloc.
void* failingMalloc(size_t n) {
    if (g_allocationsLeft == 0) return nullptr;
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    return std::malloc(n);
}

TEST(EnhancementLayerPictures, BaseLayerPictureCopyAndShapeClear) {
    CVideoObjectDecoder* main = createDecoder(nullptr, nullptr);
    CVideoObjectDecoder* sub = createDecoder(nullptr, nullptr);
    ASSERT_TRUE(main && sub);
    CVideoFrame* forward = createFrame(main->alloc, SHAPE_BINARY, CVideoRect(0, 0, 32, 32));
    CVideoFrame* current = createFrame(main->alloc, SHAPE_BINARY, CVideoRect(0, 0, 32, 32));
    // The slot starts with another shape and size than its sources, so a correct copy has to
    // replace its planes, not just its samples.
    CVideoFrame* slot = createFrame(main->alloc, SHAPE_RECTANGULAR, CVideoRect(0, 0, 16, 16));
    ASSERT_TRUE(forward && current && slot);
    main->forwardRef = forward;
    main->currentFrame = current;
    // The forward picture is expected for types 0 and 1, for type 3 without warping points, and
    // for type 2 with scalability and ref_select_code 0. The other three rows expect the current
    // picture.
    const struct {
        uint32_t type, points, scalability, refSelect;
        bool forward;
    } cases[] = {{0, 0, 0, 0, true},  {1, 0, 0, 0, true},  {3, 0, 0, 0, true}, {3, 2, 0, 0, false},
                 {2, 0, 1, 0, true},  {2, 0, 1, 1, false}, {2, 0, 0, 0, false}};
    for (const auto& c : cases) {
        sub->vop.vop_coding_type = c.type;
        sub->vol.no_of_sprite_warping_points = c.points;
        sub->vol.scalability = c.scalability;
        sub->vop.ref_select_code = c.refSelect;
        EXPECT_EQ(selectBaseLayerFrame(*sub, *main), c.forward ? forward : current) << c.type << " " << c.points;
    }

    // A whole copy replaces the slot's picture; a failed one leaves it.
    for (int s = 0; s < PLANE_SLOTS; ++s)
        if (forward->planes[s])
            for (int64_t k = 0; k < int64_t(forward->planes[s]->rect.width) * forward->planes[s]->rect.height(); ++k)
                forward->planes[s]->data[k] = uint8_t(k * (s + 3));
    ASSERT_EQ(recreateFrameCopy(*main, slot, forward), 0u);
    for (int s = 0; s < PLANE_SLOTS; ++s) {
        // Negating both pointers compares presence alone: a plane must exist in the copy exactly
        // where the source has one.
        ASSERT_EQ(!slot->planes[s], !forward->planes[s]) << s;
        if (!forward->planes[s]) continue;
        const size_t size = size_t(forward->planes[s]->rect.width) * size_t(forward->planes[s]->rect.height());
        EXPECT_TRUE(slot->planes[s]->rect.equals(forward->planes[s]->rect));
        EXPECT_EQ(std::memcmp(slot->planes[s]->data, forward->planes[s]->data, size), 0) << s;
    }
    const MallocFn ordinary = main->alloc.mallocFn;
    main->alloc.mallocFn = failingMalloc;
    // Copying this binary-shape picture takes at least six allocations. With left = 5, five
    // succeed and the sixth fails, and the caller's slot pointer must still be the old picture.
    for (int left = 0; left < 6; ++left) {
        CVideoFrame* before = slot;
        g_allocationsLeft = left;
        EXPECT_EQ(recreateFrameCopy(*main, slot, current), 0x80004009u) << left;
        EXPECT_EQ(slot, before);
    }
    g_allocationsLeft = -1;
    main->alloc.mallocFn = ordinary;
    // A missing source gives the same error code, even though the allocator works again.
    EXPECT_EQ(recreateFrameCopy(*main, slot, nullptr), 0x80004009u);

    // The shape cleared: the forward reference's for I- and P-VOPs of the
    // shape decoder, the current picture's otherwise.
    for (uint32_t type : {1u, 2u}) {
        // Both planes are refilled for each type, so the 255 checked in the kept picture proves
        // that it was not touched in this round.
        for (CVideoFrame* f : {forward, current})
            std::memset(f->planes[SLOT_BY]->data, 255, size_t(f->planes[SLOT_BY]->rect.width) * f->planes[SLOT_BY]->rect.height());
        sub->vop.vop_coding_type = type;
        clearAlphaPlane(*sub, *main);
        const CVideoFrame* cleared = type == 1 ? forward : current;
        const CVideoFrame* kept = type == 1 ? current : forward;
        EXPECT_EQ(cleared->planes[SLOT_BY]->data[0], 0);
        EXPECT_EQ(cleared->planes[SLOT_BY]->data[32 * 32 - 1], 0);
        EXPECT_EQ(kept->planes[SLOT_BY]->data[0], 255);
    }
    // The decoder's references are dropped first, since the loop below frees the pictures they
    // point to.
    main->forwardRef = main->currentFrame = nullptr;
    for (CVideoFrame* f : {forward, current, slot}) destroyFrame(f);
    destroyDecoder(main);
    destroyDecoder(sub);
}

// The sprite-piece routines (no accepted layer reaches them): a record and a
// prediction row saved and restored, macroblocks inside and outside the piece.
TEST(SpritePieces, RecordsAndRowsSavedAndRestored) {
    // Entries are indexed by row * 3 + column, so the present ones are (0, 0), (2, 0) and (2, 1).
    MBRecord saved[6] = {};
    uint8_t present[6] = {SPRITE_PIECE_PRESENT, 0, SPRITE_PIECE_PRESENT, 0, 0, SPRITE_PIECE_PRESENT};
    initMBRecords(saved, 6);
    for (int n = 0; n < 6; ++n) saved[n].qp = 10 + n, saved[n].predDirection[9] = n;
    SpritePieceStore piece{3, 2, saved, present};
    MBRecord r{};
    r.qp = 99;
    // An absent entry leaves the caller's record as it was, hence the 99 set beforehand.
    loadSpritePieceMB(piece, 1, 0, r);  // not present
    EXPECT_EQ(r.qp, 99);
    // Column 2 of row 1 is entry 1 * 3 + 2 = 5, which holds qp 15 and direction 5.
    loadSpritePieceMB(piece, 2, 1, r);
    EXPECT_EQ(r.qp, 15);
    EXPECT_EQ(r.predDirection[9], 5);
    // Inside the piece the check also loads the record: entry 2 brings qp 12.
    EXPECT_EQ(checkSpritePieceMB(piece, 2, 0, r), 1);
    EXPECT_EQ(r.qp, 12);
    EXPECT_EQ(checkSpritePieceMB(piece, 3, 0, r), 0);  // from the piece's width on
    EXPECT_EQ(checkSpritePieceMB(piece, 0, 2, r), 0);
    // An empty store accepts even a position that its zero size could not contain.
    EXPECT_EQ(checkSpritePieceMB(SpritePieceStore{}, 7, 7, r), 1);  // nothing saved

    CVideoObjectDecoder* d = createDecoder(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(allocateACDCPredictorRows(*d, 3, 6), 0u);
    // Values start at 1, so none can be mistaken for a cleared cell, and k % 15 moves the marked
    // entry from cell to cell. Cell 17, for instance, holds 18 in entry 2.
    for (uint32_t k = 0; k < 3 * 6; ++k) d->currentRow.cells[k].v[k % 15] = int32_t(k + 1);
    std::vector<ACDCPredictorCell> store(3 * 6);
    saveSpritePieceACDCRow(d->currentRow, store.data());
    // Clearing the row between save and load means the values compared afterwards can come from
    // the store alone.
    for (uint32_t k = 0; k < 3 * 6; ++k) d->currentRow.cells[k] = {};
    loadSpritePieceACDCRow(d->currentRow, store.data());
    for (uint32_t k = 0; k < 3 * 6; ++k) EXPECT_EQ(d->currentRow.cells[k].v[k % 15], int32_t(k + 1)) << k;
    destroyDecoder(d);
}

}  // namespace
}  // namespace m4v
