#include "shape/transparency.h"

#include "macroblock/mb_records.h"

namespace m4v {

namespace {

inline int32_t classOf(uint32_t opaque, uint32_t total) {
    return opaque == 0 ? MB_TRANSPARENT : opaque == total ? MB_OPAQUE : MB_BOUNDARY;
}

// Opaque samples of a w x h area (bytes of 0 or 255).
uint32_t countOpaque(const uint8_t* p, int64_t stride, int w, int h, int rowStep = 1) {
    uint32_t sum = 0;
    for (int r = 0; r < h; r += rowStep)
        for (int c = 0; c < w; ++c) sum += p[r * stride + c];
    return sum / 255;
}

// Chroma shape from luma rows: chroma row k is the OR of luma rows
// first(k) and first(k) + gap (frame-wise gap 1, field-wise 2).
void subsample(const uint8_t* luma, int64_t lumaStride, uint8_t* chroma, int64_t chromaStride, bool fields) {
    for (int r = 0; r < 8; ++r) {
        const int top = fields ? 4 * (r / 2) + (r & 1) : 2 * r;
        const int gap = fields ? 2 : 1;
        const uint8_t* a = luma + top * lumaStride;
        const uint8_t* b = a + gap * lumaStride;
        for (int c = 0; c < 8; ++c) chroma[r * chromaStride + c] = a[2 * c] | a[2 * c + 1] | b[2 * c] | b[2 * c + 1];
    }
}

}  // namespace

void deriveBlockTransparency(MBRecord& mb, const uint8_t* bab) {
    uint32_t total = 0;
    for (int b = 0; b < 4; ++b) {
        const uint32_t n = countOpaque(bab + (b >> 1) * 8 * 16 + (b & 1) * 8, 16, 8, 8);
        mb.blockStatus[b] = classOf(n, 64);
        total += n;
    }
    mb.mbStatus = classOf(total, 256);
    if (total == 0) markTransparentMB(mb);
    mb.blockStatus[4] = mb.blockStatus[5] = mb.mbStatus;
}

void markTransparentMB(MBRecord& mb) {
    mb.mbType = MBTYPE_INTER;
    mb.notCoded = 0;
}

void subsampleChromaShape(const uint8_t* bab, uint8_t* chroma, bool interlaced) {
    subsample(bab, 16, chroma, 8, interlaced);
}

void subsampleChromaShapeField(const uint8_t* by, uint8_t* buv, int64_t lumaStride, int64_t chromaStride) {
    subsample(by, lumaStride, buv, chromaStride, true);
}

void deriveBlockTransparencyField(MBRecord& mb, const uint8_t* by, const uint8_t* buv, int64_t ls, int64_t cs) {
    // the counters live in the call (no allocation per macroblock)
    mb.fieldTransparency[1] = classOf(countOpaque(by, ls, 16, 16, 2), 128);
    mb.fieldTransparency[2] = classOf(countOpaque(by + ls, ls, 16, 15, 2), 128);
    mb.fieldTransparency[3] = classOf(countOpaque(buv, cs, 8, 8, 2), 32);
    mb.fieldTransparency[4] = classOf(countOpaque(buv + cs, cs, 8, 7, 2), 32);
}

}  // namespace m4v
