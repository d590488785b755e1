// Drivers of the filtered variants of 4:2:0 sources to the packed
// destinations: line blend, field interpolation and six-tap chroma
// upsampling. One template per schedule (filter_schedules.h; a parameter,
// 4:2:2 sources bring their own), instantiated per kernel set (traits T) and
// destination D, exactly as the frame and field drivers: the filter of the
// set builds the row in line slots 0..2, then the row kernel of D packs it.
//
// Slots: filtered luma, U, V in 0, 1, 2 (blend, interpolation); filtered U,
// V in 0, 1 (frame chroma filter) or 1, 2 (per-field chroma filter). Rows of
// a 9..12-bit source are reduced first, in the order of the filter's record,
// into slots 3 upwards (a direct row into 3, 4, 5).
#pragma once
#include "convert/drivers420/filter_schedules.h"
#include "convert/kernel_set.h"
#include "convert/row_forms.h"
#include "convert/jobs.h"
#include "convert/rows_filter.h"

namespace m4v::cc {

// Source rows as the filters read them: the planes' own rows for 8-bit
// samples, else their reductions in the given slots.
template <class T>
struct FilterSource {
    const ConvertJob* job;
    int64_t chromaCount;

    explicit FilterSource(const ConvertJob* j) : job(j), chromaCount((int64_t(j->width) + 1) >> 1) {}

    const uint8_t* row(const uint8_t* plane, int32_t stride, int32_t r, int64_t count, int slot) const {
        const uint8_t* p = rowAt(plane, stride, r);
        if (job->srcBitDepth == 8) return p;
        const RowJobReduce rr{reinterpret_cast<const uint16_t*>(p), job->lineRows[slot], count};
        T::reduce(&rr, job->srcBitDepth);
        return job->lineRows[slot];
    }
    const uint8_t* y(int32_t r, int slot) const { return row(job->srcY, job->srcStride[0], r, job->width, slot); }
    const uint8_t* u(int32_t c, int slot) const { return row(job->srcU, job->srcStride[1], c, chromaCount, slot); }
    const uint8_t* v(int32_t c, int slot) const { return row(job->srcV, job->srcStride[2], c, chromaCount, slot); }
};

// The common part of the emitters: the direct rows and the packing of a
// destination row from three rows.
template <class T, int D>
struct PackedEmitter {
    const ConvertJob* job;
    FilterSource<T> src;
    RowJob r{};

    explicit PackedEmitter(const ConvertJob* j) : job(j), src(j) { r.width = j->width; }

    void pack(int32_t k, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
        r.y = y, r.u = u, r.v = v;
        r.dst = rowAt(job->dstPlane[0], job->dstStride[0], k);
        T::template row<D>(&r);
    }
    // Deep rows reduce in slot order (Y, U, V), as in the frame drivers.
    void direct(int32_t k, int32_t y, int32_t c) {
        const uint8_t* luma = src.y(y, 3);
        const uint8_t* u = src.u(c, 4);
        pack(k, luma, u, src.v(c, 5));
    }
    uint8_t* slot(int k) const { return job->lineRows[k]; }
};

template <class T, int D, class Schedule = BlendSchedule>
void blendRows(const ConvertJob* job) {
    struct Emit : PackedEmitter<T, D> {
        using PackedEmitter<T, D>::PackedEmitter;
        void blend(int32_t k, int32_t ya, int32_t yb, int32_t ca, int32_t cb) {
            const FilterSource<T>& s = this->src;
            const RowJobAverageYUV a{s.y(ya, 3), s.y(yb, 4), s.u(ca, 5), s.u(cb, 6), s.v(ca, 7), s.v(cb, 8),
                                     this->slot(0), this->slot(1), this->slot(2), this->job->width};
            T::averageYUV(&a);
            this->pack(k, this->slot(0), this->slot(1), this->slot(2));
        }
    } emit(job);
    Schedule::run(job->height, emit);
}

template <class T, int D, class Schedule = FieldInterpSchedule>
void fieldInterpRows(const ConvertJob* job) {
    struct Emit : PackedEmitter<T, D> {
        using PackedEmitter<T, D>::PackedEmitter;
        void interp(int32_t k, const int32_t* y, const int32_t* c) {
            const FilterSource<T>& s = this->src;
            RowJobInterp4YUV f{};
            // Deep rows reduce in slot order: the luma taps, then U, then V.
            for (int i = 0; i < 4; ++i) f.yRows[i] = s.y(y[i], 3 + i);
            for (int i = 0; i < 4; ++i) f.uRows[i] = s.u(c[i], 7 + i);
            for (int i = 0; i < 4; ++i) f.vRows[i] = s.v(c[i], 11 + i);
            f.outY = this->slot(0), f.outU = this->slot(1), f.outV = this->slot(2);
            f.width = this->job->width;
            T::interp4YUV(&f);
            this->pack(k, this->slot(0), this->slot(1), this->slot(2));
        }
    } emit(job);
    Schedule::run(job->height, job->fieldSelect != 0, emit);
}

// PerField: the per-field schedule, output slots 1 and 2; else the frame
// schedule, slots 0 and 1.
template <class T, int D, bool PerField>
void chromaFilterRows(const ConvertJob* job) {
    struct Emit : PackedEmitter<T, D> {
        using PackedEmitter<T, D>::PackedEmitter;
        void filtered(int32_t k, int32_t y, const int32_t* c) {
            const FilterSource<T>& s = this->src;
            const uint8_t* luma = s.y(y, 3);
            RowJobFilter6 f{};
            for (int i = 0; i < 6; ++i) f.uRows[i] = s.u(c[i], 4 + i);
            for (int i = 0; i < 6; ++i) f.vRows[i] = s.v(c[i], 10 + i);
            f.taps = g_chromaUpsampleTaps;
            f.outU = this->slot(PerField ? 1 : 0);
            f.outV = this->slot(PerField ? 2 : 1);
            f.width = this->job->width;
            T::filter6(&f);
            this->pack(k, luma, f.outU, f.outV);
        }
    } emit(job);
    if constexpr (PerField) ChromaFilterFieldSchedule::run(job->height, emit);
    else ChromaFilterSchedule::run(job->height, emit);
}

// The driver of a filtered variant V for set T and destination D, or null
// while a kernel it calls is not built (asked of the forms table by name:
// a function's address is no constant under the sanitizers).
template <class T, int D, int V>
constexpr DriverFn filteredDriver420() {
    if constexpr (V == V_BLEND) {
        if constexpr (!kAverageYUVForms.built()) return nullptr;
        else return &blendRows<T, D>;
    } else if constexpr (V == V_FIELD_INTERP) {
        if constexpr (!kInterp4YUVForms.built()) return nullptr;
        else return &fieldInterpRows<T, D>;
    } else if constexpr (V == V_CHROMA_FILTER || V == V_CHROMA_FILTER_FIELD) {
        if constexpr (!kFilter6Forms.built()) return nullptr;
        else return &chromaFilterRows<T, D, V == V_CHROMA_FILTER_FIELD>;
    } else {
        return nullptr;
    }
}

}  // namespace m4v::cc
