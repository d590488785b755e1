// Memory primitives of the decoder: the stream's allocator pair, aligned
// blocks, the throwing allocation wrapper and the diagnostic hook.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m4v {

using MallocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

// The stream's allocator pair; every object keeps a copy of the pair that
// made it and is freed with its own free function.
struct AllocatorPair {
    MallocFn mallocFn = nullptr;
    FreeFn freeFn = nullptr;
};

// Result codes used inside the library.
constexpr uint32_t RESULT_OK = 0;
constexpr uint32_t RESULT_INVALID_ARG = 0x80070057u;
constexpr uint32_t RESULT_POINTER = 0x80004003u;
constexpr uint32_t RESULT_FAIL = 0x80004005u;
constexpr uint32_t RESULT_BAD_FORMAT = 0x80004008u;
constexpr uint32_t RESULT_OUT_OF_MEMORY = 0x80004009u;

// A block whose address is a multiple of the alignment (only its low 8 bits
// count, 0 meaning 1); the pointer the malloc function returned is kept in
// the 8 bytes before it. Null when the malloc function fails.
void* allocAligned(MallocFn mallocFn, size_t size, uint32_t alignment);
void freeAligned(FreeFn freeFn, void* block);

// Calls the malloc function; a null result throws std::bad_alloc.
void* allocateOrThrow(size_t size, MallocFn mallocFn);

// Constructs a T in a block from the allocator; throws std::bad_alloc when
// the allocation fails (the block is then not leaked).
template <typename T, typename... Args>
T* createObject(const AllocatorPair& a, Args&&... args) {
    void* p = allocateOrThrow(sizeof(T), a.mallocFn);
    try {
        return new (p) T(static_cast<Args&&>(args)...);
    } catch (...) {
        a.freeFn(p);
        throw;
    }
}

// Destroys and frees an object made by createObject with the same pair.
template <typename T>
void destroyObject(FreeFn freeFn, T* obj) {
    if (!obj) return;
    obj->~T();
    if (freeFn) freeFn(obj);
}

// Diagnostic hook: takes a message with its arguments and writes nothing.
inline void traceMessage(const char*, ...) {}

}  // namespace m4v
