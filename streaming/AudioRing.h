#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** The ring that carries interleaved audio from the host's audio thread (the one writer) to the
    network thread (the one reader).

    Resets may be asked for from any thread. A reset is never carried out by moving the fifo's
    positions under a busy writer or reader: it is recorded as "discard everything written so
    far", and the reader honours it before it next looks at the ring. Discarding only ever moves
    the read position over committed samples, so the writer is never disturbed, the ring always
    holds whole blocks, and audio written after the request is kept.
*/
class AudioRing
{
public:
    static constexpr int capacity = 192000;

    AudioRing();

    //==========================================================================
    // Writer side (audio thread). Never allocates, locks or blocks.

    /** Appends numFrames frames of numChannels channels, interleaved frame by frame, or nothing
        at all when the ring lacks room for the whole block. Returns true when the block was
        written (a block of zero samples counts as written).
    */
    bool writeBlock (const float* const* channels, int numChannels, int numFrames) noexcept;

    //==========================================================================
    // Any thread.

    /** Asks for everything written so far to be dropped; the reader does it before its next read. */
    void requestReset() noexcept;

    /** Free space as the writer sees it (in samples). */
    int getFreeSpace() const noexcept;

    //==========================================================================
    // Reader side (network thread).

    /** Samples ready to read, after any pending reset has been honoured. */
    int getNumReady() noexcept;

    /** Copies numSamples ready samples into dest and releases them from the ring.
        numSamples must not exceed what getNumReady returned.
    */
    void read (float* dest, int numSamples) noexcept;

    /** Discards everything that is ready now (a reset carried out by the reader itself). */
    void discardAll() noexcept;

private:
    void honourResetRequest() noexcept;

    juce::AbstractFifo ringFifo { capacity };
    std::vector<float> ringBuffer;
    std::atomic<uint64_t> samplesWritten { 0 };   // committed by the writer since construction
    std::atomic<uint64_t> discardUpTo { 0 };      // the reader drops samples up to this count
    uint64_t samplesRead = 0;                     // reader only

    JUCE_DECLARE_NON_COPYABLE (AudioRing)
};
