#include "decoder/decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "convert/converter.h"
#include "decoder/bitstream/vlc_tables.h"
#include "decoder/headers/headers.h"
#include "decoder/memory/frame_store.h"
#include "decoder/pool.h"
#include "dsp/idct.h"
#include "macroblock/vop_body.h"

namespace m4v {

namespace {

void* stdMalloc(size_t n) { return std::malloc(n); }
void stdFree(void* p) { std::free(p); }

}  // namespace

AllocatorPair allocatorFromResource(ResourceFn resource) {
    AllocatorPair a{stdMalloc, stdFree};
    if (resource) {
        if (auto m = reinterpret_cast<MallocFn>(resource("malloc"))) a.mallocFn = m;
        if (auto f = reinterpret_cast<FreeFn>(resource("free"))) a.freeFn = f;
    }
    return a;
}

CVideoObject::CVideoObject(MallocFn m, FreeFn f) : alloc{m, f} {}

CVideoObject::~CVideoObject() {}

CVideoObjectDecoder::CVideoObjectDecoder(MallocFn m, FreeFn f) : CVideoObject(m, f), units(alloc) {}

CVideoObjectDecoder::~CVideoObjectDecoder() {
    const FreeFn f = alloc.freeFn;
    for (auto*& p : framePool) {
        destroyFrame(p);
        p = nullptr;
    }
    framePoolCount = 0;
    if (f) {
        freeAligned(f, intraQuantMatrix);
        freeAligned(f, nonIntraQuantMatrix);
        freeAligned(f, userDataBuffer);
        if (pendingUserData) f(pendingUserData);
        if (attachedUserData) f(attachedUserData);
        if (scratch64) f(scratch64);
    }
    intraQuantMatrix = nonIntraQuantMatrix = nullptr;
    userDataBuffer = pendingUserData = attachedUserData = scratch64 = nullptr;
    cc::destroyColorConverter(colorConverter);
    colorConverter = nullptr;
    releaseGlobalTables(globalTablesRef);
    tables = nullptr;
    releaseFrameStore(*this);
    releaseEnhancementShapeDecoders(*this);
}

void CVideoObjectDecoder::freeSelf(CVideoObjectDecoder* d) {
    if (!d) return;
    FreeFn f = d->alloc.freeFn;
    d->~CVideoObjectDecoder();
    if (f) f(d);
}

uint32_t initDecoder(CVideoObjectDecoder* d) {
    const AllocatorPair& a = d->alloc;
    d->scratch64 = static_cast<uint8_t*>(a.mallocFn(64));
    if (!d->scratch64) return RESULT_OUT_OF_MEMORY;
    d->unitOpen = 0;
    if (initGlobalTables(a, d->globalTablesRef, d->unitError) != RESULT_OK) return RESULT_OUT_OF_MEMORY;
    d->tables = &g_globalTables;
    d->userDataBuffer = static_cast<uint8_t*>(allocAligned(a.mallocFn, 256, 16));
    if (!d->userDataBuffer) return RESULT_OUT_OF_MEMORY;
    d->userDataCapacity = 256;
    d->intraQuantMatrix = static_cast<uint16_t*>(allocAligned(a.mallocFn, 128, 16));
    d->nonIntraQuantMatrix = static_cast<uint16_t*>(allocAligned(a.mallocFn, 128, 16));
    if (!d->intraQuantMatrix || !d->nonIntraQuantMatrix) return RESULT_OUT_OF_MEMORY;
    std::memset(d->intraQuantMatrix, 0, 128);
    std::memset(d->nonIntraQuantMatrix, 0, 128);
    // The converter uses the standard library's allocator, and the decoder's
    // feature word so that a decoder made for given features converts with them.
    d->colorConverter = cc::createColorConverterWithFeatures(nullptr, d->cpuFlags);
    if (!d->colorConverter) return RESULT_OUT_OF_MEMORY;
    return RESULT_OK;
}

CVideoObjectDecoder* createDecoderWithFeatures(const uint32_t* settings, ResourceFn resource,
                                               CPUFeatureWord features) {
    try {
        const AllocatorPair a = allocatorFromResource(resource);
        const uint32_t skip = settings ? settings[0] : 0;
        const uint32_t deinterlace = settings ? settings[1] : 0;
        const uint32_t overlay = settings ? settings[3] : 0;
        CVideoObjectDecoder* d = createObject<CVideoObjectDecoder>(a, a.mallocFn, a.freeFn);
        d->cpuFlags = features;
        initDispatchTables(d->dsp, d->cpuFlags, d->idctChoice);
        setMBContext(*d);
        initCosineTable();
        if (initDecoder(d) != RESULT_OK) {
            destroyDecoder(d);
            return nullptr;
        }
        d->streamMode = 0;
        d->deinterlaceMode = deinterlace;
        d->skipMode = skip;
        d->counterOverlay = overlay;
        clearInput(d);
        d->sequenceInfo = SequenceInfo();
        d->h263Info = H263Info();
        d->govProfileWord = 0;
        d->vopInfo = VOPInfo();
        d->govInfo = GOVInfo();
        return d;
    } catch (...) {
        return nullptr;
    }
}

CVideoObjectDecoder* createDecoder(const uint32_t* settings, ResourceFn resource) {
    return createDecoderWithFeatures(settings, resource, detectCPUFeatures());
}

uint32_t destroyDecoder(CVideoObjectDecoder* d) {
    if (!d) return RESULT_FAIL;
    CVideoObjectDecoder::freeSelf(d);
    return RESULT_OK;
}

void clearInput(CVideoObjectDecoder* d) {
    if (!d) return;
    traceMessage("ClearInput received");
    d->units.clearInput();
    d->waitForKeyFrame = 1;
    d->volKnown = 0;
    d->lastVOPType = 0;
    d->displayCounter = d->decodeCounter = d->maxDisplayNumber = -1;
    d->lastDuration = 1;
    dropReference(d->outputFrame);
    d->outputFrame = nullptr;
    dropReference(d->currentFrame);
    d->currentFrame = nullptr;
    if (d->forwardRef != d->backwardRef) dropReference(d->forwardRef);
    dropReference(d->backwardRef);
    d->forwardRef = d->backwardRef = nullptr;
    for (CVideoFrame* f : d->framePool) {
        if (!f) continue;
        if (f->refCount > 0 && (f->stateFlags & FRAME_COMPLETE)) dropReference(f);
        f->displayNumber = f->decodeNumber = -1;
    }
    d->endOfStream = 0;
    d->userDataLength = 0;
    d->userDataLastStartCode = 0;
    d->h263Time[0] = 0;
    d->h263Time[1] = -1;
    d->h263Time[2] = 0;
    d->skipCurrent = 0;
    d->pendingUserDataLength = 0;
    d->attachedUserDataLength = 0;
}

void resetDecoder(CVideoObjectDecoder* d) {
    if (!d) return;
    clearInput(d);
    d->moduloSeconds[0] = d->moduloSeconds[1] = 0;
}

}  // namespace m4v
