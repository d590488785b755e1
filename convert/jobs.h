// The records a conversion is made of: the job a driver converts, and the
// argument record of each family of row kernels. Drivers build the row
// records on their stack, one per kernel call; kernels only read them.
//
// Every kernel handles exactly the count it is given (a SIMD form runs its
// whole blocks, then a plain tail), writes its output rows only, and reads
// nothing outside its input rows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m4v::cc {

constexpr int kLineRowSlots = 16;

// One conversion, or one band of it. Built by the converter, read (never
// written) by the driver.
struct ConvertJob {
    const uint8_t* srcY;  // row 0 of the luma plane
    const uint8_t* srcU;  // row 0 of the plane in the U role
    const uint8_t* srcV;  // row 0 of the plane in the V role
    uint8_t* dstPlane[3];
    int32_t width;   // pixels per row
    int32_t height;  // rows of this job
    // Byte distance between rows of srcY, srcU, srcV (each plane walks its
    // own stride); negative strides walk upwards.
    int32_t srcStride[3];
    int32_t dstStride[3];
    uint32_t fieldSelect;  // FieldInterp: 1 keeps the bottom field
    // Scratch rows: slots 0..2 one row pitch each (filtered rows), slots
    // 3..15 four pitches each (8-bit copies of 16-bit rows, widened rows).
    uint8_t* lineRows[kLineRowSlots];
    uint32_t dstBitsPerPixel;
    uint8_t srcBitDepth;  // 8, or 9..12 for samples in 16-bit words
    uint8_t dstBitDepth;
    // Source rows asked for ahead of the row converted (0: none; 4:2:0
    // sources only). A large picture has left the core's caches by the time
    // it is delivered, and each source row starts a stream the hardware
    // prefetcher finds late.
    int32_t rowsAhead;
};

using DriverFn = void (*)(const ConvertJob*);

// Packing and RGB kernels: one destination row from a Y row and the U, V
// rows (one sample per pixel pair). Width in pixels; for the Y210/Y216
// kernels twice the pixels (the bytes of a 16-bit luma row).
struct RowJob {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* dst;
    int64_t width;
};
using RowFn = void (*)(const RowJob*);

// 9..12-bit samples in 16-bit words to bytes; the depth is the kernel's
// second argument.
struct RowJobReduce {
    const uint16_t* src;
    uint8_t* dst;
    int64_t count;  // samples
};
using ReduceFn = void (*)(const RowJobReduce*, uint32_t srcBits);

struct RowJobCopy {
    const uint8_t* src;
    uint8_t* dst;
    int64_t bytes;
};
using CopyFn = void (*)(const RowJobCopy*);

// The sample-depth kernels without a record.
using ExpandRow8To16Fn = void (*)(uint16_t* dst, const uint8_t* src, int64_t count);
using RequantRow16Fn = void (*)(uint16_t* dst, const uint16_t* src, int64_t srcBytes, uint32_t srcBits,
                                uint32_t dstBits);
using InterleaveUV8To16Fn = void (*)(uint16_t* dst, const uint8_t* u, const uint8_t* v, int64_t count);
using InterleaveUV16Fn = void (*)(uint16_t* dst, const uint16_t* u, const uint16_t* v, int64_t uBytes,
                                  uint32_t srcBits, uint32_t dstBits);

// Line filters.
struct RowJobAverage {  // averageRows, averageChromaRows
    const uint8_t* a;
    const uint8_t* b;
    uint8_t* out;
    int64_t count;  // bytes
};
using AverageFn = void (*)(const RowJobAverage*);

struct RowJobAverageYUV {
    const uint8_t* ya;
    const uint8_t* yb;
    const uint8_t* ua;
    const uint8_t* ub;
    const uint8_t* va;
    const uint8_t* vb;
    uint8_t* outY;
    uint8_t* outU;
    uint8_t* outV;
    int64_t width;  // luma samples
};
using AverageYUVFn = void (*)(const RowJobAverageYUV*);

struct RowJobInterp4 {
    const uint8_t* r[4];
    uint8_t* out;
    int64_t count;  // bytes
};
using Interp4Fn = void (*)(const RowJobInterp4*);

struct RowJobInterp4YUV {
    const uint8_t* yRows[4];
    const uint8_t* uRows[4];
    const uint8_t* vRows[4];
    uint8_t* outY;
    uint8_t* outU;
    uint8_t* outV;
    int64_t width;  // luma samples
};
using Interp4YUVFn = void (*)(const RowJobInterp4YUV*);

struct RowJobFilter6 {
    const uint8_t* uRows[6];
    const uint8_t* vRows[6];
    const uint16_t* taps;  // six vectors of eight equal words
    uint8_t* outU;
    uint8_t* outV;
    int64_t width;  // luma samples
};
using Filter6Fn = void (*)(const RowJobFilter6*);

static_assert(sizeof(RowJob) == 40 && sizeof(RowJobReduce) == 24 && sizeof(RowJobCopy) == 24);
static_assert(sizeof(RowJobAverage) == 32 && sizeof(RowJobAverageYUV) == 80 && sizeof(RowJobInterp4) == 48);
static_assert(sizeof(RowJobInterp4YUV) == 128 && sizeof(RowJobFilter6) == 128);

// Row r of a plane: its row-0 pointer plus r strides, in pointer width.
inline const uint8_t* rowAt(const uint8_t* plane, int32_t stride, int64_t r) {
    return plane + static_cast<ptrdiff_t>(stride) * r;
}
inline uint8_t* rowAt(uint8_t* plane, int32_t stride, int64_t r) { return plane + static_cast<ptrdiff_t>(stride) * r; }

// Asks for the cache lines of the first `bytes` bytes of a row (a hint: it
// reads nothing). These helpers are always inlined: GCC takes a function
// that only gives hints for one without effects and drops its calls.
[[gnu::always_inline]] inline void prefetchRow(const uint8_t* row, int64_t bytes) {
    for (int64_t i = 0; i < bytes; i += 64) __builtin_prefetch(row + i);
}

// Before destination row k of a job that walks the source rows downwards
// (any 4:2:0 row schedule): the luma row `rowsAhead` on and, on even k, its
// chroma rows, where they exist.
[[gnu::always_inline]] inline void prefetchSourceAhead(const ConvertJob* j, int32_t k) {
    const int32_t r = k + j->rowsAhead;
    if (!j->rowsAhead || r >= j->height) return;
    const int64_t bytesPerSample = j->srcBitDepth > 8 ? 2 : 1, chroma = ((int64_t(j->width) + 1) >> 1) * bytesPerSample;
    prefetchRow(rowAt(j->srcY, j->srcStride[0], r), j->width * bytesPerSample);
    if (k & 1) return;
    prefetchRow(rowAt(j->srcU, j->srcStride[1], r >> 1), chroma);
    prefetchRow(rowAt(j->srcV, j->srcStride[2], r >> 1), chroma);
}

}  // namespace m4v::cc
