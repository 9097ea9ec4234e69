#pragma once

#include "AudioRing.h"

#include <atomic>
#include <optional>

/** The mix on its way from the host's audio thread to the network: the ring of captured
    samples and what is known about the audio (rate, block size, channels, frames passed).

    The host's threads write here (prepare, capture); the phone session's network thread reads,
    in whole frames, through the reader's side below (the ring itself stays inside). Everything
    shared is atomic or goes through the ring, so the audio thread never waits.
*/
class AudioFeed
{
public:
    /** The channels assumed before a block says otherwise, and for a block without any. */
    static constexpr int defaultChannels = 2;

    AudioFeed();
    ~AudioFeed();

    //==============================================================================
    // The host's side.

    /** New rate and block size; the ring starts empty. */
    void prepare (double newSampleRate, int samplesPerBlock) noexcept;

    /** Counts a block and, while capturing, appends it to the ring (or drops it whole when
        the ring lacks room) and stamps it. Never allocates, locks or blocks, and makes no
        system call: the stamp's clock is read in user space.
    */
    void capture (const float* const* channels, int numChannelsInBlock, int numFrames, bool capturing) noexcept;

    //==============================================================================
    /** The latest block captured, as the audio thread left it. */
    struct BlockStamp
    {
        uint64_t frames = 0;      // every frame processed up to the end of the block
        int blockFrames = 0;      // the block's own size
        double writtenMs = 0.0;   // when it was in the ring, on juce::Time::getMillisecondCounterHiRes
    };

    /** Reader side (network thread): nothing when no block was stamped yet, or the audio thread
        was held up in the middle of stamping one.
    */
    std::optional<BlockStamp> getLatestBlock() const noexcept;

    //==============================================================================
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getNumChannels() const noexcept { return numChannels.load(); }
    int getBlockSize() const noexcept { return blockSize.load(); }
    uint64_t getSamplesProcessed() const noexcept { return samplesProcessed.load(); }

    //==============================================================================
    // The reader's side (network thread): the ring's one reader, in whole frames.

    /** The channels the stream is read in: the last block's, or defaultChannels when it had none. */
    int getStreamChannels() const noexcept;

    /** Frames of that many channels ready to read, once any reset asked for is done. */
    int getFramesReady (int channels) noexcept { return ring.getNumReady() / channels; }

    /** Copies that many ready frames, interleaved, into dest and releases them from the ring. */
    void readFrames (float* dest, int frames, int channels) noexcept { ring.read (dest, frames * channels); }

    /** Drops everything ready now: a reset the reader does itself. */
    void discardReady() noexcept { ring.discardAll(); }

    /** Any thread: everything captured so far is dropped before the reader's next look. */
    void requestReset() noexcept { ring.requestReset(); }

private:
    void stamp (uint64_t frames, int blockFrames, double writtenMs) noexcept;

    AudioRing ring;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> numChannels { defaultChannels };
    std::atomic<int> blockSize { 0 };
    std::atomic<uint64_t> samplesProcessed { 0 };

    // The stamp: the one writer makes the sequence odd while it changes the fields, so that a
    // reader can tell a stamp half written from a whole one without either of them waiting.
    std::atomic<uint32_t> stampSequence { 0 };
    std::atomic<uint64_t> stampFrames { 0 };
    std::atomic<int> stampBlockFrames { 0 };
    std::atomic<double> stampMs { 0.0 };
    static_assert (std::atomic<double>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
                   "the audio thread stamps its blocks without a lock");

    JUCE_DECLARE_NON_COPYABLE (AudioFeed)
};
