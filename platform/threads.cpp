/*
 * Implements counting semaphores and threads behind opaque handles, each a heap record with a
 * mutex, a condition variable and the state they guard. Create puts the record in the caller's
 * handle, later calls cast it back, and close nulls the handle. A thread reports its own end
 * through the record's done flag, which is what gives join a time-out, since std::thread::join has
 * none. Calls after create accept a null record.
 */
#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <new>
#include <thread>

namespace m4v {

// Constant-initialised, so it exists before any code of the library runs on
// a host's behalf and outlives every stream.
constinit CGlobalLock g_globalLock;

namespace {

struct Semaphore {
    std::mutex m;
    std::condition_variable cv;
    int32_t count;
    int32_t maximum;
};

// m guards done, which the worker writes. joined has no lock, so join and close on one handle must
// not run concurrently.
struct Thread {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool joined = false;
};

// A hash cut to 32 bits: a label, not guaranteed unique.
uint32_t threadIdFor(const std::thread& t) {
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(t.get_id()));
}

}  // namespace

uint32_t semaphoreCreate(Handle* handle, int32_t initialCount, int32_t maximumCount) {
    *handle = nullptr;
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return 1;
    auto* s = new (std::nothrow) Semaphore;
    if (!s) return 1;
    s->count = initialCount;
    s->maximum = maximumCount;
    *handle = s;
    return 0;
}

uint32_t semaphoreWait(Handle* handle, int32_t timeoutMs) {
    auto* s = static_cast<Semaphore*>(*handle);
    if (!s) return WAIT_NOT_SATISFIED;
    std::unique_lock<std::mutex> lk(s->m);
    auto ready = [s] { return s->count > 0; };
    if (timeoutMs < 0) {
        s->cv.wait(lk, ready);
    } else if (!s->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
        // The count was still 0 at the deadline and is left alone; a time-out of 0 makes this a
        // plain poll.
        return WAIT_NOT_SATISFIED;
    }
    --s->count;
    return WAIT_SATISFIED;
}

int32_t semaphoreRelease(Handle* handle, int32_t* previous) {
    auto* s = static_cast<Semaphore*>(*handle);
    if (!s) return 0;
    std::lock_guard<std::mutex> lk(s->m);
    // At the maximum nothing changes and *previous is not written.
    if (s->count >= s->maximum) return 0;
    if (previous) *previous = s->count;
    ++s->count;
    s->cv.notify_one();
    return 1;
}

void semaphoreClose(Handle* handle) {
    delete static_cast<Semaphore*>(*handle);
    *handle = nullptr;
}

uint32_t threadCreate(Handle* handle, ThreadStart start, void* parameter, uint32_t* threadId) {
    *handle = nullptr;
    auto* t = new (std::nothrow) Thread;
    if (!t) return 0;
    try {
        // The worker touches the record after start returns, so the record must live until the
        // thread has ended.
        t->thread = std::thread([t, start, parameter] {
            start(parameter);
            std::lock_guard<std::mutex> lk(t->m);
            t->done = true;
            t->cv.notify_all();
        });
    } catch (...) {
        // std::thread throws when the system cannot start a thread; no exception may reach the
        // caller.
        delete t;
        return 0;
    }
    if (threadId) *threadId = threadIdFor(t->thread);
    *handle = t;
    return 0;
}

uint32_t threadJoin(Handle* handle, int32_t timeoutMs) {
    auto* t = static_cast<Thread*>(*handle);
    if (!t || t->joined) return 0;
    {
        std::unique_lock<std::mutex> lk(t->m);
        if (timeoutMs == -1)
            t->cv.wait(lk, [t] { return t->done; });
        else if (timeoutMs > 0)
            t->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [t] { return t->done; });
        if (!t->done) return 0;
    }
    // done is set while the worker still holds the mutex, so only this join proves its last use of
    // the record is over.
    t->thread.join();
    t->joined = true;
    return 0;
}

uint32_t threadClose(Handle* handle) {
    auto* t = static_cast<Thread*>(*handle);
    if (t) {
        // A thread closed before it was joined keeps running on its own.
        if (!t->joined && t->thread.joinable()) {
            std::unique_lock<std::mutex> lk(t->m);
            if (t->done) {
                // Released before the delete, or lk would later unlock a destroyed mutex.
                lk.unlock();
                t->thread.join();
                delete t;
            } else {
                t->thread.detach();
                // The record must outlive the detached thread; it is small and
                // closing a running worker does not happen in the library.
            }
        } else {
            delete t;
        }
    }
    *handle = nullptr;
    return 0;
}

}  // namespace m4v
