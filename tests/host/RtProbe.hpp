// Counts what a thread asks of the C library that a real-time thread must not: heap
// allocations and frees (malloc and its relatives, operator new and delete) and mutex locks.
// The counting functions are interposed in the test executable, so they also see the calls
// made by a module it loads with dlopen. Only the thread inside a Scope is counted.
#pragma once

#include <cstdint>

namespace velmora::host::rt
{

struct Counts
{
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t locks = 0;    // pthread_mutex_lock: may wait
    uint64_t tryLocks = 0; // pthread_mutex_trylock: never waits, counted apart
    // Locks taken meanwhile by every other thread: a sign of what the process's other threads
    // (an analysis worker publishing its results, say) were doing.
    uint64_t otherThreadLocks = 0;
};

// Counts the calling thread's requests from construction to `stop` (or destruction). One scope
// at a time in the process; the counters start from zero.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Stops counting and returns what was counted.
    Counts stop();
};

} // namespace velmora::host::rt
