// Replaces the global allocation functions and interposes pthread_mutex_lock for the whole
// executable, counting the calls of the thread marked as the audio thread, and every allocation
// of one watched thread.
#include "AudioThreadCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
    thread_local bool onAudioThread = false;
    std::atomic<int> allocationCount { 0 };
    std::atomic<int> lockCount { 0 };
}

namespace AudioThreadCounter
{
    void reset() noexcept
    {
        allocationCount = 0;
        lockCount = 0;
    }
    void mark() noexcept { onAudioThread = true; }
    void unmark() noexcept { onAudioThread = false; }
    int allocations() noexcept { return allocationCount.load(); }
    int locks() noexcept { return lockCount.load(); }
}

std::atomic<pid_t> watchedThread { 0 };
std::atomic<long long> watchedAllocations { 0 };

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    static void count()
    {
        if (onAudioThread)
            ++allocationCount;

        const auto watched = watchedThread.load (std::memory_order_relaxed);

        if (watched != 0 && (pid_t) syscall (SYS_gettid) == watched)
            ++watchedAllocations;
    }

    void* malloc (size_t size)
    {
        count();
        return __libc_malloc (size);
    }
    void* calloc (size_t n, size_t size)
    {
        count();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t size)
    {
        count();
        return __libc_realloc (p, size);
    }
    void* memalign (size_t a, size_t size)
    {
        count();
        return __libc_memalign (a, size);
    }

    // Aligned operator new comes through here.
    void* aligned_alloc (size_t a, size_t size)
    {
        count();
        return __libc_memalign (a, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        count();
        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}

namespace
{
    // Counted once, by malloc.
    void* allocate (std::size_t size)
    {
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    static const auto real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_lock");

    if (onAudioThread)
        ++lockCount;

    return real (mutex);
}
