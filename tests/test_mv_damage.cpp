// P-pictures damaged in their macroblock data: cut in the middle, with the
// rest of the picture lost, or with bytes overwritten. The damaged picture
// may come out wrong (and so may the P-pictures predicted from it), but the
// pictures before it stay as they were, and from the next I-picture on the
// stream decodes as if nothing had happened. Run under the sanitizers, no
// read or write may leave its buffer whatever vectors the damage produces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_reliability_support.h"

using namespace m4v::reliability;

namespace {

struct DamagedStream {
    const char* file;
    bool h263;
};

// Vectors of every kind: 4MV and quarter samples across the picture edge,
// f_code above 1 with video packets, H.263 GOBs, PLUSPTYPE slices and
// unrestricted vectors.
const DamagedStream kStreams[] = {
    {"mpeg4_p_back.m4v", false},  {"mpeg4_p_qpel_mv4.m4v", false}, {"mpeg4_p_fast.m4v", false},
    {"mpeg4_p_ps300.m4v", false}, {"h263_p_gob.263", true},         {"h263p_p_slices.263", true},
    {"h263p_p_umv.263", true},
};

// Start and end of picture unit k (decode order) of a stream without
// B-pictures: MPEG-4 VOP start codes (00 00 01 B6), or H.263 picture start
// codes.
struct Unit {
    size_t begin, end;
};

std::vector<Unit> pictureUnits(const Bytes& b, bool h263) {
    std::vector<size_t> codes = startCodes(b, h263);
    std::vector<Unit> units;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (!h263 && b[codes[i] + 3] != 0xB6) continue;
        const size_t end = i + 1 < codes.size() ? codes[i + 1] : b.size();
        units.push_back({codes[i], end});
    }
    return units;
}

// The pictures before `k` equal the intact decode's, and so does the
// stream's last I-picture and everything after it.
void expectContained(const Decode& r, const Expected& whole, size_t k, const std::string& what) {
    EXPECT_EQ(r.problem, "") << what;
    EXPECT_EQ(matchAt(r.pictures, 0, whole, k), "") << what;
    size_t lastI = whole.pictures.size();
    while (lastI > 0 && !whole.pictures[lastI - 1].intra) --lastI;
    ASSERT_GT(lastI, k + 1) << what;
    Expected tail;
    tail.allSamples = whole.allSamples;
    tail.pictures.assign(whole.pictures.begin() + std::ptrdiff_t(lastI - 1), whole.pictures.end());
    EXPECT_EQ(matchTail(r.pictures, tail), "") << what;
}

// Runs `check` for picture units 1 .. n-2 (the P-pictures between the
// stream's two I-pictures) of every stream.
template <class Check>
void forEachPUnit(Check check) {
    for (const DamagedStream& s : kStreams) {
        const Bytes b = corpus(s.file);
        ASSERT_FALSE(b.empty()) << s.file;
        const Expected whole = expectedFor(s.file);
        ASSERT_TRUE(whole.allSamples) << s.file << " is not enabled in streams/floors.tsv";
        const std::vector<Unit> units = pictureUnits(b, s.h263);
        ASSERT_EQ(units.size(), whole.pictures.size()) << s.file;
        for (size_t k = 1; k + 1 < units.size(); ++k) {
            if (whole.pictures[k].intra) continue;
            check(s, b, whole, units, k);
        }
    }
}

}  // namespace

// Cut inside a P-picture's macroblocks: the stream ends there.
TEST(MVDamage, StreamsCutInAPPicture) {
    forEachPUnit([](const DamagedStream& s, const Bytes& b, const Expected& whole, const std::vector<Unit>& units,
                    size_t k) {
        const Unit u = units[k];
        for (size_t part : {3, 2}) {
            const size_t cut = u.begin + (u.end - u.begin) * (part - 1) / part;
            const Decode r = decodeBytes(b.data(), cut);
            const std::string what = std::string(s.file) + " cut at " + std::to_string(cut);
            EXPECT_EQ(r.problem, "") << what;
            EXPECT_GE(r.pictures.size(), k) << what;
            EXPECT_LE(r.pictures.size(), k + 1) << what;
            EXPECT_EQ(matchAt(r.pictures, 0, whole, k), "") << what;
        }
    });
}

// The end of a P-picture lost: its data stops in the middle of a macroblock
// and the next picture follows.
TEST(MVDamage, PPictureWithItsEndLost) {
    forEachPUnit([](const DamagedStream& s, const Bytes& b, const Expected& whole, const std::vector<Unit>& units,
                    size_t k) {
        const Unit u = units[k];
        for (size_t part : {4, 2}) {
            const size_t cut = u.begin + (u.end - u.begin) * (part - 1) / part;
            Bytes d(b.begin(), b.begin() + std::ptrdiff_t(cut));
            d.insert(d.end(), b.begin() + std::ptrdiff_t(u.end), b.end());
            expectContained(decodeBytes(d), whole, k, std::string(s.file) + " unit " + std::to_string(k) +
                                                          " cut at " + std::to_string(cut));
        }
    });
}

// Bytes of a P-picture's macroblock data overwritten (never with 00 or 01,
// and never right after a zero byte, so that no start code appears or
// disappears and the pictures keep their units).
TEST(MVDamage, PPictureWithOverwrittenBytes) {
    forEachPUnit([](const DamagedStream& s, const Bytes& b, const Expected& whole, const std::vector<Unit>& units,
                    size_t k) {
        const Unit u = units[k];
        const size_t from = u.begin + (u.end - u.begin) / 3;
        if (u.end <= from + 2) return;
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            std::mt19937 rng(seed * 7919u + uint32_t(k));
            Bytes d = b;
            const uint32_t count = 1u << (2 * seed - 2);  // 1, 4, 16, 64
            for (uint32_t n = 0; n < count; ++n) {
                const size_t at = from + rng() % (u.end - from);
                if (d[at - 1] == 0 || d[at] == 0) continue;
                d[at] = uint8_t(2 + rng() % 0x7E);
            }
            expectContained(decodeBytes(d), whole, k,
                            std::string(s.file) + " unit " + std::to_string(k) + " seed " + std::to_string(seed));
        }
    });
}
