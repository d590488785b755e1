/*
 * Allocates, copies and frees the sample planes of pictures and residuals, each plane covering a
 * rectangle in picture coordinates. A frame owns its planes through fixed slots; the shape mode
 * decides which slots are filled, and slotOf maps public plane ids to them. Frame constructors
 * catch a failed allocation and leave the slots not yet reached empty, so the result has to be
 * tested afterwards, which createFrame does for video frames. Every object keeps the malloc and
 * free functions it was made with and is released through them. A separate process-wide free
 * function serves blocks that have no such owner at hand.
 */
#include "decoder/memory/frame.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace m4v {

// Right and bottom round away from zero so that an odd edge keeps its last sample: by 2, a right
// edge of 5 becomes 3 and one of -5 becomes -3. Left and top use plain division, which truncates
// toward zero.
CVideoRect CVideoRect::downscale(int32_t n) const {
    auto up = [n](int32_t v) { return v >= 0 ? (v + n - 1) / n : (v + 1 - n) / n; };
    return CVideoRect(left / n, top / n, up(right), up(bottom));
}

void CVideoRect::intersect(const CVideoRect& o) {
    if (empty()) return;
    if (o.empty()) {
        *this = o;
        return;
    }
    left = std::max(left, o.left);
    top = std::max(top, o.top);
    right = std::min(right, o.right);
    bottom = std::min(bottom, o.bottom);
    // width is a stored field, unlike height(), so it must be recomputed after the edges move.
    // Rectangles that do not overlap end with right below left, so callers test empty() before
    // using the result.
    width = right - left;
}

static size_t planeBytes(const CVideoRect& r, size_t sampleSize) {
    // Without this test a negative width would turn into a huge size_t. Casting each factor first
    // keeps the product out of 32-bit arithmetic.
    if (r.empty()) return 0;
    return (size_t)r.width * (size_t)r.height() * sampleSize;
}

// The old block is released before the new one is requested, so old samples are lost even on
// failure. An empty rectangle succeeds with data left null, which means null data alone does not
// prove an error.
uint32_t CVideoPlane::allocate(const CVideoRect& r, uint8_t fill) {
    rect = r;
    freeData();
    if (r.empty()) return RESULT_OK;
    size_t n = planeBytes(r, 1);
    data = static_cast<uint8_t*>(allocAligned(mallocFn, n, 32));
    if (!data) return RESULT_OUT_OF_MEMORY;
    std::memset(data, fill, n);
    return RESULT_OK;
}

// The samples stay uninitialised, so they must be written before they are read.
uint32_t CVideoPlane::allocateNoFill(const CVideoRect& r) {
    rect = r;
    freeData();
    data = static_cast<uint8_t*>(allocAligned(mallocFn, planeBytes(r, 1), 32));
    return data ? RESULT_OK : RESULT_OUT_OF_MEMORY;
}

// An empty crop means the whole source. Otherwise the plane takes the crop's rectangle, and the
// parts outside the source stay 0: a source spanning 0 to 16 and a crop from 8 to 24 copy columns
// 8 to 15 and leave 16 to 23 at 0. Nothing is returned, so a failed allocation shows only as null
// data.
void CVideoPlane::copyFrom(const CVideoPlane& src, const CVideoRect& crop) {
    CVideoRect r = crop.empty() ? src.rect : crop;
    allocate(r, 0);
    if (!data || !src.data) return;
    // Equal rectangles have the same row length, so one block copy does; otherwise the rows of the
    // overlap are copied one by one.
    if (r.equals(src.rect)) {
        std::memcpy(data, src.data, planeBytes(r, 1));
        return;
    }
    r.intersect(src.rect);
    if (r.empty()) return;
    for (int32_t y = r.top; y < r.bottom; ++y) std::memcpy(at(r.left, y), src.at(r.left, y), (size_t)r.width);
}

void CVideoPlane::freeData() {
    if (data && freeFn) freeAligned(freeFn, data);
    data = nullptr;
}

uint32_t CResidualPlane::allocate(const CVideoRect& r, int16_t fill) {
    rect = r;
    freeData();
    if (r.empty()) return RESULT_OK;
    size_t n = planeBytes(r, 2);
    data = static_cast<int16_t*>(allocAligned(mallocFn, n, 16));
    if (!data) return RESULT_OUT_OF_MEMORY;
    // n counts bytes and the samples are 16 bits wide, hence n / 2 elements.
    std::fill_n(data, n / 2, fill);
    return RESULT_OK;
}

void CResidualPlane::freeData() {
    if (data && freeFn) freeAligned(freeFn, data);
    data = nullptr;
}

// The BY and BUV planes are made for every shape, the A plane for SHAPE_GREY only. U, V and BUV
// use the halved rectangle.
CResidualFrame::CResidualFrame(MallocFn m, FreeFn f, uint32_t shape, const CVideoRect& r)
    : shapeMode(shape), mallocFn(m), freeFn(f) {
    const AllocatorPair a{m, f};
    CVideoRect c = r.downscale(2);
    try {
        planes[SLOT_Y] = createObject<CResidualPlane>(a, m, f, r, int16_t(0));
        planes[SLOT_U] = createObject<CResidualPlane>(a, m, f, c, int16_t(0));
        planes[SLOT_V] = createObject<CResidualPlane>(a, m, f, c, int16_t(0));
        planes[SLOT_BY] = createObject<CResidualPlane>(a, m, f, r, int16_t(0));
        planes[SLOT_BUV] = createObject<CResidualPlane>(a, m, f, c, int16_t(0));
        if (shape == SHAPE_GREY) planes[SLOT_A] = createObject<CResidualPlane>(a, m, f, r, int16_t(0));
    } catch (const std::bad_alloc&) {
        // The planes made so far stay; checkResidualPlanes reports the rest.
    }
}

CResidualFrame::~CResidualFrame() {
    for (auto*& p : planes) {
        if (p) destroyObject(p->freeFn, p);
        p = nullptr;
    }
}

static int slotOf(uint32_t id) {
    switch (id) {
        case PLANE_Y: return SLOT_Y;
        case PLANE_U: return SLOT_U;
        case PLANE_V: return SLOT_V;
        case PLANE_A: return SLOT_A;
        case PLANE_BY: return SLOT_BY;
        case PLANE_BUV: return SLOT_BUV;
        // An unknown id gives -1, which the lookup functions must turn into null before indexing.
        default: return -1;
    }
}

CResidualPlane* getResidualPlane(const CResidualFrame& f, uint32_t id) {
    int s = slotOf(id);
    return s < 0 ? nullptr : f.planes[s];
}

uint32_t checkResidualPlanes(const CResidualFrame& f) {
    for (int s : {SLOT_Y, SLOT_U, SLOT_V, SLOT_BY, SLOT_BUV})
        if (!f.planes[s]) return RESULT_OUT_OF_MEMORY;
    if (f.shapeMode == SHAPE_GREY && !f.planes[SLOT_A]) return RESULT_OUT_OF_MEMORY;
    return RESULT_OK;
}

// The constructor reports failure through *failed instead of throwing, so the half-built frame is
// still an object that the caller has to destroy.
CVideoFrame::CVideoFrame(MallocFn m, FreeFn f, uint32_t shape, const CVideoRect& luma, bool* failed)
    : shapeMode(shape), mallocFn(m), freeFn(f) {
    *failed = false;
    const AllocatorPair a{m, f};
    lumaRect = luma;
    chromaRect = luma.halve();
    try {
        for (int s : {SLOT_Y, SLOT_U, SLOT_V}) {
            planes[s] = createObject<CVideoPlane>(a, m, f);
            if (planes[s]->allocateNoFill(s == SLOT_Y ? lumaRect : chromaRect) != RESULT_OK) {
                *failed = true;
                return;
            }
            // planeData mirrors the data pointer of each plane and must be refreshed whenever a
            // plane is replaced or reallocated.
            planeData[s] = planes[s]->data;
        }
        if (shape == SHAPE_BINARY || shape == SHAPE_GREY) {
            planes[SLOT_BY] = createObject<CVideoPlane>(a, m, f, lumaRect, uint8_t(0));
            planeData[SLOT_BY] = planes[SLOT_BY]->data;
            planes[SLOT_BUV] = createObject<CVideoPlane>(a, m, f, chromaRect, uint8_t(0));
            planeData[SLOT_BUV] = planes[SLOT_BUV]->data;
        }
        if (shape == SHAPE_GREY) {
            planes[SLOT_A] = createObject<CVideoPlane>(a, m, f, lumaRect, uint8_t(0));
            planeData[SLOT_A] = planes[SLOT_A]->data;
        }
    } catch (const std::bad_alloc&) {
        *failed = true;
    }
}

CVideoFrame::CVideoFrame(MallocFn m, FreeFn f, const CVideoFrame& source, const CVideoRect& crop)
    : shapeMode(source.shapeMode), mallocFn(m), freeFn(f) {
    lumaRect.makeEmpty();
    chromaRect.makeEmpty();
    copyFrameFrom(source, crop);
}

// The frame's own planes are destroyed before anything is copied, so source must be a different
// frame. The copy goes by this frame's shapeMode, not the source's.
void CVideoFrame::copyFrameFrom(const CVideoFrame& source, const CVideoRect& crop) {
    for (int s = 0; s < PLANE_SLOTS; ++s) {
        if (planes[s]) destroyObject(planes[s]->freeFn, planes[s]);
        planes[s] = nullptr;
        planeData[s] = nullptr;
    }
    // For a whole-frame copy these stay as constructed and must be empty, since copyFrom takes an
    // empty crop as the full source plane.
    CVideoRect lumaCrop, chromaCrop;
    if (crop.empty()) {
        lumaRect = source.lumaRect;
        chromaRect = source.chromaRect;
    } else {
        lumaRect = crop;
        chromaRect = crop.halve();
        lumaCrop = lumaRect;
        chromaCrop = chromaRect;
    }
    const AllocatorPair a{mallocFn, freeFn};
    auto copy = [&](int s, const CVideoRect& r) {
        // A slot missing in the source stays null here too.
        if (!source.planes[s]) return;
        planes[s] = createObject<CVideoPlane>(a, mallocFn, freeFn);
        planes[s]->copyFrom(*source.planes[s], r);
        planeData[s] = planes[s]->data;
    };
    try {
        copy(SLOT_Y, lumaCrop);
        copy(SLOT_U, chromaCrop);
        copy(SLOT_V, chromaCrop);
        if (shapeMode == SHAPE_BINARY || shapeMode == SHAPE_GREY) {
            copy(SLOT_BY, lumaCrop);
            copy(SLOT_BUV, chromaCrop);
        }
        if (shapeMode == SHAPE_GREY) copy(SLOT_A, lumaCrop);
    } catch (const std::bad_alloc&) {
        // The planes made so far stay.
    }
}

// Each pointer is cleared once its block is freed, so the destructor can run this again after an
// explicit call.
void CVideoFrame::release() {
    for (int s = 0; s < PLANE_SLOTS; ++s) {
        if (planes[s]) destroyObject(planes[s]->freeFn, planes[s]);
        planes[s] = nullptr;
        planeData[s] = nullptr;
    }
    freeAligned(freeFn, mbQuantisers);
    mbQuantisers = nullptr;
    // The vector array is freed by its own function, stored beside it, and not by the frame's
    // freeFn.
    if (mvArray && mvArrayFree) mvArrayFree(mvArray);
    mvArray = nullptr;
    mvArrayFree = nullptr;
    freeAligned(freeFn, mbRecords);
    mbRecords = nullptr;
    mbArraysCount = 0;
    // userData goes straight to freeFn, so it must not come from allocAligned, whose blocks need
    // freeAligned.
    if (userData && freeFn) freeFn(userData);
    userData = nullptr;
    userDataLength = 0;
    userDataCapacity = 0;
}

CVideoFrame::~CVideoFrame() { release(); }

CVideoPlane* CVideoFrame::plane(uint32_t id) const {
    int s = slotOf(id);
    return s < 0 ? nullptr : planes[s];
}

uint32_t checkFramePlanes(const CVideoFrame& f) {
    for (int s : {SLOT_Y, SLOT_U, SLOT_V})
        if (!f.planes[s]) return RESULT_OUT_OF_MEMORY;
    if ((f.shapeMode == SHAPE_BINARY || f.shapeMode == SHAPE_GREY) && (!f.planes[SLOT_BY] || !f.planes[SLOT_BUV]))
        return RESULT_OUT_OF_MEMORY;
    if (f.shapeMode == SHAPE_GREY && !f.planes[SLOT_A]) return RESULT_OUT_OF_MEMORY;
    return RESULT_OK;
}

// Returns a complete frame or null, never a partial one. The caller owns the frame and gives it
// back through destroyFrame.
CVideoFrame* createFrame(const AllocatorPair& a, uint32_t shape, const CVideoRect& luma) {
    bool failed = false;
    CVideoFrame* f = nullptr;
    try {
        f = createObject<CVideoFrame>(a, a.mallocFn, a.freeFn, shape, luma, &failed);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bool missingData = false;
    // checkFramePlanes looks only at whether the plane objects exist. This loop finds planes whose
    // sample block could not be allocated, leaving out empty rectangles, which may have none.
    for (int s = 0; s < PLANE_SLOTS; ++s)
        if (f->planes[s] && !f->planes[s]->rect.empty() && !f->planes[s]->data) missingData = true;
    if (failed || missingData || checkFramePlanes(*f) != RESULT_OK) {
        destroyFrame(f);
        return nullptr;
    }
    return f;
}

void destroyFrame(CVideoFrame* f) {
    if (f) destroyObject(f->freeFn, f);
}

static std::atomic<FreeFn> g_freeFunction{nullptr};

void setGlobalFree(FreeFn f) { g_freeFunction.store(f, std::memory_order_relaxed); }

void freeGlobal(void* block) {
    // The pointer is loaded once, so the test and the call use the same function even if
    // setGlobalFree runs in between. While no function is set, the block is not freed.
    FreeFn f = g_freeFunction.load(std::memory_order_relaxed);
    if (block && f) f(block);
}

}  // namespace m4v
