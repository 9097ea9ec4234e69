#pragma once

#include "AudioRing.h"

#include <atomic>

/** The mix on its way from the host's audio thread to the network: the ring of captured
    samples and what is known about the audio (rate, block size, channels, frames passed).

    The host's threads write here (prepare, capture); the phone session reads. Everything shared
    is atomic or goes through the ring, so the audio thread never waits.
*/
class AudioFeed
{
public:
    AudioFeed();
    ~AudioFeed();

    //==============================================================================
    // The host's side.

    /** New rate and block size; the ring starts empty. */
    void prepare (double newSampleRate, int samplesPerBlock) noexcept;

    /** Counts a block and, while capturing, appends it to the ring (or drops it whole when
        the ring lacks room). Never allocates, locks or blocks.
    */
    void capture (const float* const* channels, int numChannelsInBlock, int numFrames, bool capturing) noexcept;

    //==============================================================================
    double getSampleRate() const noexcept        { return sampleRate.load(); }
    int getNumChannels() const noexcept          { return numChannels.load(); }
    int getBlockSize() const noexcept            { return blockSize.load(); }
    uint64_t getSamplesProcessed() const noexcept { return samplesProcessed.load(); }

    AudioRing& getRing() noexcept                { return ring; }

private:
    AudioRing ring;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> numChannels { 2 };
    std::atomic<int> blockSize { 0 };
    std::atomic<uint64_t> samplesProcessed { 0 };

    JUCE_DECLARE_NON_COPYABLE (AudioFeed)
};
