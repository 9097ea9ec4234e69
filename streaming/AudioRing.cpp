#include "AudioRing.h"

AudioRing::AudioRing()
    : ringBuffer ((size_t) capacity, 0.0f)
{
}

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) && ! TESSIVO_SANITIZED
// Built for the wider vector units too; the loader picks what the processor has. Not in
// sanitized builds: the loader runs that choice before the sanitizers' runtime is ready.
#define TESSIVO_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
#define TESSIVO_VECTOR_CLONES
#endif

namespace
{
    /** Writes samples [first, first + count) of the block, interleaved frame by frame, to dest.
        A region of the ring may begin or end in the middle of a frame; whole frames in between
        go through a tight loop that the compiler can vectorise.
    */
    TESSIVO_VECTOR_CLONES
    void interleave (float* dest, const float* const* channels, int numChannels, long long first, int count) noexcept
    {
        auto frame = (int) (first / numChannels);
        auto channel = (int) (first % numChannels);
        int i = 0;

        const auto copyOne = [&] {
            dest[i++] = channels[channel][frame];

            if (++channel == numChannels)
            {
                channel = 0;
                ++frame;
            }
        };

        while (channel != 0 && i < count)
            copyOne();

        const auto wholeFrames = (count - i) / numChannels;
        auto* d = dest + i;

        if (numChannels == 1)
        {
            std::copy (channels[0] + frame, channels[0] + frame + wholeFrames, d);
        }
        else if (numChannels == 2)
        {
            // The ring never overlaps the host's buffers: saying so lets the loop be vectorised.
            const float* __restrict left = channels[0] + frame;
            const float* __restrict right = channels[1] + frame;
            float* __restrict out = d;

            for (int f = 0; f < wholeFrames; ++f)
            {
                out[2 * f] = left[f];
                out[2 * f + 1] = right[f];
            }
        }
        else
        {
            for (int f = 0; f < wholeFrames; ++f)
                for (int c = 0; c < numChannels; ++c)
                    d[f * numChannels + c] = channels[c][frame + f];
        }

        i += wholeFrames * numChannels;
        frame += wholeFrames;

        while (i < count)
            copyOne();
    }
}

bool AudioRing::writeBlock (const float* const* channels, int numChannels, int numFrames) noexcept
{
    if (numChannels <= 0 || numFrames <= 0)
        return true;

    const auto total = (long long) numChannels * (long long) numFrames;

    if (total > (long long) ringFifo.getFreeSpace())
        return false;

    int start1, size1, start2, size2;
    ringFifo.prepareToWrite ((int) total, start1, size1, start2, size2);

    if ((long long) size1 + size2 != total)
        return false;

    interleave (ringBuffer.data() + start1, channels, numChannels, 0, size1);
    interleave (ringBuffer.data() + start2, channels, numChannels, size1, size2);

    ringFifo.finishedWrite ((int) total);

    // Only this thread writes the count: a release store is enough, and cheaper than a locked add.
    samplesWritten.store (samplesWritten.load (std::memory_order_relaxed) + (uint64_t) total, std::memory_order_release);
    return true;
}

void AudioRing::requestReset() noexcept
{
    const auto target = samplesWritten.load (std::memory_order_acquire);
    auto current = discardUpTo.load();

    while (current < target && ! discardUpTo.compare_exchange_weak (current, target))
    {}
}

int AudioRing::getFreeSpace() const noexcept
{
    return ringFifo.getFreeSpace();
}

int AudioRing::getNumReady() noexcept
{
    honourResetRequest();
    return ringFifo.getNumReady();
}

void AudioRing::read (float* dest, int numSamples) noexcept
{
    int start1, size1, start2, size2;
    ringFifo.prepareToRead (numSamples, start1, size1, start2, size2);

    const auto* ring = ringBuffer.data();
    std::copy (ring + start1, ring + start1 + size1, dest);
    std::copy (ring + start2, ring + start2 + size2, dest + size1);

    ringFifo.finishedRead (size1 + size2);
    samplesRead += (uint64_t) (size1 + size2);
}

void AudioRing::discardAll() noexcept
{
    const auto ready = ringFifo.getNumReady();
    ringFifo.finishedRead (ready);
    samplesRead += (uint64_t) ready;
}

void AudioRing::honourResetRequest() noexcept
{
    const auto target = discardUpTo.load();

    if (target <= samplesRead)
        return;

    // Everything up to target was committed before the request read it, so it is all ready.
    const auto n = (int) std::min<uint64_t> (target - samplesRead, (uint64_t) ringFifo.getNumReady());
    ringFifo.finishedRead (n);
    samplesRead += (uint64_t) n;
}
