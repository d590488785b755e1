// The picture pool, numbering and references.
#pragma once
#include <cstdint>

#include "decoder/memory/frame.h"

namespace m4v {

class CVideoObjectDecoder;

constexpr int POOL_SIZE = 5;

// The pool's part of the decoder object: the pictures, the references and
// their numbering.
struct PictureStore {
    // pool and references
    CVideoFrame* framePool[POOL_SIZE] = {};
    uint32_t framePoolCount = 0;
    CVideoFrame* currentFrame = nullptr;
    CVideoFrame* outputFrame = nullptr;
    CVideoFrame* forwardRef = nullptr;
    CVideoFrame* backwardRef = nullptr;
    int32_t displayCounter = -1;
    int32_t decodeCounter = -1;
    int32_t maxDisplayNumber = -1;
    uint32_t lastVOPType = 0;
};

// Fills the pool with pictures of the layer's geometry, as many as memory
// allows, once (later calls find it filled). Returns 1.
uint32_t createFramePool(CVideoObjectDecoder& d);
// A free pool picture with one reference, rebuilt first when its geometry is
// not the layer's, mid-grey when it is taken for the first time; null (and
// the out-of-memory flag) when none can be had.
CVideoFrame* acquireFreeFrame(CVideoObjectDecoder& d);
// Gives the picture per-macroblock arrays (quantisers, vectors, records) for
// the VOP's macroblocks and clears its quantisers; on failure drops the
// picture's reference, sets the out-of-memory flag and returns 0.
uint32_t allocateFrameMBData(CVideoObjectDecoder& d, CVideoFrame& f);
// Display and decode numbers of a new picture of the given type (PICTURE_I,
// _P or _B), renumbering the pool before the counters overflow.
void numberFrame(CVideoObjectDecoder& d, CVideoFrame& f, uint32_t type);

// Drops one reference; at zero the picture is free for reuse (its state
// flags and user-data length are cleared). Null does nothing.
void dropReference(CVideoFrame* f);

}  // namespace m4v
