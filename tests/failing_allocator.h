// An allocation function that fails one allocation on request: armed with
// `remaining = n`, the n-th allocation from then on returns null (and the
// allocator disarms itself); `requests` counts every allocation.
#pragma once
#include <cstddef>
#include <cstdlib>

namespace m4v::test {

struct FailingAllocator {
    static inline int remaining = -1;
    static inline int requests = 0;
    static void* allocate(size_t n) {
        ++requests;
        if (remaining == 0) {
            remaining = -1;
            return nullptr;
        }
        if (remaining > 0) --remaining;
        return std::malloc(n);
    }
};

}  // namespace m4v::test
