// Scalar models of the converter's line filters and of the filtered
// variants' rows, for the kernel and driver tests. The RGB destinations pack
// their rows with the plain row kernel, proven against its formulas apart.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "convert/drivers420/filter_schedules.h"
#include "convert/drivers420/schedules.h"
#include "convert/drivers422/schedules422.h"
#include "convert/formats.h"
#include "convert/row_forms.h"
#include "test_convert_support.h"

namespace m4v::test {

inline int modelMean(int a, int b) { return (a + b + 1) / 2; }
inline int modelFourTap(int r0, int r1, int r2, int r3) {
    const int v = 5 * (r1 + r2) + 4 - r0 - r3;
    return v < 0 ? 0 : std::min(255, v / 8);
}
// Each half limited at 0 before they are added; the sum limited to 16 bits.
inline int modelSixTap(const int* r) {
    const int a = std::max(0, 3 * r[0] - 16 * r[1] + 67 * r[2]);
    const int b = std::max(0, 227 * r[3] - 32 * r[4] + 7 * r[5]);
    return std::min(65535, a + b + 128) >> 8;
}

// Bytes per pixel of the packed 8-bit YUV destinations (UYVY 3 .. AYUV 8)
// and of the RGB ones.
inline int packedBytesPerPixel(int format) {
    if (cc::isRgbDestination(format)) return cc::g_formatBitsPerPixel[format] / 8;
    return format >= 7 ? 4 : 2;
}

// An 8-bit 4:2:0 picture: w x h luma, ((w + 1) >> 1) x ((h + 1) >> 1) chroma;
// or 4:2:2, ((w + 1) >> 1) x h chroma.
struct ModelPicture {
    int layout;
    int32_t w, h, cw, hc;
    std::vector<uint8_t> y, u, v;
    ModelPicture(int32_t width, int32_t height, int layout_ = cc::LAYOUT_420)
        : layout(layout_), w(width), h(height), cw((width + 1) >> 1),
          hc(layout == cc::LAYOUT_420 ? (height + 1) >> 1 : height), y(size_t(w) * h), u(size_t(cw) * hc),
          v(u.size()) {}
    // Random samples.
    ModelPicture(int32_t width, int32_t height, uint32_t seed, int layout = cc::LAYOUT_420)
        : ModelPicture(width, height, layout) {
        std::mt19937 rng(seed);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = uint8_t(rng());
    }
    const uint8_t* Y(int32_t r) const { return y.data() + size_t(r) * w; }
    const uint8_t* U(int32_t c) const { return u.data() + size_t(c) * cw; }
    const uint8_t* V(int32_t c) const { return v.data() + size_t(c) * cw; }
};

// The bytes a variant writes, from the recorded schedule and the scalar
// filters; AYUV and VUYA take Frame and Field for the chroma filters. A
// 4:2:2 picture takes the 4:2:2 schedules: frame for the frame,
// field and chroma-filter flags.
inline std::vector<uint8_t> modelPacked(const ModelPicture& p, int format, uint32_t flags) {
    const int32_t rowBytes = p.w * packedBytesPerPixel(format);
    std::vector<uint8_t> out(size_t(rowBytes) * p.h);
    std::vector<uint8_t> ry(p.w), ru(p.cw), rv(p.cw);
    struct Emit {
        const ModelPicture& p;
        int format;
        int32_t rowBytes;
        std::vector<uint8_t>& out;
        std::vector<uint8_t>&ry, &ru, &rv;
        void pack(int32_t k, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
            if (cc::isRgbDestination(format)) {
                const cc::RowJob r{y, u, v, out.data() + ptrdiff_t(k) * rowBytes, p.w};
                cc::kRowForms[format].form[cc::KS_PLAIN](&r);
                return;
            }
            const std::vector<uint8_t> row = packedRowModel(format, y, u, v, p.w);
            std::copy(row.begin(), row.end(), out.begin() + ptrdiff_t(k) * rowBytes);
        }
        void operator()(int32_t k, int32_t y, int32_t c) { direct(k, y, c); }
        void direct(int32_t k, int32_t y, int32_t c) { pack(k, p.Y(y), p.U(c), p.V(c)); }
        void blend(int32_t k, int32_t ya, int32_t yb, int32_t ca, int32_t cb) {
            for (int32_t i = 0; i < p.w; ++i) ry[i] = uint8_t(modelMean(p.Y(ya)[i], p.Y(yb)[i]));
            for (int32_t i = 0; i < p.cw; ++i) {
                ru[i] = uint8_t(modelMean(p.U(ca)[i], p.U(cb)[i]));
                rv[i] = uint8_t(modelMean(p.V(ca)[i], p.V(cb)[i]));
            }
            pack(k, ry.data(), ru.data(), rv.data());
        }
        void interp(int32_t k, const int32_t* y, const int32_t* c) {
            for (int32_t i = 0; i < p.w; ++i)
                ry[i] = uint8_t(modelFourTap(p.Y(y[0])[i], p.Y(y[1])[i], p.Y(y[2])[i], p.Y(y[3])[i]));
            for (int32_t i = 0; i < p.cw; ++i) {
                ru[i] = uint8_t(modelFourTap(p.U(c[0])[i], p.U(c[1])[i], p.U(c[2])[i], p.U(c[3])[i]));
                rv[i] = uint8_t(modelFourTap(p.V(c[0])[i], p.V(c[1])[i], p.V(c[2])[i], p.V(c[3])[i]));
            }
            pack(k, ry.data(), ru.data(), rv.data());
        }
        void filtered(int32_t k, int32_t y, const int32_t* c) {
            for (int32_t i = 0; i < p.cw; ++i) {
                int tu[6], tv[6];
                for (int t = 0; t < 6; ++t) tu[t] = p.U(c[t])[i], tv[t] = p.V(c[t])[i];
                ru[i] = uint8_t(modelSixTap(tu));
                rv[i] = uint8_t(modelSixTap(tv));
            }
            pack(k, p.Y(y), ru.data(), rv.data());
        }
    } emit{p, format, rowBytes, out, ry, ru, rv};
    const bool full = format == 7 || format == 8;
    if (p.layout == cc::LAYOUT_422) {
        if ((flags & 0xff) == 2) cc::Blend422Schedule::run(p.h, emit);
        else if ((flags & 0xff) == 1) cc::FieldInterp422Schedule::run(p.h, (flags & 0x400) != 0, emit);
        else if (flags & 0x800) cc::FieldSwap422Schedule::run(p.h, emit);
        else cc::Frame422Schedule::run(p.h, emit);
    } else if ((flags & 0xff) == 2) cc::BlendSchedule::run(p.h, emit);
    else if ((flags & 0xff) == 1) cc::FieldInterpSchedule::run(p.h, (flags & 0x400) != 0, emit);
    else if ((flags & 0x300) == 0x300) full ? cc::FieldSchedule::run(p.h, emit) : cc::ChromaFilterFieldSchedule::run(p.h, emit);
    else if (flags & 0x200) full ? cc::FrameSchedule::run(p.h, emit) : cc::ChromaFilterSchedule::run(p.h, emit);
    else cc::FrameSchedule::run(p.h, emit);
    return out;
}

}  // namespace m4v::test
