// Drivers of the 16-bit destinations from 4:2:2 sources, one for all seven
// variants each. "P210"/"P216" and the packed "Y210", "Y216", "v210" keep
// the chroma rows (row r from chroma row r) and are the templates of the
// 4:2:0 sources (drivers420/deep.h). "P010"/"P016" halve them: destination
// chroma row j is the mean of source chroma rows 2j and 2j + 1 (an odd
// height's last row alone), taken as bytes (16-bit rows reduced), so that
// chroma carries 8 bits, x << 8, while luma keeps the source's precision.
#pragma once
#include <cstdint>

#include "convert/drivers420/deep.h"
#include "convert/drivers422/planar422.h"
#include "convert/drivers422/schedule_planar422.h"
#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/row_forms.h"

namespace m4v::cc {

// P010, P016: luma widened into plane 0; for each chroma row the U and V
// means (slots 5, 6) interleaved into plane 1.
template <class K, int F>
void convert422ToSemiPlanar420(const ConvertJob* j) {
    static_assert(F == FMT_P010 || F == FMT_P016);
    widenLumaRows<K>(j, F == FMT_P010 ? 10 : 16);
    PlaneJob planes[3];
    planes422(j, (j->height + 1) >> 1, planes);
    const PlaneJob &u = planes[1], &v = planes[2];
    for (int32_t k = 0; k < u.rows.dst; ++k) {
        const RowPair q = ChromaFramePairs::plan(u.rows.src, k).q[0];
        pairMean<K>(j, u, q, j->lineRows[5]);
        pairMean<K>(j, v, q, j->lineRows[6]);
        K::interleaveUV8(reinterpret_cast<uint16_t*>(rowAt(j->dstPlane[1], j->dstStride[1], k)), j->lineRows[5],
                         j->lineRows[6], u.count);
    }
}

// The driver of entry (D, V) for set T (the same for every V), D one of the
// 16-bit destinations, or null while its kernels are not built.
template <class T, int D, int V>
constexpr DriverFn deepDriver422() {
    static_assert(D >= FMT_P210 && D <= FMT_V210);
    if constexpr (D != FMT_P010 && D != FMT_P016) return deepDriver420<T, D, V, LAYOUT_422>();
    else if constexpr (!deepKernelsBuilt<D>() || !kCopyForms.built() || !kReduceForms.built() ||
                       !kAverageChromaForms.built())
        return nullptr;
    else return &convert422ToSemiPlanar420<T, D>;
}

}  // namespace m4v::cc
