// processBlock runs on the host's audio thread: it must never allocate or take a lock. The
// executable counts every such call made by a thread while it is marked as the audio thread
// (support/AudioThreadCounter.cpp).
#include "support/AudioThreadCounter.h"
#include "support/StreamingFixture.h"
#include "testkit/IcecastServer.h"
#include "testkit/PrivateSettingsFolder.h"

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

// Sending to a streaming server changes nothing on the audio thread: the mix leaves it as it
// always does, and the session's network thread hands it to the sender's own thread.
TEST (RealtimeSending, ProcessBlockNeitherAllocatesNorLocksWhileTheMixGoesToAServer)
{
    if (! IcecastServer::isInstalled())
        GTEST_FAIL() << "icecast2 is not installed (scripts/packages-test.txt)";

    PrivateSettingsFolder settings;
    IcecastServer server ({});
    std::string why;
    ASSERT_TRUE (server.start (why)) << why;

    TessivoProcessor processor (0);
    processor.prepareToPlay (48000.0, 512);
    processor.setServerMode (true);
    const auto url = "http://127.0.0.1:" + juce::String (server.getPort()) + "/mix.mp3";
    ASSERT_TRUE (processor.getServer().start (url, juce::String (server.getOptions().sourcePassword)).isEmpty());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> stereo (2, 512), mono (1, 64), huge (2, 96000);
    stereo.clear();
    mono.clear();
    huge.clear();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    int rounds = 0;

    // Until well into sending: the stream taken, and a good part of the mix uploaded.
    while (processor.getServer().getStatus().bytesSent < 48000 && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        {
            AudioThreadScope scope;
            processor.processBlock (stereo, midi);

            if (++rounds % 50 == 0)
            {
                processor.processBlock (mono, midi);
                processor.processBlock (huge, midi);
            }
        }

        ASSERT_EQ (AudioThreadCounter::allocations(), 0) << "round " << rounds;
        ASSERT_EQ (AudioThreadCounter::locks(), 0) << "round " << rounds;
        juce::Thread::sleep (10);
    }

    EXPECT_EQ (processor.getServer().getStatus().state, SendState::sending);
    EXPECT_GE (processor.getServer().getStatus().bytesSent, 48000u);
}
