#include "PcmFifo.h"

PcmFifo::PcmFifo (size_t capacitySamples)
    : ring (capacitySamples, 0.0f)
{
}

bool PcmFifo::push (const float* interleaved, int frames, int channels, int sampleRate) noexcept
{
    if (frames <= 0 || channels <= 0)
        return true;

    const auto samples = (uint64_t) frames * (uint64_t) channels;
    const auto needed = samples + headerSamples;
    const auto w = written.load (std::memory_order_relaxed);
    const auto r = read.load (std::memory_order_acquire);

    if (w - r + needed > ring.size())
    {
        droppedFrames.fetch_add ((uint64_t) frames, std::memory_order_relaxed);
        return false;
    }

    const auto size = ring.size();
    auto at = w;
    const auto put = [&] (float v) { ring[(size_t) (at++ % size)] = v; };

    // Whole numbers up to 2^24 are exact in a float: channels, rates and frame counts all are.
    put ((float) channels);
    put ((float) sampleRate);
    put ((float) frames);

    for (uint64_t i = 0; i < samples; ++i)
        put (interleaved[i]);

    written.store (at, std::memory_order_release);
    return true;
}

bool PcmFifo::pop (Piece& piece)
{
    const auto r = read.load (std::memory_order_relaxed);
    const auto w = written.load (std::memory_order_acquire);

    if (w == r)
        return false;

    const auto size = ring.size();
    auto at = r;
    const auto get = [&] { return ring[(size_t) (at++ % size)]; };

    piece.channels = (int) get();
    piece.sampleRate = (int) get();
    piece.frames = (int) get();

    const auto samples = (size_t) piece.frames * (size_t) piece.channels;
    scratch.resize (samples);

    for (size_t i = 0; i < samples; ++i)
        scratch[i] = get();

    piece.samples = scratch.data();
    read.store (at, std::memory_order_release);
    return true;
}
