// Thin wrappers for semaphores and threads, and the process-wide lock.
#pragma once
#include <cstdint>
#include <mutex>

namespace m4v {

using Handle = void*;

// Results of the wait wrappers.
constexpr uint32_t WAIT_SATISFIED = 0;
constexpr uint32_t WAIT_NOT_SATISFIED = 0x102;

// 0 on success, 1 when no semaphore could be made.
uint32_t semaphoreCreate(Handle* handle, int32_t initialCount, int32_t maximumCount);
// A negative time-out waits without limit. 0 when satisfied, else 0x102.
uint32_t semaphoreWait(Handle* handle, int32_t timeoutMs);
// Releases one count; nonzero on success. The previous count goes to
// *previous when asked.
int32_t semaphoreRelease(Handle* handle, int32_t* previous);
void semaphoreClose(Handle* handle);

using ThreadStart = uint32_t (*)(void* parameter);
// Starts the thread at once; a failed start leaves a null handle.
uint32_t threadCreate(Handle* handle, ThreadStart start, void* parameter, uint32_t* threadId);
// A time-out of exactly -1 waits without limit; other values are used as
// they are (a negative one then returns at once). Returns 0.
uint32_t threadJoin(Handle* handle, int32_t timeoutMs);
uint32_t threadClose(Handle* handle);

// The one process-wide lock, guarding the shared tables.
class CGlobalLock {
public:
    constexpr CGlobalLock() = default;
    void init() {}
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    void destroy() {}

private:
    std::mutex mutex_;
};

extern CGlobalLock g_globalLock;

}  // namespace m4v
