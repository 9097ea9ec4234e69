#include "AudioFeed.h"

AudioFeed::AudioFeed() = default;
AudioFeed::~AudioFeed() = default;

void AudioFeed::prepare (double newSampleRate, int samplesPerBlock) noexcept
{
    sampleRate.store (newSampleRate);
    blockSize.store (samplesPerBlock);
    ring.requestReset();
}

int AudioFeed::getStreamChannels() const noexcept
{
    const auto channels = numChannels.load();
    return channels > 0 ? channels : defaultChannels;
}

void AudioFeed::capture (const float* const* channels, int numChannelsInBlock, int numFrames, bool capturing) noexcept
{
    // The channel count rarely changes: storing it only then saves a locked write per block.
    if (numChannels.load (std::memory_order_relaxed) != numChannelsInBlock)
        numChannels.store (numChannelsInBlock);

    // Only this thread writes the count: a release store is enough, and cheaper than a locked add.
    const auto processed = samplesProcessed.load (std::memory_order_relaxed) + (uint64_t) juce::jmax (0, numFrames);
    samplesProcessed.store (processed, std::memory_order_release);

    if (capturing && numFrames > 0)
    {
        ring.writeBlock (channels, numChannelsInBlock, numFrames);

        // The clock is read in user space (the vDSO on Linux, the performance counter on Windows).
        stamp (processed, numFrames, juce::Time::getMillisecondCounterHiRes());
    }
}

void AudioFeed::stamp (uint64_t frames, int blockFrames, double writtenMs) noexcept
{
    const auto sequence = stampSequence.load (std::memory_order_relaxed);
    stampSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    stampFrames.store (frames, std::memory_order_relaxed);
    stampBlockFrames.store (blockFrames, std::memory_order_relaxed);
    stampMs.store (writtenMs, std::memory_order_relaxed);

    stampSequence.store (sequence + 2, std::memory_order_release);
}

std::optional<AudioFeed::BlockStamp> AudioFeed::getLatestBlock() const noexcept
{
    // A stamp takes the writer a few stores: a reader that catches it in between looks again a
    // few times, then goes without.
    constexpr int attempts = 8;

    for (int i = 0; i < attempts; ++i)
    {
        const auto before = stampSequence.load (std::memory_order_acquire);

        if (before == 0)
            return {};

        if ((before & 1) != 0)
            continue;

        BlockStamp s;
        s.frames = stampFrames.load (std::memory_order_relaxed);
        s.blockFrames = stampBlockFrames.load (std::memory_order_relaxed);
        s.writtenMs = stampMs.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        if (stampSequence.load (std::memory_order_relaxed) == before)
            return s;
    }

    return {};
}
