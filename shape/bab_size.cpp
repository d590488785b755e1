#include "shape/bab_size.h"

#include <cstring>

#include "decoder/bitstream/bit_reader.h"
#include "shape/shape_state.h"

namespace m4v {

void readConversionRatio(const BABCoder& c) {
    ShapeState& s = c.shape;
    s.conv_ratio = 1;
    if (!c.ratioFixed && readBit(c.bits)) s.conv_ratio = readBit(c.bits) ? 4 : 2;
    s.borderedBABWidth = 16 / s.conv_ratio + 4;
    s.borderedBAB = s.conv_ratio == 1 ? s.borderedBAB20 : s.conv_ratio == 2 ? s.borderedBAB12 : s.borderedBAB8;
}

void decodeIntraCAE(const BABCoder& c, uint8_t* bab, uint8_t* plane, const uint16_t* prob) {
    ShapeState& s = c.shape;
    readConversionRatio(c);
    if (s.conv_ratio == 1) buildBorderedBAB(c, plane, s.borderedBAB);
    else buildBorderedSmallBAB(c, plane, s.borderedBAB);
    if (readBit(c.bits)) decodeIntraCAEBAB(c, prob);
    else decodeIntraCAEBABTransposed(c, prob);
    if (s.conv_ratio > 1) upsampleBAB(s.borderedBAB, s.borderedBAB20, s.conv_ratio);
    copyBABOut(bab, plane, c.planeStride, s.borderedBAB20, 20, 2);
}

void decodeInterCAE(const BABCoder& c, uint8_t* bab, uint8_t* plane, const uint16_t* prob) {
    ShapeState& s = c.shape;
    readConversionRatio(c);
    const uint8_t* mc = s.mcBAB18;
    if (s.conv_ratio == 1) {
        buildBorderedBAB(c, plane, s.borderedBAB);
    } else {
        uint8_t* reduced = s.conv_ratio == 2 ? s.mcBAB10 : s.mcBAB6;
        downsampleBAB(s.mcBAB18, reduced, s.conv_ratio);
        buildBorderedSmallBAB(c, plane, s.borderedBAB);
        mc = reduced;
    }
    if (readBit(c.bits)) decodeInterCAEBAB(c, mc, prob);
    else decodeInterCAEBABTransposed(c, mc, prob);
    if (s.conv_ratio > 1) upsampleBAB(s.borderedBAB, s.borderedBAB20, s.conv_ratio);
    copyBABOut(bab, plane, c.planeStride, s.borderedBAB20, 20, 2);
}

void downsampleBAB(const uint8_t* src, uint8_t* dst, int ratio) {
    const int n = 16 / ratio, q = n + 2;
    const uint32_t threshold = g_downsampleThreshold[ratio];
    const uint32_t lineThreshold = ratio == 2 ? 0 : 255;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint8_t* base = src + (1 + j * ratio) * 18 + 1 + i * ratio;
            uint32_t sum = 0;
            for (int k = 0; k < ratio * ratio; ++k) sum += base[g_downsampleOffsets[k]];
            dst[(j + 1) * q + i + 1] = sum > threshold ? 255 : 0;
        }
    for (int k = 0; k < n; ++k) {
        uint32_t left = 0, right = 0, top = 0, bottom = 0;
        for (int i = 0; i < ratio; ++i) {
            const int v = 1 + k * ratio + i;
            left += src[v * 18];
            right += src[v * 18 + 17];
            top += src[v];
            bottom += src[17 * 18 + v];
        }
        dst[(k + 1) * q] = left > lineThreshold ? 255 : 0;
        dst[(k + 1) * q + n + 1] = right > lineThreshold ? 255 : 0;
        dst[k + 1] = top > lineThreshold ? 255 : 0;
        dst[(n + 1) * q + k + 1] = bottom > lineThreshold ? 255 : 0;
    }
    dst[0] = src[0];
    dst[n + 1] = src[17];
    dst[(n + 1) * q] = src[17 * 18];
    dst[(n + 1) * q + n + 1] = src[17 * 18 + 17];
}

bool isOpaqueClamped(const uint8_t* src, int x, int y, int w, int h) {
    const int stride = w + 4;
    if (y >= 0) {
        if (x < 0 && y >= h) {
            x = 0;
            y = h - 1;
        } else {
            if (x >= w) x = w - 1;
            if (y >= h) y = h - 1;
        }
    }
    return src[(y + 2) * stride + x + 2] != 0;
}

int packUpsamplingContext(int c0, int c1, int c2, int c3, int c4, int c5, int c6, int c7) {
    return c0 | c1 << 1 | c2 << 2 | c3 << 3 | c4 << 4 | c5 << 5 | c6 << 6 | c7 << 7;
}

namespace {

// The templates of the four output positions around their source sample A
// (indexed by 2 * (X odd) + (Y odd)), bits 0..7, relative to A.
constexpr int8_t kUpsampleTemplates[4][8][2] = {
    {{-1, 1}, {0, 1}, {1, 0}, {1, -1}, {0, -2}, {-1, -2}, {-2, -1}, {-2, 0}},  // even X, even Y
    {{1, 1}, {1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2}},    // even X, odd Y
    {{-1, -1}, {-1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, -1}, {1, -2}, {0, -2}},    // odd X, even Y
    {{1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 0}},      // odd X, odd Y
};

}  // namespace

void upsampleBABBlock(const uint8_t* src, uint8_t* dst, int w, int h) {
    const int dstStride = 2 * w + 4;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // the source samples around A, read once for its four outputs
            int n[5][5];
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    n[dy + 2][dx + 2] = (dx == -2 || dx == 2) && (dy == -2 || dy == 2)
                                            ? 0
                                            : isOpaqueClamped(src, i + dx, j + dy, w, h);
            for (int oy = 0; oy < 2; ++oy)
                for (int ox = 0; ox < 2; ++ox) {
                    const auto& t = kUpsampleTemplates[2 * ox + oy];
                    int c[8], sum = 0;
                    for (int k = 0; k < 8; ++k) sum += c[k] = n[t[k][1] + 2][t[k][0] + 2];
                    const int hx = ox ? 1 : -1, vy = oy ? 1 : -1;
                    const int value = 4 * n[2][2] + 2 * (n[2][2 + hx] + n[2 + vy][2] + n[2 + vy][2 + hx]) + sum;
                    const int ctx = packUpsamplingContext(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
                    dst[(2 * j + oy + 2) * dstStride + 2 * i + ox + 2] = value > g_upsampleThreshold[ctx] ? 255 : 0;
                }
        }
}

void upsampleBAB(const uint8_t* small, uint8_t* target20, int ratio) {
    if (ratio == 2) {
        upsampleBABBlock(small, target20, 8, 8);
        return;
    }
    // two steps through an 8x8 block whose border above and to the left
    // repeats every border sample of the 4x4 block twice
    uint8_t mid[144] = {};
    upsampleBABBlock(small, mid, 4, 4);
    for (int r = 0; r < 2; ++r) {
        mid[r * 12] = small[r * 8];
        mid[r * 12 + 1] = small[r * 8 + 1];
        mid[r * 12 + 10] = small[r * 8 + 6];
        mid[r * 12 + 11] = small[r * 8 + 7];
        for (int c = 2; c < 10; ++c) mid[r * 12 + c] = small[r * 8 + 1 + c / 2];
    }
    for (int r = 2; r < 10; ++r)
        for (int c = 0; c < 2; ++c) mid[r * 12 + c] = small[(1 + r / 2) * 8 + c];
    upsampleBABBlock(mid, target20, 8, 8);
}

void fillBAB(uint8_t* bab, uint8_t* plane, int64_t planeStride, uint8_t value) {
    std::memset(bab, value, 256);
    for (int r = 0; r < 16; ++r) std::memset(plane + r * planeStride, value, 16);
}

void copyBABOut(uint8_t* bab, uint8_t* plane, int64_t planeStride, const uint8_t* src, int stride, int border) {
    for (int r = 0; r < 16; ++r) {
        const uint8_t* row = src + (border + r) * stride + border;
        std::memcpy(bab + r * 16, row, 16);
        std::memcpy(plane + r * planeStride, row, 16);
    }
}

}  // namespace m4v
