// Selection of the decoder's kernel forms from the processor's feature word.
#include "dsp/dsp_slots.h"

#include <mmintrin.h>

#include <algorithm>

#include "dsp/average.h"
#include "dsp/block_store.h"
#include "dsp/deblock.h"
#include "dsp/dequant.h"
#include "dsp/gmc_warp.h"
#include "dsp/halfpel.h"
#include "dsp/idct.h"

namespace m4v {

namespace {

// The constant table from which the prediction and warp slots are copied,
// group by group, in slot index order.
struct KernelEntryTable {
    WarpLumaFn warpLuma[5];
    WarpChromaFn warpChroma[5];
    PredictMB16Fn predictMB16Plain[4];
    PredictBlock8Fn predictBlock8Plain[4];
    PredictBlock8Fn predictBlock8MMX[4];
    PredictBlock8Fn predictBlock8SSE2[4];
    PredictMB16Fn predictMB16MMX[4];
    PredictMB16Fn predictMB16SSE2[4];
    PredictBlock8Fn predictBlock16Plain[4];
    PredictBlock8Fn predictBlock16MMX[4];
    PredictBlock8Fn predictBlock16SSE2[4];
};

constexpr KernelEntryTable kKernelEntries = {
    {warpLuma0, warpLuma1, warpLuma2, warpLuma3, warpLuma4},
    {warpChroma0, warpChroma1, warpChroma2, warpChroma3, warpChroma4},
    {predictMB16FullPlain, predictMB16HalfXPlain, predictMB16HalfYPlain, predictMB16HalfXYPlain},
    {predictBlock8FullPlain, predictBlock8HalfXPlain, predictBlock8HalfYPlain, predictBlock8HalfXYPlain},
    {predictBlock8FullMMX, predictBlock8HalfXMMX, predictBlock8HalfYMMX, predictBlock8HalfXYMMX},
    {predictBlock8FullSSE2, predictBlock8HalfXSSE2, predictBlock8HalfYSSE2, predictBlock8HalfXYSSE2},
    {predictMB16FullMMX, predictMB16HalfXMMX, predictMB16HalfYMMX, predictMB16HalfXYMMX},
    {predictMB16FullSSE2, predictMB16HalfXSSE2, predictMB16HalfYSSE2, predictMB16HalfXYSSE2},
    {predictBlock16FullPlain, predictBlock16HalfXPlain, predictBlock16HalfYPlain, predictBlock16HalfXYPlain},
    {predictBlock16FullMMX, predictBlock16HalfXMMX, predictBlock16HalfYMMX, predictBlock16HalfXYMMX},
    {predictBlock16FullSSE2, predictBlock16HalfXSSE2, predictBlock16HalfYSSE2, predictBlock16HalfXYSSE2},
};

template <class Fn, size_t N>
void copyGroup(Fn (&slot)[N], const Fn (&group)[N]) {
    std::copy(group, group + N, slot);
}

// Brightness/contrast is not built yet: its slot is left null. When it
// lands, adjustLuma takes the MMX form in step 1, the SSE2 form with SSE2 and
// the plain form without MMX.

}  // namespace

int initDispatchTables(DSPSlots& s, CPUFeatureWord cpuFlags, uint32_t idctOption) {
    // Every processor first.
    s.clearResidual16 = clearResidual16Plain;
    s.clearResidual8 = clearResidual8Plain;
    s.dequantH263 = dequantH263MMX;
    s.zeroMemory = zeroMemoryMMX;
    s.dequantMPEG = dequantMPEGMMX;
    copyGroup(s.predictBlock8, kKernelEntries.predictBlock8MMX);
    copyGroup(s.predictMB16, kKernelEntries.predictMB16MMX);
    copyGroup(s.predictBlock16, kKernelEntries.predictBlock16MMX);
    s.averagePred8 = averagePred8MMX;
    s.averagePred16 = averagePred16MMX;
    s.averagePredResid8 = averagePredResid8MMX;
    s.averagePredResid16 = averagePredResid16MMX;
    s.adjustLuma = nullptr;
    s.addResidual16 = addResidual16MMX;
    s.addResidual8 = addResidual8MMX;
    s.deblockHorzEdge = deblockHorzEdgePlain;
    s.deblockVertEdge = deblockVertEdgePlain;

    if (cpuFlags & CPU_SSE2) {
        s.clearResidual16 = clearResidual16SSE2;
        s.clearResidual8 = clearResidual8SSE2;
        s.zeroMemory = zeroMemorySSE2;
        s.dequantH263 = dequantH263SSE2;
        s.dequantMPEG = dequantMPEGSSE2;
        copyGroup(s.predictBlock8, kKernelEntries.predictBlock8SSE2);
        copyGroup(s.predictMB16, kKernelEntries.predictMB16SSE2);
        copyGroup(s.predictBlock16, kKernelEntries.predictBlock16SSE2);
        s.averagePred8 = averagePred8SSE2;
        s.averagePred16 = averagePred16SSE2;
        s.averagePredResid8 = averagePredResid8SSE2;
        s.averagePredResid16 = averagePredResid16SSE2;
        s.deblockHorzEdge = deblockHorzEdgeSSE2;
        s.deblockVertEdge = deblockVertEdgeSSE2;
    } else if (cpuFlags & CPU_SSE) {
        s.zeroMemory = zeroMemorySSE;
    } else if (!(cpuFlags & CPU_MMX)) {
        // No plain form exists for zeroMemory's replacement and the residual
        // slots: they keep their MMX forms.
        s.dequantH263 = dequantH263Plain;
        s.dequantMPEG = dequantMPEGPlain;
        copyGroup(s.predictMB16, kKernelEntries.predictMB16Plain);
        copyGroup(s.predictBlock8, kKernelEntries.predictBlock8Plain);
        copyGroup(s.predictBlock16, kKernelEntries.predictBlock16Plain);
        s.averagePred8 = averagePred8Plain;
        s.averagePred16 = averagePred16Plain;
        s.averagePredResid8 = averagePredResid8Plain;
        s.averagePredResid16 = averagePredResid16Plain;
    }

    copyGroup(s.warpLuma, kKernelEntries.warpLuma);
    copyGroup(s.warpChroma, kKernelEntries.warpChroma);
    return selectIDCT(s, cpuFlags, idctOption);
}

int selectIDCT(DSPSlots& s, CPUFeatureWord cpuFlags, uint32_t idctOption) {
    if ((cpuFlags & CPU_SSE2) && idctOption == 0) {
        s.idct = idctSSE2;
        s.idctDC = idctDCSSE2;
        s.idctAdd = idctAddSSE2;
        s.idctStore = idctStoreSSE2;
        s.putBlock = putBlockSSE2;
        s.storeIntBlock = storeIntBlockSSE2;
    } else {
        initCosineTable();
        s.idct = idctDouble;
        s.idctDC = idctDCPlain;
        s.idctAdd = idctAddDouble;
        s.idctStore = idctStoreDouble;
        s.putBlock = putBlockMMX;
        s.storeIntBlock = storeIntBlockMMX;
    }
    return 0;
}

void clearMMXState() { _mm_empty(); }

void saveXMMRegistersUnaligned(void*) {}

void restoreXMMRegistersUnaligned(const void*) {}

}  // namespace m4v
