#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decoder/bitstream/bit_reader.h"
#include "decoder/unit_buffer.h"

using namespace m4v;

namespace {

using Bytes = std::vector<uint8_t>;

struct RecordedUnit {
    bool h263;
    int32_t startCodeValue;
    Bytes bytes;
    bool operator==(const RecordedUnit&) const = default;
};

// A stand-in for the decoder: records the units, reports a picture after
// every VOP or H.263 picture unit (once, at the next checkOutput), and checks
// the buffer's invariants at every unit.
struct RecordingSink : UnitSink {
    const UnitScanner* scanner = nullptr;
    std::vector<RecordedUnit> units;
    bool picturesStop = true;  // decodeUnit reports VOPs and H.263 pictures
    bool pending = false;
    bool alwaysReport = false;
    int drops = 0, attaches = 0, endMarks = 0, memoryErrors = 0;
    bool unitEndedAtCapacity = false;

    void dropOutputFrame() override { ++drops; }
    void attachPendingUserData() override { ++attaches; }
    bool decodeUnit(const InputUnit& u) override {
        const UnitBuffer& b = scanner->buffer;
        EXPECT_GE(u.data, b.base);
        EXPECT_LE(u.data + u.length, b.base + b.capacity);
        EXPECT_EQ(u.data + u.length, b.writePtr);
        // zeros behind the unit
        for (uint32_t i = 0; i < UNIT_BUFFER_SLACK; ++i) EXPECT_EQ(u.data[u.length + i], 0) << i;
        if (u.data + u.length == b.base + b.capacity) unitEndedAtCapacity = true;
        units.push_back({u.h263, u.startCodeValue, Bytes(u.data, u.data + u.length)});
        // as the dispatcher: empty units and H.263 units of two start codes
        // and nothing between them are dropped
        const bool picture = u.h263 ? u.length > 6 : u.startCodeValue == 0xB6 && u.length > 0;
        if (picture && picturesStop) pending = true;
        return picture && picturesStop;
    }
    bool checkOutput() override {
        if (alwaysReport) return true;
        const bool r = pending;
        pending = false;
        return r;
    }
    void markEndOfStream() override { ++endMarks; }
    void memoryExhausted() override { ++memoryErrors; }
};

// Nothing is ever written behind the capacity: the slack there stays zero.
void expectSlackClean(const UnitBuffer& b) {
    if (!b.base) return;
    EXPECT_LE(b.writePtr, b.base + b.capacity);
    for (uint32_t i = 0; i < UNIT_BUFFER_SLACK; ++i) ASSERT_EQ(b.base[b.capacity + i], 0) << i;
}

struct Feeder {
    UnitScanner scanner{AllocatorPair{std::malloc, std::free}};
    RecordingSink sink;
    Feeder() { sink.scanner = &scanner; }

    // Feeds like a host: each chunk again until it is used up.
    void feedAll(const Bytes& s, size_t chunk) {
        for (size_t off = 0; off < s.size();) {
            const size_t n = std::min(chunk, s.size() - off);
            size_t done = 0;
            int idle = 0;
            while (done < n) {
                const uint32_t used = scanner.feed(s.data() + off + done, uint32_t(n - done), sink);
                done += used;
                expectSlackClean(scanner.buffer);
                ASSERT_LT(idle = used ? 0 : idle + 1, 3) << "feed makes no progress";
            }
            off += n;
        }
    }
    // Flushes until nothing more is reported.
    void flushAll() {
        for (int i = 0; i < 10 && scanner.feed(nullptr, 0, sink) == 1; ++i) {
        }
    }
};

std::vector<RecordedUnit> unitsOf(const Bytes& s, size_t chunk) {
    Feeder f;
    f.feedAll(s, chunk);
    f.flushAll();
    return f.sink.units;
}

Bytes readFile(const char* name) {
    std::ifstream in(std::string(M4VDEC_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An independent cut of a whole stream into the units the feed must give,
// the flush's start code included.
std::vector<RecordedUnit> expectedUnits(Bytes s) {
    std::vector<RecordedUnit> out;
    auto isPrefix = [&](size_t i) { return s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1; };
    auto isPSC = [&](size_t i) { return s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80; };
    size_t first = 0;
    while (first + 2 < s.size() && !isPrefix(first) && !isPSC(first)) ++first;
    if (first + 2 >= s.size()) return out;
    const bool h263 = isPSC(first);
    s.insert(s.end(), {0, 0, uint8_t(h263 ? 0x80 : 0x01)});
    auto next = [&](size_t from) {
        for (size_t i = from; i + 2 < s.size(); ++i)
            if (h263 ? isPSC(i) : isPrefix(i)) return i;
        return s.size();
    };
    for (size_t p = first; p + 2 < s.size();) {
        if (h263) {
            const size_t q = next(p + 3);
            if (q == s.size()) break;
            out.push_back({true, int32_t(s[q + 2]), Bytes(s.begin() + p, s.begin() + q + 3)});
            p = q;
        } else {
            if (p + 3 >= s.size()) break;
            const size_t q = next(p + 4);
            if (q == s.size()) break;
            out.push_back({false, s[p + 3], Bytes(s.begin() + p + 4, s.begin() + q + 3)});
            p = q;
        }
    }
    return out;
}

// Payload bytes that hold no start code of either kind: no zero bytes, with
// 00 00 followed by a byte that starts neither (GOB-like headers in H.263,
// 00 00 80 in MPEG-4) here and there.
Bytes payload(std::mt19937& rng, size_t n, bool h263) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(1 + rng() % 255);
    for (size_t i = 0; i + 3 < n; i += 997) {
        b[i] = 0;
        b[i + 1] = 0;
        b[i + 2] = h263 ? uint8_t(0x84 + rng() % 0x7C) : 0x80;  // GOB header / not a prefix
        if (b[i + 3] == 1 || (b[i + 3] & 0xFC) == 0x80) b[i + 3] = 0x55;
    }
    return b;
}

// A synthetic stream whose units cross the buffer's first size and its
// growth steps; the first H.263 unit fills the first buffer exactly.
Bytes syntheticStream(bool h263, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s;
    const size_t sizes[] = {UNIT_BUFFER_FIRST_SIZE - 6, 17, 1, 0, 70000, 300000, 5, 262141, 262144, 131072, 2};
    for (size_t n : sizes) {
        if (h263) {
            s.insert(s.end(), {0, 0, uint8_t(0x80 + rng() % 4)});
            if (n) s.push_back(0x02);  // rest of the picture header (no start code)
            Bytes p = payload(rng, n ? n - 1 : 0, true);
            s.insert(s.end(), p.begin(), p.end());
        } else {
            s.insert(s.end(), {0, 0, 1, uint8_t(n % 3 ? 0xB6 : 0xB3)});
            Bytes p = payload(rng, n, false);
            s.insert(s.end(), p.begin(), p.end());
        }
    }
    return s;
}

const size_t kChunks[] = {1, 2, 3, 7, 4096, 65537, SIZE_MAX};

}  // namespace

TEST(Units, RealStreamsIdenticalForEveryChunkSize) {
    for (const char* name : {"units_qcif.m4v", "units_qcif.263"}) {
        const Bytes s = readFile(name);
        const auto expect = expectedUnits(s);
        ASSERT_GE(expect.size(), 4u) << name;
        for (size_t chunk : kChunks) EXPECT_EQ(unitsOf(s, chunk), expect) << name << " chunk " << chunk;
    }
}

TEST(Units, SyntheticStreamsAcrossGrowthIdenticalForEveryChunkSize) {
    for (bool h263 : {false, true}) {
        const Bytes s = syntheticStream(h263, h263 ? 5 : 9);
        const auto expect = expectedUnits(s);
        ASSERT_EQ(expect.size(), 11u);
        for (size_t chunk : kChunks) {
            Feeder f;
            f.feedAll(s, chunk);
            f.flushAll();
            EXPECT_TRUE(f.sink.units == expect) << (h263 ? "H.263" : "MPEG-4") << " chunk " << chunk;
            EXPECT_EQ(f.sink.memoryErrors, 0);
            // Compaction keeps the buffer near the longest unit (300004 bytes).
            EXPECT_LE(f.scanner.buffer.capacity, UNIT_BUFFER_FIRST_SIZE + 4 * UNIT_BUFFER_GROWTH);
            // Byte by byte the first H.263 unit ends exactly at the end of the
            // first buffer; the next unit's start code must still go inside it.
            if (h263 && chunk == 1) {
                EXPECT_TRUE(f.sink.unitEndedAtCapacity);
            }
        }
    }
}

TEST(Units, GarbageBeforeTheFirstStartCodeIsSkipped) {
    std::mt19937 rng(2);
    for (const char* name : {"units_qcif.m4v", "units_qcif.263"}) {
        const Bytes s = readFile(name);
        Bytes g(5000);
        for (auto& x : g) x = uint8_t(1 + rng() % 255);
        g.insert(g.end(), s.begin(), s.end());
        for (size_t chunk : {size_t(1), size_t(7), SIZE_MAX}) EXPECT_EQ(unitsOf(g, chunk), unitsOf(s, SIZE_MAX)) << name;
    }
}

TEST(Units, FeedProtocol) {
    Feeder f;
    // The prefix split over two calls; the value byte alone is consumed.
    const uint8_t a[] = {0xFF, 0x00, 0x00};
    EXPECT_EQ(f.scanner.feed(a, 3, f.sink), 3u);
    EXPECT_EQ(f.scanner.unitOpen, 0u);
    const uint8_t b[] = {0x01};
    EXPECT_EQ(f.scanner.feed(b, 1, f.sink), 1u);
    EXPECT_EQ(f.scanner.unitOpen, 1u);
    EXPECT_EQ(f.scanner.streamMode, STREAM_MODE_MPEG4);
    const uint8_t value[] = {0xB6};
    EXPECT_EQ(f.scanner.feed(value, 1, f.sink), 1u);
    EXPECT_EQ(f.scanner.startCodeValue, 0xB6);
    EXPECT_EQ(f.sink.attaches, 1);
    // The VOP completes at the next prefix: the call stops after the picture
    // and the rest is fed again; while output is pending nothing is taken.
    const uint8_t body[] = {0x11, 0x22, 0x00, 0x00, 0x01, 0xB3, 0x33};
    EXPECT_EQ(f.scanner.feed(body, 7, f.sink), 5u);
    ASSERT_EQ(f.sink.units.size(), 1u);
    EXPECT_EQ(f.sink.units[0].bytes, (Bytes{0x11, 0x22, 0x00, 0x00, 0x01}));
    EXPECT_EQ(f.scanner.startCodeValue, -1);
    f.sink.alwaysReport = true;
    const int drops = f.sink.drops;
    EXPECT_EQ(f.scanner.feed(body + 5, 2, f.sink), 0u);
    EXPECT_EQ(f.sink.drops, drops);
    f.sink.alwaysReport = false;
    EXPECT_EQ(f.scanner.feed(body + 5, 2, f.sink), 2u);
    // The flush completes the last unit with 00 00 01 and reports it (a
    // GOV: nothing to report, so the end of the stream is marked).
    EXPECT_EQ(f.scanner.feed(nullptr, 0, f.sink), 0u);
    ASSERT_EQ(f.sink.units.size(), 2u);
    EXPECT_EQ(f.sink.units[1].startCodeValue, 0xB3);
    EXPECT_EQ(f.sink.units[1].bytes, (Bytes{0x33, 0x00, 0x00, 0x01}));
    EXPECT_EQ(f.sink.endMarks, 1);
    EXPECT_EQ(f.scanner.unitOpen, 0u);
    // A reset keeps the buffer and lets the next start code decide the mode.
    f.scanner.clearInput();
    EXPECT_EQ(f.scanner.streamMode, STREAM_MODE_NONE);
    const uint8_t h[] = {0x00, 0x00, 0x81, 0x44, 0x00, 0x00, 0x82};
    EXPECT_EQ(f.scanner.feed(h, 7, f.sink), 7u);
    EXPECT_EQ(f.scanner.streamMode, STREAM_MODE_H263);
    EXPECT_EQ(f.scanner.shortHeader, 1u);
    ASSERT_EQ(f.sink.units.size(), 3u);
    EXPECT_EQ(f.sink.units[2].bytes, (Bytes{0x00, 0x00, 0x81, 0x44, 0x00, 0x00, 0x82}));
    EXPECT_EQ(f.scanner.startCodeValue, 0x82);
}

TEST(Units, FlushAfterFlushIsHarmless) {
    for (const char* name : {"units_qcif.m4v", "units_qcif.263", ""}) {
        Feeder f;
        Bytes s;
        if (*name) s = readFile(name);
        f.feedAll(s, 4096);
        f.flushAll();
        const size_t real = f.sink.units.size();
        const uint64_t capacity = f.scanner.buffer.capacity;
        for (int i = 0; i < 20; ++i) EXPECT_EQ(f.scanner.feed(nullptr, 0, f.sink), 0u);
        // Only empty units follow: 00 00 01 after the value 0 in MPEG-4 mode,
        // two picture start codes in H.263 mode.
        for (size_t i = real; i < f.sink.units.size(); ++i) {
            const RecordedUnit& u = f.sink.units[i];
            if (u.h263) {
                EXPECT_EQ(u.bytes, (Bytes{0, 0, 0x80, 0, 0, 0x80}));
            } else {
                EXPECT_EQ(u.startCodeValue, 0);
                EXPECT_EQ(u.bytes, (Bytes{0, 0, 1}));
            }
        }
        EXPECT_EQ(f.scanner.buffer.capacity, capacity);
        if (!*name) {
            // No start code ever: the flush took 00 00 80 for a picture start.
            EXPECT_EQ(f.scanner.streamMode, STREAM_MODE_H263);
        }
    }
}

TEST(Units, UnitLongerThanTheLimitStalls) {
    for (size_t chunk : {size_t(4096), SIZE_MAX}) {
        Feeder f;
        Bytes s = {0, 0, 1, 0xB6};
        s.resize(UNIT_BUFFER_LIMIT + 100000, 0x5A);
        size_t consumed = 0;
        for (size_t off = 0; off < s.size(); off += chunk) {
            const size_t n = std::min(chunk, s.size() - off);
            const uint32_t used = f.scanner.feed(s.data() + off, uint32_t(n), f.sink);
            consumed += used;
            if (used < n) break;
        }
        EXPECT_GE(f.sink.memoryErrors, 1);
        EXPECT_EQ(f.scanner.buffer.capacity, UNIT_BUFFER_LIMIT);
        EXPECT_LE(consumed, UNIT_BUFFER_LIMIT + 4);
        EXPECT_GT(consumed, UNIT_BUFFER_LIMIT + 4 - std::min<size_t>(chunk, UNIT_SCAN_STEP));
        // Every later call takes nothing and reports the memory error again.
        const int errors = f.sink.memoryErrors;
        EXPECT_EQ(f.scanner.feed(s.data() + consumed, UNIT_SCAN_STEP, f.sink), 0u);
        EXPECT_EQ(f.sink.memoryErrors, errors + 1);
        EXPECT_TRUE(f.sink.units.empty());
    }
}

namespace {
int g_failAllocs = 0;
void* failingMalloc(size_t n) {
    if (g_failAllocs > 0) {
        --g_failAllocs;
        return nullptr;
    }
    return std::malloc(n);
}
}  // namespace

TEST(Units, FailedAllocationStopsTheCall) {
    UnitScanner scanner(AllocatorPair{failingMalloc, std::free});
    RecordingSink sink;
    sink.scanner = &scanner;
    const Bytes s = readFile("units_qcif.m4v");
    g_failAllocs = 1;
    EXPECT_EQ(scanner.feed(s.data(), uint32_t(s.size()), sink), 0u);
    EXPECT_EQ(sink.memoryErrors, 1);
    EXPECT_EQ(scanner.buffer.base, nullptr);
    // A later call allocates the buffer and goes on.
    uint32_t done = 0;
    while (done < s.size()) done += scanner.feed(s.data() + done, uint32_t(s.size() - done), sink);
    scanner.feed(nullptr, 0, sink);
    EXPECT_EQ(sink.units, expectedUnits(s));

    // A failed growth: the call returns what it consumed; the open unit stays.
    Bytes big = {0, 0, 1, 0xB6};
    big.resize(UNIT_BUFFER_FIRST_SIZE + 1000, 0x77);
    UnitScanner s2(AllocatorPair{failingMalloc, std::free});
    sink.scanner = &s2;
    g_failAllocs = 0;
    const uint32_t first = s2.feed(big.data(), 10, sink);
    EXPECT_EQ(first, 10u);
    g_failAllocs = 1;
    const uint32_t used = s2.feed(big.data() + 10, uint32_t(big.size() - 10), sink);
    EXPECT_LT(used, big.size() - 10);
    EXPECT_EQ(sink.memoryErrors, 2);
    EXPECT_EQ(s2.buffer.capacity, UNIT_BUFFER_FIRST_SIZE);
    EXPECT_EQ(s2.feed(big.data() + 10 + used, uint32_t(big.size() - 10 - used), sink), big.size() - 10 - used);
    EXPECT_EQ(s2.buffer.capacity, UNIT_BUFFER_FIRST_SIZE + UNIT_BUFFER_GROWTH);
}

// Random bytes rich in start codes, fed in random chunks and cut off at
// random points, then read through to the end and beyond by the bit reader:
// nothing reads outside a buffer (the sanitizer build checks), and every unit
// reads as its own bytes followed by zeros.
TEST(Units, RandomAndTruncatedInput) {
    std::mt19937 rng(99);
    const uint8_t alphabet[] = {0, 0, 0, 0, 1, 0x80, 0x81, 0x83, 0xB6, 0xB3, 0x20, 0xFF};
    for (int round = 0; round < 200; ++round) {
        Bytes s(rng() % 3000);
        for (auto& x : s) x = rng() % 3 ? alphabet[rng() % sizeof alphabet] : uint8_t(rng());
        UnitScanner scanner(AllocatorPair{std::malloc, std::free});
        struct ReadingSink : RecordingSink {
            bool decodeUnit(const InputUnit& u) override {
                RecordingSink::decodeUnit(u);
                BitReader r;
                initBitReader(r, u.data, u.length);
                for (uint32_t i = 0; i < u.length; ++i) EXPECT_EQ(readBits(r, 8), u.data[i]);
                for (int i = 0; i < 40; ++i) EXPECT_EQ(readBits(r, 13), 0u);
                EXPECT_EQ(r.overrun, 1u);
                return false;
            }
        } sink;
        sink.scanner = &scanner;
        for (size_t off = 0; off < s.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 300, s.size() - off);
            off += scanner.feed(s.data() + off, uint32_t(n), sink);
        }
        for (int i = 0; i < 3; ++i) scanner.feed(nullptr, 0, sink);
        EXPECT_EQ(sink.memoryErrors, 0);
        // the units of the independent cut, then at most the flushes' units
        // without content (start codes only)
        const auto expect = expectedUnits(s);
        ASSERT_GE(sink.units.size(), expect.size()) << round;
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), sink.units.begin())) << round;
        for (size_t i = expect.size(); i < sink.units.size(); ++i) EXPECT_LE(sink.units[i].bytes.size(), 6u) << round;
    }
}
