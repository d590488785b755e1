/*
 * Checks the decoder's public C interface: the query function, the stream record with its
 * callbacks, and the memory functions a host may supply. Opening a stream with a resource callback
 * lets the decoder ask for "malloc" and "free" by name, and the callbacks here answer with
 * functions that count their calls. Those counters are static and shared by the tests, so a test
 * has to reset them before it opens a stream. Closing the stream must then return every block
 * taken since.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "m4vdec.h"

namespace {

// A host allocator that counts, and fails the Nth request when asked.
struct HostHeap {
    // failAt is the index, from 0, of the request to refuse. At -1 no request matches, since
    // allocs counts up from 0. live maps each block still held to its size.
    static inline int allocs = 0, frees = 0, failAt = -1;
    static inline std::map<void*, size_t> live;
    static void* alloc(size_t n) {
        // A refused request is counted too, so allocs is the number of requests and not of blocks
        // given.
        const int k = allocs++;
        if (k == failAt) return nullptr;
        void* p = std::malloc(n);
        live[p] = n;
        return p;
    }
    static void release(void* p) {
        // Freeing null is allowed and is left out of the count, so frees can be compared with the
        // blocks given out.
        if (!p) return;
        ++frees;
        // erase() returns 0 for a block that is unknown or has already been released.
        EXPECT_EQ(live.erase(p), 1u) << "freed a block the host did not give";
        std::free(p);
    }
    static void reset(int fail = -1) {
        allocs = frees = 0;
        failAt = fail;
        // This forgets the blocks without freeing them, so look at live before calling reset.
        live.clear();
    }
};

void* hostResource(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&HostHeap::alloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&HostHeap::release);
    // A null answer tells the decoder that the host does not offer this function.
    return nullptr;
}

int g_plainFrees = 0;
void countingStdFree(void* p) {
    ++g_plainFrees;
    std::free(p);
}
void* freeOnlyResource(const char* name) {
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&countingStdFree);
    return nullptr;
}

}  // namespace

TEST(Interface, QueryFunction) {
    EXPECT_EQ(mpeg4in_Video_GetAPIExt(0), nullptr);
    EXPECT_EQ(mpeg4in_Video_GetAPIExt(2), nullptr);
    EXPECT_EQ(mpeg4in_Video_GetAPIExt(-1), nullptr);
    M4vQueryFn q = mpeg4in_Video_GetAPIExt(1);
    ASSERT_NE(q, nullptr);

    unsigned char buf[32];
    // The 0xEE filling shows where writing stops: the 11 characters of the version come without a
    // terminating zero, and byte 11 is untouched.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(q(4, buf), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 11), "9.1.0.59454");
    EXPECT_EQ(buf[11], 0xEE);

    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(q(5, buf), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 14), "QXPLATFORM_X64");
    EXPECT_EQ(buf[14], 0xEE);

    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(q(3, buf), 0u);
    uint32_t one;
    std::memcpy(&one, buf, 4);
    EXPECT_EQ(one, 1u);

    // An unknown id returns 1 and leaves the buffer alone.
    for (uint32_t id : {0u, 1u, 2u, 6u, 0xFFFFFFFFu}) {
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(q(id, buf), 1u) << id;
        EXPECT_EQ(buf[0], 0xEE) << id;
    }
    for (uint32_t id : {3u, 4u, 5u}) EXPECT_EQ(q(id, nullptr), 1u);
}

TEST(Interface, RecordLayoutAndCallbacks) {
    StreamInterface* s = open_mpeg4in_Video_stream();
    ASSERT_NE(s, nullptr);
    // The record is read as a plain array of pointers, since a host relies on the position of each
    // slot as well as on its name.
    void* const* slots = reinterpret_cast<void* const*>(s);
    for (int i : {0, 1, 2, 4, 6, 9, 10, 11, 12, 13}) EXPECT_EQ(slots[i], nullptr) << i;
    EXPECT_NE(s->feedData, nullptr);
    EXPECT_NE(s->control, nullptr);
    EXPECT_NE(s->empty, nullptr);
    EXPECT_NE(s->close, nullptr);
    EXPECT_NE(s->context, nullptr);
    s->empty(s);  // the slot 7 callback does nothing, at any time
    EXPECT_EQ(s->control(s, 0, 0x20000, nullptr, 0), 0u);
    s->empty(s);
    s->close(s);
}

TEST(Interface, HostAllocatorIsUsedAndFallbacksApply) {
    HostHeap::reset();
    StreamInterface* s = open_mpeg4in_Video_stream_ex(hostResource, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(HostHeap::allocs, 3);
    s->close(s);
    // No request is refused in this run, so equal counts mean that each block was given back.
    EXPECT_EQ(HostHeap::allocs, HostHeap::frees);
    EXPECT_TRUE(HostHeap::live.empty());

    // A host that only gives "free" gets the standard malloc beside it; the
    // blocks then come from malloc and are freed by the host's function.
    HostHeap::reset();
    g_plainFrees = 0;
    s = open_mpeg4in_Video_stream_ex(freeOnlyResource, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    s->close(s);
    // The lookup never hands out HostHeap here, so its count has to stay at 0.
    EXPECT_EQ(HostHeap::allocs, 0);
    EXPECT_GT(g_plainFrees, 3);
}

TEST(Interface, AllocationFailureAtEveryStepOfOpenAndClose) {
    HostHeap::reset();
    StreamInterface* s = open_mpeg4in_Video_stream_ex(hostResource, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    s->close(s);
    // The number of requests in a clean run sets the range of the loop, which then refuses each of
    // them in turn.
    const int total = HostHeap::allocs;
    ASSERT_GT(total, 0);
    for (int n = 0; n < total; ++n) {
        HostHeap::reset(n);
        StreamInterface* t = open_mpeg4in_Video_stream_ex(hostResource, nullptr, nullptr);
        EXPECT_EQ(t, nullptr) << "request " << n;
        if (t) t->close(t);
        EXPECT_TRUE(HostHeap::live.empty()) << "request " << n << " leaked " << HostHeap::live.size();
        if (n == 0) {
            // With the very first request refused there is nothing yet to give back.
            EXPECT_EQ(HostHeap::frees, 0);
        }
    }
}

TEST(Interface, StreamsWithoutResourceCallback) {
    // Both ways of opening without a host callback must give a working stream; feeding it no data
    // returns 0.
    for (int k = 0; k < 2; ++k) {
        StreamInterface* s = k ? open_mpeg4in_Video_stream() : open_mpeg4in_Video_stream_ex(nullptr, nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->feedData(s, nullptr, 0), 0u);
        s->close(s);
    }
}
