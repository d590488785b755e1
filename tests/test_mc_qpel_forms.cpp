// The quarter-sample filter of any largest sample value (the forms of each
// block size and fraction pair are checked against the plain ones in
// test_dsp_forms.cpp).
#include <gtest/gtest.h>

#include <random>

#include "dsp/qpel.h"
#include "test_dsp_support.h"

using namespace m4v;
using namespace m4v::test;

namespace {

// The filter's own output stride: the same block as the packed output, and
// the slots' plain forms are the filter at 255 (stored, or averaged onto the
// destination).
TEST(QpelForms, PlainStridedOutputIsThePackedBlock) {
    std::mt19937 rng(kSeed + 1);
    std::vector<uint8_t> src(17 * 40);
    for (auto& s : src) s = edgySample(rng);
    for (int32_t size : {8, 16})
        for (int32_t f = 0; f < 16; ++f) {
            uint8_t packed[256];
            interpolateQpelPlain(src.data(), 40, size, f & 3, f >> 2, 1, 255, packed, uint32_t(size));
            GuardedArea out(static_cast<size_t>(size), static_cast<size_t>(size), 19);
            interpolateQpelPlain(src.data(), 40, size, f & 3, f >> 2, 1, 255, out.data(), 19);
            ASSERT_TRUE(out.check(packed)) << "size " << size << " fraction " << f;
            const auto& family = size == 8 ? kInterpolateQpel8Family : kInterpolateQpel16Family;
            out.reset();
            family.forms[0].entries[qpelEntry(f & 3, f >> 2)](out.data(), 19, src.data(), 40, 1);
            ASSERT_TRUE(out.check(packed)) << "plain form, size " << size << " fraction " << f;
            // The averaging form: the rounded-up mean of what was there and the block.
            out.reset();
            uint8_t averaged[256];
            for (int32_t i = 0; i < size * size; ++i)
                averaged[i] = uint8_t((out.data()[i / size * 19 + i % size] + packed[i] + 1) >> 1);
            const auto& average = size == 8 ? kInterpolateAverageQpel8Family : kInterpolateAverageQpel16Family;
            average.forms[0].entries[qpelEntry(f & 3, f >> 2)](out.data(), 19, src.data(), 40, 1);
            ASSERT_TRUE(out.check(averaged)) << "plain averaging form, size " << size << " fraction " << f;
        }
}

}  // namespace
