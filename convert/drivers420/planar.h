// Drivers of the planar destinations from 4:2:0 sources: "I420"/"YV12"
// (format 0), the same with the chroma planes exchanged (format 2) and
// "I422"/"YV16" (chroma rows doubled). The planes are converted one after
// another, luma then destination planes 1 and 2, each by a row schedule of
// its own (schedule_planar.h) with the copy, average and four-tap kernels of
// the set K (row_forms.h); 16-bit source rows are reduced to bytes first,
// into slots 3 to 6, one slot per row a call reads.
#pragma once
#include <cstdint>

#include "convert/drivers420/schedule_planar.h"
#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"

namespace m4v::cc {

// One destination plane with the source plane it is made from; `count` is
// the samples of a row: w for luma, (w + 1) >> 1 for chroma.
struct PlaneJob {
    const uint8_t* src;
    int32_t srcStride;
    uint8_t* dst;
    int32_t dstStride;
    PlaneRows rows;
    int64_t count;
};

// The three planes of a job. Destination plane 1 takes the U-role plane and
// plane 2 the V-role plane, crosswise when `swapped` (format 2); each source
// plane walks the stride beside it in the job. `chromaRows` is the
// destination chroma plane's row count (hc for 4:2:0, h for 4:2:2).
inline void planarPlanes(const ConvertJob* j, bool swapped, int32_t chromaRows, PlaneJob out[3]) {
    const int32_t h = j->height, hc = (h + 1) >> 1;
    const int64_t w = j->width, cw = (w + 1) >> 1;
    const int a = swapped ? 2 : 1, b = swapped ? 1 : 2;
    const uint8_t* src[3] = {j->srcY, j->srcU, j->srcV};
    out[0] = {j->srcY, j->srcStride[0], j->dstPlane[0], j->dstStride[0], {h, h}, w};
    out[1] = {src[a], j->srcStride[a], j->dstPlane[1], j->dstStride[1], {hc, chromaRows}, cw};
    out[2] = {src[b], j->srcStride[b], j->dstPlane[2], j->dstStride[2], {hc, chromaRows}, cw};
}

// Source row r of a plane as bytes: the row itself for an 8-bit source, else
// its reduction into line-buffer slot `slot`.
template <class K>
inline const uint8_t* planeSourceRow(const ConvertJob* j, const PlaneJob& p, int32_t r, int slot) {
    const uint8_t* row = rowAt(p.src, p.srcStride, r);
    if (j->srcBitDepth == 8) return row;
    const RowJobReduce reduce{reinterpret_cast<const uint16_t*>(row), j->lineRows[slot], p.count};
    K::reduce(&reduce, j->srcBitDepth);
    return j->lineRows[slot];
}

// Destination row k of a plane by its plan.
template <class K>
inline void planarRow(const ConvertJob* j, const PlaneJob& p, int32_t k, const RowPlan& plan) {
    uint8_t* out = rowAt(p.dst, p.dstStride, k);
    if (plan.taps == 1) {
        const RowJobCopy copy{planeSourceRow<K>(j, p, plan.row[0], 3), out, p.count};
        K::copy(&copy);
    } else if (plan.taps == 2) {
        const RowJobAverage avg{planeSourceRow<K>(j, p, plan.row[0], 3), planeSourceRow<K>(j, p, plan.row[1], 4),
                                out, p.count};
        K::average(&avg);
    } else {
        RowJobInterp4 interp{{}, out, p.count};
        for (int t = 0; t < 4; ++t) interp.r[t] = planeSourceRow<K>(j, p, plan.row[t], 3 + t);
        K::interp4(&interp);
    }
}

// Every destination row of a plane by `Schedule`.
template <class K, class Schedule>
inline void planeRows(const ConvertJob* j, const PlaneJob& p) {
    const int64_t rowBytes = p.count * (j->srcBitDepth > 8 ? 2 : 1);
    const bool ahead = j->rowsAhead && p.rows.src == p.rows.dst;
    for (int32_t k = 0; k < p.rows.dst; ++k) {
        if (ahead && k + j->rowsAhead < p.rows.src) prefetchRow(rowAt(p.src, p.srcStride, k + j->rowsAhead), rowBytes);
        planarRow<K>(j, p, k, Schedule::plan(p.rows, k, j->fieldSelect));
    }
}

// One driver per (schedule, plane exchange): every plane by `Schedule`.
template <class K, class Schedule, bool Swapped>
void convert420ToPlanar420(const ConvertJob* j) {
    PlaneJob planes[3];
    planarPlanes(j, Swapped, (j->height + 1) >> 1, planes);
    for (const PlaneJob& p : planes) planeRows<K, Schedule>(j, p);
}

// "I422"/"YV16", every variant: luma rows copied, each chroma row into the
// two destination rows of its pair (below h).
template <class K>
void convert420ToI422(const ConvertJob* j) {
    PlaneJob planes[3];
    planarPlanes(j, false, j->height, planes);
    planeRows<K, PlaneCopySchedule>(j, planes[0]);
    for (int p = 1; p < 3; ++p) planeRows<K, PlaneDoubledRowsSchedule>(j, planes[p]);
}

// The driver of entry (D, V) for set T, or null while its kernels are not
// built (a slot is built in every set or in none). The table maps Field and the chroma filters of the 4:2:0 planar
// destinations to the frame copy, and every variant of I422 to its driver.
template <class T, int D, int V>
constexpr DriverFn planarDriver420() {
    constexpr bool swapped = D == FMT_I420_SWAPPED;
    if constexpr (!kCopyForms.built() || !kReduceForms.built()) return nullptr;
    else if constexpr (D == FMT_I422) return &convert420ToI422<T>;
    else if constexpr (V == V_FRAME) return &convert420ToPlanar420<T, PlaneCopySchedule, swapped>;
    else if constexpr (V == V_FIELD_SWAP) return &convert420ToPlanar420<T, PlaneFieldSwapSchedule, swapped>;
    else if constexpr (V == V_BLEND && kAverageForms.built())
        return &convert420ToPlanar420<T, PlaneBlendSchedule, swapped>;
    else if constexpr (V == V_FIELD_INTERP && kInterp4Forms.built())
        return &convert420ToPlanar420<T, PlaneFieldInterpSchedule, swapped>;
    else return nullptr;
}

}  // namespace m4v::cc
