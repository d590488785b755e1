// Row schedules of 4:2:2 sources into the packed destinations: the index
// arithmetic of the 4:2:0 schedules, with chroma row k beside luma row k.
// Emitters as there: emit(k, y, c) for the frame and field-swap drivers;
// emit.direct(k, y, c), emit.blend(k, ya, yb, ca, cb) and
// emit.interp(k, y[4], c[4]) for the filtered ones. Rows 0..h-1 are each
// written once; every row read lies inside the picture.
#pragma once
#include <algorithm>
#include <cstdint>

namespace m4v::cc {

// Dk <- row k.
struct Frame422Schedule {
    template <class Emit>
    static void run(int32_t h, Emit&& emit) {
        for (int32_t k = 0; k < h; ++k) emit(k, k, k);
    }
};

// The two rows of every pair exchanged, pair by pair (D(2j+1) <- row 2j,
// then D(2j) <- row 2j+1); an unpaired last row takes its own row.
struct FieldSwap422Schedule {
    template <class Emit>
    static void run(int32_t h, Emit&& emit) {
        for (int32_t j = 0; j < h >> 1; ++j) {
            emit(2 * j + 1, 2 * j, 2 * j);
            emit(2 * j, 2 * j + 1, 2 * j + 1);
        }
        if (h > 0 && (h & 1)) emit(h - 1, h - 1, h - 1);
    }
};

// D0 <- row 0; Dk <- the means of rows k-1 and k, chroma alike.
struct Blend422Schedule {
    template <class Emit>
    static void run(int32_t h, Emit&& emit) {
        if (h <= 0) return;
        emit.direct(0, 0, 0);
        for (int32_t k = 1; k < h; ++k) emit.blend(k, k - 1, k, k - 1, k);
    }
};

// One field kept (top: the even rows; bottom: the odd rows and row 0), each
// row of the other rebuilt by the four-tap filter from the kept rows k-3,
// k-1, k+1, k+3, chroma from the same rows as luma. The first rebuilt row
// takes its two neighbours twice: (0, 0, 2, 2) for row 1, (1, 1, 3, 3) for
// row 2. Taps are held at a bound: from 8 rows the last kept row of the
// whole pairs (2P with P = (h-2)>>1 for the top field, 2P+3 with
// P = (h-4)>>1 for the bottom one), below 8 rows the last row of the kept
// field. An odd last row is written too: kept straight, or rebuilt from the
// bounded taps.
struct FieldInterp422Schedule {
    static constexpr int32_t bound(int32_t h, bool bottom) {
        if (h >= 8) return bottom ? 2 * ((h - 4) >> 1) + 3 : 2 * ((h - 2) >> 1);
        const int32_t parity = bottom ? 1 : 0;
        const int32_t r = (h - 1) - (((h - 1) & 1) ^ parity);
        return r >= 0 ? r : 0;
    }

    template <class Emit>
    static void run(int32_t h, bool bottom, Emit&& emit) {
        if (h <= 0) return;
        const int32_t b = bound(h, bottom);
        auto direct = [&](int32_t k) { emit.direct(k, k, k); };
        auto interp = [&](int32_t k, int32_t r0, int32_t r1, int32_t r2, int32_t r3) {
            const int32_t taps[4] = {std::min(r0, b), std::min(r1, b), std::min(r2, b), std::min(r3, b)};
            emit.interp(k, taps, taps);
        };
        auto rebuilt = [&](int32_t k) { interp(k, k - 3, k - 1, k + 1, k + 3); };
        direct(0);
        if (!bottom) {
            if (h > 1) interp(1, 0, 0, 2, 2);
            for (int32_t k = 2; k < h; ++k) (k & 1) ? rebuilt(k) : direct(k);
            return;
        }
        if (h > 1) direct(1);
        if (h > 2) interp(2, 1, 1, 3, 3);
        if (h > 3) direct(3);
        // Pairs: the kept row k + 1 before the rebuilt row k.
        int32_t k = 4;
        for (; k + 1 < h; k += 2) direct(k + 1), rebuilt(k);
        if (k < h) rebuilt(k);
    }
};

}  // namespace m4v::cc
