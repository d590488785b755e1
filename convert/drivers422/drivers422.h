// Drivers of 4:2:2 sources ("I422"/"YV16", "W209".."W212"), by destination
// family: each family's selector lives in its own header and returns the
// driver of entry (D, V) for kernel set T, or null while not built.
//   packed422.h  packed YUV (UYVY, UyVy, YUY2, YuYv, VUYA, AYUV) and RGB
//   planar422.h  planar 4:2:0 (I420, its chroma-exchanged form) and I422
//   deep422.h    16-bit destinations (P210, P216, Y210, Y216, P010, P016, v210)
// The table generator asks only for the variants the serving map keeps.
#pragma once
#include "convert/drivers422/deep422.h"
#include "convert/drivers422/packed422.h"
#include "convert/drivers422/planar422.h"
#include "convert/formats.h"
#include "convert/jobs.h"

namespace m4v::cc {

template <class T, int D, int V>
constexpr DriverFn driver422() {
    if constexpr (D == FMT_I420 || D == FMT_I422 || D == FMT_I420_SWAPPED) return planarDriver422<T, D, V>();
    else if constexpr (D >= FMT_P210 && D <= FMT_V210) return deepDriver422<T, D, V>();
    else return packedDriver422<T, D, V>();
}

}  // namespace m4v::cc
