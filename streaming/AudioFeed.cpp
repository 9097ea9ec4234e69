#include "AudioFeed.h"

AudioFeed::AudioFeed() = default;
AudioFeed::~AudioFeed() = default;

void AudioFeed::prepare (double newSampleRate, int samplesPerBlock) noexcept
{
    sampleRate.store (newSampleRate);
    blockSize.store (samplesPerBlock);
    ring.requestReset();
}

void AudioFeed::capture (const float* const* channels, int numChannelsInBlock, int numFrames, bool capturing) noexcept
{
    // The channel count rarely changes: storing it only then saves a locked write per block.
    if (numChannels.load (std::memory_order_relaxed) != numChannelsInBlock)
        numChannels.store (numChannelsInBlock);

    // Only this thread writes the count: a release store is enough, and cheaper than a locked add.
    samplesProcessed.store (samplesProcessed.load (std::memory_order_relaxed) + (uint64_t) juce::jmax (0, numFrames),
                            std::memory_order_release);

    if (capturing)
        ring.writeBlock (channels, numChannelsInBlock, numFrames);
}
