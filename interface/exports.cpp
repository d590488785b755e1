// The three exported functions and the stream record's callbacks.
#include <cstring>
#include <new>

#include "decoder/decoder.h"
#include "interface/stream.h"
#include "platform/processor_state.h"

namespace m4v {

namespace {

uint32_t queryAPIExt(uint32_t id, void* out) {
    if (!out) return 1;
    switch (id) {
        case 3: {
            const uint32_t one = 1;
            std::memcpy(out, &one, 4);
            return 0;
        }
        case 4:
            std::memcpy(out, "9.1.0.59454", 11);
            return 0;
        case 5:
            std::memcpy(out, "QXPLATFORM_X64", 14);
            return 0;
        default:
            return 1;
    }
}

StreamInterface* openStream(M4vResourceFn resource, bool useFeatures, uint32_t features) {
    try {
        const AllocatorPair a = allocatorFromResource(resource);
        auto* record = static_cast<StreamInterface*>(a.mallocFn(sizeof(StreamInterface)));
        if (!record) return nullptr;
        std::memset(record, 0, sizeof(StreamInterface));
        StreamContext* ctx = nullptr;
        try {
            ctx = createObject<StreamContext>(a);
        } catch (const std::bad_alloc&) {
            a.freeFn(record);
            return nullptr;
        }
        ctx->alloc = allocatorFromResource(resource);
        ctx->resource = resource;
        ctx->decoder = useFeatures ? createDecoderWithFeatures(ctx->settings, resource, features)
                                   : createDecoder(ctx->settings, resource);
        if (!ctx->decoder) {
            destroyObject(ctx->alloc.freeFn, ctx);
            a.freeFn(record);
            return nullptr;
        }
        record->feedData = feedData;
        record->control = control;
        record->empty = emptyCallback;
        record->close = closeStream;
        record->context = ctx;
        return record;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

uint32_t feedData(StreamInterface* s, const uint8_t* data, uint32_t size) {
    ProcessorState saved;
    saveProcessorState(&saved);
    uint32_t n = 0;
    try {
        n = runFeedLoop(contextOf(s), data, size);
    } catch (...) {
        n = 0;
    }
    restoreProcessorState(&saved);
    return n;
}

uint32_t control(StreamInterface* s, uint32_t arg, uint32_t code, void* data, uint32_t dataSize) {
    ProcessorState saved;
    saveProcessorState(&saved);
    uint32_t r = 0;
    try {
        r = dispatchCommand(s, arg, code, data, dataSize);
    } catch (...) {
        r = 0;
    }
    restoreProcessorState(&saved);
    return r;
}

void emptyCallback(StreamInterface*) {}

uint64_t closeStream(StreamInterface* s) {
    StreamContext* ctx = contextOf(s);
    const FreeFn recordFree = ctx->alloc.freeFn;
    ProcessorState saved;
    saveProcessorState(&saved);
    try {
        resetDecoder(ctx->decoder);
        destroyDecoder(ctx->decoder);
    } catch (...) {
    }
    ctx->decoder = nullptr;
    destroyObject(ctx->alloc.freeFn, ctx);
    if (recordFree) recordFree(s);
    restoreProcessorState(&saved);
    return 0;
}

StreamInterface* openStreamWithFeatures(M4vResourceFn resource, uint32_t features) {
    return openStream(resource, true, features);
}

}  // namespace m4v

extern "C" {

M4VDEC_API StreamInterface* open_mpeg4in_Video_stream_ex(M4vResourceFn resource, void*, void*) {
    return m4v::openStream(resource, false, 0);
}

M4VDEC_API StreamInterface* open_mpeg4in_Video_stream(void) { return open_mpeg4in_Video_stream_ex(nullptr, nullptr, nullptr); }

M4VDEC_API M4vQueryFn mpeg4in_Video_GetAPIExt(int32_t id) { return id == 1 ? m4v::queryAPIExt : nullptr; }

}  // extern "C"
