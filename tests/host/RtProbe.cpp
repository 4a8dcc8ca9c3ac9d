/*
 * Replaces the heap functions, the C++ allocation operators and two mutex functions with versions
 * that count a call and then forward it. A thread-local flag, set by `Scope`, decides whether a
 * call counts; the totals are process-wide atomics that `Scope` zeroes at its start and reads in
 * `stop`. Heap calls forward to glibc's internal entry points, which need no lookup, while mutex
 * calls forward to addresses found with dlsym and cached.
 */
#include "RtProbe.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// glibc's own entry points behind the public names.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* ptr, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void* ptr);

namespace
{

// A plain flag in the executable's static TLS: reading it allocates nothing and calls nothing.
thread_local bool tCounting = false;
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
std::atomic<uint64_t> gLocks{0};
std::atomic<uint64_t> gTryLocks{0};
// Tells other threads that a scope is open, which they cannot learn from the thread-local flag.
std::atomic<bool> gScopeOpen{false};
std::atomic<uint64_t> gOtherThreadLocks{0};

// Relaxed order is enough, as the counters are plain totals that guard no other data.
inline void count(std::atomic<uint64_t>& counter)
{
    if (tCounting)
        counter.fetch_add(1, std::memory_order_relaxed);
}

using MutexFn = int (*)(pthread_mutex_t*);

// The library's functions, looked up on first use: a lock may be taken before any static
// initialiser of this file has run.
MutexFn next(std::atomic<MutexFn>& slot, const char* name)
{
    MutexFn fn = slot.load(std::memory_order_acquire);
    // Two threads may both find the slot empty; they look up the same address, so storing it twice
    // does no harm.
    if (fn == nullptr)
    {
        // RTLD_NEXT searches after this executable. A default search would find the wrapper below,
        // which would then call itself without end.
        fn = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, name));
        slot.store(fn, std::memory_order_release);
    }
    return fn;
}
std::atomic<MutexFn> gLock{nullptr};
std::atomic<MutexFn> gTryLock{nullptr};

// Zero bytes become one, since operator new must return a non-null pointer even then. Calling
// glibc directly, and not the `malloc` below, keeps one request from counting twice.
void* allocate(size_t size)
{
    count(gAllocations);
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    count(gAllocations);
    void* p = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Serves aligned blocks as well, because glibc frees memalign memory with the ordinary free.
// Deleting null is not counted.
void release(void* p)
{
    if (p != nullptr)
        count(gFrees);
    __libc_free(p);
}

} // namespace

namespace velmora::host::rt
{

Scope::Scope()
{
    gAllocations = 0;
    gFrees = 0;
    gLocks = 0;
    gTryLocks = 0;
    gOtherThreadLocks = 0;
    // Resolved outside the counted region, so that the lookup's own work is not counted.
    next(gLock, "pthread_mutex_lock");
    next(gTryLock, "pthread_mutex_trylock");
    tCounting = true;
    gScopeOpen = true;
}

Scope::~Scope()
{
    stop();
}

// Must run on the thread that built the scope, since it clears that thread's own flag. The
// destructor calls it again, which is harmless after an explicit stop.
Counts Scope::stop()
{
    tCounting = false;
    gScopeOpen = false;
    return {gAllocations.load(), gFrees.load(), gLocks.load(), gTryLocks.load(),
            gOtherThreadLocks.load()};
}

} // namespace velmora::host::rt

// C linkage gives these the exact symbol names that loaded modules ask for, so the dynamic linker
// can bind their calls here.
extern "C"
{
    void* malloc(size_t size) noexcept
    {
        count(gAllocations);
        return __libc_malloc(size);
    }

    void* calloc(size_t n, size_t size) noexcept
    {
        count(gAllocations);
        return __libc_calloc(n, size);
    }

    // Counts as one allocation whatever happens to the block: moved, resized in place or released.
    // No free is recorded for the old one.
    void* realloc(void* ptr, size_t size) noexcept
    {
        count(gAllocations);
        return __libc_realloc(ptr, size);
    }

    void* aligned_alloc(size_t alignment, size_t size) noexcept
    {
        count(gAllocations);
        return __libc_memalign(alignment, size);
    }

    void* memalign(size_t alignment, size_t size) noexcept
    {
        count(gAllocations);
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, size_t alignment, size_t size) noexcept
    {
        count(gAllocations);
        // The alignment must be a power of two no smaller than a pointer. 24 fails because 24 & 23
        // is 16, not zero; 0 fails the size test. The request has been counted by then, and `out`
        // is written only on success.
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    void free(void* ptr) noexcept
    {
        if (ptr != nullptr)
            count(gFrees);
        __libc_free(ptr);
    }

    // A lock goes to one of two counters: `gLocks` on the measured thread, `gOtherThreadLocks` on
    // another thread while a scope is open. Outside a scope it is only forwarded.
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        if (tCounting)
            gLocks.fetch_add(1, std::memory_order_relaxed);
        else if (gScopeOpen.load(std::memory_order_relaxed))
            gOtherThreadLocks.fetch_add(1, std::memory_order_relaxed);
        return next(gLock, "pthread_mutex_lock")(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
    {
        // Counts the attempt, whether or not the mutex was free; attempts by other threads are not
        // recorded.
        count(gTryLocks);
        return next(gTryLock, "pthread_mutex_trylock")(mutex);
    }
}

// The C++ allocation functions, counted directly rather than through malloc.
void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
// Bypasses `allocate`, which throws: this form must report failure by returning null.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    count(gAllocations);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    count(gAllocations);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// The size and alignment passed to these forms are unused, as glibc finds a block's extent from
// its pointer.
void operator delete(void* p, size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    release(p);
}
