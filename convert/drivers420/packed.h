// Drivers of the packed destinations of 4:2:0 sources: the YUV packers and
// the RGB formats, all one RowJob kernel per destination row. One driver
// template per schedule, instantiated per kernel set (traits T) and
// destination D; its kernel is the set's row form of D.
#pragma once
#include "convert/drivers420/filtered.h"
#include "convert/drivers420/schedules.h"
#include "convert/jobs.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"

namespace m4v::cc {

// The row (luma y, chroma c) of the job's source as the kernel reads it:
// the planes' own rows for 8-bit samples, else reduced copies in line
// slots 3, 4, 5 (luma w samples, chroma (w + 1) >> 1).
template <class T>
struct SourceRows {
    FilterSource<T> src;

    explicit SourceRows(const ConvertJob* j) : src(j) {}

    void fill(RowJob& r, int32_t y, int32_t c) const { r.y = src.y(y, 3), r.u = src.u(c, 4), r.v = src.v(c, 5); }
};

template <class T, int D, class Schedule>
void packedRows(const ConvertJob* job) {
    constexpr RowFn kernel = T::template row<D>;
    const SourceRows<T> rows(job);
    RowJob r{};
    r.width = job->width;
    Schedule::run(job->height, [&](int32_t k, int32_t y, int32_t c) {
        prefetchSourceAhead(job, k);
        rows.fill(r, y, c);
        r.dst = rowAt(job->dstPlane[0], job->dstStride[0], k);
        kernel(&r);
    });
}

// The driver of entry (D, V) for set T, or null while not built. Each
// variant that gains a driver template adds its line here.
template <class T, int D, int V>
constexpr DriverFn packedDriver420() {
    // The slot, not the form's address: an address is no constant expression
    // in the sanitizer build.
    if constexpr (!kRowForms[D].built()) return nullptr;
    else if constexpr (V == V_FRAME) return &packedRows<T, D, FrameSchedule>;
    else if constexpr (V == V_FIELD) return &packedRows<T, D, FieldSchedule>;
    else if constexpr (V == V_FIELD_SWAP) return &packedRows<T, D, FieldSwapSchedule>;
    else return filteredDriver420<T, D, V>();
}

}  // namespace m4v::cc
