// A counting semaphore whose post real-time code may make: a thread that wants to sleep until
// another has something for it to do.
//
// The count lives in an atomic in front of the operating system's semaphore, which is touched
// only when it has to be: a post is one atomic addition and calls the system only when a thread
// is asleep in a wait (or on its way there), and a wait that finds a post already made returns
// without the system. So `post` takes no lock, allocates nothing and never blocks, and is safe
// on the audio thread; the waits may block and belong to the thread that sleeps.
//
// Threads: `post` from any thread; `wait`, `waitFor` and `tryWait` from any thread, though the
// product has a single waiter. This header and Semaphore.cpp hold the only operating-system
// code of the libraries.
#pragma once

#include <atomic>
#include <cstdint>

#if !defined(_WIN32)
#include <semaphore.h>
#endif

namespace velmora
{

class Semaphore
{
public:
    // Starts with no post. Throws std::system_error when the system gives no semaphore.
    Semaphore();
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Any thread, real-time code included.
    void post() noexcept;

    // Takes one post, sleeping until there is one.
    void wait() noexcept;
    // Takes one post, sleeping at most `timeoutMs` for it; false when none came in time.
    bool waitFor(uint32_t timeoutMs) noexcept;
    // Takes one post if there is one, without sleeping.
    bool tryWait() noexcept;

private:
    // The system's semaphore, posted only for a waiter that went (or is going) to sleep.
    void systemPost() noexcept;
    void systemWait() noexcept;
    bool systemWaitFor(uint32_t timeoutMs) noexcept;

    // Posts not yet taken, minus the waiters that found none: negative while a thread sleeps.
    std::atomic<int32_t> count{0};
#if defined(_WIN32)
    void* handle = nullptr;
#else
    sem_t semaphore;
#endif
};

} // namespace velmora
