#include "convert/converter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "convert/formats.h"
#include "convert/kernel_set.h"
#include "convert/lanes.h"
#include "convert/tables.h"
#include "platform/cpu.h"

namespace m4v::cc {

namespace {

void* stdMalloc(size_t n) { return std::malloc(n); }
void stdFree(void* p) { std::free(p); }

// Header stored just before an aligned block.
struct BlockHeader {
    void* raw;
    size_t size;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr uint32_t FOURCC_YV12 = fourcc("YV12");
constexpr uint32_t FOURCC_YV16 = fourcc("YV16");

int64_t absStride(int32_t s) { return s < 0 ? -int64_t(s) : int64_t(s); }

// Luma planes of this many bytes or more are read ahead (ConvertJob::
// rowsAhead); below it, in the measured pictures, the hints cost more than
// they bring (a CIF picture's copy took 8-10 % longer with them).
constexpr int64_t kCachedSourceBytes = 512 * 1024;
constexpr int32_t kSourceRowsAhead = 4;

// The picture's planes and strides as arrays.
struct Planes {
    const void* plane[3];
    int32_t stride[3];
    explicit Planes(const PictureDesc& d) {
        for (int p = 0; p < 3; ++p) plane[p] = d.plane[p], stride[p] = d.stride[p];
    }
};

// Every plane the conversion reads or writes exists and every stride holds
// its row.
bool planesHoldRows(const PictureDesc& src, int si, const PictureDesc& dst, int di, int32_t w) {
    const int64_t bps = sourceBytesPerSample(si);
    for (int p = 0; p < 3; ++p) {
        const int64_t need = (p == 0 ? int64_t(w) : (int64_t(w) + 1) >> 1) * bps;
        if (!src.plane[p] || absStride(src.stride[p]) < need) return false;
    }
    for (int p = 0; p < formatPlaneCount(di); ++p)
        if (!dst.plane[p] || absStride(dst.stride[p]) < destinationRowBytes(di, p, w)) return false;
    return true;
}

// Makes the line buffer hold rows of `pitch` bytes; false when out of memory
// (the state then has no buffer).
bool reserveLineBuffer(ConverterState& s, int64_t pitch) {
    if (s.lineBuffer && int64_t(s.lineBufferRowBytes) >= pitch) return true;
    if (s.lineBuffer) ccFreeAligned(s.freeFn, s.lineBuffer);
    s.lineBuffer = nullptr;
    s.lineBufferRowBytes = 0;
    s.lineBuffer = static_cast<uint8_t*>(ccAllocAligned(s.mallocFn, size_t(pitch) * kLineBufferRows, 16));
    if (!s.lineBuffer) return false;
    s.lineBufferRowBytes = uint32_t(pitch);
    return true;
}

// The workers' line buffers, from the converter's allocation pair.
void* allocateWorkerRows(void* owner, uint64_t bytes) {
    return ccAllocAligned(static_cast<ConverterState*>(owner)->mallocFn, size_t(bytes), 16);
}
void releaseWorkerRows(void* owner, void* block) { ccFreeAligned(static_cast<ConverterState*>(owner)->freeFn, block); }

}  // namespace

void* ccAllocAligned(CCMallocFn mallocFn, size_t size, size_t align) {
    if (align == 0) align = 1;
    if ((align & (align - 1)) != 0) return nullptr;
    const size_t extra = align + sizeof(BlockHeader);
    if (size > SIZE_MAX - extra) return nullptr;
    auto* raw = static_cast<uint8_t*>(mallocFn(size + extra));
    if (!raw) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(BlockHeader);
    auto* block = reinterpret_cast<uint8_t*>((first + align - 1) & ~uintptr_t(align - 1));
    const BlockHeader h{raw, size};
    std::memcpy(block - sizeof(BlockHeader), &h, sizeof h);
    return block;
}

void ccFreeAligned(CCFreeFn freeFn, void* block) {
    BlockHeader h;
    std::memcpy(&h, static_cast<uint8_t*>(block) - sizeof(BlockHeader), sizeof h);
    freeFn(h.raw);
}

ColorConverter* createColorConverterWithFeatures(LookupFn lookup, uint32_t features) {
    CCMallocFn m = stdMalloc;
    CCFreeFn f = stdFree;
    if (lookup) {
        auto lm = reinterpret_cast<CCMallocFn>(lookup("malloc"));
        auto lf = reinterpret_cast<CCFreeFn>(lookup("free"));
        if (lm && lf) m = lm, f = lf;
    }
    constexpr size_t stateOffset = (sizeof(ColorConverter) + 15) & ~size_t(15);
    void* block = ccAllocAligned(m, stateOffset + sizeof(ConverterState), 16);
    if (!block) return nullptr;
    auto* c = new (block) ColorConverter{convertPicture, nullptr};
    auto* s = new (static_cast<uint8_t*>(block) + stateOffset) ConverterState();
    s->cpuFeatures = features;
    s->mallocFn = m;
    s->freeFn = f;
    s->workerCount = bandWorkerCount();
    s->workers.memory = {allocateWorkerRows, releaseWorkerRows, s};
    c->state = s;
    return c;
}

ColorConverter* createColorConverter(LookupFn lookup) {
    return createColorConverterWithFeatures(lookup, detectCPUFeatures());
}

void destroyColorConverter(ColorConverter* c) {
    if (!c) return;
    ConverterState* s = c->state;
    const CCFreeFn f = s->freeFn;
    stopWorkers(s->workers);
    if (s->lineBuffer) ccFreeAligned(f, s->lineBuffer);
    s->~ConverterState();
    ccFreeAligned(f, c);
}

bool converts420(uint32_t code) {
    const int d = fourccToFormatIndex(code);
    return isDestination(d) && convertTable(KS_PLAIN)[convertTableIndex(LAYOUT_420, d, V_FRAME)] != nullptr;
}

int32_t convertPicture(ColorConverter* c, const PictureDesc* dst, const PictureDesc* src, uint32_t flags) {
    if (!c || !dst || !src) return 0;
    ConverterState& s = *c->state;

    // Formats and size.
    const int di = fourccToFormatIndex(dst->fourcc), si = fourccToFormatIndex(src->fourcc);
    if (!isDestination(di) || !isSource(si)) return 0;
    const int32_t w = static_cast<int32_t>(src->width), h = static_cast<int32_t>(src->height);
    if (w < 16 || w > 32767) return 0;
    if (h <= 0) return 1;
    if (!planesHoldRows(*src, si, *dst, di, w)) return 0;

    // Kernel set, variant, driver.
    const Planes sp(*src), dp(*dst);
    const AlignmentFacts sa = alignmentFacts(sp.plane, sp.stride, formatPlaneCount(si));
    const AlignmentFacts da = alignmentFacts(dp.plane, dp.stride, formatPlaneCount(di));
    const KernelSet set = chooseKernelSet(s.cpuFeatures, sa, da, w, di);
    const VariantChoice variant = chooseVariant(flags);
    const SourceLayout layout = sourceLayout(si);
    const DriverFn driver = convertTable(set)[convertTableIndex(layout, di, variant.variant)];
    if (!driver) return 0;

    // Line buffer: rows at least as long as a source row.
    const int64_t pitch = lineRowPitch(absStride(src->stride[0]), int64_t(w) * sourceBytesPerSample(si));
    if (!reserveLineBuffer(s, pitch)) return 0;

    ConvertJob job{};
    job.srcY = src->plane[0];
    const bool yvOrder = dst->fourcc == FOURCC_YV12 || dst->fourcc == FOURCC_YV16;
    const int uPlane = yvOrder ? 1 : 2, vPlane = yvOrder ? 2 : 1;
    job.srcU = src->plane[uPlane];
    job.srcV = src->plane[vPlane];
    job.srcStride[0] = src->stride[0];
    job.srcStride[1] = src->stride[uPlane];
    job.srcStride[2] = src->stride[vPlane];
    for (int p = 0; p < 3; ++p) job.dstPlane[p] = dst->plane[p], job.dstStride[p] = dst->stride[p];
    job.width = w;
    job.height = h;
    job.fieldSelect = variant.fieldSelect;
    for (int k = 0; k < kLineRowSlots; ++k) job.lineRows[k] = s.lineBuffer + lineSlotOffset(k, pitch);
    job.dstBitsPerPixel = g_formatBitsPerPixel[di];
    job.srcBitDepth = g_formatBitDepth[si];
    job.dstBitDepth = g_formatBitDepth[di];
    // A source picture that fits the core's own cache is still there when
    // it is converted; a larger 4:2:0 one is read ahead row by row.
    if (layout == LAYOUT_420 && absStride(src->stride[0]) * int64_t(h) >= kCachedSourceBytes)
        job.rowsAhead = kSourceRowsAhead;

    const SplitQuery split{flags, s.workerCount, w, h, variant.variant == V_FRAME, di};
    convertMaybeInBands(s.workers, driver, job, split, layout == LAYOUT_420, uint64_t(pitch));
    fenceStreamingStores();
    return 1;
}

}  // namespace m4v::cc
