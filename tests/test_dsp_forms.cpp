// The kernel check, over the tables of forms: every form of a family against
// the family's reference (its plain form, or a scalar model where the family
// has none) on random inputs biased to the extremes, into guarded
// destinations from sources that end where the kernel's reads must end; and
// for every feature word and IDCT option, every installed slot against the
// same reference, so a form is checked the moment it is installed.
//
// The transforms round differently by design (fixed point, double
// precision): test_dsp_idct checks each of their forms against the model of
// its own arithmetic; here the installed transform-and-add and store forms
// are checked against their installed transform. The warps have one form
// each, checked against their formulas in test_dsp_gmc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/kernel_forms.h"
#include "dsp/slot_families.h"
#include "test_dsp_support.h"

namespace m4v {
namespace {

using test::edgySample;
using test::ExactBuffer;
using test::GuardedArea;

constexpr int kTrials = 48;

// What a run leaves: the bytes of the destination area (or "guard" when a
// byte around it changed), and any other output the kernel writes.
using Output = std::vector<uint8_t>;

template <class T>
void append(Output& out, const T* p, size_t count) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + count * sizeof(T));
}

// The area's bytes, row after row, after checking that nothing around it changed.
Output areaBytes(const GuardedArea& area, const uint8_t* data, size_t rows, size_t rowBytes, size_t stride) {
    Output got;
    for (size_t r = 0; r < rows; ++r) append(got, data + r * stride, rowBytes);
    if (!area.check(got.data())) return {'g', 'u', 'a', 'r', 'd'};
    return got;
}

// A source of `rows` rows of `cols` samples, the last sample being the last
// byte of its allocation, filled with samples biased to 0 and 255.
struct Source {
    Source(size_t rows, size_t cols, size_t stride, size_t misalign, std::mt19937& rng)
        : stride(stride), buf((rows - 1) * stride + cols, misalign) {
        for (size_t i = 0; i < buf.size(); ++i) buf.data()[i] = edgySample(rng);
    }
    size_t stride;
    ExactBuffer buf;
};

int16_t residualValue(std::mt19937& rng, int trial) {
    if (trial % 4 == 3) return static_cast<int16_t>(rng());  // the whole 16-bit range
    static const int16_t extremes[] = {-32768, 32767, -256, 255, -255, 256, 0};
    if (rng() % 6 == 0) return extremes[rng() % std::size(extremes)];
    return static_cast<int16_t>(int(rng() % 601) - 300);
}

// ---------------------------------------------------------------- runners
// Each runs a kernel of one signature on the inputs of trial `t` (entry `e`
// of its family) and returns what it wrote.

Output runStrided(PredictBlock8Fn fn, int w, size_t e, int t) {
    std::mt19937 rng(test::kSeed + t);
    const size_t srcStride = std::vector<size_t>{size_t(w + 1), 32, 37, 64}[t % 4];
    Source src(w + (e >> 1), w + (e & 1), srcStride, t % 16, rng);
    const size_t dstStride = w + (t % 3) * 13;
    GuardedArea dst(w, w, dstStride, t % 5);
    fn(dst.data(), uint32_t(dstStride), src.buf.data(), uint32_t(srcStride), uint32_t(t % 3));
    return areaBytes(dst, dst.data(), w, w, dstStride);
}

// Both chroma blocks: two sources and two destinations of one stride, the
// destinations filled with the guard pattern (the averaging forms read them).
Output runChromaPair(PredictChromaPairFn fn, size_t e, int t) {
    std::mt19937 rng(test::kSeed + t);
    const size_t stride = std::vector<size_t>{9, 32, 37, 64}[t % 4];
    Source cb(8 + (e >> 1), 8 + (e & 1), stride, t % 16, rng), cr(8 + (e >> 1), 8 + (e & 1), stride, t % 5, rng);
    GuardedArea dcb(8, 8, stride, t % 3), dcr(8, 8, stride, t % 7);
    fn(dcb.data(), dcr.data(), cb.buf.data(), cr.buf.data(), uint32_t(stride), uint32_t(t % 3));
    Output got = areaBytes(dcb, dcb.data(), 8, 8, stride);
    const Output second = areaBytes(dcr, dcr.data(), 8, 8, stride);
    got.insert(got.end(), second.begin(), second.end());
    return got;
}

Output runPacked16(PredictMB16Fn fn, size_t e, int t) {
    std::mt19937 rng(test::kSeed + t);
    const size_t srcStride = std::vector<size_t>{17, 32, 37, 64}[t % 4];
    Source src(16 + (e >> 1), 16 + (e & 1), srcStride, t % 16, rng);
    GuardedArea dst(16, 16, 16);  // packed and 16-byte aligned
    fn(dst.data(), src.buf.data(), uint32_t(srcStride), uint32_t(t % 3));
    return areaBytes(dst, dst.data(), 16, 16, 16);
}

// The source is the (w + 1)^2 samples the kernel may read; every fourth
// trial has only 0 and 255.
Output runQpel(InterpolateQpelFn fn, int w, int t) {
    std::mt19937 rng(test::kSeed + t);
    const size_t srcStride = std::vector<size_t>{size_t(w + 1), 32, 37, 80}[t % 4];
    Source src(w + 1, w + 1, srcStride, t % 7, rng);
    if (t % 4 == 1)
        for (size_t i = 0; i < src.buf.size(); ++i) src.buf.data()[i] = uint8_t(255 * (rng() & 1));
    const size_t dstStride = w + (t % 3) * 7;
    GuardedArea dst(w, w, dstStride, t % 3);
    fn(dst.data(), uint32_t(dstStride), src.buf.data(), uint32_t(srcStride), uint32_t((t / 2) % 2));
    return areaBytes(dst, dst.data(), w, w, dstStride);
}

Output runAddResidual(AddResidualFn fn, int w, int t) {
    std::mt19937 rng(test::kSeed + t);
    alignas(16) uint8_t pred[256];
    alignas(16) int16_t residual[256];
    for (int i = 0; i < w * w; ++i) pred[i] = edgySample(rng), residual[i] = residualValue(rng, t);
    const size_t stride = w + (t % 4) * 9;
    GuardedArea dst(w, w, stride, t % 16);
    fn(dst.data(), uint32_t(stride), pred, residual);
    return areaBytes(dst, dst.data(), w, w, stride);
}

template <bool WithResidual, class Fn>
Output runAverage(Fn fn, int w, int t) {
    std::mt19937 rng(test::kSeed + t);
    const size_t predStride = w + (t % 4) * 7;
    Source p1(w, w, predStride, t % 5, rng), p2(w, w, predStride, t % 3, rng);
    std::vector<int16_t> residual((w - 1) * predStride + w);
    for (auto& r : residual) r = residualValue(rng, t);
    const size_t dstStride = w + 3 + t % 7;
    GuardedArea dst(w, w, dstStride, t % 2);
    const uint32_t r = uint32_t(t % 3);
    if constexpr (WithResidual)
        fn(dst.data(), uint32_t(dstStride), p1.buf.data(), p2.buf.data(), residual.data(), uint32_t(predStride), r);
    else
        fn(dst.data(), uint32_t(dstStride), p1.buf.data(), p2.buf.data(), uint32_t(predStride), r);
    return areaBytes(dst, dst.data(), w, w, dstStride);
}

Output runDequant(DequantFn fn, size_t, int t) {
    std::mt19937 rng(test::kSeed + t);
    alignas(16) int16_t levels[64], out[64];
    alignas(16) uint16_t matrix[64];
    for (int i = 0; i < 64; ++i) {
        levels[i] = t % 3 == 0 ? residualValue(rng, 3) : int16_t(rng() % 4 ? 0 : int(rng() % 255) - 127);
        matrix[i] = static_cast<uint16_t>(t % 5 == 4 ? 255 : 1 + rng() % 255);
        out[i] = int16_t(0x5a5a);
    }
    fn(out, levels, uint32_t(t % 32), int16_t(8 + t % 40), matrix);
    Output got;
    append(got, out + 1, 63);  // element 0 belongs to the caller
    return got;
}

Output runDeblock(DeblockEdgeFn fn, bool horizontal, int t) {
    std::mt19937 rng(test::kSeed + t);
    const size_t stride = 24 + t % 9;
    const size_t rows = horizontal ? 4 : 8, cols = horizontal ? 8 : 4;
    GuardedArea area(rows, cols, stride, t % 16);
    // A smooth ramp with noise, so every strength meets filtered and unfiltered samples.
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c)
            area.data()[r * stride + c] = test::clamp255(int(rng() % 256) / (1 + t % 4) + int(horizontal ? r : c) * (t % 7) * 9);
    const int32_t strengths[] = {0, 1, 2, 6, 12, 13, 31, 255, 32767};
    const int32_t strength = t < 18 ? strengths[t % 9] : int32_t(1 + rng() % 12);
    uint8_t* edge = area.data() + (horizontal ? 2 * stride : 2);
    fn(edge, uint32_t(stride), strength);
    std::vector<uint8_t> got;
    for (size_t r = 0; r < rows; ++r) append(got, area.data() + r * stride, cols);
    // The kernel writes inside the area only: compare it against itself for the guards.
    if (!area.check(got.data())) return {'g', 'u', 'a', 'r', 'd'};
    return got;
}

Output runClear(ClearResidualFn fn, size_t bytes, int t) {
    GuardedArea area(1, bytes, bytes, 0);
    fn(area.as<int16_t>());
    (void)t;
    return areaBytes(area, area.data(), 1, bytes, bytes);
}

Output runZeroMemory(ZeroMemoryFn fn, size_t, int t) {
    std::mt19937 rng(test::kSeed + t);
    const uint32_t bytes = t < 8 ? uint32_t(t * 16) : uint32_t(rng() % 1200);
    GuardedArea area(1, std::max<size_t>(bytes, 1), std::max<size_t>(bytes, 1), 16 * (t % 3));
    fn(area.data(), bytes);
    Output got;
    append(got, area.data(), bytes);
    std::vector<uint8_t> want(got);
    if (bytes == 0) return got;
    if (!area.check(want.data())) return {'g', 'u', 'a', 'r', 'd'};
    return got;
}

Output runPutBlock(PutBlockFn fn, size_t, int t) {
    std::mt19937 rng(test::kSeed + t);
    alignas(16) int16_t block[64];
    for (auto& v : block) v = residualValue(rng, t);
    const size_t stride = 8 + (t % 5) * 5;
    GuardedArea dst(8, 8, stride, t % 16);
    fn(dst.data(), block, uint32_t(stride));
    return areaBytes(dst, dst.data(), 8, 8, stride);
}

Output runStoreIntBlock(StoreIntBlockFn fn, size_t, int t) {
    std::mt19937 rng(test::kSeed + t);
    alignas(16) int16_t block[64];
    for (auto& v : block) v = static_cast<int16_t>(rng());
    const size_t strideSamples = 8 * (1 + t % 3);  // rows on 16-byte boundaries
    GuardedArea dst(8, 16, 2 * strideSamples);
    fn(dst.as<int16_t>(), block, uint32_t(strideSamples));
    return areaBytes(dst, dst.data(), 8, 16, 2 * strideSamples);
}

// Brightness and contrast over the decoder's range of settings (b -85..84,
// c 0..127), the extremes first; rows of 16 to 128 samples into a packed,
// 16-byte aligned destination.
Output runAdjustLuma(AdjustLumaFn fn, size_t, int t) {
    std::mt19937 rng(test::kSeed + t);
    const int32_t width = 16 * (1 + t % 8), height = 1 + t % 3;
    const size_t srcStride = size_t(width) + (t % 4) * 9;
    Source src(height, width, srcStride, t % 16, rng);
    const int32_t b = t < 4 ? (t & 1 ? 84 : -85) : int32_t(rng() % 170) - 85;
    const int32_t c = t < 4 ? (t & 2 ? 127 : 0) : int32_t(rng() % 128);
    GuardedArea dst(height, width, width);
    fn(dst.data(), src.buf.data(), int32_t(srcStride), width, height, b, c);
    return areaBytes(dst, dst.data(), height, width, width);
}

// ---------------------------------------------------------------- models
// The references of the families without a plain form.

void addResidualModel(uint8_t* dst, uint32_t stride, const uint8_t* pred, const int16_t* residual, int w) {
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) dst[y * stride + x] = test::clamp255(pred[y * w + x] + residual[y * w + x]);
}
void addResidual16Model(uint8_t* d, uint32_t s, const uint8_t* p, const int16_t* r) { addResidualModel(d, s, p, r, 16); }
void addResidual8Model(uint8_t* d, uint32_t s, const uint8_t* p, const int16_t* r) { addResidualModel(d, s, p, r, 8); }
void putBlockModel(uint8_t* dst, const int16_t* block, uint32_t stride) {
    for (int i = 0; i < 64; ++i) dst[(i / 8) * stride + i % 8] = test::clamp255(block[i]);
}
void storeIntBlockModel(int16_t* dst, const int16_t* block, uint32_t stride) {
    for (int i = 0; i < 64; ++i) dst[(i / 8) * stride + i % 8] = block[i];
}

// ---------------------------------------------------------------- the checks

// One family, its runner and its reference (the plain form when null).
template <class Fn, size_t N>
struct FamilyCheck {
    const KernelFamily<Fn, N>& family;
    std::function<Output(Fn, size_t entry, int trial)> run;
    Fn model = nullptr;  // families of one entry without a plain form

    Fn reference(size_t entry) const {
        if (model) return model;
        EXPECT_EQ(family.forms[0].needs, CPUFeatureWord(0)) << family.name << " has no plain form";
        return family.forms[0].entries[entry];
    }

    // The kernel against the reference over every trial.
    void check(Fn fn, size_t entry, const std::string& what, int trials = kTrials) const {
        for (int t = 0; t < trials; ++t) {
            const Output want = run(reference(entry), entry, t);
            ASSERT_NE(want, (Output{'g', 'u', 'a', 'r', 'd'})) << "reference of " << what << " trial " << t;
            ASSERT_EQ(run(fn, entry, t), want) << what << " trial " << t;
        }
    }

    void checkEveryForm() const {
        for (size_t f = 0; f < family.forms.size(); ++f)
            for (size_t e = 0; e < N; ++e) check(family.forms[f].entries[e], e, family.kernelName(f, e));
    }

    void checkInstalled(const Fn* slots, const std::string& word) const {
        for (size_t e = 0; e < N; ++e) {
            ASSERT_NE(slots[e], nullptr) << family.name << e << " for " << word;
            check(slots[e], e, std::string(family.name) + family.entryNames[e] + " installed for " + word, 6);
        }
    }
};

template <class Fn, size_t N>
FamilyCheck<Fn, N> familyCheck(const KernelFamily<Fn, N>& family, std::function<Output(Fn, size_t, int)> run,
                               Fn model = nullptr) {
    return {family, std::move(run), model};
}

// A quarter-sample family of w x w blocks: every fraction through runQpel.
FamilyCheck<InterpolateQpelFn, QPEL_FRACTIONS> qpelCheck(const KernelFamily<InterpolateQpelFn, QPEL_FRACTIONS>& family,
                                                         int w) {
    return familyCheck(family, std::function<Output(InterpolateQpelFn, size_t, int)>(
                                   [w](InterpolateQpelFn fn, size_t, int t) { return runQpel(fn, w, t); }));
}

// Every family with its runner, and how to reach its slot in DSPSlots.
struct Checks {
    FamilyCheck<PredictBlock8Fn, 4> block8 = familyCheck(
        kPredictBlock8Family, std::function<Output(PredictBlock8Fn, size_t, int)>(
                                  [](PredictBlock8Fn fn, size_t e, int t) { return runStrided(fn, 8, e, t); }));
    FamilyCheck<PredictBlock8Fn, 4> block16 = familyCheck(
        kPredictBlock16Family, std::function<Output(PredictBlock8Fn, size_t, int)>(
                                   [](PredictBlock8Fn fn, size_t e, int t) { return runStrided(fn, 16, e, t); }));
    FamilyCheck<PredictMB16Fn, 4> mb16 =
        familyCheck(kPredictMB16Family, std::function<Output(PredictMB16Fn, size_t, int)>(runPacked16));
    FamilyCheck<InterpolateQpelFn, QPEL_FRACTIONS> qpel8 = qpelCheck(kInterpolateQpel8Family, 8);
    FamilyCheck<InterpolateQpelFn, QPEL_FRACTIONS> qpel16 = qpelCheck(kInterpolateQpel16Family, 16);
    FamilyCheck<InterpolateQpelFn, QPEL_FRACTIONS> averageQpel8 = qpelCheck(kInterpolateAverageQpel8Family, 8);
    FamilyCheck<InterpolateQpelFn, QPEL_FRACTIONS> averageQpel16 = qpelCheck(kInterpolateAverageQpel16Family, 16);
    FamilyCheck<AddResidualFn, 1> addResidual16 = familyCheck(
        kAddResidual16Family,
        std::function<Output(AddResidualFn, size_t, int)>([](AddResidualFn fn, size_t, int t) { return runAddResidual(fn, 16, t); }),
        AddResidualFn(addResidual16Model));
    FamilyCheck<AddResidualFn, 1> addResidual8 = familyCheck(
        kAddResidual8Family,
        std::function<Output(AddResidualFn, size_t, int)>([](AddResidualFn fn, size_t, int t) { return runAddResidual(fn, 8, t); }),
        AddResidualFn(addResidual8Model));
    FamilyCheck<AveragePredFn, 1> average8 = familyCheck(
        kAveragePred8Family, std::function<Output(AveragePredFn, size_t, int)>(
                                 [](AveragePredFn fn, size_t, int t) { return runAverage<false>(fn, 8, t); }));
    FamilyCheck<AveragePredFn, 1> average16 = familyCheck(
        kAveragePred16Family, std::function<Output(AveragePredFn, size_t, int)>(
                                  [](AveragePredFn fn, size_t, int t) { return runAverage<false>(fn, 16, t); }));
    FamilyCheck<AveragePredResidFn, 1> averageResid8 = familyCheck(
        kAveragePredResid8Family, std::function<Output(AveragePredResidFn, size_t, int)>(
                                      [](AveragePredResidFn fn, size_t, int t) { return runAverage<true>(fn, 8, t); }));
    FamilyCheck<AveragePredResidFn, 1> averageResid16 = familyCheck(
        kAveragePredResid16Family, std::function<Output(AveragePredResidFn, size_t, int)>(
                                       [](AveragePredResidFn fn, size_t, int t) { return runAverage<true>(fn, 16, t); }));
    FamilyCheck<PredictBlock8Fn, 4> predictAverage8 = familyCheck(
        kPredictAverage8Family, std::function<Output(PredictBlock8Fn, size_t, int)>(
                                    [](PredictBlock8Fn fn, size_t e, int t) { return runStrided(fn, 8, e, t); }));
    FamilyCheck<PredictBlock8Fn, 4> predictAverage16 = familyCheck(
        kPredictAverage16Family, std::function<Output(PredictBlock8Fn, size_t, int)>(
                                     [](PredictBlock8Fn fn, size_t e, int t) { return runStrided(fn, 16, e, t); }));
    FamilyCheck<PredictChromaPairFn, 4> chromaPair = familyCheck(
        kPredictChromaPairFamily, std::function<Output(PredictChromaPairFn, size_t, int)>(runChromaPair));
    FamilyCheck<PredictChromaPairFn, 4> averageChromaPair = familyCheck(
        kPredictAverageChromaPairFamily, std::function<Output(PredictChromaPairFn, size_t, int)>(runChromaPair));
    FamilyCheck<DequantFn, 1> dequantH263 =
        familyCheck(kDequantH263Family, std::function<Output(DequantFn, size_t, int)>(runDequant));
    FamilyCheck<DequantFn, 1> dequantMPEG =
        familyCheck(kDequantMPEGFamily, std::function<Output(DequantFn, size_t, int)>(runDequant));
    FamilyCheck<DeblockEdgeFn, 1> deblockHorz = familyCheck(
        kDeblockHorzEdgeFamily, std::function<Output(DeblockEdgeFn, size_t, int)>(
                                    [](DeblockEdgeFn fn, size_t, int t) { return runDeblock(fn, true, t); }));
    FamilyCheck<DeblockEdgeFn, 1> deblockVert = familyCheck(
        kDeblockVertEdgeFamily, std::function<Output(DeblockEdgeFn, size_t, int)>(
                                    [](DeblockEdgeFn fn, size_t, int t) { return runDeblock(fn, false, t); }));
    FamilyCheck<ClearResidualFn, 1> clear16 = familyCheck(
        kClearResidual16Family, std::function<Output(ClearResidualFn, size_t, int)>(
                                    [](ClearResidualFn fn, size_t, int t) { return runClear(fn, 512, t); }));
    FamilyCheck<ClearResidualFn, 1> clear8 = familyCheck(
        kClearResidual8Family, std::function<Output(ClearResidualFn, size_t, int)>(
                                   [](ClearResidualFn fn, size_t, int t) { return runClear(fn, 128, t); }));
    FamilyCheck<AdjustLumaFn, 1> adjustLuma =
        familyCheck(kAdjustLumaFamily, std::function<Output(AdjustLumaFn, size_t, int)>(runAdjustLuma));
    FamilyCheck<ZeroMemoryFn, 1> zeroMemory =
        familyCheck(kZeroMemoryFamily, std::function<Output(ZeroMemoryFn, size_t, int)>(runZeroMemory));
    FamilyCheck<PutBlockFn, 1> putBlock = familyCheck(
        kPutBlockFamily, std::function<Output(PutBlockFn, size_t, int)>(runPutBlock), PutBlockFn(putBlockModel));
    FamilyCheck<StoreIntBlockFn, 1> storeIntBlock =
        familyCheck(kStoreIntBlockFamily, std::function<Output(StoreIntBlockFn, size_t, int)>(runStoreIntBlock),
                    StoreIntBlockFn(storeIntBlockModel));

    template <class Visit>
    void forEach(Visit visit) const {
        visit(block8), visit(block16), visit(mb16), visit(qpel8), visit(qpel16), visit(averageQpel8),
            visit(averageQpel16), visit(addResidual16), visit(addResidual8),
            visit(average8), visit(average16), visit(averageResid8), visit(averageResid16), visit(predictAverage8),
            visit(predictAverage16), visit(chromaPair), visit(averageChromaPair), visit(dequantH263),
            visit(dequantMPEG), visit(deblockHorz), visit(deblockVert), visit(clear16), visit(clear8),
            visit(zeroMemory), visit(adjustLuma), visit(putBlock), visit(storeIntBlock);
    }

    // The installed slots of one decoder's selection, family by family. A
    // family of more than one form needs a check here, but for the transform
    // group (checkInstalledTransform).
    void checkInstalled(const DSPSlots& s, const std::string& word) const {
        auto checkSlot = [&](const auto& family, const auto* slots) {
            bool checked = false;
            forEach([&](const auto& c) {
                if constexpr (std::is_same_v<decltype(&c.family), decltype(&family)>) {
                    if (&c.family == &family) c.checkInstalled(slots, word), checked = true;
                }
            });
            if (!checked) {
                EXPECT_LE(family.forms.size(), 1u) << family.name << " has forms but no check";
            }
        };
        forEachSlotFamily(s, checkSlot);
        forEachIDCTSlotFamily(s, [&](const auto& family, const auto* slots) {
            const void* f = &family;
            if (f != &kIDCTFamily && f != &kIDCTDCFamily && f != &kIDCTAddFamily && f != &kIDCTStoreFamily &&
                f != &kIDCTPutFamily)
                checkSlot(family, slots);
        });
    }
};

TEST(DSPForms, EveryFormMatchesItsFamilysReference) {
    const Checks checks;
    checks.forEach([](const auto& c) { c.checkEveryForm(); });
}

// The installed transform-and-add, store and put forms against their
// installed transform followed by the add, the copy or the saturation; on
// blocks coded in every row, and on the sparse blocks the fixed-point forms
// treat apart: rows 4..7, 2..7 or 1..7 empty, the DC alone.
void checkInstalledTransform(const DSPSlots& s, const std::string& word) {
    std::mt19937 rng(test::kSeed);
    for (int t = 0; t < 50; ++t) {
        alignas(16) int16_t in[64], a[64], b[64];
        const int codedRows[] = {8, 4, 2, 1, 1};
        for (int i = 0; i < 64; ++i) {
            const bool coded = i / 8 < codedRows[t % 5] && (t % 5 < 4 || i == 0);
            in[i] = coded && (i == 0 || rng() % 3 == 0) ? static_cast<int16_t>(int(rng() % 4096) - 2048) : 0;
        }
        alignas(16) uint8_t got[8 * 24], want[8 * 24];
        for (size_t i = 0; i < sizeof got; ++i) got[i] = want[i] = edgySample(rng);
        std::memcpy(a, in, sizeof in), std::memcpy(b, in, sizeof in);
        s.idctAdd(a, got, 24);
        idctAddWith(s.idct, b, want, 24);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "idctAdd installed for " << word;
        alignas(16) int16_t stored[64], wantStored[64];
        std::memcpy(a, in, sizeof in), std::memcpy(b, in, sizeof in);
        s.idctStore(a, stored, 8);
        idctStoreWith(s.idct, b, wantStored, 8);
        ASSERT_EQ(0, std::memcmp(stored, wantStored, sizeof stored)) << "idctStore installed for " << word;
        std::memcpy(a, in, sizeof in);
        s.idctPut(a, got, 24);
        idctPutWith(s.idct, in, want, 24);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "idctPut installed for " << word;
        ASSERT_EQ(0, std::memcmp(a, in, sizeof in)) << "idctPut changed its block, installed for " << word;
    }
}

// Every combination of the four feature bits that matter, both IDCT options.
TEST(DSPForms, EveryInstalledSlotMatchesItsFamilysReference) {
    const Checks checks;
    const CPUFeatureWord bits[] = {CPU_MMX, CPU_MMXEXT, CPU_SSE, CPU_SSE2};
    for (int combo = 0; combo < 16; ++combo) {
        CPUFeatureWord word = CPU_DETECTED | CPU_CPUID_BASIC;
        for (int b = 0; b < 4; ++b)
            if (combo & (1 << b)) word |= bits[b];
        for (uint32_t option : {0u, 1u}) {
            DSPSlots s;
            initDispatchTables(s, word, option);
            char name[48];
            std::snprintf(name, sizeof name, "word %x, IDCT option %u", word, option);
            checks.checkInstalled(s, name);
            checkInstalledTransform(s, name);
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(s.warpLuma[k], kWarpLumaFamily.forms[0].entries[k]) << name;
                EXPECT_EQ(s.warpChroma[k], kWarpChromaFamily.forms[0].entries[k]) << name;
            }
        }
    }
}

}  // namespace
}  // namespace m4v
