#include <gtest/gtest.h>

#include "streaming/AudioFeed.h"

#include <thread>

namespace
{
    /** Sizes of the blocks in the stamping test: the count at the end of a block names it. */
    int blockSizeAt (int index) { return 1 + index % 7; }
}

TEST (AudioFeed, StampsEachBlockCapturedWithItsCountSizeAndTime)
{
    AudioFeed feed;
    std::vector<float> left (512), right (512);
    const float* channels[] = { left.data(), right.data() };

    EXPECT_FALSE (feed.getLatestBlock().has_value());

    // Not capturing: counted, not stamped (nobody paces a stream that isn't there).
    feed.capture (channels, 2, 512, false);
    EXPECT_FALSE (feed.getLatestBlock().has_value());

    const auto before = juce::Time::getMillisecondCounterHiRes();
    feed.capture (channels, 2, 480, true);
    const auto after = juce::Time::getMillisecondCounterHiRes();

    const auto stamp = feed.getLatestBlock();
    ASSERT_TRUE (stamp.has_value());
    EXPECT_EQ (stamp->frames, 512u + 480u);
    EXPECT_EQ (stamp->blockFrames, 480);
    EXPECT_GE (stamp->writtenMs, before);
    EXPECT_LE (stamp->writtenMs, after);

    // An empty block leaves the last stamp as it was.
    feed.capture (channels, 2, 0, true);
    EXPECT_EQ (feed.getLatestBlock()->frames, 992u);
}

TEST (AudioFeed, AStampIsNeverReadHalfWritten)
{
    AudioFeed feed;
    std::vector<float> samples (8);
    const float* channels[] = { samples.data() };

    // The count at the end of each block, so that a stamp's count names its block's size.
    std::vector<uint64_t> ends;
    uint64_t total = 0;
    constexpr int blocks = 300000;

    for (int i = 0; i < blocks; ++i)
        ends.push_back (total += (uint64_t) blockSizeAt (i));

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        for (int i = 0; i < blocks; ++i)
            feed.capture (channels, 1, blockSizeAt (i), true);

        done = true;
    });

    int torn = 0, seen = 0;
    uint64_t lastFrames = 0;
    double lastMs = 0.0;

    while (! done)
    {
        const auto stamp = feed.getLatestBlock();

        if (! stamp.has_value())
            continue;

        ++seen;
        const auto index = std::lower_bound (ends.begin(), ends.end(), stamp->frames) - ends.begin();

        if (index >= (long) ends.size() || ends[(size_t) index] != stamp->frames || blockSizeAt ((int) index) != stamp->blockFrames
            || stamp->frames < lastFrames || stamp->writtenMs < lastMs)
            ++torn;

        lastFrames = stamp->frames;
        lastMs = stamp->writtenMs;
    }

    audio.join();

    EXPECT_GT (seen, 0);
    EXPECT_EQ (torn, 0);
}
