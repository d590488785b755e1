// Chroma schedules of 4:2:2 sources into 4:2:0 planes: the worked rows of
// eight, the values of a four-row picture, and for every small height the
// rule that each index is an existing row of the field it stands for.
#include <gtest/gtest.h>

#include <vector>

#include "convert/drivers420/schedule_planar.h"
#include "convert/drivers422/schedule_planar422.h"

namespace m4v::cc {
namespace {

using Pairs = std::vector<RowPair>;

template <class S>
std::vector<ChromaPlan> plans(int32_t R) {
    std::vector<ChromaPlan> out;
    for (int32_t j = 0; j < halfRowsOf(R); ++j) out.push_back(S::plan(R, j));
    return out;
}

template <class S>
Pairs firstPairs(int32_t R) {
    Pairs out;
    for (const ChromaPlan& p : plans<S>(R)) out.push_back(p.q[0]);
    return out;
}

TEST(ConvertSchedule422, EightRows) {
    EXPECT_EQ(firstPairs<ChromaFramePairs>(8), (Pairs{{0, 1}, {2, 3}, {4, 5}, {6, 7}}));
    EXPECT_EQ(firstPairs<ChromaFieldPairs>(8), (Pairs{{0, 2}, {1, 3}, {4, 6}, {5, 7}}));
    EXPECT_EQ(firstPairs<ChromaFieldSwapPairs>(8), (Pairs{{1, 3}, {0, 2}, {5, 7}, {4, 6}}));
    const auto blend = plans<ChromaBlendPairs>(8);
    ASSERT_EQ(blend.size(), 4u);
    EXPECT_FALSE(blend[0].blended);
    EXPECT_EQ(blend[0].q[0], (RowPair{0, 2}));
    const Pairs q = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
    for (int j = 1; j < 4; ++j) {
        EXPECT_TRUE(blend[j].blended);
        EXPECT_EQ(blend[j].q[0], q[j - 1]);
        EXPECT_EQ(blend[j].q[1], q[j]);
    }
}

TEST(ConvertSchedule422, HeightsOffTheGroups) {
    // Frame: the last row of an odd height alone; fields: rows past the last
    // whole group limited into their own field.
    EXPECT_EQ(firstPairs<ChromaFramePairs>(5), (Pairs{{0, 1}, {2, 3}, {4, 4}}));
    EXPECT_EQ(firstPairs<ChromaFramePairs>(1), (Pairs{{0, 0}}));
    EXPECT_EQ(firstPairs<ChromaFieldPairs>(1), (Pairs{{0, 0}}));
    EXPECT_EQ(firstPairs<ChromaFieldPairs>(2), (Pairs{{0, 0}}));
    EXPECT_EQ(firstPairs<ChromaFieldPairs>(3), (Pairs{{0, 2}, {1, 1}}));
    EXPECT_EQ(firstPairs<ChromaFieldPairs>(6), (Pairs{{0, 2}, {1, 3}, {4, 4}}));
    EXPECT_EQ(firstPairs<ChromaFieldPairs>(7), (Pairs{{0, 2}, {1, 3}, {4, 6}, {5, 5}}));
    // Swap: pairs of destination rows exchange fields, an unpaired last row
    // keeps its own.
    EXPECT_EQ(firstPairs<ChromaFieldSwapPairs>(2), (Pairs{{0, 0}}));
    EXPECT_EQ(firstPairs<ChromaFieldSwapPairs>(3), (Pairs{{1, 1}, {0, 2}}));
    EXPECT_EQ(firstPairs<ChromaFieldSwapPairs>(6), (Pairs{{1, 3}, {0, 2}, {4, 4}}));
    const auto blend = plans<ChromaBlendPairs>(5);
    ASSERT_EQ(blend.size(), 3u);
    EXPECT_EQ(blend[2].q[0], (RowPair{1, 3}));
    EXPECT_EQ(blend[2].q[1], (RowPair{4, 4}));
}

// Chroma rows of constant values 0, 100, 200, 50 (and the luma schedules on
// rows 10, 20, 30, 40), evaluated as the drivers do.
TEST(ConvertSchedule422, FourRowValues) {
    const int chroma[] = {0, 100, 200, 50};
    auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
    auto value = [&](const ChromaPlan& p) {
        const int f = mean(chroma[p.q[0].a], chroma[p.q[0].b]);
        return p.blended ? mean(f, mean(chroma[p.q[1].a], chroma[p.q[1].b])) : f;
    };
    auto values = [&](auto schedule) {
        std::vector<int> out;
        for (int32_t j = 0; j < 2; ++j) out.push_back(value(decltype(schedule)::plan(4, j)));
        return out;
    };
    EXPECT_EQ(values(ChromaFramePairs{}), (std::vector<int>{50, 125}));
    EXPECT_EQ(values(ChromaFieldPairs{}), (std::vector<int>{100, 75}));
    EXPECT_EQ(values(ChromaFieldSwapPairs{}), (std::vector<int>{75, 100}));
    EXPECT_EQ(values(ChromaBlendPairs{}), (std::vector<int>{100, 88}));

    const int luma[] = {10, 20, 30, 40};
    auto lumaValues = [&](auto schedule) {
        std::vector<int> out;
        for (int32_t k = 0; k < 4; ++k) {
            const RowPlan p = decltype(schedule)::plan({4, 4}, k, 0);
            out.push_back(p.taps == 1 ? luma[p.row[0]] : mean(luma[p.row[0]], luma[p.row[1]]));
        }
        return out;
    };
    EXPECT_EQ(lumaValues(PlaneCopySchedule{}), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(lumaValues(PlaneFieldSwapSchedule{}), (std::vector<int>{20, 10, 40, 30}));
    EXPECT_EQ(lumaValues(PlaneBlendSchedule{}), (std::vector<int>{10, 15, 25, 35}));
}

// Every height: every index an existing row; a field pair's rows of its own
// parity (row 0 where that field has none); the frame pairs and, over whole
// groups, the field pairs read each source row once; the swapped rows are the
// field rows of a permutation that moves a row at most to its neighbour.
TEST(ConvertSchedule422, EveryHeightReadsRowsOfItsOwnField) {
    std::vector<int32_t> heights;
    for (int32_t h = 1; h <= 18; ++h) heights.push_back(h);
    heights.push_back(24);
    for (int32_t R : heights) {
        SCOPED_TRACE(R);
        const int32_t D = halfRowsOf(R);
        std::vector<int> framesRead(size_t(R), 0), fieldsRead(size_t(R), 0);
        for (int32_t j = 0; j < D; ++j) {
            const RowPair fr = ChromaFramePairs::plan(R, j).q[0];
            ASSERT_TRUE(fr.a >= 0 && fr.b < R && fr.a <= fr.b && fr.b - fr.a <= 1);
            ++framesRead[size_t(fr.a)];
            if (fr.b != fr.a) ++framesRead[size_t(fr.b)];
            const RowPair fi = ChromaFieldPairs::plan(R, j).q[0];
            const int32_t parity = (j & 1) && R >= 2 ? 1 : 0;
            for (int32_t r : {fi.a, fi.b}) {
                ASSERT_TRUE(r >= 0 && r < R && (r & 1) == parity) << j << " " << r;
            }
            if (j < 2 * (R >> 2)) ++fieldsRead[size_t(fi.a)], ++fieldsRead[size_t(fi.b)];
            const int32_t partner = (j ^ 1) < D ? j ^ 1 : j;
            ASSERT_EQ(ChromaFieldSwapPairs::plan(R, j).q[0], ChromaFieldPairs::plan(R, partner).q[0]);
            const ChromaPlan bl = ChromaBlendPairs::plan(R, j);
            ASSERT_EQ(bl.blended, j > 0);
            ASSERT_EQ(bl.q[bl.blended ? 1 : 0], fi);
            if (bl.blended) {
                ASSERT_EQ(bl.q[0], ChromaFieldPairs::plan(R, j - 1).q[0]);
            }
        }
        for (int32_t r = 0; r < R; ++r) {
            ASSERT_EQ(framesRead[size_t(r)], 1) << r;
            if (r < 4 * (R >> 2)) {
                ASSERT_EQ(fieldsRead[size_t(r)], 1) << r;
            }
        }
        // Luma and 4:2:2 planes: the swap is a permutation of the rows.
        std::vector<int> swapped(size_t(R), 0);
        for (int32_t k = 0; k < R; ++k) ++swapped[size_t(PlaneFieldSwapSchedule::plan({R, R}, k, 0).row[0])];
        for (int32_t r = 0; r < R; ++r) ASSERT_EQ(swapped[size_t(r)], 1) << r;
    }
}

}  // namespace
}  // namespace m4v::cc
