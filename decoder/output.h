// Output order and picture delivery.
#pragma once
#include <cstdint>

#include "m4vdec.h"

namespace m4v {

class CVideoObjectDecoder;

// Release results.
constexpr uint32_t RELEASED = 0x200000;
constexpr uint32_t RELEASED_I = 0x400;
constexpr uint32_t RELEASED_SKIPPED = 0x10000;

uint32_t selectOutputPicture(CVideoObjectDecoder* d);
void markEndOfStream(CVideoObjectDecoder* d);
void deliverPicture(CVideoObjectDecoder* d, struct CVideoFrame* f);
uint32_t setOutputAndDeliver(CVideoObjectDecoder* d, PictureDesc* desc);
uint32_t getDirectPicture(CVideoObjectDecoder* d, PictureDesc* desc);
void setOutputDescriptor(CVideoObjectDecoder* d, PictureDesc* desc);

}  // namespace m4v
