// Inverse DCT: the fixed-point forms and the double-precision form against
// scalar models of their arithmetic, the DC-only forms, the stated edge
// blocks, and the IEEE 1180 accuracy procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/block_store.h"
#include "dsp/dsp_slots.h"
#include "dsp/idct.h"
#include "test_dsp_support.h"

namespace m4v {
namespace {

struct alignas(16) Block {
    int16_t v[64];
};

// ---- Scalar model of the fixed-point transform -------------------------------

int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
int16_t adds(int16_t a, int16_t b) { return sat16(int32_t(a) + b); }
int16_t subs(int16_t a, int16_t b) { return sat16(int32_t(a) - b); }
int16_t mulhi(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t(a) * k) >> 16); }

// The row sums are taken modulo 2^32, as the 32-bit lanes do.
uint32_t mul(int32_t a, int32_t b) { return static_cast<uint32_t>(a) * static_cast<uint32_t>(b); }

// The row pass of the model, in place.
void refFixedPointRows(int16_t* blk) {
    static const int32_t sets[4][7] = {
        {16384, 21407, 8867, 22725, 19266, 12873, 4520},
        {22725, 29692, 12299, 31521, 26722, 17855, 6270},
        {21407, 27969, 11585, 29692, 25172, 16819, 5906},
        {19266, 25172, 10426, 26722, 22654, 15137, 5315},
    };
    static const int setOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
    static const uint32_t rounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
    for (int r = 0; r < 8; ++r) {
        const int32_t* s = sets[setOfRow[r]];
        const int32_t c4 = s[0], c2 = s[1], c6 = s[2], c1 = s[3], c3 = s[4], c5 = s[5], c7 = s[6];
        int32_t x[8];
        for (int i = 0; i < 8; ++i) x[i] = blk[8 * r + i];
        uint32_t a[4], b[4];
        a[0] = mul(c4, x[0]) + mul(c4, x[4]) + mul(c2, x[2]) + mul(c6, x[6]) + rounder[r];
        a[1] = mul(c4, x[0]) - mul(c4, x[4]) + mul(c6, x[2]) - mul(c2, x[6]) + rounder[r];
        a[2] = mul(c4, x[0]) - mul(c4, x[4]) - mul(c6, x[2]) + mul(c2, x[6]) + rounder[r];
        a[3] = mul(c4, x[0]) + mul(c4, x[4]) - mul(c2, x[2]) - mul(c6, x[6]) + rounder[r];
        b[0] = mul(c1, x[1]) + mul(c3, x[3]) + mul(c5, x[5]) + mul(c7, x[7]);
        b[1] = mul(c3, x[1]) - mul(c7, x[3]) - mul(c1, x[5]) - mul(c5, x[7]);
        b[2] = mul(c5, x[1]) - mul(c1, x[3]) + mul(c7, x[5]) + mul(c3, x[7]);
        b[3] = mul(c7, x[1]) - mul(c5, x[3]) + mul(c3, x[5]) - mul(c1, x[7]);
        for (int k = 0; k < 4; ++k) {
            blk[8 * r + k] = sat16(static_cast<int32_t>(a[k] + b[k]) >> 11);
            blk[8 * r + 7 - k] = sat16(static_cast<int32_t>(a[k] - b[k]) >> 11);
        }
    }
}

// The column pass of the model, in place, on the row pass's output.
void refFixedPointColumns(int16_t* blk, bool mmxOrder) {
    const int16_t T1 = 13036, T2 = 27146, T3 = -21746, C4 = 23170;
    for (int c = 0; c < 8; ++c) {
        int16_t X[8];
        for (int r = 0; r < 8; ++r) X[r] = blk[8 * r + c];
        int16_t tp17 = adds(X[1], mulhi(X[7], T1));
        int16_t tm17 = subs(mulhi(X[1], T1), X[7]);
        int16_t tp35 = mmxOrder ? adds(adds(mulhi(X[5], T3), X[3]), X[5]) : adds(adds(mulhi(X[5], T3), X[5]), X[3]);
        int16_t tm35 = subs(adds(mulhi(X[3], T3), X[3]), X[5]);
        int16_t b0 = adds(tp17, tp35), b3 = subs(tm17, tm35);
        int16_t u = subs(tp17, tp35), v = adds(tm17, tm35);
        int16_t b1 = mulhi(adds(u, v), C4);
        b1 = adds(b1, b1);
        int16_t b2 = mulhi(subs(u, v), C4);
        b2 = adds(b2, b2);
        int16_t s04 = adds(X[0], X[4]), d04 = subs(X[0], X[4]);
        int16_t tp26 = adds(X[2], mulhi(X[6], T2)), tm26 = subs(mulhi(X[2], T2), X[6]);
        int16_t a0 = adds(s04, tp26), a3 = subs(s04, tp26), a1 = adds(d04, tm26), a2 = subs(d04, tm26);
        const int16_t Y[8] = {adds(a0, b0), adds(a1, b1), adds(a2, b2), adds(a3, b3),
                              subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
        for (int r = 0; r < 8; ++r) blk[8 * r + c] = static_cast<int16_t>(Y[r] >> 6);
    }
}

void refFixedPoint(int16_t* blk, bool mmxOrder) {
    refFixedPointRows(blk);
    refFixedPointColumns(blk, mmxOrder);
}

// ---- Model of the double-precision transform -----------------------------------

double cosineEntry(int x, int u) {
    double c = std::cos(static_cast<double>((2 * x + 1) * u) * 0.19634954084936207);
    if (u == 0) c /= std::sqrt(2.0);
    return c * 0.5;
}

void refDouble(int16_t* blk) {
    double rows[64];
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
            double acc = blk[8 * r] * cosineEntry(j, 0) + 0.0;
            for (int u = 1; u < 8; ++u) acc += blk[8 * r + u] * cosineEntry(j, u);
            rows[8 * r + j] = acc;
        }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            double acc = 0.0;
            for (int r = 0; r < 8; ++r) acc += rows[8 * r + j] * cosineEntry(i, r);
            double v = acc < 0 ? acc - 0.5 : acc + 0.5;
            blk[8 * i + j] = static_cast<int16_t>(static_cast<int32_t>(v));
        }
}

// The model of each set's arithmetic.
using Model = void (*)(int16_t*);
Model modelOf(const std::string& set) {
    if (set == "SSE2") return [](int16_t* b) { refFixedPoint(b, false); };
    if (set == "MMX") return [](int16_t* b) { refFixedPoint(b, true); };
    EXPECT_EQ(set, "Double");
    return refDouble;
}

struct FullForm {
    std::string name;
    IDCTFn fn;
    Model ref;
};
const std::vector<FullForm> kFullForms = [] {
    std::vector<FullForm> forms;
    for (size_t f = 0; f < kIDCTFamily.forms.size(); ++f)
        forms.push_back({kIDCTFamily.kernelName(f), kIDCTFamily.forms[f].entries[0], modelOf(kIDCTFamily.forms[f].set)});
    return forms;
}();

// Rows to empty in a block: the patterns the fixed-point forms test for
// (rows 4..7, rows 1..7), their near misses, and any set of rows.
unsigned emptyRows(std::mt19937& rng) {
    static const unsigned patterns[] = {0xF0, 0xFE, 0xF1, 0xFF, 0x70, 0x80, 0xF8, 0xF4, 0xF2, 0xFC};
    return rng() % 2 ? patterns[rng() % std::size(patterns)] : rng() % 256;
}
void clearRows(int16_t* block, unsigned rows) {
    for (int r = 0; r < 8; ++r)
        if (rows >> r & 1) std::fill(block + 8 * r, block + 8 * r + 8, int16_t{0});
}

// The transform, add, store and put forms of each set, as the tables list them.
struct SetForms {
    std::string name;
    IDCTAddFn add;
    IDCTStoreFn store;
    IDCTPutFn put;
    IDCTFn transform;
    Model ref;
};
std::vector<SetForms> setForms() {
    std::vector<SetForms> forms;
    for (size_t f = 0; f < kIDCTFamily.forms.size(); ++f) {
        const std::string set = kIDCTFamily.forms[f].set;
        EXPECT_EQ(set, kIDCTAddFamily.forms[f].set);
        EXPECT_EQ(set, kIDCTStoreFamily.forms[f].set);
        EXPECT_EQ(set, kIDCTPutFamily.forms[f].set);
        forms.push_back({set, kIDCTAddFamily.forms[f].entries[0], kIDCTStoreFamily.forms[f].entries[0],
                         kIDCTPutFamily.forms[f].entries[0], kIDCTFamily.forms[f].entries[0], modelOf(set)});
    }
    return forms;
}

class DSPIdct : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initCosineTable(); }
};

TEST_F(DSPIdct, CosineTableFollowsItsFormula) {
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) EXPECT_EQ(g_cosineTable[8 * x + u], cosineEntry(x, u)) << x << "," << u;
    initCosineTable();  // a second call changes nothing
    EXPECT_EQ(g_cosineTable[0], cosineEntry(0, 0));
}

// Random blocks of several kinds: dense and sparse in the coefficient range,
// and the full 16-bit range, where the fixed-point forms saturate; then the
// same kinds with some rows emptied.
TEST_F(DSPIdct, EveryFormMatchesItsModel) {
    std::mt19937 rng(test::kSeed);
    auto coefficient = [&](int kind) -> int16_t {
        switch (kind) {
            case 0: return static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
            case 1: return rng() % 8 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
            case 2: return static_cast<int16_t>(rng());
            case 3: {
                static const int16_t edges[] = {0, 1, -1, 2047, -2048, 32767, -32768, 4, 12};
                return edges[rng() % 9];
            }
            default: return static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
        }
    };
    for (const auto& f : kFullForms) {
        for (int n = 0; n < 30000; ++n) {
            const int kind = n % 5;
            if (kind == 2 && f.fn == idctDouble) continue;  // its inputs are coefficients
            Block in, got, want;
            for (auto& v : in.v) v = coefficient(kind);
            if (n >= 20000) clearRows(in.v, emptyRows(rng));
            got = want = in;
            f.fn(got.v);
            f.ref(want.v);
            ASSERT_EQ(0, std::memcmp(got.v, want.v, sizeof got.v)) << f.name << " block kind " << kind << " #" << n;
        }
    }
}

// The forms that hand the result on: the transform added with saturation to
// the samples (or stored as 16-bit values) at a stride, nothing written
// around the 8x8 area, and the block left zero; or put into the samples
// with saturation, the block left as it was. Each matches its transform's
// model and the plain form idctAddWith / idctStoreWith / idctPutWith of its
// own transform, also with some rows of the block empty.
TEST_F(DSPIdct, AddAndStoreFormsMatchTheirTransform) {
    const std::vector<SetForms> forms = setForms();
    std::mt19937 rng(test::kSeed);
    constexpr size_t kStride = 40, kResidualStride = 24;  // samples; the area starts off any alignment
    test::GuardedArea samples(8, 8, kStride, 3), residual(8, 16, 2 * kResidualStride, 16);
    for (const auto& f : forms) {
        for (int n = 0; n < 10000; ++n) {
            const int kind = n % 4;  // dense, sparse, full 16-bit range (fixed point only), small
            Block in;
            for (auto& v : in.v) {
                const int c = kind == 0   ? static_cast<int>(rng() % 4096) - 2048
                              : kind == 1 ? (rng() % 8 ? 0 : static_cast<int>(rng() % 4096) - 2048)
                              : kind == 2 ? static_cast<int16_t>(rng())
                                          : static_cast<int>(rng() % 601) - 300;
                v = static_cast<int16_t>(f.transform == idctDouble && kind == 2 ? c % 2048 : c);
            }
            if (n >= 6000) clearRows(in.v, emptyRows(rng));
            Block model = in;
            f.ref(model.v);
            samples.reset();
            for (size_t r = 0; r < 8; ++r)
                for (size_t c = 0; c < 8; ++c) samples.data()[r * kStride + c] = test::edgySample(rng);
            uint8_t want[64];
            for (int i = 0; i < 64; ++i) want[i] = test::clamp255(samples.data()[(i / 8) * kStride + i % 8] + model.v[i]);
            uint8_t plain[8 * kStride];
            for (size_t r = 0; r < 8; ++r) std::memcpy(plain + r * kStride, samples.data() + r * kStride, 8);

            Block a = in, p = in;
            f.add(a.v, samples.data(), kStride);
            idctAddWith(f.transform, p.v, plain, kStride);
            ASSERT_TRUE(samples.check(want)) << f.name << " add, kind " << kind << " #" << n;
            for (int i = 0; i < 64; ++i) ASSERT_EQ(plain[(i / 8) * kStride + i % 8], want[i]) << f.name << " plain";
            ASSERT_TRUE(std::all_of(a.v, a.v + 64, [](int16_t v) { return v == 0; })) << f.name << " add";
            ASSERT_TRUE(std::all_of(p.v, p.v + 64, [](int16_t v) { return v == 0; })) << f.name << " plain add";

            Block b = in;
            residual.reset();
            f.store(b.v, residual.as<int16_t>(), kResidualStride);
            ASSERT_TRUE(residual.check(reinterpret_cast<const uint8_t*>(model.v))) << f.name << " store #" << n;
            ASSERT_TRUE(std::all_of(b.v, b.v + 64, [](int16_t v) { return v == 0; })) << f.name << " store";
            alignas(16) int16_t stored[8 * kResidualStride];
            Block q = in;
            idctStoreWith(f.transform, q.v, stored, kResidualStride);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(stored[(i / 8) * kResidualStride + i % 8], model.v[i]) << f.name;
            ASSERT_TRUE(std::all_of(q.v, q.v + 64, [](int16_t v) { return v == 0; })) << f.name << " plain store";

            uint8_t put[64];
            for (int i = 0; i < 64; ++i) put[i] = test::clamp255(model.v[i]);
            Block c = in;
            samples.reset();
            f.put(c.v, samples.data(), kStride);
            ASSERT_TRUE(samples.check(put)) << f.name << " put, kind " << kind << " #" << n;
            ASSERT_EQ(0, std::memcmp(c.v, in.v, sizeof in.v)) << f.name << " put";
            idctPutWith(f.transform, in.v, plain, kStride);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(plain[(i / 8) * kStride + i % 8], put[i]) << f.name << " plain put";
        }
    }
}

// The sparse blocks the fixed-point forms treat apart: rows 4..7 empty, and
// rows 2..7 or 1..7 as well, where the column pass takes its reduced forms
// and only the coded rows are cleared. Each of the transform, add, store and put forms
// of both fixed-point sets against the model:
// - DC alone, every 16-bit value (every 61st in the MMX set); the add with every prediction sample at
//   every position for the DC values the dequantisation gives (-2048..2047);
// - row 0 alone: (x0, x2) over -4120..4120 and 0..15, whose row pass puts
//   every 16-bit value in lane 0 (checked; one block for each value is
//   transformed, its other lanes vary); the columns work lane by lane,
//   so this is every input the reduced column pass of such blocks can meet
//   (the SSE2 set);
// - random blocks with rows 1..7, 2..7 or 4..7 empty, coefficient and
//   16-bit range.
TEST_F(DSPIdct, SparseBlocksMatchTheModel) {
    std::vector<SetForms> forms = setForms();
    std::erase_if(forms, [](const SetForms& f) { return f.name == "Double"; });  // no sparse forms
    ASSERT_EQ(forms.size(), 2u);
    std::mt19937 rng(test::kSeed);
    constexpr size_t kStride = 24;
    // Every form on one block; `samples` gives the prediction of each add
    // run (64 samples), `runs` of them.
    auto check = [&](const SetForms& f, const Block& in, int runs, auto samples) {
        Block model = in;
        f.ref(model.v);
        Block t = in;
        f.transform(t.v);
        ASSERT_EQ(0, std::memcmp(t.v, model.v, sizeof t.v)) << f.name << " transform, block[0] " << in.v[0];
        const Block zero{};
        alignas(16) int16_t stored[8 * kStride];
        Block b = in;
        f.store(b.v, stored, kStride);
        for (int r = 0; r < 8; ++r)
            ASSERT_EQ(0, std::memcmp(stored + r * kStride, model.v + 8 * r, 16)) << f.name << " store, row " << r;
        ASSERT_EQ(0, std::memcmp(b.v, zero.v, sizeof b.v)) << f.name << " store";
        uint8_t put[8 * kStride], want[64];
        f.put(in.v, put, kStride);
        for (int i = 0; i < 64; ++i) want[i] = test::clamp255(model.v[i]);
        for (int r = 0; r < 8; ++r) ASSERT_EQ(0, std::memcmp(put + r * kStride, want + 8 * r, 8)) << f.name << " put";
        for (int run = 0; run < runs; ++run) {
            uint8_t pred[64], dst[8 * kStride];
            samples(run, pred);
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * kStride, pred + 8 * r, 8);
            Block a = in;
            f.add(a.v, dst, kStride);
            for (int i = 0; i < 64; ++i) want[i] = test::clamp255(pred[i] + model.v[i]);
            for (int r = 0; r < 8; ++r)
                ASSERT_EQ(0, std::memcmp(dst + r * kStride, want + 8 * r, 8))
                    << f.name << " add, block[0] " << in.v[0] << " row " << r << " run " << run;
            ASSERT_EQ(0, std::memcmp(a.v, zero.v, sizeof a.v)) << f.name << " add";
        }
    };
    auto everySample = [](int run, uint8_t* pred) {
        for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(run + i);
    };
    auto edgy = [&](int, uint8_t* pred) {
        for (int i = 0; i < 64; ++i) pred[i] = test::edgySample(rng);
    };
    for (const auto& f : forms) {
        // The two sets share the sparse paths: the sweeps over every value run
        // on the one the selection installs, the random blocks on both.
        const bool sweep = f.name == "SSE2";
        for (int dc = -32768; dc < 32768; dc += sweep ? 1 : 61) {
            Block in{};
            in.v[0] = static_cast<int16_t>(dc);
            if (sweep && dc >= -2048 && dc < 2048) check(f, in, 256, everySample);
            else check(f, in, 1, edgy);
            if (HasFatalFailure()) return;
        }
        std::vector<bool> met(65536);
        for (int x0 = -4120; x0 <= 4120 && sweep; ++x0) {
            for (int x2 = 0; x2 < 16; ++x2) {
                Block in{};
                in.v[0] = static_cast<int16_t>(x0);
                in.v[2] = static_cast<int16_t>(x2);
                Block rows = in;
                refFixedPointRows(rows.v);
                if (met[rows.v[0] + 32768]) continue;  // one block for each lane-0 value
                met[rows.v[0] + 32768] = true;
                check(f, in, 1, edgy);
                if (HasFatalFailure()) return;
            }
        }
        EXPECT_TRUE(!sweep || std::all_of(met.begin(), met.end(), [](bool m) { return m; }));
        for (int n = 0; n < 60000; ++n) {
            Block in{};
            const int rows = std::array{1, 2, 4}[n % 3], kind = n / 3 % 3;
            for (int i = 0; i < 8 * rows; ++i) {
                in.v[i] = kind == 0   ? static_cast<int16_t>(int(rng() % 4096) - 2048)
                          : kind == 1 ? static_cast<int16_t>(rng())
                                      : static_cast<int16_t>(rng() % 4 ? 0 : int(rng() % 601) - 300);
            }
            check(f, in, 1, edgy);
            if (HasFatalFailure()) return;
        }
    }
}

// One coefficient at a time, at every position, with extreme values.
TEST_F(DSPIdct, SingleCoefficientBlocks) {
    for (const auto& f : kFullForms) {
        for (int pos = 0; pos < 64; ++pos) {
            for (int v : {1, -1, 4, 255, -256, 2047, -2048, 32767, -32768}) {
                if (f.fn == idctDouble && (v > 2047 || v < -2048)) continue;
                Block got{}, want{};
                got.v[pos] = want.v[pos] = static_cast<int16_t>(v);
                f.fn(got.v);
                f.ref(want.v);
                ASSERT_EQ(0, std::memcmp(got.v, want.v, sizeof got.v)) << f.name << " pos " << pos << " v " << v;
            }
        }
    }
}

TEST_F(DSPIdct, DCOnlyForms) {
    for (int dc = -32768; dc < 32768; ++dc) {
        const int32_t v = (dc * 8 + 32) >> 6;
        Block a{}, b{};
        a.v[0] = b.v[0] = static_cast<int16_t>(dc);
        a.v[9] = b.v[63] = 77;  // everything is replaced
        idctDCSSE2(a.v);
        idctDCPlain(b.v);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(a.v[i], static_cast<int16_t>(v)) << "idctDCSSE2 dc " << dc;
            ASSERT_EQ(b.v[i], std::clamp(v, -255, 255)) << "idctDCPlain dc " << dc;
        }
    }
}

TEST_F(DSPIdct, EdgeBlocks) {
    auto dcBlock = [](int dc) {
        Block b{};
        b.v[0] = static_cast<int16_t>(dc);
        return b;
    };
    // DC mod 8 = 4: rows 3 and 4 of the fixed-point transform come out one less.
    for (int dc = 4; dc <= 2044; dc += 8) {
        Block b = dcBlock(dc);
        idctSSE2(b.v);
        const int16_t v = static_cast<int16_t>((8 * dc + 32) >> 6);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b.v[i], (i / 8 == 3 || i / 8 == 4) ? v - 1 : v) << "dc " << dc;
        Block d = dcBlock(dc);
        idctDCSSE2(d.v);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(d.v[i], v);
    }
    // The double square of T[.][0] lies just below 1/8.
    for (auto [dc, want] : {std::pair{4, 0}, std::pair{12, 1}}) {
        Block b = dcBlock(dc);
        idctDouble(b.v);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(b.v[i], want) << "dc " << dc;
    }
    // Extreme DC through the DC-only forms and the block store.
    for (auto [dc, sse2, plain, stored] : {std::tuple{2047, 256, 255, 255}, std::tuple{-2048, -256, -255, 0}}) {
        Block a = dcBlock(dc), b = dcBlock(dc);
        idctDCSSE2(a.v);
        idctDCPlain(b.v);
        EXPECT_EQ(a.v[17], sse2);
        EXPECT_EQ(b.v[17], plain);
        uint8_t pa[64], pb[64];
        putBlockSSE2(pa, a.v, 8);
        putBlockMMX(pb, b.v, 8);
        EXPECT_EQ(pa[17], stored);
        EXPECT_EQ(pb[17], stored);
    }
    // Zero in, zero out.
    for (const auto& f : kFullForms) {
        Block b{};
        f.fn(b.v);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b.v[i], 0) << f.name;
    }
}

// ---- IEEE 1180 ------------------------------------------------------------------

// The procedure's random number generator.
class Ieee1180Random {
public:
    int next(int lo, int hi) {  // uniform in [-lo, hi]
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t i = state_ & 0x7FFFFFFEu;
        double x = static_cast<double>(i) / static_cast<double>(0x7FFFFFFF);
        x *= (lo + hi + 1);
        return static_cast<int>(x) - lo;
    }

private:
    uint32_t state_ = 1;
};

// basis[x][u] = c(u) / 2 * cos((2x + 1) u pi / 16), c(0) = 1 / sqrt(2).
struct Basis {
    double b[8][8];
    Basis() {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                b[x][u] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * std::numbers::pi / 16.0);
    }
};
const Basis kBasis;

// Separable 2-D transform: out[i][j] = sum over k, l of m(i, k) m(j, l) in[k][l],
// with m(i, k) = basis[k][i] for the forward and basis[i][k] for the inverse.
void transform2D(const double* in, double* out, bool inverse) {
    auto m = [&](int i, int k) { return inverse ? kBasis.b[i][k] : kBasis.b[k][i]; };
    double tmp[64];
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            double s = 0;
            for (int l = 0; l < 8; ++l) s += m(j, l) * in[8 * k + l];
            tmp[8 * k + j] = s;
        }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            double s = 0;
            for (int k = 0; k < 8; ++k) s += m(i, k) * tmp[8 * k + j];
            out[8 * i + j] = s;
        }
}

struct Accuracy {
    int peak = 0;
    double worstMSE = 0, overallMSE = 0, worstMean = 0, overallMean = 0;
};

Accuracy measure(IDCTFn fn, int lo, int hi, int sign) {
    Ieee1180Random rnd;
    const int blocks = 10000;
    double sumErr[64] = {}, sumSq[64] = {};
    Accuracy a;
    for (int n = 0; n < blocks; ++n) {
        double pixels[64], coef[64], ref[64];
        for (auto& p : pixels) p = sign * rnd.next(lo, hi);
        transform2D(pixels, coef, false);
        Block in;
        for (int i = 0; i < 64; ++i) {
            coef[i] = std::clamp(std::floor(coef[i] + 0.5), -2048.0, 2047.0);
            in.v[i] = static_cast<int16_t>(coef[i]);
        }
        transform2D(coef, ref, true);
        fn(in.v);
        for (int i = 0; i < 64; ++i) {
            const int want = static_cast<int>(std::clamp(std::floor(ref[i] + 0.5), -256.0, 255.0));
            const int got = std::clamp<int>(in.v[i], -256, 255);
            const int e = got - want;
            a.peak = std::max(a.peak, std::abs(e));
            sumErr[i] += e;
            sumSq[i] += e * e;
        }
    }
    double totalErr = 0, totalSq = 0;
    for (int i = 0; i < 64; ++i) {
        a.worstMSE = std::max(a.worstMSE, sumSq[i] / blocks);
        a.worstMean = std::max(a.worstMean, std::fabs(sumErr[i] / blocks));
        totalErr += sumErr[i];
        totalSq += sumSq[i];
    }
    a.overallMSE = totalSq / (64.0 * blocks);
    a.overallMean = std::fabs(totalErr / (64.0 * blocks));
    return a;
}

TEST_F(DSPIdct, Ieee1180Accuracy) {
    const struct {
        const char* name;
        IDCTFn fn;
    } forms[] = {{"idctSSE2", idctSSE2}, {"idctDouble", idctDouble}};
    const int ranges[][2] = {{256, 255}, {5, 5}, {300, 300}};
    for (const auto& f : forms) {
        for (const auto& r : ranges) {
            for (int sign : {1, -1}) {
                Accuracy a = measure(f.fn, r[0], r[1], sign);
                SCOPED_TRACE(::testing::Message() << f.name << " range -" << r[0] << ".." << r[1] << " sign " << sign
                                                  << ": peak " << a.peak << " worst MSE " << a.worstMSE
                                                  << " overall MSE " << a.overallMSE << " worst mean "
                                                  << a.worstMean << " overall mean " << a.overallMean);
                EXPECT_LE(a.peak, 1);
                EXPECT_LE(a.worstMSE, 0.06);
                EXPECT_LE(a.overallMSE, 0.02);
                EXPECT_LE(a.worstMean, 0.015);
                EXPECT_LE(a.overallMean, 0.0015);
            }
        }
        Block zero{};
        f.fn(zero.v);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(zero.v[i], 0) << f.name;
    }
}

}  // namespace
}  // namespace m4v
