// What the 1920x1080 conversion benchmarks share: the picture size, 64-byte
// aligned blocks, the feature word of each kernel set, the I420 source's
// descriptor and the timed loop of converter calls.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/converter.h"
#include "convert/kernel_set.h"
#include "m4vdec.h"

namespace m4v::cc::bench {

constexpr int W = 1920, H = 1080, CW = W / 2, CH = H / 2;

// The feature word that selects each kernel set.
constexpr uint32_t kSetFeatures[kKernelSetCount] = {0, 0x20, 0x20 | 0x200, 0x20 | 0x200 | 0x2000};

// n bytes at a 64-byte boundary, all `fill` (never freed: the benchmarks'
// buffers live as long as the program).
inline uint8_t* alignedBlock(size_t n, uint8_t fill) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, n) != 0) std::abort();
    std::memset(p, fill, n);
    return static_cast<uint8_t*>(p);
}

// The descriptor of a W x H I420 picture in three planes (listed Y, V, U).
inline PictureDesc i420Desc(uint8_t* y, uint8_t* u, uint8_t* v) {
    PictureDesc d{};
    d.width = W;
    d.height = H;
    d.fourcc = M4V_FOURCC('I', '4', '2', '0');
    d.plane[0] = y, d.plane[1] = v, d.plane[2] = u;
    d.stride[0] = W, d.stride[1] = d.stride[2] = CW;
    return d;
}

// One conversion of `src` per iteration through the converter of kernel set
// `set`, the k-th into destination(k); the run is labelled with the set.
template <class Destination>
void timeConversions(benchmark::State& state, int64_t set, const PictureDesc& src, Destination destination) {
    ColorConverter* c = createColorConverterWithFeatures(nullptr, kSetFeatures[set]);
    size_t k = 0;
    for (auto _ : state) {
        const PictureDesc dst = destination(k++);
        if (!c->convert(c, &dst, &src, 0x1000)) state.SkipWithError("refused");
    }
    destroyColorConverter(c);
    state.SetLabel(kKernelSetNames[set]);
}

}  // namespace m4v::cc::bench
