#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/bitstream/vlc_tables.h"

using namespace m4v;

namespace {

// Counting allocators; two independent ones, and one that fails on demand.
struct Counter {
    std::atomic<int> allocs{0}, frees{0};
    std::atomic<int> failAfter{-1};  // allocations left before failing; -1 never
};
Counter g_a, g_b;

void* mallocA(size_t n) {
    if (g_a.failAfter.load() == 0) return nullptr;
    if (g_a.failAfter.load() > 0) --g_a.failAfter;
    ++g_a.allocs;
    return std::malloc(n);
}
void freeA(void* p) {
    ++g_a.frees;
    std::free(p);
}
void* mallocB(size_t n) {
    ++g_b.allocs;
    return std::malloc(n);
}
void freeB(void* p) {
    ++g_b.frees;
    std::free(p);
}

const AllocatorPair kAllocA{mallocA, freeA};
const AllocatorPair kAllocB{mallocB, freeB};
const AllocatorPair kStd{std::malloc, std::free};

void resetCounters() {
    for (Counter* c : {&g_a, &g_b}) {
        c->allocs = 0;
        c->frees = 0;
        c->failAfter = -1;
    }
}

bool allTablesBuilt() {
    for (uint32_t i = 0; i < VLC_TABLE_COUNT; ++i)
        if (!g_globalTables.table(i)) return false;
    return true;
}

bool noTableBuilt() {
    for (uint32_t i = 0; i < VLC_TABLE_COUNT; ++i)
        if (g_globalTables.table(i)) return false;
    return true;
}

// A bit string written into bytes, MSB first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    void put(const char* code) {
        for (const char* c = code; *c; ++c) {
            if (bits % 8 == 0) bytes.push_back(0);
            if (*c == '1') bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// A table built on its own (not the shared set), freed at the end.
struct OwnTable {
    VLCLookupTable* t = nullptr;
    uint32_t maxBits;
    OwnTable(const VLCSourceTable* src, uint32_t bits) : maxBits(bits) {
        uint32_t err = 0;
        buildVLCTable(kStd, t, src, bits, err);
        EXPECT_EQ(err, 0u);
    }
    ~OwnTable() { freeAligned(std::free, t); }
};

const VLCCatalogueEntry& entry(const char* name) {
    for (const auto& e : g_vlcCatalogue)
        if (std::strcmp(e.name, name) == 0) return e;
    ADD_FAILURE() << name;
    return g_vlcCatalogue[0];
}

uint32_t decodeString(const char* name, const char* bits, uint32_t& consumed, uint32_t& unitError) {
    const VLCCatalogueEntry& e = entry(name);
    OwnTable t(e.source, e.maxBits);
    BitWriter w;
    w.put(bits);
    BitReader r;
    initBitReader(r, w.bytes.data(), uint32_t(w.bytes.size()));
    const uint32_t s = decodeVLC(r, t.t, t.maxBits, unitError);
    consumed = r.bitsConsumed();
    return s;
}

}  // namespace

// Every source table is a well-formed code: the expected number of entries
// and maxBits, symbols counting up, codes within maxBits, none a prefix of
// another, Kraft sum at most 1.
TEST(VLCTables, SourceTablesAreWellFormed) {
    struct Expect {
        const char* name;
        uint32_t maxBits, entries, firstSymbol;
    } expect[VLC_TABLE_COUNT] = {
        {"vlcTCOEFInter", 12, 103, 0}, {"vlcTCOEFIntra", 12, 103, 0}, {"vlcRVLCInter", 15, 170, 0},
        {"vlcRVLCIntra", 15, 170, 0},  {"vlcMVD", 13, 65, 0},         {"vlcMCBPCIntra", 9, 9, 0},
        {"vlcMCBPCInter", 9, 21, 0},   {"vlcCBPY4", 6, 16, 0},        {"vlcCBPY1", 2, 2, 0},
        {"vlcCBPY2", 4, 4, 0},         {"vlcCBPY3", 6, 8, 0},         {"vlcDCSizeLuma", 11, 13, 0},
        {"vlcDCSizeChroma", 12, 13, 0}, {"vlcBMBType", 4, 4, 0},      {"vlcDMVLength", 12, 15, 0},
        {"vlcBABType0", 7, 7, 0},      {"vlcBABType1", 7, 7, 0},      {"vlcBABType2", 6, 7, 0},
        {"vlcBABType3", 6, 7, 0},      {"vlcBABType4", 6, 7, 0},      {"vlcBABType5", 6, 7, 0},
        {"vlcBABType6", 7, 7, 0},      {"vlcShapeMVD", 17, 17, 0},    {"vlcShapeMVDNonZero", 16, 16, 0},
        {"vlcUUI", 2, 2, 1},           {"vlcBCI", 2, 2, 1},           {"vlcIntraMode", 2, 3, 0},
    };
    for (uint32_t i = 0; i < VLC_TABLE_COUNT; ++i) {
        const VLCCatalogueEntry& e = g_vlcCatalogue[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(e.name, expect[i].name);
        EXPECT_EQ(e.maxBits, expect[i].maxBits);
        std::vector<std::string> codes;
        uint64_t symbol = expect[i].firstSymbol;
        for (const VLCSourceEntry* s = e.source; s->code; ++s, ++symbol) {
            EXPECT_EQ(s->symbol, symbol);
            const std::string c = s->code;
            EXPECT_GE(c.size(), 1u);
            EXPECT_LE(c.size(), e.maxBits);
            EXPECT_EQ(c.find_first_not_of("01"), std::string::npos) << c;
            codes.push_back(c);
        }
        EXPECT_EQ(codes.size(), expect[i].entries);
        double kraft = 0;
        for (const auto& c : codes) kraft += std::ldexp(1.0, -int(c.size()));
        EXPECT_LE(kraft, 1.0);
        for (size_t a = 0; a < codes.size(); ++a) {
            for (size_t b = 0; b < codes.size(); ++b) {
                if (a == b) continue;
                EXPECT_NE(codes[b].compare(0, codes[a].size(), codes[a]), 0) << codes[a] << " / " << codes[b];
            }
        }
    }
}

// Every built table decodes a random sequence of its own codes back to the
// symbols, and answers {255, 0} where no code starts.
TEST(VLCTables, BuiltTablesDecodeTheirCodes) {
    std::mt19937 rng(11);
    for (const auto& e : g_vlcCatalogue) {
        SCOPED_TRACE(e.name);
        OwnTable t(e.source, e.maxBits);
        ASSERT_NE(t.t, nullptr);
        std::vector<const VLCSourceEntry*> list;
        for (const VLCSourceEntry* s = e.source; s->code; ++s) list.push_back(s);
        uint32_t reached = 0;
        for (uint32_t i = 0; i < (1u << e.maxBits); ++i) {
            if (t.t[i].symbol == VLC_INVALID) {
                EXPECT_EQ(t.t[i].length, 0u);
            } else {
                ++reached;
            }
        }
        uint64_t expectReached = 0;
        for (auto* s : list) expectReached += 1u << (e.maxBits - std::strlen(s->code));
        EXPECT_EQ(reached, expectReached);

        BitWriter w;
        std::vector<uint64_t> symbols;
        for (int i = 0; i < 400; ++i) {
            const VLCSourceEntry* s = list[rng() % list.size()];
            w.put(s->code);
            symbols.push_back(s->symbol);
        }
        BitReader r;
        initBitReader(r, w.bytes.data(), uint32_t(w.bytes.size()));
        uint32_t err = 0;
        for (uint64_t s : symbols) ASSERT_EQ(decodeVLC(r, t.t, e.maxBits, err), s);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(r.bitsConsumed(), w.bits);
    }
}

TEST(VLCTables, SpecialCodes) {
    struct Case {
        const char* table;
        const char* bits;
        uint32_t symbol, consumed, unitError;
    } cases[] = {
        {"vlcTCOEFInter", "000000000000", 255, 0, 1},
        {"vlcTCOEFIntra", "0000000000001111", 255, 0, 1},
        {"vlcTCOEFInter", "0000011", VLC_TCOEF_ESCAPE, 7, 0},
        {"vlcRVLCInter", "0000", VLC_RVLC_ESCAPE, 4, 0},
        {"vlcMCBPCInter", "000000001", VLC_MCBPC_INTER_STUFFING, 9, 0},
        {"vlcMCBPCIntra", "000000001", VLC_MCBPC_INTRA_STUFFING, 9, 0},
        {"vlcMCBPCIntra", "000000000", 255, 0, 1},
        {"vlcMVD", "1", 32, 1, 0},
        {"vlcMVD", "010", 33, 3, 0},
        {"vlcMVD", "011", 31, 3, 0},
        {"vlcMVD", "0000000000000", 255, 0, 1},
        {"vlcDCSizeLuma", "00000000001", 12, 11, 0},
        {"vlcDCSizeChroma", "000000000001", 12, 12, 0},
        {"vlcDCSizeChroma", "000000000000", 255, 0, 1},
        {"vlcUUI", "1", 2, 1, 0},
        {"vlcBCI", "01", 1, 2, 0},
        {"vlcUUI", "00", 255, 0, 1},
        {"vlcShapeMVD", "11111111111111110", 16, 17, 0},
    };
    for (const Case& c : cases) {
        uint32_t consumed = 99, err = 0;
        EXPECT_EQ(decodeString(c.table, c.bits, consumed, err), c.symbol) << c.table << " " << c.bits;
        EXPECT_EQ(consumed, c.consumed) << c.table << " " << c.bits;
        EXPECT_EQ(err, c.unitError) << c.table << " " << c.bits;
    }
}

// Three decoders: two with allocator A, one with allocator B. The set is
// built by the first, kept while any holds it, freed with the builder's free
// function, and built again by a later first decoder.
TEST(VLCTables, SharedSetReferenceCounts) {
    if (g_globalTableRefCount != 0) GTEST_SKIP() << "tables held by another test";
    resetCounters();
    uint32_t ref1 = 0, ref2 = 0, ref3 = 0, err = 0;

    ASSERT_EQ(initGlobalTables(kAllocA, ref1, err), RESULT_OK);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(g_a.allocs.load(), int(VLC_TABLE_COUNT));
    EXPECT_TRUE(allTablesBuilt());
    ASSERT_EQ(g_globalTables.babTypeTables, g_globalTablePtrs);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(g_globalTables.babTypeTables[i], g_globalTables.table(15 + i));
        EXPECT_EQ(g_globalTables.babTypeMaxBits[i], vlcBABTypeBits[i]);
    }
    VLCLookupTable* first = g_globalTables.vlcTCOEFInter;

    // A second decoder with another allocator shares the set.
    ASSERT_EQ(initGlobalTables(kAllocB, ref2, err), RESULT_OK);
    EXPECT_EQ(g_b.allocs.load(), 0);
    EXPECT_EQ(g_globalTables.vlcTCOEFInter, first);
    EXPECT_EQ(g_globalTableRefCount, 2);

    // The builder leaves first; the set stays.
    releaseGlobalTables(ref1);
    EXPECT_EQ(ref1, 0u);
    EXPECT_TRUE(allTablesBuilt());
    EXPECT_EQ(g_a.frees.load(), 0);

    // A third decoder joins and takes its reference twice.
    ASSERT_EQ(initGlobalTables(kAllocA, ref3, err), RESULT_OK);
    ASSERT_EQ(initGlobalTables(kAllocA, ref3, err), RESULT_OK);
    EXPECT_EQ(ref3, 2u);
    EXPECT_EQ(g_globalTableRefCount, 2);

    // The B decoder leaves; then the third drops its two references. The set
    // goes with the second drop, through the builder's free function.
    releaseGlobalTables(ref2);
    releaseGlobalTables(ref3);
    EXPECT_TRUE(allTablesBuilt());
    releaseGlobalTables(ref3);
    EXPECT_EQ(g_globalTableRefCount, 0);
    EXPECT_TRUE(noTableBuilt());
    EXPECT_EQ(g_a.frees.load(), int(VLC_TABLE_COUNT));
    EXPECT_EQ(g_b.frees.load(), 0);
    for (auto* p : g_globalTablePtrs) EXPECT_EQ(p, nullptr);

    // A release without a reference changes nothing.
    releaseGlobalTables(ref3);
    EXPECT_EQ(ref3, 0u);

    // A later first decoder builds the set again, with its own allocator, and
    // it is freed with that one even when an A decoder leaves last.
    ASSERT_EQ(initGlobalTables(kAllocB, ref2, err), RESULT_OK);
    ASSERT_EQ(initGlobalTables(kAllocA, ref1, err), RESULT_OK);
    EXPECT_EQ(g_b.allocs.load(), int(VLC_TABLE_COUNT));
    releaseGlobalTables(ref2);
    releaseGlobalTables(ref1);
    EXPECT_EQ(g_b.frees.load(), int(VLC_TABLE_COUNT));
    EXPECT_EQ(g_a.frees.load(), int(VLC_TABLE_COUNT));
}

TEST(VLCTables, FailedBuildFailsTheDecoderAndIsReleased) {
    if (g_globalTableRefCount != 0) GTEST_SKIP() << "tables held by another test";
    resetCounters();
    g_a.failAfter = 5;
    uint32_t ref = 0, err = 0;
    EXPECT_EQ(initGlobalTables(kAllocA, ref, err), RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(err, 254u);
    EXPECT_EQ(ref, 1u);
    EXPECT_EQ(g_globalTableRefCount, 1);
    EXPECT_EQ(g_a.allocs.load(), 5);
    EXPECT_NE(g_globalTables.vlcMVD, nullptr);
    EXPECT_EQ(g_globalTables.vlcMCBPCIntra, nullptr);
    // Another decoder joining now fails too, without a build.
    uint32_t ref2 = 0, err2 = 0;
    EXPECT_EQ(initGlobalTables(kAllocB, ref2, err2), RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(g_b.allocs.load(), 0);
    releaseGlobalTables(ref2);
    releaseGlobalTables(ref);
    EXPECT_EQ(g_a.frees.load(), 5);
    EXPECT_TRUE(noTableBuilt());
}

TEST(VLCTables, ConcurrentDecoders) {
    if (g_globalTableRefCount != 0) GTEST_SKIP() << "tables held by another test";
    resetCounters();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            const AllocatorPair& a = t % 2 ? kAllocA : kAllocB;
            for (int i = 0; i < 50; ++i) {
                uint32_t ref = 0, err = 0;
                if (initGlobalTables(a, ref, err) != RESULT_OK || err) ++failures;
                BitReader r;
                const uint8_t bits[4] = {0x80, 0, 0, 0};  // "1": MVD 0
                initBitReader(r, bits, 4);
                if (decodeVLC(r, g_globalTables.vlcMVD, vlcMVDBits, err) != VLC_MVD_ZERO) ++failures;
                releaseGlobalTables(ref);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_globalTableRefCount, 0);
    EXPECT_EQ(g_a.allocs.load(), g_a.frees.load());
    EXPECT_EQ(g_b.allocs.load(), g_b.frees.load());
}
