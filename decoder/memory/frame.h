// Pictures, planes and the small value types of the decoder.
#pragma once
#include <cstdint>
#include <cstring>

#include "decoder/headers/info_records.h"
#include "decoder/memory/memory.h"

namespace m4v {

struct CVideoRect {
    int32_t left = 0, top = 0, right = -1, bottom = -1, width = -1;

    CVideoRect() = default;
    CVideoRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b), width(r - l) {}

    int32_t height() const { return bottom - top; }
    bool empty() const { return left >= right || top >= bottom; }
    void makeEmpty() { *this = CVideoRect(); }
    void assign(const CVideoRect& o) { *this = o; }
    bool equals(const CVideoRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    CVideoRect halve() const { return CVideoRect(left / 2, top / 2, right / 2, bottom / 2); }
    CVideoRect downscale(int32_t n) const;
    void intersect(const CVideoRect& o);
};

struct CVideoVector {
    int32_t x = 0, y = 0;

    static CVideoVector add(CVideoVector a, CVideoVector b) { return {a.x + b.x, a.y + b.y}; }
    static CVideoVector scale(CVideoVector a, int32_t k) { return {a.x * k, a.y * k}; }
    static CVideoVector divide(CVideoVector a, int32_t n) {
        if (n == 0) n = 1;
        return {a.x / n, a.y / n};
    }
    void assign(const CVideoVector& o) { *this = o; }
    bool operator==(const CVideoVector&) const = default;
};

// A motion vector in half samples (quarter samples in quarter-sample
// layers); its integer and half-sample parts are derived from it: the
// integer part truncated toward zero, the half part the remainder, so that
// vector = 2 * int + half. Eight bytes: a picture keeps nine or ten per
// macroblock, and the loops and the predictors read them for every one.
struct CVideoMV {
    CVideoVector vector;

    void clear() { *this = CVideoMV(); }
    CVideoMV assign(const CVideoMV& o) { *this = o; return *this; }
    void fromVector(CVideoVector v) { vector = v; }
    void fromParts(int32_t ix, int32_t iy, int32_t hx, int32_t hy) { vector = {2 * ix + hx, 2 * iy + hy}; }
    void addVector(const CVideoMV& mv, CVideoVector v) { fromVector(CVideoVector::add(mv.vector, v)); }
    int32_t intX() const { return vector.x / 2; }
    int32_t intY() const { return vector.y / 2; }
    int32_t halfX() const { return vector.x % 2; }
    int32_t halfY() const { return vector.y % 2; }
};

enum VideoPlaneId : uint32_t { PLANE_Y = 0, PLANE_U = 1, PLANE_V = 2, PLANE_A = 3, PLANE_BY = 4, PLANE_BUV = 5 };
enum ShapeMode : uint32_t { SHAPE_RECTANGULAR = 0, SHAPE_BINARY = 1, SHAPE_GREY = 2 };

// Storage order of a picture's six planes.
enum PlaneSlot : int { SLOT_Y = 0, SLOT_U, SLOT_V, SLOT_BY, SLOT_BUV, SLOT_A, PLANE_SLOTS };

// An 8-bit plane: width x height bytes of its rectangle, stride = width.
struct CVideoPlane {
    uint8_t* data = nullptr;
    CVideoRect rect;
    MallocFn mallocFn = nullptr;
    FreeFn freeFn = nullptr;

    CVideoPlane(MallocFn m, FreeFn f) : mallocFn(m), freeFn(f) {}
    CVideoPlane(MallocFn m, FreeFn f, const CVideoRect& r, uint8_t fill) : mallocFn(m), freeFn(f) { allocate(r, fill); }
    ~CVideoPlane() { freeData(); }
    CVideoPlane(const CVideoPlane&) = delete;
    CVideoPlane& operator=(const CVideoPlane&) = delete;

    uint32_t allocate(const CVideoRect& r, uint8_t fill);
    uint32_t allocateNoFill(const CVideoRect& r);
    void copyFrom(const CVideoPlane& src, const CVideoRect& crop);
    void freeData();
    uint8_t* at(int32_t x, int32_t y) const { return data + (int64_t)(y - rect.top) * rect.width + (x - rect.left); }
};

// A 16-bit plane.
struct CResidualPlane {
    int16_t* data = nullptr;
    CVideoRect rect;
    MallocFn mallocFn = nullptr;
    FreeFn freeFn = nullptr;

    CResidualPlane(MallocFn m, FreeFn f, const CVideoRect& r, int16_t fill) : mallocFn(m), freeFn(f) { allocate(r, fill); }
    ~CResidualPlane() { freeData(); }
    CResidualPlane(const CResidualPlane&) = delete;
    CResidualPlane& operator=(const CResidualPlane&) = delete;

    uint32_t allocate(const CVideoRect& r, int16_t fill);
    void freeData();
};

// A picture of 16-bit planes (the residual of one macroblock).
struct CResidualFrame {
    uint32_t shapeMode = 0;
    CResidualPlane* planes[PLANE_SLOTS] = {};
    MallocFn mallocFn = nullptr;
    FreeFn freeFn = nullptr;

    CResidualFrame(MallocFn m, FreeFn f, uint32_t shape, const CVideoRect& r);
    ~CResidualFrame();
    CResidualFrame(const CResidualFrame&) = delete;
    CResidualFrame& operator=(const CResidualFrame&) = delete;
};

// Side information of a decoded picture.
struct FrameInfo {
    uint32_t codingType = 0;  // 0 I, 1 P, 2 B, 3 S, 4 improved PB
    uint32_t mbWidth = 0;
    uint32_t mbHeight = 0;
    uint16_t govProfile = 0;  // copy of the last member of GOVInfo
    SequenceInfo sequence;
    GOVInfo gov;
    VOPInfo vop;
    H263Info h263;
};

struct MBRecord;

// A reference-counted picture.
struct CVideoFrame {
    uint32_t refCount = 0;
    uint32_t poolIndex = 0;
    uint32_t stateFlags = 0;  // FRAME_COMPLETE, FRAME_OUTPUT, FRAME_REPEAT, FRAME_STANDS_IN
    int32_t displayNumber = -1;
    int32_t decodeNumber = -1;
    uint32_t timestamp = 0;
    MBRecord* mbRecords = nullptr;
    uint32_t mbArraysCount = 0;  // macroblocks the per-macroblock arrays were made for
    CVideoMV* mvArray = nullptr;
    FreeFn mvArrayFree = nullptr;  // the free function of the allocator that made mvArray
    FrameInfo info;
    uint8_t* mbQuantisers = nullptr;
    uint8_t* userData = nullptr;
    uint64_t userDataLength = 0;
    uint64_t userDataCapacity = 0;
    uint32_t skipped = 0;
    uint32_t pictureType = 0;  // 1 P, 2 B, 0 otherwise
    uint32_t pictureIndex = 0;
    uint8_t vop_coded = 1;
    // A pool picture not taken yet: its Y, U and V samples are set mid-grey
    // when it first is (pages of pictures a stream never uses stay untouched).
    uint8_t greyPending = 0;
    // The borders around the picture's samples hold their edge copies (set
    // once padded as a reference, cleared when the picture is decoded again).
    uint8_t bordersPadded = 0;
    uint32_t vop_time_increment = 0;
    uint32_t shapeMode = 0;
    CVideoPlane* planes[PLANE_SLOTS] = {};
    CVideoRect lumaRect;
    CVideoRect chromaRect;
    // The visible size the picture was built for (its own geometry, which
    // delivery uses even after the layer changes size).
    int32_t visibleWidth = 0;
    int32_t visibleHeight = 0;
    uint8_t* planeData[PLANE_SLOTS] = {};
    MallocFn mallocFn = nullptr;
    FreeFn freeFn = nullptr;

    // A blank picture; `failed` is set when a plane could not be made.
    CVideoFrame(MallocFn m, FreeFn f, uint32_t shape, const CVideoRect& luma, bool* failed);
    // A picture whose planes are copies of the source's (cropped when the
    // crop rectangle is not empty).
    CVideoFrame(MallocFn m, FreeFn f, const CVideoFrame& source, const CVideoRect& crop);
    ~CVideoFrame();
    CVideoFrame(const CVideoFrame&) = delete;
    CVideoFrame& operator=(const CVideoFrame&) = delete;

    void copyFrameFrom(const CVideoFrame& source, const CVideoRect& crop);
    // Frees every block the picture holds (planes, per-macroblock arrays,
    // user data); the object stays.
    void release();

    CVideoPlane* plane(uint32_t id) const;
    FrameInfo* getFrameInfo() { return &info; }
};

constexpr uint32_t FRAME_COMPLETE = 2;
constexpr uint32_t FRAME_OUTPUT = 4;
// A not-coded VOP at the time of the coded anchor it repeats, and such a
// copy released in place of its anchor.
constexpr uint32_t FRAME_REPEAT = 8;
constexpr uint32_t FRAME_STANDS_IN = 16;

uint32_t checkFramePlanes(const CVideoFrame& f);
uint32_t checkResidualPlanes(const CResidualFrame& f);
CResidualPlane* getResidualPlane(const CResidualFrame& f, uint32_t id);

// Makes a picture through the allocator; null when anything failed.
CVideoFrame* createFrame(const AllocatorPair& a, uint32_t shape, const CVideoRect& luma);
// Destroys a picture with its own free function.
void destroyFrame(CVideoFrame* f);

// The process-wide free function for motion-vector arrays. Each array also
// keeps the free function that made it, which is what releases it.
void setGlobalFree(FreeFn f);
void freeGlobal(void* block);

}  // namespace m4v
