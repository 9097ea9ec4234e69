#pragma once

/** Allocation on the host's audio thread, inside this module.

    The framework's VST3 client makes a few small, short-lived allocations while it processes a
    block (it copies a channel map per bus). This module replaces its own operator new and
    delete: while a thread is inside the component's process call, small requests are served
    from a fixed pool with lock-free slots, so processing never reaches the system allocator.
    Everything else goes to malloc and free as before. The replacement is local to the module:
    the host and other plug-ins keep their own.
*/
namespace AudioThreadAllocator
{
    /** Marks the calling thread as processing for the lifetime of the object. */
    struct ScopedProcessing
    {
        ScopedProcessing() noexcept;
        ~ScopedProcessing() noexcept;
    };

    /** Requests that had to go to the system allocator while processing (pool full or too large). */
    long long getOverflowCount() noexcept;
}
