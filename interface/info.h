// The host-visible information records and user data.
#pragma once
#include <cstdint>

#include "decoder/headers/info_records.h"
#include "interface/stream.h"

namespace m4v {

class CVideoObjectDecoder;
struct FrameInfo;

uint32_t refreshPictureInfo(StreamContext* ctx);
uint32_t getPictureFormat(StreamContext* ctx, void** slot);
uint32_t getPictureInfoExt(StreamContext* ctx, void** slot);
TimeCodeInfo* getTimeCode(StreamContext* ctx);
void fillFormatFromSequence(StreamContext* ctx, const SequenceInfo& seq);

uint32_t getSequenceInfo(CVideoObjectDecoder* d, SequenceInfo* out);
uint32_t getOutputFrameInfo(CVideoObjectDecoder* d, FrameInfo** out);
uint32_t getDeliveredCounters(CVideoObjectDecoder* d, uint32_t* first, uint32_t* second);

void putUserData(StreamContext* ctx, const uint8_t* bytes, uint32_t count);
void setPendingUserData(CVideoObjectDecoder* d, const uint8_t* bytes, uint64_t count);
void attachPendingUserData(CVideoObjectDecoder* d);
uint32_t getPictureUserData(StreamContext* ctx, void** slot);
void getStreamUserData(StreamContext* ctx, uint8_t* record);

}  // namespace m4v
