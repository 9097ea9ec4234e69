#include "PacketSlots.h"

#include <algorithm>
#include <cstring>

PacketSlots::PacketSlots()
    : data ((size_t) numSlots * maxSamples), numbers ((size_t) numSlots), arrivals ((size_t) numSlots), full ((size_t) numSlots)
{
}

void PacketSlots::clear() noexcept
{
    std::fill (full.begin(), full.end(), (uint8_t) 0);
    held = 0;
}

bool PacketSlots::store (int64_t k, const float* stereo, int frames, double arrival) noexcept
{
    const auto i = index (k);

    if (full[i])
        return false;

    std::memcpy (data.data() + i * maxSamples, stereo, sizeof (float) * (size_t) std::min (frames * 2, maxSamples));
    numbers[i] = k;
    arrivals[i] = arrival;
    full[i] = 1;
    newest = held == 0 ? k : std::max (newest, k);
    ++held;
    return true;
}

bool PacketSlots::has (int64_t k) const noexcept
{
    const auto i = index (k);
    return full[i] && numbers[i] == k;
}

void PacketSlots::release (int64_t k) noexcept
{
    const auto i = index (k);

    if (full[i] && numbers[i] == k)
    {
        full[i] = 0;
        --held;
    }
}

int64_t PacketSlots::lowest() const noexcept
{
    auto low = newest;

    for (size_t i = 0; i < full.size(); ++i)
        if (full[i])
            low = std::min (low, numbers[i]);

    return low;
}
