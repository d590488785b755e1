// Drivers of the planar destinations from 4:2:2 sources: "I420"/"YV12"
// (luma by the planar row schedules, each destination chroma row the mean
// of a pair of source chroma rows or, in the line blend, of two such means:
// schedule_planar422.h) and "I422"/"YV16" (every plane by one row schedule,
// the copy or the field swap). The kernels are those of the 4:2:0 planar
// drivers (drivers420/planar.h); 16-bit source rows are reduced to bytes
// first, into slots 3 and 4, one slot per row a call reads.
#pragma once
#include <cstdint>

#include "convert/drivers420/planar.h"
#include "convert/drivers420/schedule_planar.h"
#include "convert/drivers422/schedule_planar422.h"
#include "convert/drivers422/source422.h"
#include "convert/formats.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"

namespace m4v::cc {

// The three planes of a 4:2:2 source: h source rows in every plane;
// `chromaRows` destination rows in planes 1 and 2.
inline void planes422(const ConvertJob* j, int32_t chromaRows, PlaneJob out[3]) {
    planarPlanes(j, false, chromaRows, out);
    out[1].rows.src = out[2].rows.src = j->height;
}

// The rounded mean of rows q.a and q.b of plane p into `out`; one row
// (q.a == q.b) is copied.
template <class K>
inline void pairMean(const ConvertJob* j, const PlaneJob& p, RowPair q, uint8_t* out) {
    if (q.a == q.b) {
        const RowJobCopy copy{planeSourceRow<K>(j, p, q.a, 3), out, p.count};
        K::copy(&copy);
        return;
    }
    const RowJobAverage avg{planeSourceRow<K>(j, p, q.a, 3), planeSourceRow<K>(j, p, q.b, 4), out, p.count};
    K::averageChroma(&avg);
}

// The pairs whose means a plane's blended rows hold in slots 0 and 1, so
// that the mean a row shares with the row before is made once.
struct HeldMeans {
    RowPair pair[2] = {{-1, -1}, {-1, -1}};
};

// Destination chroma row k of plane p by its plan; a blended row's two
// means go through slots 0 and 1.
template <class K>
inline void chromaRow(const ConvertJob* j, const PlaneJob& p, int32_t k, const ChromaPlan& plan, HeldMeans& held) {
    uint8_t* out = rowAt(p.dst, p.dstStride, k);
    if (!plan.blended) return pairMean<K>(j, p, plan.q[0], out);
    const int first = held.pair[1] == plan.q[0] ? 1 : 0, slots[2] = {first, 1 - first};
    for (int m = 0; m < 2; ++m)
        if (!(held.pair[slots[m]] == plan.q[m])) {
            pairMean<K>(j, p, plan.q[m], j->lineRows[slots[m]]);
            held.pair[slots[m]] = plan.q[m];
        }
    const RowJobAverage avg{j->lineRows[slots[0]], j->lineRows[slots[1]], out, p.count};
    K::average(&avg);
}

// "I420"/"YV12": luma by `LumaSchedule`, then destination planes 1 and 2
// ((h + 1) >> 1 rows each) by `ChromaSchedule`.
template <class K, class LumaSchedule, class ChromaSchedule>
void convert422ToPlanar420(const ConvertJob* j) {
    PlaneJob planes[3];
    planes422(j, (j->height + 1) >> 1, planes);
    planeRows<K, LumaSchedule>(j, planes[0]);
    for (int p = 1; p < 3; ++p) {
        HeldMeans held;
        for (int32_t k = 0; k < planes[p].rows.dst; ++k)
            chromaRow<K>(j, planes[p], k, ChromaSchedule::plan(planes[p].rows.src, k), held);
    }
}

// "I422"/"YV16": every plane, h rows, by `Schedule`.
template <class K, class Schedule>
void convert422ToI422(const ConvertJob* j) {
    PlaneJob planes[3];
    planes422(j, j->height, planes);
    for (const PlaneJob& p : planes) planeRows<K, Schedule>(j, p);
}

// The driver of entry (D, V) for set T, or null while its kernels are not
// built. The serving maps send Field interpolation and the chroma filter per
// field to Field, the chroma filter to the frame body, and every variant but
// the field swap of I422 to its copy. The exchanged-chroma format runs the
// I420 driver on a copy of the job with the chroma roles exchanged.
template <class T, int D, int V>
constexpr DriverFn planarDriver422() {
    static_assert(D == FMT_I420 || D == FMT_I422 || D == FMT_I420_SWAPPED);
    if constexpr (!kCopyForms.built() || !kReduceForms.built() || !kAverageForms.built() ||
                  !kAverageChromaForms.built())
        return nullptr;
    else if constexpr (D == FMT_I420_SWAPPED) return &withChromaExchanged<planarDriver422<T, FMT_I420, V>()>;
    else if constexpr (D == FMT_I422)
        return V == V_FIELD_SWAP ? &convert422ToI422<T, PlaneFieldSwapSchedule> : &convert422ToI422<T, PlaneCopySchedule>;
    else if constexpr (V == V_FRAME) return &convert422ToPlanar420<T, PlaneCopySchedule, ChromaFramePairs>;
    else if constexpr (V == V_FIELD) return &convert422ToPlanar420<T, PlaneCopySchedule, ChromaFieldPairs>;
    else if constexpr (V == V_FIELD_SWAP)
        return &convert422ToPlanar420<T, PlaneFieldSwapSchedule, ChromaFieldSwapPairs>;
    else if constexpr (V == V_BLEND) return &convert422ToPlanar420<T, PlaneBlendSchedule, ChromaBlendPairs>;
    else return nullptr;
}

}  // namespace m4v::cc
