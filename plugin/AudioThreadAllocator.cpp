#include "AudioThreadAllocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if TESSIVO_SANITIZED || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIVO_REPLACE_ALLOCATION 0   // the sanitizers own the allocation functions
#else
#define TESSIVO_REPLACE_ALLOCATION 1
#endif

namespace
{
    constexpr size_t slotSize = 64;
    constexpr size_t numWords = 4;
    constexpr size_t numSlots = numWords * 64;

    alignas (64) unsigned char slots[numSlots][slotSize];
    std::atomic<uint64_t> used[numWords];
    std::atomic<long long> overflows { 0 };

#if defined(__GNUC__) && ! defined(_WIN32)
    // Static TLS: reading it never allocates, even in a module loaded at run time.
    __attribute__ ((tls_model ("initial-exec"))) thread_local int processingDepth = 0;
#else
    thread_local int processingDepth = 0;
#endif

    void* takeSlot() noexcept
    {
        for (size_t w = 0; w < numWords; ++w)
        {
            auto bits = used[w].load();

            while (bits != ~uint64_t (0))
            {
                uint64_t free = ~bits;
                int index = 0;

                while ((free & 1) == 0)
                {
                    free >>= 1;
                    ++index;
                }

                if (used[w].compare_exchange_weak (bits, bits | (uint64_t (1) << index)))
                    return slots[w * 64 + (size_t) index];
            }
        }

        return nullptr;
    }

    bool giveBack (void* p) noexcept
    {
        const auto* byte = static_cast<unsigned char*> (p);

        if (byte < &slots[0][0] || byte >= &slots[0][0] + sizeof (slots))
            return false;

        const auto index = (size_t) (byte - &slots[0][0]) / slotSize;
        used[index / 64].fetch_and (~(uint64_t (1) << (index % 64)));
        return true;
    }

    [[maybe_unused]] void* allocate (size_t size) noexcept
    {
        if (processingDepth > 0)
        {
            if (size <= slotSize)
                if (auto* p = takeSlot())
                    return p;

            ++overflows;
        }

        return std::malloc (size == 0 ? 1 : size);
    }

    [[maybe_unused]] void release (void* p) noexcept
    {
        if (p != nullptr && ! giveBack (p))
            std::free (p);
    }
}

namespace AudioThreadAllocator
{
    ScopedProcessing::ScopedProcessing() noexcept { ++processingDepth; }
    ScopedProcessing::~ScopedProcessing() noexcept { --processingDepth; }
    long long getOverflowCount() noexcept { return overflows.load(); }
}

#if TESSIVO_REPLACE_ALLOCATION
void* operator new (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
#endif
