// Packed output of a 1920x1080 picture: I420 to YUY2 and UYVY through the
// converter in each kernel set (one thread, flag 0x1000; the SSE2 set also
// in bands on the converter's workers, flag 0x2000), beside libyuv's
// I420ToYUY2 / I420ToUYVY and one-thread sws_scale on the same buffers where
// those libraries are installed. "Warm" (1) converts into one destination
// again and again; 12 cycles through destinations larger together than the
// last-level cache, as a player's buffers are. Times are wall-clock (the
// bands run on several threads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/kernel_set.h"
#include "m4vdec.h"

#ifdef M4VDEC_BENCH_LIBYUV
#include <libyuv.h>
#endif
#ifdef M4VDEC_BENCH_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace m4v::cc {
namespace {

constexpr int W = 1920, H = 1080, CW = W / 2, CH = H / 2;
constexpr int kRotated = 12;  // 12 pictures of 4 MB: past a 32 MB cache

uint8_t* block(size_t n, uint8_t fill) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, n) != 0) std::abort();
    std::memset(p, fill, n);
    return static_cast<uint8_t*>(p);
}

struct Source {
    uint8_t *y, *u, *v;
    Source() : y(block(size_t(W) * H, 0)), u(block(size_t(CW) * CH, 0)), v(block(size_t(CW) * CH, 0)) {
        for (size_t i = 0; i < size_t(W) * H; ++i) y[i] = uint8_t(i * 7 + (i >> 11));
        for (size_t i = 0; i < size_t(CW) * CH; ++i) u[i] = uint8_t(i * 3), v[i] = uint8_t(255 - i * 5);
    }
};
const Source& source() {
    static const Source s;
    return s;
}
std::vector<uint8_t*>& destinations() {
    static std::vector<uint8_t*> d = [] {
        std::vector<uint8_t*> v;
        for (int i = 0; i < kRotated; ++i) v.push_back(block(size_t(2 * W) * H, 0));
        return v;
    }();
    return d;
}

constexpr uint32_t kSetFeatures[kKernelSetCount] = {0, 0x20, 0x20 | 0x200, 0x20 | 0x200 | 0x2000};
constexpr uint32_t kCodes[2] = {M4V_FOURCC('Y', 'U', 'Y', '2'), M4V_FOURCC('U', 'Y', 'V', 'Y')};

// range(0): 0 YUY2, 1 UYVY; range(1): kernel set; range(2): destinations
// cycled; range(3): 1 in bands.
void BM_ConvertI420ToPacked(benchmark::State& state) {
    ColorConverter* c = createColorConverterWithFeatures(nullptr, kSetFeatures[state.range(1)]);
    const Source& s = source();
    PictureDesc src{};
    src.width = W, src.height = H, src.fourcc = M4V_FOURCC('I', '4', '2', '0');
    src.plane[0] = s.y, src.plane[1] = s.v, src.plane[2] = s.u;  // planes listed Y, V, U
    src.stride[0] = W, src.stride[1] = src.stride[2] = CW;
    size_t k = 0;
    for (auto _ : state) {
        PictureDesc dst{};
        dst.fourcc = kCodes[state.range(0)];
        dst.plane[0] = destinations()[k++ % size_t(state.range(2))];
        dst.stride[0] = 2 * W;
        if (!c->convert(c, &dst, &src, state.range(3) ? 0x2000 : 0x1000)) state.SkipWithError("refused");
    }
    destroyColorConverter(c);
    state.SetLabel(std::string(kKernelSetNames[state.range(1)]) + (state.range(3) ? " bands" : ""));
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 2);
}
BENCHMARK(BM_ConvertI420ToPacked)->Apply([](benchmark::internal::Benchmark* b) {
    for (int code = 0; code < 2; ++code)
        for (int s = 0; s < kKernelSetCount; ++s)
            for (int n : {1, kRotated}) b->Args({code, s, n, 0});
    for (int code = 0; code < 2; ++code)
        for (int n : {1, kRotated}) b->Args({code, KS_SSE2, n, 1});
})->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef M4VDEC_BENCH_LIBYUV
void BM_LibyuvI420ToPacked(benchmark::State& state) {
    const Source& s = source();
    size_t k = 0;
    for (auto _ : state) {
        uint8_t* d = destinations()[k++ % size_t(state.range(1))];
        if (state.range(0) == 0) libyuv::I420ToYUY2(s.y, W, s.u, CW, s.v, CW, d, 2 * W, W, H);
        else libyuv::I420ToUYVY(s.y, W, s.u, CW, s.v, CW, d, 2 * W, W, H);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 2);
}
BENCHMARK(BM_LibyuvI420ToPacked)->Args({0, 1})->Args({0, kRotated})->Args({1, 1})->Args({1, kRotated})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef M4VDEC_BENCH_SWSCALE
void BM_SwscaleI420ToPacked(benchmark::State& state) {
    const AVPixelFormat out = state.range(0) == 0 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
    SwsContext* ctx = sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, out, SWS_POINT, nullptr, nullptr, nullptr);
    const Source& s = source();
    const uint8_t* const in[4] = {s.y, s.u, s.v, nullptr};
    const int inStride[4] = {W, CW, CW, 0};
    const int outStride[4] = {2 * W, 0, 0, 0};
    size_t k = 0;
    for (auto _ : state) {
        uint8_t* const o[4] = {destinations()[k++ % size_t(state.range(1))], nullptr, nullptr, nullptr};
        sws_scale(ctx, in, inStride, 0, H, o, outStride);
    }
    sws_freeContext(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 2);
}
BENCHMARK(BM_SwscaleI420ToPacked)->Args({0, 1})->Args({0, kRotated})->Args({1, 1})->Args({1, kRotated})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
}  // namespace m4v::cc
