// Kernel slot selection for the feature words and the IDCT option.
#include <gtest/gtest.h>

#include <algorithm>

#include "dsp/average.h"
#include "dsp/block_store.h"
#include "dsp/dequant.h"
#include "dsp/dsp_slots.h"
#include "dsp/halfpel.h"
#include "dsp/idct.h"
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
        EXPECT_EQ(s.putBlock, putBlockSSE2);
        EXPECT_EQ(s.storeIntBlock, storeIntBlockSSE2);
    } else {
        EXPECT_EQ(s.idct, idctDouble);
        EXPECT_EQ(s.idctDC, idctDCPlain);
        EXPECT_EQ(s.idctAdd, idctAddDouble);
        EXPECT_EQ(s.idctStore, idctStoreDouble);
        EXPECT_EQ(s.putBlock, putBlockMMX);
        EXPECT_EQ(s.storeIntBlock, storeIntBlockMMX);
    }
}

const PredictBlock8Fn kBlock8Plain[] = {predictBlock8FullPlain, predictBlock8HalfXPlain, predictBlock8HalfYPlain,
                                        predictBlock8HalfXYPlain};
const PredictBlock8Fn kBlock8MMX[] = {predictBlock8FullMMX, predictBlock8HalfXMMX, predictBlock8HalfYMMX,
                                      predictBlock8HalfXYMMX};
const PredictBlock8Fn kBlock8SSE2[] = {predictBlock8FullSSE2, predictBlock8HalfXSSE2, predictBlock8HalfYSSE2,
                                       predictBlock8HalfXYSSE2};
const PredictMB16Fn kMB16Plain[] = {predictMB16FullPlain, predictMB16HalfXPlain, predictMB16HalfYPlain,
                                    predictMB16HalfXYPlain};
const PredictMB16Fn kMB16MMX[] = {predictMB16FullMMX, predictMB16HalfXMMX, predictMB16HalfYMMX,
                                  predictMB16HalfXYMMX};
const PredictMB16Fn kMB16SSE2[] = {predictMB16FullSSE2, predictMB16HalfXSSE2, predictMB16HalfYSSE2,
                                   predictMB16HalfXYSSE2};

const PredictBlock8Fn kBlock16Plain[] = {predictBlock16FullPlain, predictBlock16HalfXPlain, predictBlock16HalfYPlain,
                                         predictBlock16HalfXYPlain};
const PredictBlock8Fn kBlock16MMX[] = {predictBlock16FullMMX, predictBlock16HalfXMMX, predictBlock16HalfYMMX,
                                       predictBlock16HalfXYMMX};
const PredictBlock8Fn kBlock16SSE2[] = {predictBlock16FullSSE2, predictBlock16HalfXSSE2, predictBlock16HalfYSSE2,
                                        predictBlock16HalfXYSSE2};

// The three prediction groups of one form.
struct Predictions {
    const PredictBlock8Fn (&block8)[4];
    const PredictMB16Fn (&mb16)[4];
    const PredictBlock8Fn (&block16)[4];
};
const Predictions kPredictionsPlain{kBlock8Plain, kMB16Plain, kBlock16Plain};
const Predictions kPredictionsMMX{kBlock8MMX, kMB16MMX, kBlock16MMX};
const Predictions kPredictionsSSE2{kBlock8SSE2, kMB16SSE2, kBlock16SSE2};

void expectPredictions(const DSPSlots& s, const Predictions& p) {
    EXPECT_TRUE(std::equal(p.block8, p.block8 + 4, s.predictBlock8));
    EXPECT_TRUE(std::equal(p.mb16, p.mb16 + 4, s.predictMB16));
    EXPECT_TRUE(std::equal(p.block16, p.block16 + 4, s.predictBlock16));
}

// The four averaging slots of one form.
struct Averages {
    AveragePredFn pred8, pred16;
    AveragePredResidFn resid8, resid16;
};
constexpr Averages kAveragesPlain{averagePred8Plain, averagePred16Plain, averagePredResid8Plain,
                                  averagePredResid16Plain};
constexpr Averages kAveragesMMX{averagePred8MMX, averagePred16MMX, averagePredResid8MMX, averagePredResid16MMX};
constexpr Averages kAveragesSSE2{averagePred8SSE2, averagePred16SSE2, averagePredResid8SSE2,
                                 averagePredResid16SSE2};

void expectAverages(const DSPSlots& s, const Averages& a) {
    EXPECT_EQ(s.averagePred8, a.pred8);
    EXPECT_EQ(s.averagePred16, a.pred16);
    EXPECT_EQ(s.averagePredResid8, a.resid8);
    EXPECT_EQ(s.averagePredResid16, a.resid16);
}

// The slots every processor shares, whatever its word.
void expectCommonSlots(const DSPSlots& s) {
    EXPECT_EQ(s.addResidual16, addResidual16MMX);
    EXPECT_EQ(s.addResidual8, addResidual8MMX);
}

// What each kind of processor gets, for both values of the IDCT option.
TEST(DSPSlots, SelectionByFeatureWord) {
    const struct {
        const char* name;
        CPUFeatureWord word;
        ZeroMemoryFn zeroMemory;
        ClearResidualFn clear16, clear8;
        DequantFn h263, mpeg;
        const Predictions& predictions;
        const Averages& averages;
        bool fixedPointIDCT;  // with option 0
    } cases[] = {
        {"SSE2", kSSE2, zeroMemorySSE2, clearResidual16SSE2, clearResidual8SSE2, dequantH263SSE2, dequantMPEGSSE2,
         kPredictionsSSE2, kAveragesSSE2, true},
        {"SSE without SSE2", kSSE, zeroMemorySSE, clearResidual16Plain, clearResidual8Plain, dequantH263MMX,
         dequantMPEGMMX, kPredictionsMMX, kAveragesMMX, false},
        {"MMX without extensions", kMMXOnly, zeroMemoryMMX, clearResidual16Plain, clearResidual8Plain,
         dequantH263MMX, dequantMPEGMMX, kPredictionsMMX, kAveragesMMX, false},
        // No plain forms exist for zeroMemory's replacement, the residual
        // slots, putBlock and storeIntBlock: they stay MMX.
        {"no MMX", kPlainCPU, zeroMemoryMMX, clearResidual16Plain, clearResidual8Plain, dequantH263Plain,
         dequantMPEGPlain, kPredictionsPlain, kAveragesPlain, false},
    };
    for (const auto& c : cases) {
        for (uint32_t option : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", IDCT option " << option);
            DSPSlots s;
            EXPECT_EQ(initDispatchTables(s, c.word, option), 0);
            expectCommonSlots(s);
            EXPECT_EQ(s.zeroMemory, c.zeroMemory);
            EXPECT_EQ(s.clearResidual16, c.clear16);
            EXPECT_EQ(s.clearResidual8, c.clear8);
            EXPECT_EQ(s.dequantH263, c.h263);
            EXPECT_EQ(s.dequantMPEG, c.mpeg);
            expectPredictions(s, c.predictions);
            expectAverages(s, c.averages);
            expectIDCTGroup(s, c.fixedPointIDCT && option == 0);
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
    expectPredictions(s, kPredictionsSSE2);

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
                                  (const void*)s.putBlock, (const void*)s.storeIntBlock,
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
