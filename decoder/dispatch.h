// Unit dispatch, the picture pool, numbering and references.
#pragma once
#include <cstdint>

#include "decoder/unit_buffer.h"

namespace m4v {

class CVideoObjectDecoder;
struct CVideoFrame;

// Picture types of the VOP and short headers.
constexpr uint32_t PICTURE_I = 0, PICTURE_P = 1, PICTURE_B = 2;

// Decodes one complete unit; 1 when a picture went through the picture
// steps (decoded, skipped or failed in its macroblocks).
uint32_t decodeUnit(CVideoObjectDecoder& d, const InputUnit& unit);
uint32_t createFramePool(CVideoObjectDecoder& d);
CVideoFrame* acquireFreeFrame(CVideoObjectDecoder& d);
uint32_t allocateFrameMBData(CVideoObjectDecoder& d, CVideoFrame& f);
void numberFrame(CVideoObjectDecoder& d, CVideoFrame& f, uint32_t type);

}  // namespace m4v
