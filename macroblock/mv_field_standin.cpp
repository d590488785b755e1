// Stand-in for the field prediction kernels, which come with field and
// bidirectional prediction: until then one field is predicted from the
// full-sample position of its vector (the half-sample flags are ignored).
// Delete this file when the real predictLumaField / predictChromaField land.
#include <cstring>

#include "decoder/decoder.h"
#include "macroblock/motion_comp.h"

namespace m4v {

void predictLumaField(CVideoObjectDecoder& d, uint8_t* dst, const uint8_t* refLuma, int32_t px, int32_t py) {
    const int64_t stride = d.lumaStride;
    const uint8_t* src = refLuma + (LUMA_BORDER + ((py >> 1) & ~1)) * stride + (px >> 1) + LUMA_BORDER;
    for (int r = 0; r < 8; ++r) std::memcpy(dst + 32 * r, src + 2 * stride * r, 16);
}

void predictChromaField(CVideoObjectDecoder& d, uint8_t* dstCb, uint8_t* dstCr, const CVideoFrame& ref, int32_t x,
                        int32_t y, int32_t cx, int32_t cy, int32_t fieldSelect) {
    const int64_t stride = d.chromaStride;
    const int64_t offset =
        (2 * (cy >> 2) + y / 2 + CHROMA_BORDER + fieldSelect) * stride + ((x + cx) >> 1) + CHROMA_BORDER;
    const uint8_t* u = ref.planes[SLOT_U]->data + offset;
    const uint8_t* v = ref.planes[SLOT_V]->data + offset;
    for (int r = 0; r < 4; ++r) {
        std::memcpy(dstCb + 16 * r, u + 2 * stride * r, 8);
        std::memcpy(dstCr + 16 * r, v + 2 * stride * r, 8);
    }
}

}  // namespace m4v
