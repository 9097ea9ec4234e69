#pragma once

#include "PacketQueue.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/** The jitter buffer's store: packets kept by their (unwrapped) number until played, so that
    arrival order does not matter. Fixed size; the audio thread owns it.
*/
class PacketSlots
{
public:
    static constexpr int numSlots = 512;

    PacketSlots();

    void clear() noexcept;

    /** False when the number's slot is taken by another packet still waiting. */
    bool store (int64_t k, const float* stereo, int frames, double arrival) noexcept;

    bool has (int64_t k) const noexcept;
    const float* samples (int64_t k) const noexcept { return data.data() + (size_t) index (k) * maxSamples; }
    double arrivalOf (int64_t k) const noexcept { return arrivals[(size_t) index (k)]; }
    void release (int64_t k) noexcept;

    /** The lowest and the highest number held (meaningless while empty). */
    int64_t lowest() const noexcept;
    int64_t highest() const noexcept { return newest; }
    bool isEmpty() const noexcept { return held == 0; }
    int count() const noexcept { return held; }

private:
    static constexpr int maxSamples = QueuedPacket::maxSamples;
    static size_t index (int64_t k) noexcept { return (size_t) (((k % numSlots) + numSlots) % numSlots); }

    std::vector<float> data;
    std::vector<int64_t> numbers;
    std::vector<double> arrivals;
    std::vector<uint8_t> full;
    int64_t newest = 0;
    int held = 0;
};
