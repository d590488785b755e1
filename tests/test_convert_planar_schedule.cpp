// Row schedules of the planar destinations against the sliding four-row
// window they replace, the worked h = 16 windows, and the edge rules: every
// destination row planned, every tap an existing row of the kept field.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "convert/drivers420/schedule_planar.h"

namespace m4v::cc {
namespace {

using Rows = std::vector<int32_t>;

Rows rowsOf(const RowPlan& p) { return Rows(p.row, p.row + p.taps); }

// The window walk: the fixed top rows, then a window of four kept rows that
// drops its first row and appends its last plus 2 (or its last again, in the
// last three steps) after each rebuilt row. Rows it would read or write past
// the plane are not its business; tall planes stay inside.
std::map<int32_t, Rows> slidingWindow(int32_t R, bool bottom) {
    std::map<int32_t, Rows> d;
    Rows win;
    int32_t n;
    if (!bottom) {
        d[0] = {0};
        d[1] = {0, 0, 2, 2};
        win = {0, 2, 4, 6};
        n = (R - 2) >> 1;
    } else {
        d[0] = {0};
        d[1] = {1};
        d[2] = {1, 1, 3, 3};
        d[3] = {3};
        win = {1, 3, 5, 7};
        n = (R - 4) >> 1;
    }
    for (int32_t p = 0; p < n; ++p) {
        const int32_t kept = bottom ? 5 + 2 * p : 2 + 2 * p, rebuilt = bottom ? 4 + 2 * p : 3 + 2 * p;
        d[kept] = {kept};
        d[rebuilt] = win;
        win = {win[1], win[2], win[3], p < n - 3 ? win[3] + 2 : win[3]};
    }
    return d;
}

TEST(ConvertPlanarSchedule, FieldInterpFollowsTheWindowWhereItStaysInside) {
    for (int32_t R = 1; R <= 600; ++R)
        for (uint32_t fs : {0u, 1u}) {
            for (const auto& [k, want] : slidingWindow(R, fs != 0)) {
                const bool inside = k < R && *std::max_element(want.begin(), want.end()) < R;
                if (inside) {
                    ASSERT_EQ(rowsOf(PlaneFieldInterpSchedule::plan({R, R}, k, fs)), want) << R << " " << fs << " " << k;
                }
            }
            // The rows the window leaves (short planes, the last row of an odd
            // count) read only rows of the plane of the kept field; row 0 and
            // the kept rows are copies.
            for (int32_t k = 0; k < R; ++k) {
                const RowPlan p = PlaneFieldInterpSchedule::plan({R, R}, k, fs);
                if (k == 0 || (k & 1) == int32_t(fs)) {
                    ASSERT_EQ(rowsOf(p), Rows{k});
                    continue;
                }
                ASSERT_EQ(p.taps, 4);
                for (int32_t r : rowsOf(p)) {
                    ASSERT_LT(r, R) << R << " " << fs << " " << k;
                    ASSERT_TRUE(r >= 0 && (r & 1) == int32_t(fs)) << R << " " << fs << " " << k;
                }
            }
        }
}

TEST(ConvertPlanarSchedule, WorkedWindowsOfSixteenRows) {
    // Luma of h = 16 (R = 16) and chroma (R = 8), both fields.
    struct Case {
        int32_t R;
        uint32_t fs;
        int32_t k;
        Rows want;
    };
    const Case cases[] = {
        {16, 0, 5, {2, 4, 6, 8}},    {16, 0, 13, {10, 12, 14, 14}}, {16, 0, 15, {12, 14, 14, 14}},
        {16, 1, 4, {1, 3, 5, 7}},    {16, 1, 12, {9, 11, 13, 13}},  {16, 1, 14, {11, 13, 13, 13}},
        {16, 1, 0, {0}},             {8, 0, 5, {2, 4, 6, 6}},       {8, 0, 7, {4, 6, 6, 6}},
        {8, 1, 4, {1, 3, 5, 7}},     {8, 1, 6, {3, 5, 7, 7}},       {8, 1, 2, {1, 1, 3, 3}},
        // h = 8, top: luma rows 5 and 7; h = 20, bottom: luma 16, 18 and chroma 6, 8.
        {8, 0, 3, {0, 2, 4, 6}},     {20, 1, 16, {13, 15, 17, 17}}, {20, 1, 18, {15, 17, 17, 17}},
        {10, 1, 6, {3, 5, 7, 7}},    {10, 1, 8, {5, 7, 7, 7}},      {18, 0, 17, {14, 16, 16, 16}},
        // Short planes: taps held at the last kept row.
        {2, 0, 1, {0, 0, 0, 0}},     {3, 1, 2, {1, 1, 1, 1}},       {5, 0, 3, {0, 2, 4, 4}},
        {9, 0, 8, {8}},              {9, 1, 8, {5, 7, 7, 7}},
        // The last row of an odd count with the bottom field kept lies past
        // the windows: its taps stop at the last kept row only.
        {11, 1, 10, {7, 9, 9, 9}},   {21, 1, 20, {17, 19, 19, 19}}, {13, 1, 12, {9, 11, 11, 11}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsOf(PlaneFieldInterpSchedule::plan({c.R, c.R}, c.k, c.fs)), c.want) << c.R << " " << c.fs << " " << c.k;
}

TEST(ConvertPlanarSchedule, SwapBlendAndDoubledRows) {
    // Field swap of 8 rows and of an odd count (the last row stays).
    Rows swapped;
    for (int32_t k = 0; k < 8; ++k) swapped.push_back(PlaneFieldSwapSchedule::plan({8, 8}, k, 0).row[0]);
    EXPECT_EQ(swapped, (Rows{1, 0, 3, 2, 5, 4, 7, 6}));
    EXPECT_EQ(PlaneFieldSwapSchedule::plan({5, 5}, 4, 0).row[0], 4);
    EXPECT_EQ(PlaneFieldSwapSchedule::plan({1, 1}, 0, 0).row[0], 0);
    // Blend: row 0 copied, row k the mean of k - 1 and k.
    EXPECT_EQ(rowsOf(PlaneBlendSchedule::plan({5, 5}, 0, 0)), Rows{0});
    EXPECT_EQ(rowsOf(PlaneBlendSchedule::plan({5, 5}, 4, 0)), (Rows{3, 4}));
    // 4:2:0 chroma into 4:2:2: rows 0, 0, 1, 1 (h = 4), and the last of h = 5.
    Rows doubled;
    for (int32_t k = 0; k < 5; ++k) doubled.push_back(PlaneDoubledRowsSchedule::plan({3, 5}, k, 0).row[0]);
    EXPECT_EQ(doubled, (Rows{0, 0, 1, 1, 2}));
}

}  // namespace
}  // namespace m4v::cc
