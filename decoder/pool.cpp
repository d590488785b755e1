#include "decoder/pool.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>

#include "decoder/decoder.h"
#include "decoder/dispatch.h"
#include "macroblock/mb_records.h"

namespace m4v {

void dropReference(CVideoFrame* f) {
    if (!f || f->refCount == 0) return;
    if (--f->refCount == 0) {
        f->stateFlags = 0;
        f->userDataLength = 0;
    }
}

namespace {

// The Y, U and V samples of a pool picture (borders included) mid-grey:
// a picture that is skipped, or predicted from one, then shows grey instead
// of whatever its memory held before.
void fillGrey(CVideoFrame& f) {
    for (int s : {SLOT_Y, SLOT_U, SLOT_V}) {
        const CVideoPlane* p = f.planes[s];
        if (p && p->data && !p->rect.empty()) std::memset(p->data, 128, size_t(p->rect.width) * size_t(p->rect.height()));
    }
    f.greyPending = 0;
}

// A new pool picture; it turns grey when it is first taken.
CVideoFrame* createPoolFrame(CVideoObjectDecoder& d) {
    CVideoFrame* f = createFrame(d.alloc, d.vol.shapeMode, d.paddedLumaRect);
    if (f) f->greyPending = 1;
    return f;
}

}  // namespace

uint32_t createFramePool(CVideoObjectDecoder& d) {
    if (d.framePoolCount != 0) return 1;
    for (int i = 0; i < POOL_SIZE; ++i) {
        CVideoFrame* f = createPoolFrame(d);
        if (!f) break;
        f->poolIndex = static_cast<uint32_t>(i);
        f->visibleWidth = d.layerWidth;
        f->visibleHeight = d.layerHeight;
        d.framePool[i] = f;
        d.framePoolCount = static_cast<uint32_t>(i + 1);
    }
    return 1;
}

CVideoFrame* acquireFreeFrame(CVideoObjectDecoder& d) {
    for (int i = 0; i < POOL_SIZE; ++i) {
        CVideoFrame*& slot = d.framePool[i];
        if (slot && slot->refCount != 0) continue;
        if (!slot && i >= static_cast<int>(d.framePoolCount)) continue;
        // A picture whose geometry is not the layer's is rebuilt.
        if (!slot || !slot->lumaRect.equals(d.paddedLumaRect) || slot->visibleWidth != d.layerWidth ||
            slot->visibleHeight != d.layerHeight || slot->shapeMode != d.vol.shapeMode) {
            destroyFrame(slot);
            slot = createPoolFrame(d);
            if (!slot) break;
            slot->poolIndex = static_cast<uint32_t>(i);
            slot->visibleWidth = d.layerWidth;
            slot->visibleHeight = d.layerHeight;
        }
        if (slot->greyPending) fillGrey(*slot);
        slot->refCount = 1;
        return slot;
    }
    d.errorFlags |= ERROR_OUT_OF_MEMORY;
    return nullptr;
}

uint32_t allocateFrameMBData(CVideoObjectDecoder& d, CVideoFrame& f) {
    const uint32_t mbCount = d.mbWidth * d.mbHeight;
    if (f.mbArraysCount != mbCount) {
        freeAligned(f.freeFn, f.mbQuantisers);
        f.mbQuantisers = nullptr;
        if (f.mvArray && f.mvArrayFree) f.mvArrayFree(f.mvArray);
        f.mvArray = nullptr;
        freeAligned(f.freeFn, f.mbRecords);
        f.mbRecords = nullptr;
        f.mbArraysCount = 0;
    }
    if (!f.mbQuantisers) f.mbQuantisers = static_cast<uint8_t*>(allocAligned(d.alloc.mallocFn, mbCount ? mbCount : 1, 1));
    if (!f.mvArray) {
        f.mvArray = static_cast<CVideoMV*>(d.alloc.mallocFn(sizeof(CVideoMV) * 10 * (mbCount ? mbCount : 1)));
        if (f.mvArray) {
            for (uint32_t i = 0; i < 10 * mbCount; ++i) new (&f.mvArray[i]) CVideoMV();
            f.mvArrayFree = d.alloc.freeFn;
        }
    }
    if (!f.mbRecords) {
        f.mbRecords = static_cast<MBRecord*>(allocAligned(d.alloc.mallocFn, sizeof(MBRecord) * (mbCount ? mbCount : 1), alignof(MBRecord)));
        if (f.mbRecords) initMBRecords(f.mbRecords, mbCount);
    }
    if (!f.mbQuantisers || !f.mvArray || !f.mbRecords) {
        dropReference(&f);
        d.errorFlags |= ERROR_OUT_OF_MEMORY;
        return 0;
    }
    std::memset(f.mbQuantisers, 0, mbCount);
    f.mbArraysCount = mbCount;
    return 1;
}

void numberFrame(CVideoObjectDecoder& d, CVideoFrame& f, uint32_t type) {
    int32_t& D = d.displayCounter;
    int32_t& K = d.decodeCounter;
    int32_t& M = d.maxDisplayNumber;
    if (M + 1 == 0x7FFFFFFF) {
        int32_t maxN = INT32_MIN;
        for (CVideoFrame* p : d.framePool)
            if (p) {
                p->displayNumber = static_cast<int32_t>(static_cast<uint32_t>(p->displayNumber) + 0xC0000001u);
                if (p->displayNumber > maxN) maxN = p->displayNumber;
            }
        M = maxN;
        D = static_cast<int32_t>(static_cast<uint32_t>(D) + 0xC0000001u);
    }
    if (type == PICTURE_B) {
        if (d.lastVOPType == PICTURE_B) ++D;
        f.displayNumber = D;
        // The anchor decoded before this B-picture moves after it; the new
        // picture itself is not a candidate.
        for (CVideoFrame* p : d.framePool)
            if (p && p != &f && p->displayNumber == D) {
                M = ++p->displayNumber;
                break;
            }
    } else if (d.lastVOPType == PICTURE_B) {
        M = M + 1;
        D = M;
        f.displayNumber = D;
    } else {
        ++D;
        if (D > M) M = D;
        f.displayNumber = D;
    }
    d.lastVOPType = type;
    if (K == 0x7FFFFFFE) {
        for (CVideoFrame* p : d.framePool)
            if (p) p->decodeNumber -= 0x3FFFFFFF;
        K -= 0x3FFFFFFF;
    }
    f.decodeNumber = ++K;
}

}  // namespace m4v
