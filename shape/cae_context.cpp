#include "shape/cae_context.h"

#include <cstring>

#include "decoder/bitstream/bit_reader.h"
#include "shape/shape_state.h"

namespace m4v {

namespace {

inline int bitOf(uint8_t v) { return v & 1; }

// `count` samples from `src` to `dst`, or zeros when the neighbour may not
// be used.
inline void copyOrClear(uint8_t* dst, const uint8_t* src, int count, uint32_t unavailable) {
    if (unavailable) std::memset(dst, 0, size_t(count));
    else std::memcpy(dst, src, size_t(count));
}

}  // namespace

void buildBorderedBAB(const BABCoder& c, const uint8_t* plane, uint8_t* b) {
    const ShapeState& s = c.shape;
    const int64_t stride = c.planeStride;
    for (int r = 0; r < 2; ++r) {
        const uint8_t* row = plane + (r - 2) * stride;
        copyOrClear(b + r * 20, row - 2, 2, s.aboveLeftUnavailable);
        copyOrClear(b + r * 20 + 2, row, 16, s.aboveUnavailable);
        copyOrClear(b + r * 20 + 18, row + 16, 2, s.aboveRightUnavailable);
    }
    for (int r = 0; r < 18; ++r) {
        // below the block the left neighbour's last row repeats
        const uint8_t* row = plane + (r < 16 ? r : 15) * stride;
        copyOrClear(b + (r + 2) * 20, row - 2, 2, s.leftUnavailable);
    }
}

void buildBorderedSmallBAB(const BABCoder& coder, const uint8_t* plane, uint8_t* b) {
    const ShapeState& s = coder.shape;
    const int64_t stride = coder.planeStride;
    const int R = s.conv_ratio, N = 16 / R, W = N + 4;
    // a reduced border sample stands for R samples in line: opaque when one
    // of two (R = 2) or two of four (R = 4) are
    const uint32_t threshold = R == 2 ? 0 : 255;
    for (int r = 0; r < 2; ++r) {
        const uint8_t* row = plane + (r - 2) * stride;
        for (int k = 0; k < N; ++k) {
            uint32_t sum = 0;
            for (int i = 0; i < R; ++i) sum += row[k * R + i];
            b[r * W + 2 + k] = (!s.aboveUnavailable && sum > threshold) ? 255 : 0;
        }
        copyOrClear(b + r * W, row - 2, 2, s.aboveLeftUnavailable);
        copyOrClear(b + r * W + W - 2, row + 16, 2, s.aboveRightUnavailable);
    }
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < N; ++k) {
            uint32_t sum = 0;
            for (int i = 0; i < R; ++i) sum += plane[(k * R + i) * stride + c - 2];
            b[(k + 2) * W + c] = (!s.leftUnavailable && sum > threshold) ? 255 : 0;
        }
    for (int c = 0; c < 2; ++c) b[(W - 2) * W + c] = b[(W - 1) * W + c] = b[(W - 3) * W + c];
}

int getIntraCAEContext(const uint8_t* p, int64_t W) {
    const uint8_t* a2 = p - 2 * W;
    const uint8_t* a1 = p - W;
    return bitOf(a2[-1]) << 9 | bitOf(a2[0]) << 8 | bitOf(a2[1]) << 7 | bitOf(a1[-2]) << 6 | bitOf(a1[-1]) << 5 |
           bitOf(a1[0]) << 4 | bitOf(a1[1]) << 3 | bitOf(a1[2]) << 2 | bitOf(p[-2]) << 1 | bitOf(p[-1]);
}

int getIntraCAEContextTransposed(const uint8_t* p, int64_t W) {
    return bitOf(p[-W - 2]) << 9 | bitOf(p[-2]) << 8 | bitOf(p[W - 2]) << 7 | bitOf(p[-2 * W - 1]) << 6 |
           bitOf(p[-W - 1]) << 5 | bitOf(p[-1]) << 4 | bitOf(p[W - 1]) << 3 | bitOf(p[2 * W - 1]) << 2 |
           bitOf(p[-2 * W]) << 1 | bitOf(p[-W]);
}

int getInterCAEContext(const uint8_t* p, const uint8_t* mc, int64_t W) {
    const int64_t M = W - 2;
    return bitOf(mc[-M]) << 8 | bitOf(mc[-1]) << 7 | bitOf(mc[0]) << 6 | bitOf(mc[1]) << 5 | bitOf(mc[M]) << 4 |
           bitOf(p[-W - 1]) << 3 | bitOf(p[-W]) << 2 | bitOf(p[-W + 1]) << 1 | bitOf(p[-1]);
}

int getInterCAEContextTransposed(const uint8_t* p, const uint8_t* mc, int64_t W) {
    const int64_t M = W - 2;
    return bitOf(mc[-1]) << 8 | bitOf(mc[-M]) << 7 | bitOf(mc[0]) << 6 | bitOf(mc[M]) << 5 | bitOf(mc[1]) << 4 |
           bitOf(p[-W - 1]) << 3 | bitOf(p[-1]) << 2 | bitOf(p[W - 1]) << 1 | bitOf(p[-W]);
}

namespace {

// One scanning loop: raster (rows, each extended to the right by its last
// sample) or transposed (columns, each extended downwards). `context` forms
// the context at a sample and its co-located prediction sample.
template <bool Transposed, typename Context>
void scanBAB(const BABCoder& c, const uint8_t* mc, const uint16_t* prob, Context context) {
    ShapeState& s = c.shape;
    ArithDecoder& a = *s.arithDecoder;
    const int64_t W = s.borderedBABWidth, N = W - 4, M = N + 2;
    uint8_t* block = s.borderedBAB + 2 * W + 2;
    const uint8_t* mcBlock = mc ? mc + M + 1 : nullptr;
    const int64_t major = Transposed ? 1 : W, minor = Transposed ? W : 1;
    const int64_t mcMajor = Transposed ? 1 : M, mcMinor = Transposed ? M : 1;
    initArithDecoder(a, c.bits);
    for (int64_t i = 0; i < N; ++i) {
        uint8_t* line = block + i * major;
        for (int64_t j = 0; j < N; ++j) {
            uint8_t* p = line + j * minor;
            const uint8_t* m = mcBlock ? mcBlock + i * mcMajor + j * mcMinor : nullptr;
            *p = decodeArithSymbol(a, c.bits, prob[context(p, m, W)]) ? 255 : 0;
        }
        line[N * minor] = line[(N + 1) * minor] = line[(N - 1) * minor];
    }
    finishArithDecoder(a, c.bits);
}

}  // namespace

void decodeIntraCAEBAB(const BABCoder& c, const uint16_t* prob) {
    scanBAB<false>(c, nullptr, prob, [](const uint8_t* p, const uint8_t*, int64_t W) { return getIntraCAEContext(p, W); });
}

void decodeIntraCAEBABTransposed(const BABCoder& c, const uint16_t* prob) {
    scanBAB<true>(c, nullptr, prob,
                  [](const uint8_t* p, const uint8_t*, int64_t W) { return getIntraCAEContextTransposed(p, W); });
}

void decodeInterCAEBAB(const BABCoder& c, const uint8_t* mc, const uint16_t* prob) {
    scanBAB<false>(c, mc, prob, getInterCAEContext);
}

void decodeInterCAEBABTransposed(const BABCoder& c, const uint8_t* mc, const uint16_t* prob) {
    scanBAB<true>(c, mc, prob, getInterCAEContextTransposed);
}

}  // namespace m4v
