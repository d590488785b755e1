// Drivers of the 16-bit destinations from 4:2:0 sources, one for all seven
// variants each: the semi-planar "P010"/"P016" (4:2:0) and "P210"/"P216"
// (4:2:2), and the packed "Y210", "Y216" and "v210". Samples are widened to
// the top of 16-bit words (8-bit x << 8; b-bit x << (16 - b), keeping 10
// bits for a depth-10 destination). Row r takes luma row r and chroma row
// r >> 1 (of a 4:2:2 source, drivers422/deep422.h: row r); chroma rows carry
// (w + 1) >> 1 samples.
#pragma once
#include <cstdint>

#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/row_forms.h"

namespace m4v::cc {

// The n samples of source row `src` widened into `dst` at depth `dstBits`.
template <class K>
inline void widenRow(const ConvertJob* j, uint16_t* dst, const uint8_t* src, int64_t n, uint32_t dstBits) {
    if (j->srcBitDepth == 8) K::expand8To16(dst, src, n);
    else K::requant16(dst, reinterpret_cast<const uint16_t*>(src), 2 * n, j->srcBitDepth, dstBits);
}

// The source chroma row of destination row r: a 4:2:0 source has one for
// every two rows, a 4:2:2 source one for each.
template <int Layout>
constexpr int32_t sourceChromaRow(int32_t r) {
    return Layout == LAYOUT_422 ? r : r >> 1;
}

// Every luma row widened into destination plane 0 at depth `depth`.
template <class K>
inline void widenLumaRows(const ConvertJob* j, uint32_t depth) {
    for (int32_t r = 0; r < j->height; ++r)
        widenRow<K>(j, reinterpret_cast<uint16_t*>(rowAt(j->dstPlane[0], j->dstStride[0], r)),
                    rowAt(j->srcY, j->srcStride[0], r), j->width, depth);
}

// P010, P016 (4:2:0 sources): luma rows widened into plane 0, each chroma
// row interleaved into plane 1 row j. P210, P216: plane 1 row k below h from
// source chroma row sourceChromaRow(k), each computed from the source.
template <class K, int F, int Layout = LAYOUT_420>
void convertToSemiPlanar(const ConvertJob* j) {
    static_assert(F == FMT_P010 || F == FMT_P016 || F == FMT_P210 || F == FMT_P216);
    constexpr uint32_t depth = (F == FMT_P010 || F == FMT_P210) ? 10 : 16;
    constexpr bool doubled = F == FMT_P210 || F == FMT_P216;
    static_assert(doubled || Layout == LAYOUT_420);
    const int32_t h = j->height;
    const int64_t cw = (int64_t(j->width) + 1) >> 1;
    widenLumaRows<K>(j, depth);
    const int32_t chromaRows = doubled ? h : (h + 1) >> 1;
    for (int32_t k = 0; k < chromaRows; ++k) {
        const int32_t c = doubled ? sourceChromaRow<Layout>(k) : k;
        uint16_t* out = reinterpret_cast<uint16_t*>(rowAt(j->dstPlane[1], j->dstStride[1], k));
        const uint8_t* u = rowAt(j->srcU, j->srcStride[1], c);
        const uint8_t* v = rowAt(j->srcV, j->srcStride[2], c);
        if (j->srcBitDepth == 8)
            K::interleaveUV8(out, u, v, cw);
        else
            K::interleaveUV16(out, reinterpret_cast<const uint16_t*>(u), reinterpret_cast<const uint16_t*>(v), 2 * cw,
                              j->srcBitDepth, depth);
    }
}

// Y210, Y216, v210: for every row r, its luma row and the chroma rows
// sourceChromaRow(r) widened into slots 3, 4, 5 at the destination's depth,
// then packed (record width 2w for Y210/Y216, w for v210).
template <class K, int F, int Layout = LAYOUT_420>
void convertToPacked16(const ConvertJob* j) {
    static_assert(F == FMT_Y210 || F == FMT_Y216 || F == FMT_V210);
    const int32_t h = j->height;
    const int64_t w = j->width, cw = (w + 1) >> 1;
    uint16_t* rows[3];
    for (int s = 0; s < 3; ++s) rows[s] = reinterpret_cast<uint16_t*>(j->lineRows[3 + s]);
    for (int32_t r = 0; r < h; ++r) {
        const int32_t c = sourceChromaRow<Layout>(r);
        widenRow<K>(j, rows[0], rowAt(j->srcY, j->srcStride[0], r), w, j->dstBitDepth);
        widenRow<K>(j, rows[1], rowAt(j->srcU, j->srcStride[1], c), cw, j->dstBitDepth);
        widenRow<K>(j, rows[2], rowAt(j->srcV, j->srcStride[2], c), cw, j->dstBitDepth);
        const RowJob pack{j->lineRows[3], j->lineRows[4], j->lineRows[5], rowAt(j->dstPlane[0], j->dstStride[0], r),
                          F == FMT_V210 ? w : 2 * w};
        K::template row<F>(&pack);
    }
}

constexpr bool isPacked16(int d) { return d == FMT_Y210 || d == FMT_Y216 || d == FMT_V210; }

// Whether the kernels of destination D's drivers are built (a slot is built
// in every set or in none).
template <int D>
constexpr bool deepKernelsBuilt() {
    if constexpr (isPacked16(D)) return kRowForms[D].built() && kExpandForms.built() && kRequantForms.built();
    else
        return kExpandForms.built() && kRequantForms.built() && kInterleaveUV8Forms.built() &&
               kInterleaveUV16Forms.built();
}

// The driver of entry (D, V) for set T (the same for every V), or null while
// its kernels are not built. Layout: of the source (4:2:2 sources take these
// for every destination but P010 and P016).
template <class T, int D, int V, int Layout = LAYOUT_420>
constexpr DriverFn deepDriver420() {
    if constexpr (!deepKernelsBuilt<D>()) return nullptr;
    else if constexpr (isPacked16(D)) return &convertToPacked16<T, D, Layout>;
    else return &convertToSemiPlanar<T, D, Layout>;
}

}  // namespace m4v::cc
