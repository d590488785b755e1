// The macroblock layer's part of the decoder object: the intra-prediction
// rows, the coefficient blocks, the work buffers of the prediction and the
// running state of the macroblock loops.
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"
#include "macroblock/mb_context.h"
#include "macroblock/mb_records.h"

namespace m4v {

struct MacroblockState {
    // --- macroblock layer (macroblock/) ---
    // the slots, geometry and settings of the current VOP (setMBContext)
    MBContext mbContext;
    // intra-prediction rows: cells of the previous and of the current row
    ACDCPredictorRow aboveRow;
    ACDCPredictorRow currentRow;
    // the coefficient block handed to the transform slots: 64 values at a
    // 32-byte boundary inside the storage (the object itself is only
    // as aligned as its allocator makes it)
    int16_t coeffBlockStorage[64 + 16] = {};
    int16_t* coeffBlock() {
        return reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(coeffBlockStorage) + 31) & ~uintptr_t(31));
    }
    // the coefficient block of inter blocks, all zero between two uses: the
    // transform slots that take it (idctAdd, idctStore) clear it again, and
    // every decode into it ends in one of them, errors included
    int16_t zeroCoeffStorage[64 + 16] = {};
    int16_t* zeroCoeffBlock() {
        return reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(zeroCoeffStorage) + 31) & ~uintptr_t(31));
    }
    // VOP bodies run since construction
    uint32_t vopCount = 0;
    // first macroblock of the current video packet
    uint32_t packetFirstMB = 0;
    // GOB counter of the short-header P-picture loops
    uint32_t gobNumber = 0;
    // test hook: told the bit position in the unit where syntax starts (the
    // SYNTAX_* events of vop_body.h); null outside the tests
    void (*syntaxHook)(void* context, uint32_t event, uint32_t mb, uint32_t bit) = nullptr;
    void* syntaxHookContext = nullptr;
    // --- end macroblock layer ---

    // --- inter prediction (macroblock/mv_*, motion_comp.*, inter_loop.*) ---
    // a quarter-sample prediction (up to 16x16, packed) before it is copied
    // to its destination
    uint8_t qpelScratch[256] = {};
    // 1 when the last decoded P-, S- or PB-picture was an S-VOP of a GMC
    // layer; read by the B-VOP loop
    uint32_t lastAnchorGMC = 0;
    // --- end inter prediction ---

    // --- in-loop deblocking (macroblock/vop_body.*) ---
    // test hook: when set, H.263 pictures in the deblocking filter mode are
    // left unfiltered
    uint32_t deblockingOff = 0;
    // --- end in-loop deblocking ---

    // --- bidirectional prediction (macroblock/field_pred.*, bidir_loop.*) ---
    // test hook: when set, field direct mode scales the co-located field
    // vectors in field lines and adds the delta's vertical in field lines,
    // as ffmpeg does (the decoder keeps frame units by design)
    uint32_t fieldDirectInFieldLines = 0;
    // test hook: when set, field-predicted macroblocks of quarter-sample
    // layers are predicted in quarter samples (luma as two 8x8 blocks of
    // each field, chroma from the halved vectors), as ffmpeg does (the
    // decoder predicts them in half samples by design)
    uint32_t fieldQuarterSample = 0;
    // test hook: when set, frame direct mode of an interlaced quarter-sample
    // VOP predicts a macroblock whose co-located one has one vector as four
    // 8x8 blocks, as ffmpeg does (the decoder predicts it 16x16 by design;
    // the blocks' filters differ at their inner edges)
    uint32_t frameDirectInBlocks = 0;
    // running vector predictors of B-VOPs: forward top field (also the
    // forward frame predictor), forward bottom field, backward top field
    // (also the backward frame predictor), backward bottom field; zero at
    // the start of every macroblock row and after every video packet header
    CVideoVector bVectorPredictors[4] = {};
    // --- end bidirectional prediction ---
};

}  // namespace m4v
