// Pictures of the planar and 16-bit destination tests: random 4:2:0
// sources in guarded planes (test_convert_support.h), destinations of every
// plane a format writes, and the sample arithmetic the models share.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/drivers420/schedule_planar.h"
#include "convert/formats.h"
#include "m4vdec.h"
#include "test_convert_support.h"

namespace m4v::cc::test {

using m4v::test::GuardedPlane;

// Row stride for `rowBytes` bytes: a multiple of 64 (every set can take it),
// or exactly the row with `tight`.
inline int32_t strideFor(int64_t rowBytes, bool tight = false) {
    return int32_t(tight ? rowBytes : (rowBytes + 63) / 64 * 64);
}

// A planar 4:2:0 source: luma h x w and two chroma planes hc x cw, 8-bit
// samples or b-bit samples in 16-bit words; with `chroma422` a 4:2:2 source
// (h chroma rows). Planes listed Y, V, U (the order every source descriptor
// has).
struct Source420 {
    int32_t w, h, bits;
    bool chroma422 = false;
    std::vector<uint16_t> y, v, u;  // samples, row after row
    Source420(int32_t w, int32_t h, int32_t bits, uint32_t seed, bool chroma422 = false)
        : w(w), h(h), bits(bits), chroma422(chroma422) {
        std::mt19937 rng(seed);
        const uint32_t top = (1u << bits) - 1;
        auto fill = [&](std::vector<uint16_t>& p, size_t n) {
            p.resize(n);
            for (auto& s : p) {
                const uint32_t k = rng() % 8;
                s = static_cast<uint16_t>(k == 0 ? 0 : k == 1 ? top : rng() & top);
            }
        };
        fill(y, size_t(w) * h);
        fill(v, size_t(cw()) * chromaRows());
        fill(u, size_t(cw()) * chromaRows());
    }
    // The 8-bit picture of a descriptor listing its planes Y, V, U.
    explicit Source420(const PictureDesc& view) : w(int32_t(view.width)), h(int32_t(view.height)), bits(8) {
        auto take = [](std::vector<uint16_t>& p, const uint8_t* row0, int32_t stride, int32_t cols, int32_t rows) {
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t i = 0; i < cols; ++i) p.push_back(row0[int64_t(r) * stride + i]);
        };
        take(y, view.plane[0], view.stride[0], w, h);
        take(v, view.plane[1], view.stride[1], cw(), hc());
        take(u, view.plane[2], view.stride[2], cw(), hc());
    }
    int32_t cw() const { return (w + 1) >> 1; }
    int32_t hc() const { return (h + 1) >> 1; }
    int32_t chromaRows() const { return chroma422 ? h : hc(); }
    int bytesPerSample() const { return bits == 8 ? 1 : 2; }
    uint32_t fourcc() const {
        static const char* codes[2][4] = {{"W009", "W010", "W011", "W012"}, {"W209", "W210", "W211", "W212"}};
        const char* c = bits == 8 ? (chroma422 ? "YV16" : "YV12") : codes[chroma422][bits - 9];
        return M4V_FOURCC(c[0], c[1], c[2], c[3]);
    }
    // Samples as stored bytes.
    static std::vector<uint8_t> stored(const std::vector<uint16_t>& p, int bps) {
        std::vector<uint8_t> out(p.size() * bps);
        for (size_t i = 0; i < p.size(); ++i) {
            if (bps == 1) out[i] = uint8_t(p[i]);
            else std::memcpy(&out[2 * i], &p[i], 2);
        }
        return out;
    }
};

// The source in guarded planes with its descriptor.
struct SourcePlanes {
    GuardedPlane y, v, u;
    PictureDesc desc{};
    SourcePlanes(const Source420& s, int strideSign = 1, size_t misalign = 0)
        : y(s.h, int64_t(s.w) * s.bytesPerSample(), strideSign * strideFor(int64_t(s.w) * s.bytesPerSample()),
            misalign),
          v(s.chromaRows(), int64_t(s.cw()) * s.bytesPerSample(),
            strideSign * strideFor(int64_t(s.cw()) * s.bytesPerSample()), misalign),
          u(s.chromaRows(), int64_t(s.cw()) * s.bytesPerSample(),
            strideSign * strideFor(int64_t(s.cw()) * s.bytesPerSample()), misalign) {
        y.setRows(Source420::stored(s.y, s.bytesPerSample()));
        v.setRows(Source420::stored(s.v, s.bytesPerSample()));
        u.setRows(Source420::stored(s.u, s.bytesPerSample()));
        desc.width = uint32_t(s.w);
        desc.height = uint32_t(s.h);
        desc.fourcc = s.fourcc();
        GuardedPlane* p[3] = {&y, &v, &u};
        for (int i = 0; i < 3; ++i) desc.plane[i] = p[i]->origin(), desc.stride[i] = p[i]->stride();
    }
};

// A destination of format `code` for w x h pixels: every plane the format
// writes, guarded and canary-filled.
struct DestPlanes {
    std::vector<std::unique_ptr<GuardedPlane>> planes;
    std::vector<int64_t> rowBytes, rowCount;
    PictureDesc desc{};
    DestPlanes(const char* code, int32_t w, int32_t h, int strideSign = 1, size_t misalign = 0) {
        desc.fourcc = M4V_FOURCC(code[0], code[1], code[2], code[3]);
        const int f = fourccToFormatIndex(desc.fourcc);
        const int32_t hc = (h + 1) >> 1;
        for (int p = 0; p < formatPlaneCount(f); ++p) {
            const int64_t bytes = destinationRowBytes(f, p, w);
            const bool halfRows = p > 0 && (f == FMT_I420 || f == FMT_P010 || f == FMT_P016);
            const int64_t rows = halfRows ? hc : h;
            planes.push_back(std::make_unique<GuardedPlane>(rows, bytes, strideSign * strideFor(bytes), misalign));
            rowBytes.push_back(bytes);
            rowCount.push_back(rows);
            desc.plane[p] = planes.back()->origin();
            desc.stride[p] = planes.back()->stride();
        }
        desc.width = uint32_t(w);
        desc.height = uint32_t(h);
    }
};

inline int32_t convertWith(uint32_t features, DestPlanes& d, const SourcePlanes& s, uint32_t flags) {
    const m4v::test::ConverterPtr c = m4v::test::makeConverter(features);
    return c->convert(c.get(), &d.desc, &s.desc, flags);
}

// Feature words that allow each kernel set (the alignment and the width
// decide whether it is taken).
struct FeatureSet {
    const char* name;
    uint32_t features;
};
inline constexpr FeatureSet kFeatureSets[] = {{"Plain", m4v::test::kFeaturesUpTo[0]},
                                              {"MMX", m4v::test::kFeaturesUpTo[1]},
                                              {"MMX2", m4v::test::kFeaturesUpTo[2]},
                                              {"SSE2", m4v::test::kFeaturesUpTo[3]}};

// One source sample reduced to 8 bits, as every 16-bit source is.
inline uint8_t reducedSample(uint32_t x, int bits) {
    if (bits == 8) return uint8_t(x);
    return uint8_t(std::min<uint32_t>(255, (x + (1u << (bits - 9))) >> (bits - 8)));
}
// One sample at the top of a 16-bit word of depth `depth` (10 or 16).
inline uint16_t widenedSample(uint32_t x, int bits, int depth) {
    if (bits == 8) return uint16_t(x << 8);
    if (depth == 10 && bits > 10) return uint16_t((x >> (bits - 10)) << 6);
    return uint16_t(x << (16 - bits));
}

// ---------------------------------------------------------------- planar model

inline uint8_t mean2(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t fourTap(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint8_t(std::clamp((5 * (b + c) - a - d + 4) >> 3, 0, 255));
}

// A plane of reduced samples.
struct ModelPlane {
    int32_t rows;
    int64_t count;
    std::vector<uint8_t> s;
    const uint8_t* row(int32_t r) const { return s.data() + r * count; }
};

inline ModelPlane reducedPlane(const std::vector<uint16_t>& p, int32_t rows, int64_t count, int bits) {
    ModelPlane m{rows, count, std::vector<uint8_t>(p.size())};
    for (size_t i = 0; i < p.size(); ++i) m.s[i] = test::reducedSample(p[i], bits);
    return m;
}

template <class Schedule>
std::vector<uint8_t> scheduled(const ModelPlane& src, int32_t dstRows, uint32_t fs) {
    std::vector<uint8_t> out;
    for (int32_t k = 0; k < dstRows; ++k) {
        const RowPlan p = Schedule::plan({src.rows, dstRows}, k, fs);
        for (int64_t i = 0; i < src.count; ++i) {
            const uint8_t a = src.row(p.row[0])[i], b = src.row(p.row[1])[i], c = src.row(p.row[2])[i],
                          d = src.row(p.row[3])[i];
            out.push_back(p.taps == 1 ? a : p.taps == 2 ? mean2(a, b) : fourTap(a, b, c, d));
        }
    }
    return out;
}

// The schedule of each plane of a planar destination.
enum class Plan { Copy, Swap, Blend, InterpTop, InterpBottom };
inline std::vector<uint8_t> planeModel(const ModelPlane& p, int32_t dstRows, Plan plan) {
    switch (plan) {
        case Plan::Copy: return scheduled<PlaneCopySchedule>(p, dstRows, 0);
        case Plan::Swap: return scheduled<PlaneFieldSwapSchedule>(p, dstRows, 0);
        case Plan::Blend: return scheduled<PlaneBlendSchedule>(p, dstRows, 0);
        case Plan::InterpTop: return scheduled<PlaneFieldInterpSchedule>(p, dstRows, 0);
        case Plan::InterpBottom: return scheduled<PlaneFieldInterpSchedule>(p, dstRows, 1);
    }
    return {};
}

// Expected planes 0, 1, 2 of a planar destination. Destination plane 1
// takes V for "YV12"/"YV16" and U otherwise; 4:2:2 doubles each chroma row.
inline std::vector<std::vector<uint8_t>> planarModel(const Source420& s, const std::string& code, Plan plan) {
    const bool yv = code[0] == 'Y', doubled = code == "I422" || code == "YV16";
    const ModelPlane y = reducedPlane(s.y, s.h, s.w, s.bits);
    const ModelPlane u = reducedPlane(s.u, s.hc(), s.cw(), s.bits), v = reducedPlane(s.v, s.hc(), s.cw(), s.bits);
    const ModelPlane& p1 = yv ? v : u;
    const ModelPlane& p2 = yv ? u : v;
    if (doubled)
        return {planeModel(y, s.h, Plan::Copy), scheduled<PlaneDoubledRowsSchedule>(p1, s.h, 0),
                scheduled<PlaneDoubledRowsSchedule>(p2, s.h, 0)};
    return {planeModel(y, s.h, plan), planeModel(p1, s.hc(), plan), planeModel(p2, s.hc(), plan)};
}

// ---------------------------------------------------------------- 16-bit model

struct Deep {
    const char* code;
    int depth;
    enum Kind { P420, P422, Y2xx, V210 } kind;
};
inline const Deep kDeep[] = {{"P010", 10, Deep::P420}, {"P016", 16, Deep::P420}, {"P210", 10, Deep::P422},
                             {"P216", 16, Deep::P422}, {"Y210", 10, Deep::Y2xx}, {"Y216", 16, Deep::Y2xx},
                             {"v210", 10, Deep::V210}};

inline void putWord(std::vector<uint8_t>& out, uint32_t w, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// Expected planes: row r takes luma row r and chroma row r >> 1 (P0xx: one
// chroma row per chroma row); chroma rows carry (w + 1) >> 1 samples. A
// 4:2:2 source gives row r its own chroma row, and P0xx chroma row k the
// rounded mean of chroma rows 2k and 2k + 1 (the last row alone) as bytes.
inline std::vector<std::vector<uint8_t>> deepModel(const Source420& s, const Deep& f) {
    const int32_t w = s.w, cw = s.cw();
    const bool halved = s.chroma422 && f.kind == Deep::P420;
    auto chroma = [&](const std::vector<uint16_t>& p, int32_t c, int32_t i) {
        i = std::min(i, cw - 1);
        if (!halved) return widenedSample(p[size_t(c) * cw + i], s.bits, f.depth);
        const int32_t a = 2 * c, b = std::min(2 * c + 1, s.h - 1);
        return uint16_t(mean2(reducedSample(p[size_t(a) * cw + i], s.bits), reducedSample(p[size_t(b) * cw + i], s.bits))
                        << 8);
    };
    auto Y = [&](int32_t r, int32_t i) { return widenedSample(s.y[size_t(r) * w + std::min(i, w - 1)], s.bits, f.depth); };
    auto U = [&](int32_t c, int32_t i) { return chroma(s.u, c, i); };
    auto V = [&](int32_t c, int32_t i) { return chroma(s.v, c, i); };
    auto rowChroma = [&](int32_t r) { return s.chroma422 ? r : r >> 1; };
    std::vector<std::vector<uint8_t>> planes(f.kind == Deep::P420 || f.kind == Deep::P422 ? 2 : 1);
    if (f.kind == Deep::P420 || f.kind == Deep::P422) {
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t i = 0; i < w; ++i) putWord(planes[0], Y(r, i), 2);
        const int32_t rows = f.kind == Deep::P420 ? s.hc() : s.h;
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t c = f.kind == Deep::P420 ? k : rowChroma(k);
            for (int32_t i = 0; i < cw; ++i) {
                putWord(planes[1], U(c, i), 2);
                putWord(planes[1], V(c, i), 2);
            }
        }
    } else if (f.kind == Deep::Y2xx) {
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t p = 0; p < w; ++p) {
                putWord(planes[0], Y(r, p), 2);
                putWord(planes[0], p % 2 ? V(rowChroma(r), p / 2) : U(rowChroma(r), p / 2), 2);
            }
    } else {
        for (int32_t r = 0; r < s.h; ++r) {
            const int32_t c = rowChroma(r);
            auto word = [](uint16_t a, uint16_t b, uint16_t cc) {
                return uint32_t(a >> 6) | uint32_t(b >> 6) << 10 | uint32_t(cc >> 6) << 20;
            };
            for (int32_t g = 0; 6 * g < w; ++g) {
                const int32_t y0 = 6 * g, c0 = 3 * g;
                putWord(planes[0], word(U(c, c0), Y(r, y0), V(c, c0)), 4);
                putWord(planes[0], word(Y(r, y0 + 1), U(c, c0 + 1), Y(r, y0 + 2)), 4);
                putWord(planes[0], word(V(c, c0 + 1), Y(r, y0 + 3), U(c, c0 + 2)), 4);
                putWord(planes[0], word(Y(r, y0 + 4), V(c, c0 + 2), Y(r, y0 + 5)), 4);
            }
        }
    }
    return planes;
}

}  // namespace m4v::cc::test
