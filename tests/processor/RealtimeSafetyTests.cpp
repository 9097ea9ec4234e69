// processBlock runs on the host's audio thread: it must never allocate or take a lock. The
// executable counts every such call made by a thread while it is marked as the audio thread
// (support/AudioThreadCounter.cpp).
#include "support/AudioThreadCounter.h"
#include "support/StreamingFixture.h"

using AudioThreadScope = AudioThreadCounter::Scope;

TEST (RealtimeSafety, TheCountersCatchWhatTheyAreMeantTo)
{
    {
        AudioThreadScope scope;
        // Through volatile pointers, so that the compiler keeps the pairs it could leave out.
        int* volatile object = new int (1);
        delete object;
        void* volatile block = std::malloc (16);
        std::free (block);
        juce::CriticalSection cs;
        const juce::ScopedLock sl (cs);
    }

    EXPECT_EQ (AudioThreadCounter::allocations(), 2);
    EXPECT_GE (AudioThreadCounter::locks(), 1);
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

        ASSERT_EQ (AudioThreadCounter::allocations(), 0) << "round " << round;
        ASSERT_EQ (AudioThreadCounter::locks(), 0) << "round " << round;
        juce::Thread::sleep (1);
    }

    // While streaming is off the path is shorter, and just as clean.
    processor->setStreaming (false);

    {
        AudioThreadScope scope;
        processor->processBlock (stereo, midi);
    }

    EXPECT_EQ (AudioThreadCounter::allocations(), 0);
    EXPECT_EQ (AudioThreadCounter::locks(), 0);
}
