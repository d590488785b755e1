// Reading a 4:2:2 source. Every luma row k has its own chroma rows k (U and
// V, (w + 1) >> 1 samples each). 8-bit rows are read where they lie; rows of
// 9..12-bit samples are reduced, just before a kernel reads them, into a
// line slot as min(255, (x + 2^(b-9)) >> (b-8)) per sample (the set's
// reducer over the row's own sample count). Row pointers are formed only
// for the rows a call reads.
#pragma once
#include <cstdint>
#include <utility>

#include "convert/drivers420/filtered.h"
#include "convert/jobs.h"

namespace m4v::cc {

// y(r, slot), u(r, slot), v(r, slot): row r of a plane as bytes, reduced
// into line slot `slot` for a deep source. The 4:2:0 reader serves as is:
// it takes chroma rows by their own index.
template <class T>
using Source422 = FilterSource<T>;

// One sample of a b-bit source as a byte.
constexpr uint8_t reduceSample(uint32_t x, uint32_t bits) {
    const uint32_t r = (x + (1u << (bits - 9))) >> (bits - 8);
    return uint8_t(r > 255 ? 255 : r);
}

// The job with the U and V roles exchanged, each plane with its stride
// (destination format 2, planar 4:2:0 with the chroma planes swapped).
inline ConvertJob chromaExchanged(const ConvertJob& j) {
    ConvertJob c = j;
    std::swap(c.srcU, c.srcV);
    std::swap(c.srcStride[1], c.srcStride[2]);
    return c;
}

// Driver F run on a local copy of the job with the chroma roles exchanged.
template <DriverFn F>
void withChromaExchanged(const ConvertJob* j) {
    const ConvertJob c = chromaExchanged(*j);
    F(&c);
}

}  // namespace m4v::cc
