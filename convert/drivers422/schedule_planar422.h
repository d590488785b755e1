// Chroma row schedules of 4:2:2 sources into 4:2:0 destinations, as index
// arithmetic: destination chroma row j of a plane is the rounded mean of a
// pair of source chroma rows, or (blend) the mean of two such means. A
// source of R chroma rows (one per luma row) gives (R + 1) >> 1 destination
// rows; every index is an existing row, so every destination row of every
// height is written and nothing outside the plane is read.
//
// Luma keeps its rows and takes the planar schedules of schedule_planar.h.
#pragma once
#include <cstdint>

namespace m4v::cc {

// Two source rows whose rounded mean makes one row (a == b: the row itself).
struct RowPair {
    int32_t a, b;
    constexpr bool operator==(const RowPair&) const = default;
};

// A destination chroma row: the mean of pair q[0], or with `blended` the
// mean of the means of q[0] and q[1].
struct ChromaPlan {
    bool blended;
    RowPair q[2];
};

constexpr int32_t halfRowsOf(int32_t R) { return (R + 1) >> 1; }

// Row r limited into the rows 0..R-1 of its own field: past the end, the
// last row of r's parity; where the field has no rows at all, row 0.
constexpr int32_t fieldRowLimited(int32_t r, int32_t R) {
    if (r < R) return r;
    const int32_t last = R - 1 - ((R - 1 - r) & 1);
    return last >= 0 ? last : 0;
}

// The field rows in display order: Q(2m) = mean(4m, 4m + 2) of the top
// field, Q(2m + 1) = mean(4m + 1, 4m + 3) of the bottom field.
constexpr RowPair fieldPair(int32_t q, int32_t R) {
    const int32_t first = 4 * (q >> 1) + (q & 1);
    return {fieldRowLimited(first, R), fieldRowLimited(first + 2, R)};
}

// Rows 2j and 2j + 1 of the frame; an odd count's last row alone.
struct ChromaFramePairs {
    static constexpr ChromaPlan plan(int32_t R, int32_t j) {
        return {false, {{2 * j, 2 * j + 1 < R ? 2 * j + 1 : 2 * j}, {}}};
    }
};

// Row j from the field rows Q(j).
struct ChromaFieldPairs {
    static constexpr ChromaPlan plan(int32_t R, int32_t j) { return {false, {fieldPair(j, R), {}}}; }
};

// The fields exchanged: row j from Q(j ^ 1) where destination row j ^ 1
// exists, else (the unpaired last row of an odd count) from Q(j).
struct ChromaFieldSwapPairs {
    static constexpr ChromaPlan plan(int32_t R, int32_t j) {
        const int32_t q = (j ^ 1) < halfRowsOf(R) ? j ^ 1 : j;
        return {false, {fieldPair(q, R), {}}};
    }
};

// The line blend over the field rows: row 0 is Q(0), row j the mean of
// Q(j - 1) and Q(j).
struct ChromaBlendPairs {
    static constexpr ChromaPlan plan(int32_t R, int32_t j) {
        if (j == 0) return {false, {fieldPair(0, R), {}}};
        return {true, {fieldPair(j - 1, R), fieldPair(j, R)}};
    }
};

}  // namespace m4v::cc
