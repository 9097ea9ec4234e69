#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

#if TESSIVO_SANITIZED || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIVO_COUNT_ALLOCATIONS 0
#elif defined(__linux__) && defined(__GLIBC__)
#define TESSIVO_COUNT_ALLOCATIONS 1
#else
#define TESSIVO_COUNT_ALLOCATIONS 0
#endif

namespace
{
    thread_local bool marked = false;
    thread_local long long count = 0;
}

namespace AllocationCounter
{
    bool isAvailable() { return TESSIVO_COUNT_ALLOCATIONS != 0; }
    void mark()
    {
        count = 0;
        marked = true;
    }
    long long unmark()
    {
        marked = false;
        return count;
    }
}

#if TESSIVO_COUNT_ALLOCATIONS
// The executable exports these (it links with -rdynamic), so every library loaded into the
// process, the plug-in included, allocates through them. They forward to glibc's own.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size)
    {
        if (marked)
            ++count;

        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        if (marked)
            ++count;

        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        if (marked)
            ++count;

        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        if (marked)
            ++count;

        return __libc_memalign (alignment, size);
    }

    // Aligned operator new comes through here.
    void* aligned_alloc (size_t alignment, size_t size)
    {
        if (marked)
            ++count;

        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        if (marked)
            ++count;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}
#endif
