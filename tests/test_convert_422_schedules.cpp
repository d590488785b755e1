// Row schedules of 4:2:2 sources into the packed destinations, recorded
// without running a kernel: the worked tables, the short heights, and for
// every height that each row is written once from rows of the picture (and
// of the kept field where one is kept), chroma always from the luma rows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "convert/drivers422/schedules422.h"

using namespace m4v::cc;

namespace {

struct Row {
    int32_t k;
    std::vector<int32_t> y, c;
};

struct Recorder {
    std::vector<Row> rows;
    void operator()(int32_t k, int32_t y, int32_t c) { rows.push_back({k, {y}, {c}}); }
    void direct(int32_t k, int32_t y, int32_t c) { rows.push_back({k, {y}, {c}}); }
    void blend(int32_t k, int32_t ya, int32_t yb, int32_t ca, int32_t cb) { rows.push_back({k, {ya, yb}, {ca, cb}}); }
    void interp(int32_t k, const int32_t* y, const int32_t* c) { rows.push_back({k, {y, y + 4}, {c, c + 4}}); }

    // "k<-taps" for every row in the order written, luma taps only.
    std::string text() const {
        std::ostringstream s;
        for (const Row& r : rows) {
            s << (&r == &rows[0] ? "" : " ") << r.k << "<-";
            for (size_t i = 0; i < r.y.size(); ++i) s << (i ? "," : "") << r.y[i];
        }
        return s.str();
    }
};

enum Kind { kFrame, kFieldSwap, kBlend, kInterpTop, kInterpBottom };
const char* const kKindNames[] = {"Frame", "FieldSwap", "Blend", "FieldInterp top", "FieldInterp bottom"};

Recorder record(Kind kind, int32_t h) {
    Recorder r;
    switch (kind) {
        case kFrame: Frame422Schedule::run(h, r); break;
        case kFieldSwap: FieldSwap422Schedule::run(h, r); break;
        case kBlend: Blend422Schedule::run(h, r); break;
        case kInterpTop: FieldInterp422Schedule::run(h, false, r); break;
        case kInterpBottom: FieldInterp422Schedule::run(h, true, r); break;
    }
    return r;
}

struct Worked {
    Kind kind;
    int32_t h;
    const char* rows;  // every row written, in order
};
const Worked kWorked[] = {
    {kFrame, 0, ""},
    {kFrame, 1, "0<-0"},
    {kFieldSwap, 1, "0<-0"},  // the unpaired row from its own row
    {kFieldSwap, 4, "1<-0 0<-1 3<-2 2<-3"},
    {kFieldSwap, 5, "1<-0 0<-1 3<-2 2<-3 4<-4"},
    {kBlend, 0, ""},
    {kBlend, 1, "0<-0"},
    {kBlend, 2, "0<-0 1<-0,1"},
    {kBlend, 5, "0<-0 1<-0,1 2<-1,2 3<-2,3 4<-3,4"},
    {kInterpTop, 1, "0<-0"},
    {kInterpTop, 2, "0<-0 1<-0,0,0,0"},
    {kInterpTop, 3, "0<-0 1<-0,0,2,2 2<-2"},  // the odd last row kept
    {kInterpTop, 6, "0<-0 1<-0,0,2,2 2<-2 3<-0,2,4,4 4<-4 5<-2,4,4,4"},
    {kInterpTop, 16,
     "0<-0 1<-0,0,2,2 2<-2 3<-0,2,4,6 4<-4 5<-2,4,6,8 6<-6 7<-4,6,8,10 8<-8 9<-6,8,10,12 10<-10 "
     "11<-8,10,12,14 12<-12 13<-10,12,14,14 14<-14 15<-12,14,14,14"},
    {kInterpTop, 9, "0<-0 1<-0,0,2,2 2<-2 3<-0,2,4,6 4<-4 5<-2,4,6,6 6<-6 7<-4,6,6,6 8<-8"},
    {kInterpBottom, 1, "0<-0"},
    {kInterpBottom, 2, "0<-0 1<-1"},
    {kInterpBottom, 3, "0<-0 1<-1 2<-1,1,1,1"},
    {kInterpBottom, 5, "0<-0 1<-1 2<-1,1,3,3 3<-3 4<-1,3,3,3"},  // the odd last row rebuilt
    {kInterpBottom, 6, "0<-0 1<-1 2<-1,1,3,3 3<-3 5<-5 4<-1,3,5,5"},
    {kInterpBottom, 16,
     "0<-0 1<-1 2<-1,1,3,3 3<-3 5<-5 4<-1,3,5,7 7<-7 6<-3,5,7,9 9<-9 8<-5,7,9,11 11<-11 "
     "10<-7,9,11,13 13<-13 12<-9,11,13,15 15<-15 14<-11,13,15,15"},
    {kInterpBottom, 9, "0<-0 1<-1 2<-1,1,3,3 3<-3 5<-5 4<-1,3,5,7 7<-7 6<-3,5,7,7 8<-5,7,7,7"},
};

TEST(Convert422Schedules, WorkedTables) {
    for (const Worked& w : kWorked)
        EXPECT_EQ(record(w.kind, w.h).text(), w.rows) << kKindNames[w.kind] << " h = " << w.h;
}

// Every row once; every tap a row of the picture; chroma the luma rows;
// rows of the right kind in each schedule.
TEST(Convert422Schedules, EveryHeightEachRowOnceInsideItsField) {
    for (int32_t h = -1; h <= 100; ++h)
        for (int kind = kFrame; kind <= kInterpBottom; ++kind) {
            SCOPED_TRACE(std::string(kKindNames[kind]) + " h = " + std::to_string(h));
            const Recorder r = record(Kind(kind), h);
            std::vector<int> written(size_t(std::max(h, 0)), 0);
            for (const Row& row : r.rows) {
                ASSERT_TRUE(row.k >= 0 && row.k < h) << row.k;
                ++written[size_t(row.k)];
                EXPECT_EQ(row.c, row.y) << row.k;
                for (int32_t t : row.y) EXPECT_TRUE(t >= 0 && t < h) << row.k;
                switch (kind) {
                    case kFrame: EXPECT_EQ(row.y, std::vector<int32_t>{row.k}); break;
                    case kFieldSwap:
                        EXPECT_EQ(row.y, std::vector<int32_t>{(row.k ^ 1) < h ? row.k ^ 1 : row.k});
                        break;
                    case kBlend:
                        EXPECT_EQ(row.y, row.k ? (std::vector<int32_t>{row.k - 1, row.k}) : std::vector<int32_t>{0});
                        break;
                    default: {
                        const int32_t kept = kind == kInterpBottom ? 1 : 0;
                        if (row.y.size() == 1) {
                            EXPECT_TRUE((row.k & 1) == kept || row.k == 0) << row.k;
                            EXPECT_EQ(row.y[0], row.k);
                        } else {
                            ASSERT_EQ(row.y.size(), 4u);
                            EXPECT_TRUE((row.k & 1) != kept && row.k != 0) << row.k;
                            for (int32_t t : row.y) EXPECT_EQ(t & 1, kept) << row.k;
                        }
                    }
                }
            }
            for (int32_t k = 0; k < h; ++k) EXPECT_EQ(written[size_t(k)], 1) << "row " << k;
        }
}

// From 8 rows the last rebuilt rows hold their taps at the last kept row of
// the whole pairs.
TEST(Convert422Schedules, BottomRowsOfEvenHeights) {
    for (int32_t h = 8; h <= 40; h += 2) {
        const Recorder top = record(kInterpTop, h), bottom = record(kInterpBottom, h);
        auto taps = [](const Recorder& r, int32_t k) {
            for (const Row& row : r.rows)
                if (row.k == k) return row.y;
            return std::vector<int32_t>{};
        };
        EXPECT_EQ(taps(top, h - 3), (std::vector<int32_t>{h - 6, h - 4, h - 2, h - 2})) << h;
        EXPECT_EQ(taps(top, h - 1), (std::vector<int32_t>{h - 4, h - 2, h - 2, h - 2})) << h;
        EXPECT_EQ(taps(bottom, h - 2), (std::vector<int32_t>{h - 5, h - 3, h - 1, h - 1})) << h;
        EXPECT_EQ(taps(bottom, h - 4), (std::vector<int32_t>{h - 7, h - 5, h - 3, h - 1})) << h;
    }
}

}  // namespace
