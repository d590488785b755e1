/*
 * Translates raw cpuid registers into the library's own feature bits and counts processors.
 * Detection runs in two steps: readCPUID executes the instruction, and featureWordFromCPUID maps
 * the words it collected without touching the hardware. Both counting functions are independent of
 * detection and return at least 1, so the result can be used as a divisor or a thread count.
 */
#include "platform/cpu.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

namespace m4v {

CPUFeatureWord featureWordFromCPUID(const CPUIDWords& w) {
    // Set unconditionally, so the word is nonzero even when cpuid reports nothing.
    CPUFeatureWord f = CPU_DETECTED;
    if (w.maxBasicLeaf != 0) f |= CPU_CPUID_BASIC;
    if (w.maxExtLeaf != 0) f |= CPU_CPUID_EXT;
    const uint32_t d = w.leaf1Edx;
    if (d & (1u << 4)) f |= CPU_TSC;
    if (d & (1u << 23)) f |= CPU_MMX;
    if (d & (1u << 15)) f |= CPU_CMOV;
    // SSE includes the integer MMX extensions, hence both bits.
    if (d & (1u << 25)) f |= CPU_SSE | CPU_MMXEXT;
    if (d & (1u << 12)) f |= CPU_MTRR;
    if (d & (1u << 26)) f |= CPU_SSE2;
    if (d & (1u << 28)) f |= CPU_HTT;
    if (w.leaf1Ecx & 1u) f |= CPU_SSE3;
    if (std::strncmp(w.vendor, "AuthenticAMD", 32) == 0) {
        if (w.ext1Edx & (1u << 30)) f |= CPU_3DNOWEXT;
        if (w.ext1Edx & (1u << 22)) f |= CPU_MMXEXT;
    }
    return f;
}

CPUIDWords readCPUID() {
    CPUIDWords w;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    w.maxBasicLeaf = a;
    // The vendor string is spread over EBX, EDX, ECX, in that order.
    std::memcpy(w.vendor + 0, &b, 4);
    std::memcpy(w.vendor + 4, &d, 4);
    std::memcpy(w.vendor + 8, &c, 4);
    w.vendor[12] = 0;
    // The cap bounds the loop should the reported maximum be implausibly large.
    for (unsigned leaf = 0; leaf <= w.maxBasicLeaf && leaf < 0x100; ++leaf) {
        __cpuid_count(leaf, 0, a, b, c, d);
        if (leaf == 1) {
            w.leaf1Edx = d;
            w.leaf1Ecx = c;
        }
    }
    __cpuid(0x80000000u, a, b, c, d);
    w.maxExtLeaf = a;
    // A smaller answer means there are no extended leaves; ext1Edx then stays 0.
    if (a >= 0x80000000u) {
        for (unsigned leaf = 0x80000000u; leaf <= w.maxExtLeaf && leaf < 0x80000100u; ++leaf) {
            __cpuid_count(leaf, 0, a, b, c, d);
            if (leaf == 0x80000001u) w.ext1Edx = d;
        }
    }
    return w;
}

CPUFeatureWord detectCPUFeatures() { return featureWordFromCPUID(readCPUID()); }

int countMaskProcessors(uint64_t mask) {
    int n = __builtin_popcountll(mask);
    return n > 0 ? n : 1;
}

int processorCount(int mode) {
    long n = 0;
    if (mode == 0) {
        n = sysconf(_SC_NPROCESSORS_CONF);
    } else if (mode == 2) {
        n = sysconf(_SC_NPROCESSORS_ONLN);
    } else {
        cpu_set_t set;
        CPU_ZERO(&set);
        // This fails when the kernel's mask is larger than cpu_set_t.
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            n = CPU_COUNT(&set);
        else
            n = sysconf(_SC_NPROCESSORS_ONLN);
    }
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace m4v
