#pragma once

#include <atomic>
#include <sys/types.h>

/** What an audio thread must never do, counted: every allocation (operator new, malloc and its
    kin) and every pthread_mutex_lock made by a thread while it is marked. The realtime test
    executable replaces those functions (AudioThreadCounter.cpp); it is built only without
    sanitizers, whose interceptors claim them too.
*/
namespace AudioThreadCounter
{
    void reset() noexcept;   // zeroes the counts
    void mark() noexcept;    // the calling thread's calls count until unmark
    void unmark() noexcept;

    int allocations() noexcept;
    int locks() noexcept;

    /** Zeroes the counts and marks the calling thread for its lifetime. */
    struct Scope
    {
        Scope()
        {
            reset();
            mark();
        }
        ~Scope() { unmark(); }
    };
}

/** Every allocation one chosen thread makes (by its kernel id; 0 for none), marked or not. */
extern std::atomic<pid_t> watchedThread;
extern std::atomic<long long> watchedAllocations;
