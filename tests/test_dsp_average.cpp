// Averaging and residual kernels against their sample formulas: exhaustive
// over sample pairs, rounding values and residual values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dsp/average.h"
#include "dsp/dsp_slots.h"
#include "dsp/halfpel.h"
#include "test_dsp_support.h"

namespace m4v {
namespace {

using test::clamp255;
using test::ExactBuffer;
using test::GuardedArea;

template <class Fn>
struct WidthForm {
    std::string name;
    Fn fn;
    int w;
};
using AddForm = WidthForm<AddResidualFn>;
using AvgForm = WidthForm<AveragePredFn>;
using AvgResidForm = WidthForm<AveragePredResidFn>;

// The forms of the 8- and 16-wide families, set after set (the plain forms,
// where they exist, first).
template <class Fn>
std::vector<WidthForm<Fn>> formsOf(const KernelFamily<Fn>& f8, const KernelFamily<Fn>& f16) {
    std::vector<WidthForm<Fn>> forms;
    for (size_t i = 0; i < f8.forms.size(); ++i) {
        forms.push_back({f8.kernelName(i), f8.forms[i].entries[0], 8});
        forms.push_back({f16.kernelName(i), f16.forms[i].entries[0], 16});
    }
    return forms;
}
const auto kAddForms = formsOf(kAddResidual8Family, kAddResidual16Family);
const auto kAvgForms = formsOf(kAveragePred8Family, kAveragePred16Family);
const auto kAvgResidForms = formsOf(kAveragePredResid8Family, kAveragePredResid16Family);

// A w x w block at `stride` elements, exactly sized.
template <class T>
struct Plane {
    Plane(int w, uint32_t stride, size_t misalign = 0)
        : w(w), stride(stride), buf(((w - 1) * stride + w) * sizeof(T), misalign) {}
    T& at(int x, int y) { return buf.as<T>()[y * stride + x]; }
    T* data() { return buf.as<T>(); }
    int w;
    uint32_t stride;
    ExactBuffer buf;
};

// Every prediction sample with every residual value from -32768 to 32767.
TEST(DSPAverage, AddResidualIsTheClampedSumForEveryValue) {
    for (const auto& f : kAddForms) {
        const int n = f.w * f.w;
        Plane<uint8_t> pred(f.w, f.w);
        Plane<int16_t> res(f.w, f.w);
        GuardedArea dst(f.w, f.w, f.w == 8 ? 19 : 40, 3);
        std::vector<uint8_t> want(n);
        int64_t k = 0;  // runs over all (sample, residual) combinations
        const int64_t total = 256 * 65536;
        while (k < total) {
            for (int i = 0; i < n; ++i, ++k) {
                int p = static_cast<int>(k % 256), r = static_cast<int>((k / 256) % 65536) - 32768;
                pred.data()[i] = static_cast<uint8_t>(p);
                res.data()[i] = static_cast<int16_t>(r);
                want[i] = clamp255(p + r);
            }
            dst.reset();
            f.fn(dst.data(), f.w == 8 ? 19 : 40, pred.data(), res.data());
            ASSERT_TRUE(dst.check(want.data())) << f.name << " near combination " << k;
        }
    }
}

// Every pair of prediction samples with rounding 0, 1 and 2, strided predictions.
TEST(DSPAverage, AveragePredIsExactForEveryPair) {
    for (const auto& f : kAvgForms) {
        for (uint32_t predStride : {uint32_t(f.w), 33u}) {
            Plane<uint8_t> p1(f.w, predStride, 1), p2(f.w, predStride, 7);
            const uint32_t dstStride = 48;
            GuardedArea dst(f.w, f.w, dstStride, 2);
            std::vector<uint8_t> want(f.w * f.w);
            for (uint32_t r = 0; r <= 2; ++r) {
                for (int pair = 0; pair < 65536; pair += f.w * f.w) {
                    for (int i = 0; i < f.w * f.w; ++i) {
                        int a = (pair + i) & 255, b = (pair + i) >> 8;
                        p1.at(i % f.w, i / f.w) = static_cast<uint8_t>(a);
                        p2.at(i % f.w, i / f.w) = static_cast<uint8_t>(b);
                        want[i] = clamp255((a + b + static_cast<int>(r)) >> 1);
                    }
                    dst.reset();
                    f.fn(dst.data(), dstStride, p1.data(), p2.data(), predStride, r);
                    ASSERT_TRUE(dst.check(want.data())) << f.name << " r=" << r << " pair " << pair;
                }
            }
        }
    }
}

// Every average (0..256) with every residual value; the residual rows share
// the prediction stride.
TEST(DSPAverage, AveragePredResidIsTheClampedSumForEveryValue) {
    for (const auto& f : kAvgResidForms) {
        const int n = f.w * f.w;
        const uint32_t predStride = f.w == 8 ? 8 : 24, dstStride = 31;
        Plane<uint8_t> p1(f.w, predStride), p2(f.w, predStride, 9);
        Plane<int16_t> res(f.w, predStride);
        GuardedArea dst(f.w, f.w, dstStride, 1);
        std::vector<uint8_t> want(n);
        for (uint32_t r = 1; r <= 2; ++r) {
            int64_t k = 0;
            const int64_t total = 256 * 65536;
            while (k < total) {
                for (int i = 0; i < n; ++i, ++k) {
                    // P1 = P2 = v: the averages 0..255 with r = 1 and 1..256 with r = 2.
                    int v = static_cast<int>(k % 256), res16 = static_cast<int>((k / 256) % 65536) - 32768;
                    int a = v, b = v;
                    p1.at(i % f.w, i / f.w) = static_cast<uint8_t>(a);
                    p2.at(i % f.w, i / f.w) = static_cast<uint8_t>(b);
                    res.at(i % f.w, i / f.w) = static_cast<int16_t>(res16);
                    want[i] = clamp255(((a + b + static_cast<int>(r)) >> 1) + res16);
                }
                dst.reset();
                f.fn(dst.data(), dstStride, p1.data(), p2.data(), res.data(), predStride, r);
                ASSERT_TRUE(dst.check(want.data())) << f.name << " r=" << r << " near combination " << k;
            }
        }
    }
}

// Every SIMD form of the averages against the plain form of its width on
// random predictions (biased to 0 and 255) and residuals, at every rounding
// value, with strided predictions and destinations.
TEST(DSPAverage, SIMDFormsMatchThePlainFormsOnRandomInputs) {
    std::mt19937 rng(test::kSeed + 2);
    auto plainOf = [](int w) { return w == 8 ? 0 : 1; };  // the plain forms lead both tables
    for (uint32_t predStride : {8u, 16u, 21u, 40u}) {
        for (int trial = 0; trial < 20; ++trial) {
            for (const auto& f : kAvgResidForms) {
                if (predStride < uint32_t(f.w)) continue;
                const int i = int(&f - kAvgResidForms.data());
                Plane<uint8_t> p1(f.w, predStride, trial % 5), p2(f.w, predStride, trial % 3);
                Plane<int16_t> res(f.w, predStride);
                for (int y = 0; y < f.w; ++y)
                    for (int x = 0; x < f.w; ++x) {
                        p1.at(x, y) = test::edgySample(rng);
                        p2.at(x, y) = test::edgySample(rng);
                        res.at(x, y) = static_cast<int16_t>(trial < 10 ? int(rng() % 601) - 300 : int16_t(rng()));
                    }
                const uint32_t dstStride = f.w + 3 + trial % 7;
                for (uint32_t r = 0; r <= 2; ++r) {
                    GuardedArea got(f.w, f.w, dstStride, 1);
                    std::vector<uint8_t> want(f.w * f.w);
                    kAvgResidForms[plainOf(f.w)].fn(want.data(), f.w, p1.data(), p2.data(), res.data(), predStride, r);
                    f.fn(got.data(), dstStride, p1.data(), p2.data(), res.data(), predStride, r);
                    ASSERT_TRUE(got.check(want.data())) << f.name << " r=" << r << " stride " << predStride;
                    kAvgForms[plainOf(f.w)].fn(want.data(), f.w, p1.data(), p2.data(), predStride, r);
                    got.reset();
                    kAvgForms[i].fn(got.data(), dstStride, p1.data(), p2.data(), predStride, r);
                    ASSERT_TRUE(got.check(want.data())) << kAvgForms[i].name << " r=" << r << " stride " << predStride;
                }
            }
        }
    }
}

// A prediction averaged onto its destination is the half-sample
// prediction of the same entry averaged with the destination, rounded up,
// every form of both widths at every entry and rounding value.
TEST(DSPAverage, PredictAverageIsThePredictionAveragedOntoTheDestination) {
    std::mt19937 rng(test::kSeed + 3);
    for (const auto* family : {&kPredictAverage8Family, &kPredictAverage16Family}) {
        const int w = family == &kPredictAverage8Family ? 8 : 16;
        const KernelFamily<PredictBlock8Fn, 4>& halfPel = w == 8 ? kPredictBlock8Family : kPredictBlock16Family;
        const AveragePredFn average = w == 8 ? averagePred8Plain : averagePred16Plain;
        for (int trial = 0; trial < 12; ++trial) {
            const uint32_t srcStride = 17 + 13 * trial, dstStride = w + trial % 5;
            Plane<uint8_t> src(w + 1, srcStride, trial % 7), first(w, uint32_t(w)), second(w, uint32_t(w));
            for (int y = 0; y <= w; ++y)
                for (int x = 0; x <= w; ++x) src.at(x, y) = test::edgySample(rng);
            for (int i = 0; i < w * w; ++i) first.data()[i] = test::edgySample(rng);
            for (size_t e = 0; e < 4; ++e) {
                for (uint32_t r = 0; r <= 2; ++r) {
                    std::vector<uint8_t> want(w * w);
                    halfPel.forms[0].entries[e](second.data(), uint32_t(w), src.data(), srcStride, r);
                    average(want.data(), uint32_t(w), first.data(), second.data(), uint32_t(w), 1);
                    for (size_t f = 0; f < family->forms.size(); ++f) {
                        GuardedArea got(w, w, dstStride, trial % 3);
                        for (int y = 0; y < w; ++y) std::copy_n(first.data() + y * w, w, got.data() + y * dstStride);
                        family->forms[f].entries[e](got.data(), dstStride, src.data(), srcStride, r);
                        for (int y = 0; y < w; ++y)
                            ASSERT_TRUE(std::equal(want.begin() + y * w, want.begin() + (y + 1) * w,
                                                   got.data() + y * dstStride))
                                << family->kernelName(f, e) << " r=" << r << " trial " << trial << " row " << y;
                    }
                }
            }
        }
    }
}

// Both chroma blocks at once are the 8x8 forms on each: the stored pair
// predictBlock8, the averaged pair predictAverage8, every form, entry and
// rounding value.
TEST(DSPAverage, ChromaPairsAreTheBlockFormsOnEachPlane) {
    std::mt19937 rng(test::kSeed + 4);
    for (const bool average : {false, true}) {
        const auto& family = average ? kPredictAverageChromaPairFamily : kPredictChromaPairFamily;
        const auto& single = average ? kPredictAverage8Family : kPredictBlock8Family;
        for (int trial = 0; trial < 8; ++trial) {
            const uint32_t stride = 9 + 11 * trial;
            Plane<uint8_t> cb(9, stride, trial % 5), cr(9, stride, trial % 3);
            for (int y = 0; y <= 8; ++y)
                for (int x = 0; x <= 8; ++x) cb.at(x, y) = test::edgySample(rng), cr.at(x, y) = test::edgySample(rng);
            for (size_t e = 0; e < 4; ++e) {
                for (uint32_t r = 0; r <= 2; ++r) {
                    Plane<uint8_t> wantCb(8, stride), wantCr(8, stride), gotCb(8, stride), gotCr(8, stride);
                    // The destinations' samples before (the averaging forms read them).
                    auto fill = [&](Plane<uint8_t>& a, Plane<uint8_t>& b) {
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                a.at(x, y) = b.at(x, y) = static_cast<uint8_t>(37 * x + 11 * y + trial);
                    };
                    fill(wantCb, wantCr);
                    single.forms[0].entries[e](wantCb.data(), stride, cb.data(), stride, r);
                    single.forms[0].entries[e](wantCr.data(), stride, cr.data(), stride, r);
                    for (size_t f = 0; f < family.forms.size(); ++f) {
                        fill(gotCb, gotCr);
                        family.forms[f].entries[e](gotCb.data(), gotCr.data(), cb.data(), cr.data(), stride, r);
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                ASSERT_TRUE(gotCb.at(x, y) == wantCb.at(x, y) && gotCr.at(x, y) == wantCr.at(x, y))
                                    << family.kernelName(f, e) << " r=" << r << " trial " << trial << " at " << x << ","
                                    << y;
                    }
                }
            }
        }
    }
}

TEST(DSPAverage, EdgeValues) {
    auto add8 = [](uint8_t p, int16_t r) {
        uint8_t pred[64], out[64];
        int16_t res[64];
        std::fill(pred, pred + 64, p);
        std::fill(res, res + 64, r);
        addResidual8MMX(out, 8, pred, res);
        return out[63];
    };
    EXPECT_EQ(add8(200, 100), 255);
    EXPECT_EQ(add8(10, -300), 0);
    EXPECT_EQ(add8(255, 32767), 255);

    auto avg8 = [](uint8_t a, uint8_t b, uint32_t r) {
        uint8_t p1[64], p2[64], out[64];
        std::fill(p1, p1 + 64, a);
        std::fill(p2, p2 + 64, b);
        averagePred8MMX(out, 8, p1, p2, 8, r);
        return out[0];
    };
    EXPECT_EQ(avg8(0, 1, 1), 1);
    EXPECT_EQ(avg8(0, 1, 0), 0);
    EXPECT_EQ(avg8(255, 255, 1), 255);

    auto avgRes16 = [](int16_t r) {
        uint8_t p[256], out[256];
        int16_t res[256];
        std::fill(p, p + 256, 100);
        std::fill(res, res + 256, r);
        averagePredResid16MMX(out, 16, p, p, res, 16, 1);
        return out[255];
    };
    EXPECT_EQ(avgRes16(-101), 0);
    EXPECT_EQ(avgRes16(155), 255);
}

}  // namespace
}  // namespace m4v
