// Row schedules of the planar destinations, as index arithmetic: for row k
// of one destination plane, which rows of the same source plane feed it and
// how (a copy, the mean of two rows, the four-tap interpolation of four).
// Every plane is scheduled on its own, the chroma planes as pictures of
// their own rows; a schedule reads only rows 0..srcRows-1 and is asked only
// for rows 0..dstRows-1, so every row of every height is written and
// nothing outside the plane is read.
#pragma once
#include <algorithm>
#include <cstdint>

namespace m4v::cc {

// Taps 1: copy of row[0]; 2: mean of row[0] and row[1]; 4: four-tap of
// row[0..3].
struct RowPlan {
    int taps;
    int32_t row[4];
};

constexpr RowPlan copyOf(int32_t r) { return {1, {r, r, r, r}}; }

// A destination plane and the source plane it is made from.
struct PlaneRows {
    int32_t src;  // rows of the source plane
    int32_t dst;  // rows of the destination plane
};

// Every row copied (the frame copy).
struct PlaneCopySchedule {
    static constexpr RowPlan plan(PlaneRows, int32_t k, uint32_t) { return copyOf(k); }
};

// Source row j copied to destination rows 2j and 2j + 1 (4:2:0 chroma into
// 4:2:2 chroma); an odd destination count takes the last row once.
struct PlaneDoubledRowsSchedule {
    static constexpr RowPlan plan(PlaneRows, int32_t k, uint32_t) { return copyOf(k >> 1); }
};

// The fields exchanged: row k from row k ^ 1 where that exists, else from
// row k (the unpaired last row of an odd count).
struct PlaneFieldSwapSchedule {
    static constexpr RowPlan plan(PlaneRows p, int32_t k, uint32_t) { return copyOf((k ^ 1) < p.src ? k ^ 1 : k); }
};

// Row 0 copied, every other row the mean of itself and the row above.
struct PlaneBlendSchedule {
    static constexpr RowPlan plan(PlaneRows, int32_t k, uint32_t) {
        return k == 0 ? copyOf(0) : RowPlan{2, {k - 1, k, k, k}};
    }
};

// One field kept (fieldSelect 0: the even rows, else the odd rows), the
// other rebuilt from the kept rows k-3, k-1, k+1, k+3. The first rebuilt row
// of either field takes its two neighbours twice; row 0 is always copied.
// In the rows of the whole pairs (below m = R & ~1) each tap is held at the
// cap of the sliding window (top max(6, m - 2), bottom max(7, m - 3), the
// last kept rows that tall planes feed to their windows); every tap stops at
// the last kept row that exists, which alone limits the last row of an odd
// count.
struct PlaneFieldInterpSchedule {
    static constexpr RowPlan plan(PlaneRows p, int32_t k, uint32_t fieldSelect) {
        const int32_t R = p.src, m = R & ~1;
        const int32_t kept = fieldSelect ? 1 : 0;
        if (k == 0 || (k & 1) == kept) return copyOf(k);
        const int32_t lastKept = (R - 1 - kept) & ~1;  // last row of the kept parity (even) ...
        const int32_t last = kept ? (R >= 2 ? lastKept + 1 : 0) : lastKept;
        const int32_t window = kept ? std::max(7, m - 3) : std::max(6, m - 2);
        const int32_t cap = k < m ? std::min(window, last) : last;
        auto at = [cap](int32_t e) { return std::min(e, cap); };
        if (k == 1 + kept) return {4, {at(kept), at(kept), at(kept + 2), at(kept + 2)}};
        return {4, {at(k - 3), at(k - 1), at(k + 1), at(k + 3)}};
    }
};

}  // namespace m4v::cc
