#include "Semaphore.hpp"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <ctime>
// A deadline on the monotonic clock where the C library takes one, so that setting the wall
// clock neither cuts a sleep short nor stretches it.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
#define VELMORA_SEMAPHORE_MONOTONIC 1
#endif
#endif

namespace velmora
{

void Semaphore::post() noexcept
{
    // Release: what the poster wrote before posting is visible to the thread that takes it.
    if (count.fetch_add(1, std::memory_order_release) < 0)
        systemPost();
}

void Semaphore::wait() noexcept
{
    if (count.fetch_sub(1, std::memory_order_acquire) > 0)
        return;
    systemWait();
}

bool Semaphore::waitFor(uint32_t timeoutMs) noexcept
{
    if (count.fetch_sub(1, std::memory_order_acquire) > 0)
        return true;
    if (systemWaitFor(timeoutMs))
        return true;
    // Timed out: withdraw from the waiters, unless a post has counted on this one meanwhile. Such
    // a post has signalled the system, or is about to, and that signal must be taken here, or it
    // would wake the next wait for nothing.
    int32_t seen = count.load(std::memory_order_relaxed);
    while (seen < 0)
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed))
            return false;
    systemWait();
    return true;
}

bool Semaphore::tryWait() noexcept
{
    int32_t seen = count.load(std::memory_order_relaxed);
    while (seen > 0)
        if (count.compare_exchange_weak(seen, seen - 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
            return true;
    return false;
}

#if defined(_WIN32)

Semaphore::Semaphore()
{
    handle = CreateSemaphoreW(nullptr, 0, MAXLONG, nullptr);
    if (handle == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateSemaphoreW");
}

Semaphore::~Semaphore()
{
    CloseHandle(handle);
}

void Semaphore::systemPost() noexcept
{
    ReleaseSemaphore(handle, 1, nullptr);
}

void Semaphore::systemWait() noexcept
{
    WaitForSingleObject(handle, INFINITE);
}

bool Semaphore::systemWaitFor(uint32_t timeoutMs) noexcept
{
    return WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0;
}

#else

Semaphore::Semaphore()
{
    if (sem_init(&semaphore, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "sem_init");
}

Semaphore::~Semaphore()
{
    sem_destroy(&semaphore);
}

void Semaphore::systemPost() noexcept
{
    sem_post(&semaphore);
}

void Semaphore::systemWait() noexcept
{
    // A signal handler may interrupt the sleep; the post is still to come.
    while (sem_wait(&semaphore) != 0 && errno == EINTR)
    {
    }
}

bool Semaphore::systemWaitFor(uint32_t timeoutMs) noexcept
{
#if defined(VELMORA_SEMAPHORE_MONOTONIC)
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#else
    constexpr clockid_t kClock = CLOCK_REALTIME;
#endif
    timespec deadline{};
    clock_gettime(kClock, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;)
    {
#if defined(VELMORA_SEMAPHORE_MONOTONIC)
        const int result = sem_clockwait(&semaphore, kClock, &deadline);
#else
        const int result = sem_timedwait(&semaphore, &deadline);
#endif
        if (result == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

#endif

} // namespace velmora
