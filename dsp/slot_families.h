// Which family of forms fills which slot: the one list that the selection
// and the kernel check walk.
#pragma once
#include "dsp/adjust_luma.h"
#include "dsp/average.h"
#include "dsp/block_store.h"
#include "dsp/deblock.h"
#include "dsp/dequant.h"
#include "dsp/dsp_slots.h"
#include "dsp/gmc_warp.h"
#include "dsp/halfpel.h"
#include "dsp/idct.h"
#include "dsp/qpel.h"

namespace m4v {

// visit(family, slots) for every slot but the transform group's, `slots`
// addressing the first of the family's slots in `s` (a DSPSlots, const or not).
template <class Slots, class Visit>
void forEachSlotFamily(Slots& s, Visit&& visit) {
    visit(kPredictBlock8Family, s.predictBlock8);
    visit(kPredictMB16Family, s.predictMB16);
    visit(kPredictBlock16Family, s.predictBlock16);
    visit(kInterpolateQpel8Family, s.interpolateQpel8);
    visit(kInterpolateQpel16Family, s.interpolateQpel16);
    visit(kInterpolateAverageQpel8Family, s.interpolateAverageQpel8);
    visit(kInterpolateAverageQpel16Family, s.interpolateAverageQpel16);
    visit(kAddResidual16Family, &s.addResidual16);
    visit(kAddResidual8Family, &s.addResidual8);
    visit(kAdjustLumaFamily, &s.adjustLuma);
    visit(kZeroMemoryFamily, &s.zeroMemory);
    visit(kDequantH263Family, &s.dequantH263);
    visit(kDequantMPEGFamily, &s.dequantMPEG);
    visit(kAveragePred8Family, &s.averagePred8);
    visit(kAveragePred16Family, &s.averagePred16);
    visit(kAveragePredResid8Family, &s.averagePredResid8);
    visit(kAveragePredResid16Family, &s.averagePredResid16);
    visit(kPredictAverage8Family, s.predictAverage8);
    visit(kPredictAverage16Family, s.predictAverage16);
    visit(kPredictChromaPairFamily, s.predictChromaPair);
    visit(kPredictAverageChromaPairFamily, s.predictAverageChromaPair);
    visit(kDeblockHorzEdgeFamily, &s.deblockHorzEdge);
    visit(kDeblockVertEdgeFamily, &s.deblockVertEdge);
    visit(kClearResidual16Family, &s.clearResidual16);
    visit(kClearResidual8Family, &s.clearResidual8);
    visit(kWarpLumaFamily, s.warpLuma);
    visit(kWarpChromaFamily, s.warpChroma);
}

// The transform group, which the IDCT option selects again.
template <class Slots, class Visit>
void forEachIDCTSlotFamily(Slots& s, Visit&& visit) {
    visit(kIDCTFamily, &s.idct);
    visit(kIDCTDCFamily, &s.idctDC);
    visit(kIDCTAddFamily, &s.idctAdd);
    visit(kIDCTStoreFamily, &s.idctStore);
    visit(kIDCTPutFamily, &s.idctPut);
    visit(kPutBlockFamily, &s.putBlock);
    visit(kStoreIntBlockFamily, &s.storeIntBlock);
}

}  // namespace m4v
