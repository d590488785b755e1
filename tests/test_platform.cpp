#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/cpu.h"
#include "platform/threads.h"

using namespace m4v;

namespace {

CPUIDWords words(const char* vendor, uint32_t edx, uint32_t ecx = 0, uint32_t ext = 0) {
    CPUIDWords w;
    w.maxBasicLeaf = 0xd;
    w.maxExtLeaf = 0x80000008u;
    std::strncpy(w.vendor, vendor, 12);
    w.leaf1Edx = edx;
    w.leaf1Ecx = ecx;
    w.ext1Edx = ext;
    return w;
}

constexpr uint32_t EDX_TSC = 1u << 4, EDX_MTRR = 1u << 12, EDX_CMOV = 1u << 15, EDX_MMX = 1u << 23,
                   EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26, EDX_HTT = 1u << 28;

}  // namespace

TEST(CPUFeatures, MapsCPUIDWords) {
    struct Case {
        const char* vendor;
        uint32_t edx, ecx, ext;
        uint32_t expected;
    } cases[] = {
        // SSE2 without SSE3: SSE always brings the MMX extensions.
        {"GenuineIntel", EDX_MMX | EDX_SSE | EDX_SSE2, 0, 0,
         CPU_DETECTED | CPU_CPUID_BASIC | CPU_CPUID_EXT | CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2},
        {"GenuineIntel", EDX_TSC | EDX_MTRR | EDX_CMOV | EDX_HTT, 1, 0,
         CPU_DETECTED | CPU_CPUID_BASIC | CPU_CPUID_EXT | CPU_TSC | CPU_MTRR | CPU_CMOV | CPU_HTT | CPU_SSE3},
        // An Intel processor never takes the AMD extension bits.
        {"GenuineIntel", EDX_MMX, 0, (1u << 30) | (1u << 22), CPU_DETECTED | CPU_CPUID_BASIC | CPU_CPUID_EXT | CPU_MMX},
        {"AuthenticAMD", EDX_MMX, 0, (1u << 30) | (1u << 22),
         CPU_DETECTED | CPU_CPUID_BASIC | CPU_CPUID_EXT | CPU_MMX | CPU_3DNOWEXT | CPU_MMXEXT},
    };
    for (const auto& c : cases) EXPECT_EQ(featureWordFromCPUID(words(c.vendor, c.edx, c.ecx, c.ext)), c.expected);
    CPUIDWords none;
    EXPECT_EQ(featureWordFromCPUID(none), CPU_DETECTED);
}

TEST(CPUFeatures, ThisMachineHasSSE2) {
    // Every x86-64 processor has SSE2.
    const uint32_t f = detectCPUFeatures();
    EXPECT_EQ(f & (CPU_DETECTED | CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_MMXEXT),
              CPU_DETECTED | CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_MMXEXT);
}

TEST(ProcessorCount, MasksAndModes) {
    EXPECT_EQ(countMaskProcessors(0b1011), 3);
    EXPECT_EQ(countMaskProcessors(0), 1);
    for (int mode : {0, 1, 2}) EXPECT_GE(processorCount(mode), 1);
}

TEST(Semaphore, WaitReleaseAndTimeouts) {
    Handle h = nullptr;
    ASSERT_EQ(semaphoreCreate(&h, 0, 2), 0u);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(semaphoreWait(&h, 0), WAIT_NOT_SATISFIED);
    int32_t prev = -1;
    EXPECT_NE(semaphoreRelease(&h, &prev), 0);
    EXPECT_EQ(prev, 0);
    EXPECT_EQ(semaphoreWait(&h, -5), WAIT_SATISFIED);  // negative: no limit
    EXPECT_NE(semaphoreRelease(&h, nullptr), 0);
    EXPECT_NE(semaphoreRelease(&h, nullptr), 0);
    EXPECT_EQ(semaphoreRelease(&h, nullptr), 0);  // at its maximum
    semaphoreClose(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(semaphoreCreate(&h, 3, 2), 1u);
    EXPECT_EQ(h, nullptr);
}

TEST(Threads, WorkerHandshake) {
    struct Shared {
        Handle start = nullptr, done = nullptr;
        std::atomic<int> runs{0};
    } s;
    ASSERT_EQ(semaphoreCreate(&s.start, 0, 1), 0u);
    ASSERT_EQ(semaphoreCreate(&s.done, 0, 1), 0u);
    Handle t = nullptr;
    uint32_t id = 0;
    threadCreate(
        &t,
        [](void* p) -> uint32_t {
            auto* sh = static_cast<Shared*>(p);
            for (int i = 0; i < 3; ++i) {
                semaphoreWait(&sh->start, -1);
                sh->runs++;
                semaphoreRelease(&sh->done, nullptr);
            }
            return 0;
        },
        &s, &id);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 3; ++i) {
        semaphoreRelease(&s.start, nullptr);
        EXPECT_EQ(semaphoreWait(&s.done, -1), WAIT_SATISFIED);
    }
    EXPECT_EQ(threadJoin(&t, -1), 0u);
    EXPECT_EQ(threadClose(&t), 0u);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(s.runs.load(), 3);
    semaphoreClose(&s.start);
    semaphoreClose(&s.done);
}
