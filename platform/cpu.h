// Processor detection and the count of usable processors.
#pragma once
#include <cstdint>

namespace m4v {

using CPUFeatureWord = uint32_t;

enum : CPUFeatureWord {
    CPU_DETECTED = 0x1,
    CPU_CPUID_BASIC = 0x2,
    CPU_CPUID_EXT = 0x4,
    CPU_TSC = 0x10,
    CPU_MMX = 0x20,
    CPU_CMOV = 0x40,
    CPU_3DNOWEXT = 0x100,
    CPU_MMXEXT = 0x200,
    CPU_SSE = 0x400,
    CPU_MTRR = 0x1000,
    CPU_SSE2 = 0x2000,
    CPU_HTT = 0x4000,
    CPU_SSE3 = 0x8000,
};

// The raw cpuid words the feature word is built from; separated so the
// mapping can be checked for processors other than the one at hand.
struct CPUIDWords {
    uint32_t maxBasicLeaf = 0;
    uint32_t maxExtLeaf = 0;
    char vendor[13] = {};
    uint32_t leaf1Edx = 0;      // main feature word of leaf 1
    uint32_t leaf1Ecx = 0;      // second feature word of leaf 1
    uint32_t ext1Edx = 0;       // AMD extended feature word (leaf 0x80000001)
};

CPUFeatureWord featureWordFromCPUID(const CPUIDWords& w);
CPUIDWords readCPUID();
CPUFeatureWord detectCPUFeatures();

// Mode 0: processors configured in the system; mode 2: processors online;
// any other mode: processors in this process's affinity mask (falling back
// to the online count). Never less than 1.
int processorCount(int mode);
// Number of set bits of an affinity mask, at least 1.
int countMaskProcessors(uint64_t mask);

}  // namespace m4v
