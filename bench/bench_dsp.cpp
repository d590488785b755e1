// Timing of each form of the decoder's hot kernels: inverse DCT, half- and
// quarter-sample prediction, averaging, residual add, Annex J edge filters,
// GMC warps (and dequantisation and block store).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/adjust_luma.h"
#include "dsp/average.h"
#include "dsp/block_store.h"
#include "dsp/deblock.h"
#include "dsp/dequant.h"
#include "dsp/dsp_slots.h"
#include "dsp/gmc_warp.h"
#include "dsp/halfpel.h"
#include "dsp/idct.h"
#include "dsp/kernel_forms.h"
#include "dsp/qpel.h"

namespace m4v {
namespace {

// Inputs shared by all benchmarks, filled once from a fixed seed.
struct Inputs {
    alignas(16) int16_t coefficients[64];  // a typical sparse intra block
    alignas(16) int16_t levels[64];
    alignas(16) uint16_t matrix[64];
    alignas(16) int16_t residual[256];
    alignas(16) uint8_t plane[64 * 40];  // reference area, stride 64
    alignas(16) uint8_t pred1[256], pred2[256];
    Inputs() {
        std::mt19937 rng(12345);
        for (int i = 0; i < 64; ++i) {
            coefficients[i] = (i < 10 || rng() % 6 == 0) ? static_cast<int16_t>(int(rng() % 512) - 256) : 0;
            levels[i] = rng() % 3 ? 0 : static_cast<int16_t>(int(rng() % 64) - 32);
            matrix[i] = static_cast<uint16_t>(8 + rng() % 40);
        }
        coefficients[0] = 1000;
        for (auto& r : residual) r = static_cast<int16_t>(int(rng() % 128) - 64);
        for (auto& p : plane) p = static_cast<uint8_t>(rng());
        for (int i = 0; i < 256; ++i) pred1[i] = static_cast<uint8_t>(rng()), pred2[i] = static_cast<uint8_t>(rng());
    }
};
Inputs& inputs() {
    static Inputs in;
    return in;
}

void add(const std::string& name, std::function<void()> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
        for (auto _ : state) {
            body();
            benchmark::ClobberMemory();
        }
    });
}

// One benchmark per form and entry of a family, named after its kernel:
// bodyFor(kernel, entry) gives the timed body.
template <class Fn, size_t N, class BodyFor>
void addFamily(const KernelFamily<Fn, N>& family, BodyFor bodyFor, const std::string& suffix = "") {
    for (size_t f = 0; f < family.forms.size(); ++f)
        for (size_t e = 0; e < N; ++e)
            add(family.kernelName(f, e) + suffix, bodyFor(family.forms[f].entries[e], e));
}

const struct Registration {
    Registration() {
        initCosineTable();
        Inputs& in = inputs();
        alignas(16) static int16_t block[64];
        alignas(16) static uint8_t out[64 * 16];

        for (const auto* family : {&kIDCTFamily, &kIDCTDCFamily}) {
            addFamily(*family, [](IDCTFn fn, size_t) {
                return [fn] {
                    std::memcpy(block, inputs().coefficients, sizeof block);  // about 2 ns of the time
                    fn(block);
                };
            });
        }

        // Transform stored into the picture (intra blocks).
        addFamily(kIDCTPutFamily, [](IDCTPutFn fn, size_t) {
            return [fn] {
                std::memcpy(block, inputs().coefficients, sizeof block);
                fn(block, out, 64);
            };
        });

        // Transform-and-add of inter blocks: coded in all rows, in the first
        // four, in the first only, and a run of 256 blocks whose coded rows mix
        // roughly as in the P pictures of the 720p streams (a quarter dense, a
        // tenth the first row only, rows 4..7 empty in about a quarter), so the
        // tests for empty rows meet realistic branches.
        static std::vector<std::array<int16_t, 64>> interBlocks[4];
        std::mt19937 rng(777);
        auto interBlock = [&rng](unsigned rows) {
            std::array<int16_t, 64> b{};
            for (int i = 0; i < 64; ++i)
                if (rows >> (i / 8) & 1 && (i % 8 == 0 || rng() % 3 == 0)) b[i] = static_cast<int16_t>(int(rng() % 96) - 48);
            return b;
        };
        interBlocks[0].push_back(interBlock(0xFF));
        interBlocks[1].push_back(interBlock(0x0F));
        interBlocks[2].push_back(interBlock(0x01));
        for (int n = 0; n < 256; ++n) {
            const unsigned kind = rng() % 20;
            unsigned rows = 0;
            if (kind < 5) rows = 0xFF;
            else if (kind < 7) rows = 0x01;
            else if (kind < 8) rows = 0x02 + rng() % 2;
            else if (kind < 10) rows = 1 + rng() % 15;
            else for (int r = 0; r < 8; ++r) rows |= (rng() % 10 < 7 ? 1u : 0u) << r;
            interBlocks[3].push_back(interBlock(rows));
        }
        const char* interKinds[] = {"/dense", "/rows0to3", "/row0", "/mixed"};
        for (int k = 0; k < 4; ++k) {
            addFamily(kIDCTAddFamily, [k](IDCTAddFn fn, size_t) {
                return [fn, k, n = size_t{0}]() mutable {
                    const auto& blocks = interBlocks[k];
                    std::memcpy(block, blocks[n].data(), sizeof block);
                    n = n + 1 == blocks.size() ? 0 : n + 1;
                    fn(block, out, 64);
                };
            }, interKinds[k]);
        }

        const uint8_t* src = in.plane + 64 * 3 + 5;  // unaligned, as motion vectors make it
        auto rounding = [](size_t entry) { return entry == PRED_HALF_XY ? 2u : 1u; };
        addFamily(kPredictBlock8Family, [=](PredictBlock8Fn fn, size_t e) {
            return [=, r = rounding(e)] { fn(out, 16, src, 64, r); };
        });
        addFamily(kPredictMB16Family, [=](PredictMB16Fn fn, size_t e) {
            return [=, r = rounding(e)] { fn(out, src, 64, r); };
        });
        // Into a picture-like destination (rows 64 apart, 8 bytes off alignment).
        addFamily(kPredictBlock16Family, [=](PredictBlock8Fn fn, size_t e) {
            return [=, r = rounding(e)] { fn(out + 8, 64, src, 64, r); };
        });
        // The same 8x8 vertical prediction from a 16-byte aligned row (the plain form's word path).
        add("predictBlock8HalfYPlain/alignedSource", [&in] { predictBlock8HalfYPlain(out, 16, in.plane, 64, 1); });

        // Quarter-sample interpolation of one block at every fraction pair.
        for (const auto* family : {&kInterpolateQpel8Family, &kInterpolateQpel16Family, &kInterpolateAverageQpel8Family,
                                   &kInterpolateAverageQpel16Family})
            addFamily(*family, [=](InterpolateQpelFn fn, size_t) { return [=] { fn(out, 16, src, 64, 0); }; });

        for (const auto* family : {&kAveragePred8Family, &kAveragePred16Family}) {
            const uint32_t width = family == &kAveragePred8Family ? 8 : 16;
            addFamily(*family, [&in, width](AveragePredFn fn, size_t) {
                return [&in, fn, width] { fn(out, 64, in.pred1, in.pred2, width, 1); };
            });
        }
        for (const auto* family : {&kAveragePredResid8Family, &kAveragePredResid16Family}) {
            const uint32_t width = family == &kAveragePredResid8Family ? 8 : 16;
            addFamily(*family, [&in, width](AveragePredResidFn fn, size_t) {
                return [&in, fn, width] { fn(out, 64, in.pred1, in.pred2, in.residual, width, 1); };
            });
        }
        for (const auto* family : {&kAddResidual8Family, &kAddResidual16Family})
            addFamily(*family, [&in](AddResidualFn fn, size_t) { return [&in, fn] { fn(out, 64, in.pred1, in.residual); }; });

        for (const auto* family : {&kDequantH263Family, &kDequantMPEGFamily})
            addFamily(*family, [&in](DequantFn fn, size_t) { return [fn, &in] { fn(block, in.levels, 12, 8, in.matrix); }; });

        addFamily(kPutBlockFamily, [&in](PutBlockFn fn, size_t) { return [&in, fn] { fn(out, in.residual, 64); }; });

        // Edge filters at strength 6 (QUANT 12); the ten rows around the
        // segment are restored first (about 3 ns of the time), so every call
        // sees the same unfiltered samples.
        static uint8_t edgeArea[64 * 40];
        for (const auto* family : {&kDeblockHorzEdgeFamily, &kDeblockVertEdgeFamily}) {
            addFamily(*family, [&in](DeblockEdgeFn fn, size_t) {
                return [fn, &in] {
                    for (int y = 14; y < 24; ++y) std::memcpy(edgeArea + 64 * y, in.plane + 64 * y, 16);
                    fn(edgeArea + 64 * 16 + 8, 64, 6);
                };
            });
        }

        // Brightness and contrast of a 1080-line picture's padded luma (1984
        // samples a row, 1088 rows) into a packed work buffer.
        static std::vector<uint8_t> lumaPlane(1984 * 1120);
        alignas(64) static uint8_t workBuffer[1984 * 1088];
        for (size_t i = 0; i < lumaPlane.size(); ++i) lumaPlane[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
        addFamily(kAdjustLumaFamily, [](AdjustLumaFn fn, size_t) {
            return [fn] { fn(workBuffer, lumaPlane.data() + 1984 * 32 + 32, 1984, 1984, 1088, 48, 50); };
        });

        // GMC warps of one macroblock (luma and both chroma blocks) in a CIF
        // layer at 1/16 sample: a slight zoom with rotation, and for four
        // points the same with a little perspective.
        static std::vector<uint8_t> cifLuma(352 * 288), cifChroma(176 * 144);
        static uint8_t warpOut[352 * 16];
        for (size_t i = 0; i < cifLuma.size(); ++i) cifLuma[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
        for (size_t i = 0; i < cifChroma.size(); ++i) cifChroma[i] = static_cast<uint8_t>(i * 3);
        static GMCParams gmc;
        gmc.s = 16, gmc.r = 1, gmc.W = 352, gmc.H = 288, gmc.chromaW = 176, gmc.chromaH = 144;
        gmc.Wpow = 512, gmc.Hpow = 512, gmc.i0 = 37, gmc.j0 = -21;
        gmc.K1 = gmc.K4 = 16 * 512 + 90, gmc.K2 = -40, gmc.K3 = 40;
        const int64_t t = 8, Dp = -4 * t * t * 352 * 288;
        gmc.DpWH = Dp * 352 * 288, gmc.g = 3000, gmc.h = -2000;
        gmc.a = Dp * 2 * t * 352 * 288, gmc.e = gmc.a, gmc.c = 37 * gmc.DpWH, gmc.f = -21 * gmc.DpWH;
        gmc.a2 = 2 * gmc.a, gmc.e2 = 2 * gmc.e, gmc.c4 = 4 * gmc.c, gmc.f4 = 4 * gmc.f;
        for (int k = 0; k < 5; ++k) {
            auto luma = kWarpLumaFamily.forms[0].entries[k];
            auto chroma = kWarpChromaFamily.forms[0].entries[k];
            add("warpMB/" + std::to_string(k) + "points", [luma, chroma] {
                int32_t sumX, sumY;
                luma(warpOut, 16, cifLuma.data(), 352, 160, 128, gmc, 0, &sumX, &sumY);
                chroma(warpOut, 8, cifChroma.data(), 176, 80, 64, gmc, 0);
                chroma(warpOut + 8, 8, cifChroma.data(), 176, 80, 64, gmc, 0);
                benchmark::DoNotOptimize(sumX + sumY);
            });
        }
    }
} kRegistration;

}  // namespace
}  // namespace m4v
