#include "interface/info.h"

#include <cstring>

#include "decoder/decoder.h"

namespace m4v {

namespace {

// Copies `count` bytes into a growable buffer: a buffer too small is freed
// and one of exactly the needed size allocated.
bool copyInto(const AllocatorPair& a, uint8_t*& buf, uint64_t& capacity, uint64_t& length, const uint8_t* src,
              uint64_t count) {
    if (capacity != 0 && capacity < count) {
        a.freeFn(buf);
        buf = nullptr;
        capacity = 0;
    }
    if (!buf) {
        buf = static_cast<uint8_t*>(a.mallocFn(count));
        if (!buf) return false;
        capacity = count;
    }
    std::memcpy(buf, src, count);
    length = count;
    return true;
}

void formatFromSequence(PictureFormatInfo& f, const SequenceInfo& s) {
    f.width = s.video_object_layer_width;
    f.height = s.video_object_layer_height;
    f.aspectCode = s.aspect_ratio_info;
    if (s.vbv_parameters)
        f.vbvBufferSize = ((s.first_half_vbv_buffer_size << 3) | s.latter_half_vbv_buffer_size) << 14;
    f.parWidth = s.par_width;
    f.parHeight = s.par_height;
    f.timeResolution = s.vop_time_increment_resolution;
    f.timeIncrement = s.fixed_vop_rate ? s.fixed_vop_time_increment : 0;
}

}  // namespace

void fillFormatFromSequence(StreamContext* ctx, const SequenceInfo& seq) {
    formatFromSequence(ctx->format, seq);
    // A short-header stream's clock does not fit the layer's 16-bit fields.
    const CVideoObjectDecoder* d = ctx->decoder;
    if (d && d->shortHeader) {
        ctx->format.timeResolution = d->h263Info.clockNumerator;
        ctx->format.timeIncrement = d->h263Info.clockDivisor;
    }
}

uint32_t getSequenceInfo(CVideoObjectDecoder* d, SequenceInfo* out) {
    if (!d || !d->volKnown) return RESULT_FAIL;
    *out = d->sequenceInfo;
    if (d->shortHeader) {
        const H263Info& h = d->h263Info;
        out->valid = h.valid;
        out->video_object_layer_width = static_cast<uint16_t>(h.width);
        out->video_object_layer_height = static_cast<uint16_t>(h.height);
        out->aspect_ratio_info = h.pixel_aspect_code;
        out->par_width = h.par_width;
        out->par_height = h.par_height;
        out->vbv_parameters = 0;
        out->fixed_vop_rate = 1;
    }
    return RESULT_OK;
}

uint32_t getOutputFrameInfo(CVideoObjectDecoder* d, FrameInfo** out) {
    if (!d) return RESULT_POINTER;
    if (!d->outputFrame) return RESULT_FAIL;
    *out = d->outputFrame->getFrameInfo();
    return RESULT_OK;
}

uint32_t getDeliveredCounters(CVideoObjectDecoder* d, uint32_t* first, uint32_t* second) {
    if (!d) return RESULT_POINTER;
    *first = d->deliveredCount;
    *second = d->secondCounter;
    return RESULT_OK;
}

uint32_t refreshPictureInfo(StreamContext* ctx) {
    CVideoObjectDecoder* d = ctx->decoder;
    FrameInfo* info = nullptr;
    if (d) getOutputFrameInfo(d, &info);
    ctx->format = PictureFormatInfo{};
    ctx->infoExt = PictureInfoExt{};
    ctx->timeCode = TimeCodeInfo{};
    PictureFormatInfo& f = ctx->format;
    PictureInfoExt& x = ctx->infoExt;
    if (info) {
        static const uint32_t typeWord[5] = {1, 2, 3, 2, 0};
        x.pictureType = info->codingType < 5 ? typeWord[info->codingType] : 0;
        x.duration = info->vop.duration;
        if (info->sequence.valid) {
            formatFromSequence(f, info->sequence);
            if (info->vop.valid) {
                x.timeIncrement = info->vop.vop_time_increment;
                x.fcodeForward = info->vop.vop_fcode_forward;
                x.fcodeBackward = info->vop.vop_fcode_backward;
                x.advancedIntra = 1;
                x.alternateVerticalScan = info->vop.alternate_vertical_scan_flag;
                x.progressive = info->vop.interlaced ? 0 : 1;
                x.loadIntraQuantMat = info->sequence.load_intra_quant_mat;
                x.loadNonIntraQuantMat = info->sequence.load_nonintra_quant_mat;
            }
            return RESULT_OK;
        }
        if (info->h263.valid) {
            const H263Info& h = info->h263;
            f.width = h.width;
            f.height = h.height;
            f.aspectCode = h.pixel_aspect_code;
            f.parWidth = h.par_width;
            f.parHeight = h.par_height;
            f.timeResolution = h.clockNumerator;
            f.timeIncrement = h.clockDivisor;
            x.timeIncrement = h.temporal_reference;
            x.fcodeForward = 1;
            x.fcodeBackward = 1;
            x.advancedIntra = h.advanced_intra_coding ? 1 : 0;
            x.progressive = 1;
            return RESULT_OK;
        }
        return RESULT_FAIL;
    }
    if (!ctx->outputMode && d) {
        SequenceInfo seq;
        if (getSequenceInfo(d, &seq) == RESULT_OK && seq.valid) {
            fillFormatFromSequence(ctx, seq);
            return RESULT_OK;
        }
    }
    return RESULT_FAIL;
}

uint32_t getPictureFormat(StreamContext* ctx, void** slot) {
    if (slot) *slot = nullptr;
    const uint32_t r = refreshPictureInfo(ctx);
    if (r == RESULT_OK && slot) *slot = &ctx->format;
    return r;
}

uint32_t getPictureInfoExt(StreamContext* ctx, void** slot) {
    if (slot) *slot = nullptr;
    const uint32_t r = refreshPictureInfo(ctx);
    if (r == RESULT_OK && slot) *slot = &ctx->infoExt;
    return r;
}

TimeCodeInfo* getTimeCode(StreamContext* ctx) {
    ctx->timeCode = TimeCodeInfo{};
    CVideoObjectDecoder* d = ctx->decoder;
    if (!d || !d->outputFrame) return nullptr;
    const GOVInfo& g = d->outputFrame->info.gov;
    if (!g.valid) return nullptr;
    ctx->timeCode.hours = g.time_code_hours;
    ctx->timeCode.minutes = g.time_code_minutes;
    ctx->timeCode.seconds = g.time_code_seconds;
    ctx->timeCode.closedGov = g.closed_gov;
    ctx->timeCode.brokenLink = g.broken_link;
    return &ctx->timeCode;
}

void setPendingUserData(CVideoObjectDecoder* d, const uint8_t* bytes, uint64_t count) {
    if (!d || count == 0) return;
    copyInto(d->alloc, d->pendingUserData, d->pendingUserDataCapacity, d->pendingUserDataLength, bytes, count);
}

void putUserData(StreamContext* ctx, const uint8_t* bytes, uint32_t count) { setPendingUserData(ctx->decoder, bytes, count); }

void attachPendingUserData(CVideoObjectDecoder* d) {
    if (d->pendingUserDataLength != 0)
        copyInto(d->alloc, d->attachedUserData, d->attachedUserDataCapacity, d->attachedUserDataLength,
                 d->pendingUserData, d->pendingUserDataLength);
    d->pendingUserDataLength = 0;
}

uint32_t getPictureUserData(StreamContext* ctx, void** slot) {
    CVideoObjectDecoder* d = ctx->decoder;
    if (!d || !d->outputFrame) return 0;
    CVideoFrame* f = d->outputFrame;
    if (!f->userData || f->userDataLength == 0) return 0;
    *slot = f->userData;
    return static_cast<uint32_t>(f->userDataLength);
}

void getStreamUserData(StreamContext* ctx, uint8_t* record) {
    CVideoObjectDecoder* d = ctx->decoder;
    uint32_t length = d ? d->userDataLength : 0;
    uint64_t address = d ? reinterpret_cast<uint64_t>(d->userDataBuffer) : 0;
    std::memcpy(record, &length, 4);
    std::memcpy(record + 4, &address, 8);
}

}  // namespace m4v
