#include "AudioRing.h"

AudioRing::AudioRing()
    : ringBuffer ((size_t) capacity, 0.0f)
{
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

    auto* ring = ringBuffer.data();
    int frame = 0, channel = 0;

    const auto copyRegion = [&] (int start, int size)
    {
        for (int i = 0; i < size; ++i)
        {
            ring[start + i] = channels[channel][frame];

            if (++channel == numChannels)
            {
                channel = 0;
                ++frame;
            }
        }
    };

    copyRegion (start1, size1);
    copyRegion (start2, size2);

    ringFifo.finishedWrite ((int) total);
    samplesWritten.fetch_add ((uint64_t) total);
    return true;
}

void AudioRing::requestReset() noexcept
{
    const auto target = samplesWritten.load();
    auto current = discardUpTo.load();

    while (current < target && ! discardUpTo.compare_exchange_weak (current, target)) {}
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
