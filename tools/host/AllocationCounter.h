#pragma once

/** Counts heap allocations made by a thread while it is marked, across every library in the
    process (the plug-in's module included): the host replaces the allocation functions.
*/
namespace AllocationCounter
{
    /** False in builds whose sanitizers own the allocation functions. */
    bool isAvailable();

    /** Marks the calling thread: allocations it makes are counted until unmark. */
    void mark();
    long long unmark();

    struct ScopedMark
    {
        explicit ScopedMark (long long& total) : sum (total) { mark(); }
        ~ScopedMark() { sum += unmark(); }
        long long& sum;
    };
}
