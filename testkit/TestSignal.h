#pragma once

#include <cmath>
#include <cstdint>

/** A deterministic signal whose every sample names its own frame and channel, so a receiver
    can tell exactly which stretch of the input it got. Values are exact in a 32-bit float.
*/
namespace TestSignal
{
    constexpr uint64_t period = 1u << 22;   // frames before the numbering wraps (87 s at 48 kHz)

    inline float ramp (uint64_t frame, int channel)
    {
        return (float) ((frame % period) * 2 + (uint64_t) channel) / 16777216.0f;
    }

    /** Two steady tones a channel, each a whole number of hertz (so the signal repeats every
        second at any whole rate): what survives a lossy codec, which takes the ramp for the
        near-DC it is and filters it away. A receiver finds where it is by correlation.
    */
    inline float tones (uint64_t frame, int channel, double sampleRate)
    {
        constexpr double twoPi = 6.283185307179586;
        const auto t = (double) (frame % (uint64_t) sampleRate) / sampleRate;
        return (float) (0.3 * std::sin (twoPi * 997.0 * t) + 0.2 * std::sin (twoPi * (channel == 0 ? 1499.0 : 2503.0) * t));
    }

    /** The frame number (modulo period) that a ramp sample of the given channel names. */
    inline int64_t frameOf (float value, int channel)
    {
        const auto n = (int64_t) std::llround ((double) value * 16777216.0);
        return (n - channel) % 2 == 0 ? (n - channel) / 2 : -1;
    }
}
