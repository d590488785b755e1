// The padding of shaped pictures written on plain 2-D arrays from the rule
// of its result, for the tests that check padded pictures against it:
// boundary blocks get rows from their opaque samples, then empty rows from
// the nearest filled rows; a transparent block takes the left's last
// column, else the upper's bottom row, else the right's first column, else
// the lower's top row, else the mid-level value. Also the random shapes
// those tests pad.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace m4v::shapetest::padref {

// A plain 2-D array of samples.
struct Grid {
    int w = 0, h = 0;
    std::vector<uint8_t> s;
    Grid() = default;
    Grid(int width, int height) : w(width), h(height), s(size_t(width) * height) {}
    uint8_t& at(int x, int y) { return s[size_t(y) * w + x]; }
    const uint8_t& at(int x, int y) const { return s[size_t(y) * w + x]; }
};

// The chroma mask of a luma mask: each sample the OR of a 2x2 group.
inline Grid halveMask(const Grid& luma) {
    Grid c(luma.w / 2, luma.h / 2);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            c.at(x, y) = luma.at(2 * x, 2 * y) | luma.at(2 * x + 1, 2 * y) | luma.at(2 * x, 2 * y + 1) |
                         luma.at(2 * x + 1, 2 * y + 1);
    return c;
}

// Rows of one parity (0 top, 1 bottom) of a grid, and back.
inline Grid fieldOf(const Grid& g, int parity) {
    Grid f(g.w, g.h / 2);
    for (int y = 0; y < f.h; ++y) std::memcpy(&f.at(0, y), &g.at(0, 2 * y + parity), size_t(g.w));
    return f;
}
inline void putField(Grid& g, const Grid& f, int parity) {
    for (int y = 0; y < f.h; ++y) std::memcpy(&g.at(0, 2 * y + parity), &f.at(0, y), size_t(g.w));
}

// The padding of a picture of bw x bh blocks, from the rule of its result.
inline void referencePad(Grid& p, const Grid& mask, int bw, int bh, uint8_t mid) {
    const int cols = p.w / bw, rows = p.h / bh;
    auto solid = [&](int bx, int by) {
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                if (mask.at(bx * bw + x, by * bh + y)) return true;
        return false;
    };
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < cols; ++bx) {
            if (!solid(bx, by)) continue;
            const int x0 = bx * bw, y0 = by * bh;
            auto opaque = [&](int x, int y) { return mask.at(x0 + x, y0 + y) != 0; };
            // the horizontal pass reads only opaque samples, which it keeps
            std::vector<bool> filled(size_t(bh), false);
            for (int y = 0; y < bh; ++y) {
                for (int x = 0; x < bw; ++x) filled[y] = filled[y] || opaque(x, y);
                if (!filled[y]) continue;
                for (int x = 0; x < bw; ++x) {
                    if (opaque(x, y)) continue;
                    int l = x, r = x;
                    while (l >= 0 && !opaque(l, y)) --l;
                    while (r < bw && !opaque(r, y)) ++r;
                    const int a = l >= 0 ? p.at(x0 + l, y0 + y) : -1;
                    const int b = r < bw ? p.at(x0 + r, y0 + y) : -1;
                    p.at(x0 + x, y0 + y) = uint8_t(a < 0 ? b : b < 0 ? a : (a + b + 1) >> 1);
                }
            }
            for (int y = 0; y < bh; ++y) {
                if (filled[y]) continue;
                int u = y, d = y;
                while (u >= 0 && !filled[u]) --u;
                while (d < bh && !filled[d]) ++d;
                for (int x = 0; x < bw; ++x) {
                    const int a = u >= 0 ? p.at(x0 + x, y0 + u) : -1;
                    const int b = d < bh ? p.at(x0 + x, y0 + d) : -1;
                    p.at(x0 + x, y0 + y) = uint8_t(a < 0 ? b : b < 0 ? a : (a + b + 1) >> 1);
                }
            }
        }
    const Grid padded = p;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < cols; ++bx) {
            if (solid(bx, by)) continue;
            const int x0 = bx * bw, y0 = by * bh;
            for (int y = y0; y < y0 + bh; ++y)
                for (int x = x0; x < x0 + bw; ++x) {
                    uint8_t v = mid;
                    if (bx > 0 && solid(bx - 1, by)) v = padded.at(x0 - 1, y);
                    else if (by > 0 && solid(bx, by - 1)) v = padded.at(x, y0 - 1);
                    else if (bx + 1 < cols && solid(bx + 1, by)) v = padded.at(x0 + bw, y);
                    else if (by + 1 < rows && solid(bx, by + 1)) v = padded.at(x, y0 + bh);
                    p.at(x, y) = v;
                }
        }
}

// Random shapes: each macroblock (or each of its fields) transparent,
// opaque, or a boundary of a few kinds (sparse, even, dense, rows of which
// many are empty).
inline Grid randomShape(std::mt19937& rng, int mbW, int mbH, double transparent) {
    Grid m(mbW * 16, mbH * 16);
    std::uniform_real_distribution<double> u(0, 1);
    auto kind = [&] {
        const double t = u(rng);
        if (t < transparent) return 0;
        if (t < transparent + (1 - transparent) / 5) return 1;
        return 2 + int(rng() % 4);
    };
    for (int by = 0; by < mbH; ++by)
        for (int bx = 0; bx < mbW; ++bx) {
            int kinds[2];
            kinds[0] = kinds[1] = kind();
            if (u(rng) < 0.3) kinds[1] = kind();  // fields of their own
            for (int y = 0; y < 16; ++y) {
                const int k = kinds[y & 1];
                const bool emptyRow = k == 5 && u(rng) < 0.6;
                for (int x = 0; x < 16; ++x) {
                    const double p = k == 0 ? 0 : k == 1 ? 1 : k == 2 ? 0.04 : k == 3 ? 0.5 : k == 4 ? 0.95 : 0.4;
                    m.at(bx * 16 + x, by * 16 + y) = !emptyRow && u(rng) < p ? 255 : 0;
                }
            }
        }
    return m;
}

}  // namespace m4v::shapetest::padref
