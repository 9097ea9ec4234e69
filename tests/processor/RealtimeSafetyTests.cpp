// processBlock runs on the host's audio thread: it must never allocate or take a lock. This
// executable replaces the global allocation functions and interposes pthread_mutex_lock, and
// counts every call made by a thread while it is marked as the audio thread. It also replaces
// malloc itself, to count every allocation one chosen thread makes (see FloodTests.cpp).
#include "support/StreamingFixture.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    thread_local bool onAudioThread = false;
    std::atomic<int> allocations { 0 };
    std::atomic<int> locks { 0 };

    void* countedAllocation (std::size_t size)
    {
        if (onAudioThread)
            ++allocations;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    struct AudioThreadScope
    {
        AudioThreadScope()  { allocations = 0; locks = 0; onAudioThread = true; }
        ~AudioThreadScope() { onAudioThread = false; }
    };
}

std::atomic<pid_t> watchedThread { 0 };
std::atomic<long long> watchedAllocations { 0 };

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);

    static void countIfWatched()
    {
        const auto watched = watchedThread.load (std::memory_order_relaxed);

        if (watched != 0 && (pid_t) syscall (SYS_gettid) == watched)
            ++watchedAllocations;
    }

    void* malloc (size_t size)              { countIfWatched(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)    { countIfWatched(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size)    { countIfWatched(); return __libc_realloc (p, size); }
}

void* operator new (std::size_t size)                                    { return countedAllocation (size); }
void* operator new[] (std::size_t size)                                  { return countedAllocation (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept    { try { return countedAllocation (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept  { try { return countedAllocation (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept                                  { std::free (p); }
void operator delete[] (void* p) noexcept                                { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                   { std::free (p); }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    static const auto real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_lock");

    if (onAudioThread)
        ++locks;

    return real (mutex);
}

TEST (RealtimeSafety, TheCountersCatchWhatTheyAreMeantTo)
{
    {
        AudioThreadScope scope;
        delete new int (1);
        juce::CriticalSection cs;
        const juce::ScopedLock sl (cs);
    }

    EXPECT_EQ (allocations.load(), 1);
    EXPECT_GE (locks.load(), 1);
}

using RealtimeProcessing = StreamingFixture;

TEST_F (RealtimeProcessing, ProcessBlockNeitherAllocatesNorLocks)
{
    ASSERT_TRUE (startStreaming());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> stereo (2, 512), mono (1, 64), empty (2, 0), huge (2, 96000);

    for (int round = 0; round < 200; ++round)
    {
        {
            AudioThreadScope scope;
            processor->processBlock (stereo, midi);
            processor->processBlock (mono, midi);
            processor->processBlock (empty, midi);
            processor->processBlock (huge, midi);   // dropped whole: the ring can't hold it
        }

        ASSERT_EQ (allocations.load(), 0) << "round " << round;
        ASSERT_EQ (locks.load(), 0) << "round " << round;
        juce::Thread::sleep (1);
    }

    // While streaming is off the path is shorter, and just as clean.
    processor->setStreaming (false);

    {
        AudioThreadScope scope;
        processor->processBlock (stereo, midi);
    }

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}
