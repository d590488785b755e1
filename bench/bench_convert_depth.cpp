// Planar copy and 16-bit output of a 1920x1080 picture through the
// converter in each kernel set (one thread, flag 0x1000), beside libyuv's
// I420Copy and one-thread sws_scale to p010le on the same buffers where
// those libraries are installed. "Warm" converts into one destination again
// and again; "Rotated" cycles through destinations larger together than the
// last-level cache, as a player's buffers are.
#include <string>
#include <vector>

#include "bench/bench_convert_support.h"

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

using namespace bench;

constexpr int kRotated = 24;  // 24 pictures of 3 MB (I420) or 6 MB (P010): past a 32 MB cache

// A 4:2:0 picture in three 64-byte aligned planes.
struct Planar {
    uint8_t *y, *u, *v;
    Planar() : y(alignedBlock(size_t(W) * H, 0x40)), u(alignedBlock(size_t(CW) * CH, 0x80)), v(alignedBlock(size_t(CW) * CH, 0xC0)) {
        for (size_t i = 0; i < size_t(W) * H; ++i) y[i] = uint8_t(i * 7 + (i >> 11));
    }
};
// A P010 picture: luma words and interleaved chroma words.
struct SemiPlanar {
    uint8_t *y, *uv;
    SemiPlanar() : y(alignedBlock(size_t(W) * H * 2, 0)), uv(alignedBlock(size_t(W) * CH * 2, 0)) {}
};

const Planar& source() {
    static const Planar s;
    return s;
}
PictureDesc sourceDesc() {
    const Planar& s = source();
    return i420Desc(s.y, s.u, s.v);
}

std::vector<Planar>& planarDestinations() {
    static std::vector<Planar> d(kRotated);
    return d;
}
std::vector<SemiPlanar>& semiPlanarDestinations() {
    static std::vector<SemiPlanar> d(kRotated);
    return d;
}

// state.range(0): kernel set; state.range(1): destinations cycled (1: warm).
void BM_ConvertI420ToYV12(benchmark::State& state) {
    auto& dsts = planarDestinations();
    timeConversions(state, state.range(0), sourceDesc(), [&](size_t k) {
        const Planar& d = dsts[k % size_t(state.range(1))];
        PictureDesc dst{};
        dst.fourcc = M4V_FOURCC('Y', 'V', '1', '2');
        dst.plane[0] = d.y, dst.plane[1] = d.v, dst.plane[2] = d.u;
        dst.stride[0] = W, dst.stride[1] = dst.stride[2] = CW;
        return dst;
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 3 / 2);
}

void BM_ConvertI420ToP010(benchmark::State& state) {
    auto& dsts = semiPlanarDestinations();
    timeConversions(state, state.range(0), sourceDesc(), [&](size_t k) {
        const SemiPlanar& d = dsts[k % size_t(state.range(1))];
        PictureDesc dst{};
        dst.fourcc = M4V_FOURCC('P', '0', '1', '0');
        dst.plane[0] = d.y, dst.plane[1] = d.uv;
        dst.stride[0] = dst.stride[1] = 2 * W;
        return dst;
    });
}

void setsAndDestinations(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < kKernelSetCount; ++s)
        for (int n : {1, kRotated}) b->Args({s, n});
}
BENCHMARK(BM_ConvertI420ToYV12)->Apply(setsAndDestinations);
BENCHMARK(BM_ConvertI420ToP010)->Apply(setsAndDestinations);

#ifdef M4VDEC_BENCH_LIBYUV
void BM_LibyuvI420Copy(benchmark::State& state) {
    const Planar& s = source();
    auto& dsts = planarDestinations();
    size_t k = 0;
    for (auto _ : state) {
        const Planar& d = dsts[k++ % size_t(state.range(0))];
        libyuv::I420Copy(s.y, W, s.u, CW, s.v, CW, d.y, W, d.v, CW, d.u, CW, W, H);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 3 / 2);
}
BENCHMARK(BM_LibyuvI420Copy)->Arg(1)->Arg(kRotated);
#endif

#ifdef M4VDEC_BENCH_SWSCALE
void BM_SwscaleP010(benchmark::State& state) {
    SwsContext* ctx =
        sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_P010LE, SWS_POINT, nullptr, nullptr, nullptr);
    const Planar& s = source();
    auto& dsts = semiPlanarDestinations();
    const uint8_t* const in[4] = {s.y, s.u, s.v, nullptr};
    const int inStride[4] = {W, CW, CW, 0};
    const int outStride[4] = {2 * W, 2 * W, 0, 0};
    size_t k = 0;
    for (auto _ : state) {
        const SemiPlanar& d = dsts[k++ % size_t(state.range(0))];
        uint8_t* const out[4] = {d.y, d.uv, nullptr, nullptr};
        sws_scale(ctx, in, inStride, 0, H, out, outStride);
    }
    sws_freeContext(ctx);
}
BENCHMARK(BM_SwscaleP010)->Arg(1)->Arg(kRotated);
#endif

}  // namespace
}  // namespace m4v::cc
