/*
 * Gets aligned blocks out of a plain malloc-style callback by storing the raw pointer in the eight
 * bytes before the returned address, where freeAligned finds it again.
 */
#include "decoder/memory/memory.h"

#include <cstring>
#include <new>

namespace m4v {

void* allocAligned(MallocFn mallocFn, size_t size, uint32_t alignment) {
    size_t align = alignment & 0xff;
    if (align == 0) align = 1;
    if (size > SIZE_MAX - align - 8) return nullptr;
    void* raw = mallocFn(size + align + 8);
    if (!raw) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(raw) + 8;
    // Rounds up to a multiple of align: 1008 with align 32 gives 1024. The extra align bytes
    // requested cover this shift.
    uintptr_t aligned = (base + align - 1) / align * align;
    std::memcpy(reinterpret_cast<void*>(aligned - 8), &raw, sizeof(raw));
    return reinterpret_cast<void*>(aligned);
}

void freeAligned(FreeFn freeFn, void* block) {
    if (!block) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - 8, sizeof(raw));
    if (raw && freeFn) freeFn(raw);
}

void* allocateOrThrow(size_t size, MallocFn mallocFn) {
    void* p = mallocFn(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace m4v
