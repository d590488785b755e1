// Kernel slot selection for the feature words and the IDCT option.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dsp/average.h"
#include "dsp/block_store.h"
#include "dsp/dequant.h"
#include "dsp/dsp_slots.h"
#include "dsp/halfpel.h"
#include "dsp/deblock.h"
#include "dsp/idct.h"
#include "dsp/qpel.h"
#include "platform/cpu.h"

namespace m4v {
namespace {

// Feature words as detection builds them.
constexpr CPUFeatureWord kPlainCPU = CPU_DETECTED | CPU_CPUID_BASIC;
constexpr CPUFeatureWord kMMXOnly = kPlainCPU | CPU_TSC | CPU_MMX | CPU_CMOV;
constexpr CPUFeatureWord kSSE = kMMXOnly | CPU_MMXEXT | CPU_SSE;
constexpr CPUFeatureWord kSSE2 = kSSE | CPU_SSE2 | CPU_SSE3;

void expectIDCTGroup(const DSPSlots& s, bool sse2) {
    if (sse2) {
        EXPECT_EQ(s.idct, idctSSE2);
        EXPECT_EQ(s.idctDC, idctDCSSE2);
        EXPECT_EQ(s.idctAdd, idctAddSSE2);
        EXPECT_EQ(s.idctStore, idctStoreSSE2);
        EXPECT_EQ(s.idctPut, idctPutSSE2);
        EXPECT_EQ(s.putBlock, putBlockSSE2);
        EXPECT_EQ(s.storeIntBlock, storeIntBlockSSE2);
    } else {
        EXPECT_EQ(s.idct, idctDouble);
        EXPECT_EQ(s.idctDC, idctDCPlain);
        EXPECT_EQ(s.idctAdd, idctAddDouble);
        EXPECT_EQ(s.idctStore, idctStoreDouble);
        EXPECT_EQ(s.idctPut, idctPutDouble);
        EXPECT_EQ(s.putBlock, putBlockMMX);
        EXPECT_EQ(s.storeIntBlock, storeIntBlockMMX);
    }
}

// The set of the form a slot holds, by its family's table ("?" if the slot
// holds none of its forms).
template <class Fn, size_t N>
std::string setOf(const KernelFamily<Fn, N>& family, const Fn* slots) {
    for (const auto& f : family.forms)
        if (std::equal(f.entries.begin(), f.entries.end(), slots)) return f.set;
    return "?";
}

// What each kind of processor gets: the best form its features allow, the
// MMX forms where a slot has no plain form, zeroMemory's plain form never.
TEST(DSPSlots, SelectionByFeatureWord) {
    const struct {
        const char* name;
        CPUFeatureWord word;
        const char *zeroMemory, *dequant, *predictions, *averages, *clears, *edges, *residuals, *qpel;
    } cases[] = {
        {"SSE2", kSSE2, "SSE2", "SSE2", "SSE2", "SSE2", "SSE2", "SSE2", "MMX", "SSE2"},
        {"SSE without SSE2", kSSE, "SSE", "MMX", "MMX", "MMX", "Plain", "Plain", "MMX", "Plain"},
        {"MMX without extensions", kMMXOnly, "MMX", "MMX", "MMX", "MMX", "Plain", "Plain", "MMX", "Plain"},
        {"no MMX", kPlainCPU, "MMX", "Plain", "Plain", "Plain", "Plain", "Plain", "MMX", "Plain"},
    };
    for (const auto& c : cases) {
        for (uint32_t option : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", IDCT option " << option);
            DSPSlots s;
            EXPECT_EQ(initDispatchTables(s, c.word, option), 0);
            EXPECT_EQ(setOf(kZeroMemoryFamily, &s.zeroMemory), c.zeroMemory);
            for (const auto* f : {&kDequantH263Family, &kDequantMPEGFamily})
                EXPECT_EQ(setOf(*f, f == &kDequantH263Family ? &s.dequantH263 : &s.dequantMPEG), c.dequant);
            EXPECT_EQ(setOf(kPredictBlock8Family, s.predictBlock8), c.predictions);
            EXPECT_EQ(setOf(kPredictMB16Family, s.predictMB16), c.predictions);
            EXPECT_EQ(setOf(kPredictBlock16Family, s.predictBlock16), c.predictions);
            EXPECT_EQ(setOf(kAveragePred8Family, &s.averagePred8), c.averages);
            EXPECT_EQ(setOf(kAveragePred16Family, &s.averagePred16), c.averages);
            EXPECT_EQ(setOf(kAveragePredResid8Family, &s.averagePredResid8), c.averages);
            EXPECT_EQ(setOf(kAveragePredResid16Family, &s.averagePredResid16), c.averages);
            EXPECT_EQ(setOf(kClearResidual16Family, &s.clearResidual16), c.clears);
            EXPECT_EQ(setOf(kClearResidual8Family, &s.clearResidual8), c.clears);
            EXPECT_EQ(setOf(kDeblockHorzEdgeFamily, &s.deblockHorzEdge), c.edges);
            EXPECT_EQ(setOf(kDeblockVertEdgeFamily, &s.deblockVertEdge), c.edges);
            EXPECT_EQ(setOf(kAddResidual16Family, &s.addResidual16), c.residuals);
            EXPECT_EQ(setOf(kAddResidual8Family, &s.addResidual8), c.residuals);
            EXPECT_EQ(setOf(kInterpolateQpel8Family, s.interpolateQpel8), c.qpel);
            EXPECT_EQ(setOf(kInterpolateQpel16Family, s.interpolateQpel16), c.qpel);
            EXPECT_EQ(setOf(kInterpolateAverageQpel8Family, s.interpolateAverageQpel8), c.qpel);
            EXPECT_EQ(setOf(kInterpolateAverageQpel16Family, s.interpolateAverageQpel16), c.qpel);
            expectIDCTGroup(s, c.word == kSSE2 && option == 0);
        }
    }
}

TEST(DSPSlots, TheIDCTOptionSwitchesOnlyTheIDCTGroup) {
    DSPSlots s;
    initDispatchTables(s, kSSE2, 0);
    expectIDCTGroup(s, true);
    EXPECT_EQ(selectIDCT(s, kSSE2, 1), 0);
    expectIDCTGroup(s, false);
    EXPECT_NE(g_cosineTable[0], 0.0);  // the double transform is usable at once
    selectIDCT(s, kSSE2, 1);           // the same value again changes nothing
    expectIDCTGroup(s, false);
    selectIDCT(s, kSSE2, 0);
    expectIDCTGroup(s, true);
    EXPECT_EQ(s.dequantH263, dequantH263SSE2);  // the rest is left alone
    EXPECT_EQ(s.predictBlock8[PRED_HALF_XY], predictBlock8HalfXYSSE2);

    selectIDCT(s, kSSE2, 7);  // any non-zero option asks for the double transform
    expectIDCTGroup(s, false);
    selectIDCT(s, kSSE, 0);  // without SSE2 the option does not matter
    expectIDCTGroup(s, false);
}

// Over every combination of the four bits that matter: the built slots are
// all filled, idctMMX and zeroMemoryPlain are never chosen, and the clearing
// slots clear exactly 512 and 128 bytes.
TEST(DSPSlots, EveryFeatureCombination) {
    const CPUFeatureWord bits[] = {CPU_MMX, CPU_MMXEXT, CPU_SSE, CPU_SSE2};
    for (int combo = 0; combo < 16; ++combo) {
        CPUFeatureWord word = kPlainCPU;
        for (int b = 0; b < 4; ++b)
            if (combo & (1 << b)) word |= bits[b];
        for (uint32_t option : {0u, 1u}) {
            DSPSlots s;
            initDispatchTables(s, word, option);
            SCOPED_TRACE(::testing::Message() << "word " << std::hex << word << " option " << option);
            for (int i = 0; i < 4; ++i) {
                EXPECT_NE(s.predictBlock8[i], nullptr);
                EXPECT_NE(s.predictMB16[i], nullptr);
                EXPECT_NE(s.predictBlock16[i], nullptr);
            }
            for (const void* p : {(const void*)s.addResidual16, (const void*)s.addResidual8, (const void*)s.idct,
                                  (const void*)s.idctDC, (const void*)s.idctAdd, (const void*)s.idctStore,
                                  (const void*)s.idctPut, (const void*)s.putBlock, (const void*)s.storeIntBlock,
                                  (const void*)s.zeroMemory, (const void*)s.dequantH263, (const void*)s.dequantMPEG,
                                  (const void*)s.averagePred8, (const void*)s.averagePred16,
                                  (const void*)s.averagePredResid8, (const void*)s.averagePredResid16,
                                  (const void*)s.clearResidual16, (const void*)s.clearResidual8})
                EXPECT_NE(p, nullptr);
            EXPECT_NE(s.idct, idctMMX);
            EXPECT_NE(s.idctAdd, idctAddMMX);
            EXPECT_NE(s.zeroMemory, zeroMemoryPlain);
            expectIDCTGroup(s, (word & CPU_SSE2) && option == 0);

            alignas(16) int16_t area[264];
            std::fill(area, area + 264, int16_t(-1));
            s.clearResidual16(area);
            EXPECT_TRUE(std::all_of(area, area + 256, [](int16_t v) { return v == 0; }));
            EXPECT_TRUE(std::all_of(area + 256, area + 264, [](int16_t v) { return v == -1; }));
            std::fill(area, area + 264, int16_t(-1));
            s.clearResidual8(area);
            EXPECT_TRUE(std::all_of(area, area + 64, [](int16_t v) { return v == 0; }));
            EXPECT_TRUE(std::all_of(area + 64, area + 264, [](int16_t v) { return v == -1; }));
        }
    }
}

TEST(DSPSlots, ThisProcessorGetsTheSSE2Group) {
    const CPUFeatureWord word = detectCPUFeatures();
    ASSERT_TRUE(word & CPU_SSE2);  // always set on x86-64
    DSPSlots s;
    initDispatchTables(s, word, 0);
    expectIDCTGroup(s, true);
    EXPECT_EQ(s.predictMB16[PRED_HALF_XY], predictMB16HalfXYSSE2);
    EXPECT_EQ(s.predictBlock16[PRED_HALF_XY], predictBlock16HalfXYSSE2);
    clearMMXState();  // harmless outside the MMX state
}

}  // namespace
}  // namespace m4v
