// Many streams at once: as many streams as there are processors, each on
// its own thread, opened, fed and closed again and again, some of them with
// a host allocator. Every decode must give the pictures of a single-threaded
// decode of the same stream, which shows that the shared tables (built by
// the first stream, freed by the last) stay sound. tools/run_tests.sh runs
// this suite once more under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>

#include "test_reliability_support.h"

using namespace m4v::reliability;

namespace {

void* plainMalloc(size_t n) { return std::malloc(n); }
void plainFree(void* p) { std::free(p); }
void* plainResource(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&plainMalloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&plainFree);
    return nullptr;
}

// Small streams of both syntaxes, intra and inter, several sizes.
const char* const kStreams[] = {
    "mpeg4_b_q31.m4v", "h263_r25.263",    "mpeg4_i_180x100.m4v", "h263p_i_aic_q1.263",
    "mpeg4_p_q31.m4v", "h263_i_sqcif.263", "xvid_i.m4v",          "h263p_r25.263",
};
constexpr size_t kStreamCount = sizeof kStreams / sizeof kStreams[0];

}  // namespace

TEST(ReliabilityThreads, ManyStreamsAtOnceDecodeAsOnOneThread) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    constexpr unsigned kRounds = 3;
    // Expected pictures in both release orders, decoded on this thread
    // while no other stream is open.
    std::vector<Bytes> bytes;
    Expected expected[kStreamCount][2];
    for (size_t k = 0; k < kStreamCount; ++k) {
        bytes.push_back(corpus(kStreams[k]));
        ASSERT_FALSE(bytes.back().empty()) << kStreams[k];
        for (int display = 0; display < 2; ++display) {
            DecodeOptions o;
            o.displayOrder = display;
            expected[k][display] = expectedFor(kStreams[k], o);
            ASSERT_FALSE(expected[k][display].pictures.empty()) << kStreams[k];
        }
    }

    std::vector<std::vector<std::string>> failures(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned round = 0; round < kRounds; ++round) {
                const size_t k = (t + round * 3) % kStreamCount;
                const int display = int((t + round) % 2);
                DecodeOptions o;
                o.displayOrder = display;
                o.chunk = 1 + (t * 997 + round * 4001) % 8192;
                if (t % 3 == 1) o.resource = plainResource;
                const Decode r = decodeBytes(bytes[k], o);
                const std::string where = std::string(kStreams[k]) + " on thread " + std::to_string(t) + ", round " +
                                          std::to_string(round) + ": ";
                if (!r.opened) failures[t].push_back(where + "the stream did not open");
                if (!r.problem.empty()) failures[t].push_back(where + r.problem);
                const std::string diff = match(r.pictures, expected[k][display]);
                if (!diff.empty()) failures[t].push_back(where + diff);
                // Streams that live only briefly, so the count of open streams
                // keeps passing through zero and the tables are built again.
                for (int i = 0; i < 4; ++i) {
                    StreamInterface* s = open_mpeg4in_Video_stream();
                    if (!s) {
                        failures[t].push_back(where + "a short-lived stream did not open");
                        break;
                    }
                    s->close(s);
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (unsigned t = 0; t < threads; ++t)
        for (const std::string& f : failures[t]) ADD_FAILURE() << f;
}
