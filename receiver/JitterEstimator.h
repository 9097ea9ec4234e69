#pragma once

#include <array>

/** How late packets come against their nominal arrival, kept as a slowly forgetting histogram,
    and the buffer delay that would have caught all but a given share of them.
*/
class JitterEstimator
{
public:
    JitterEstimator() { reset(); }

    void reset() noexcept;

    /** One packet's lateness in seconds (negative: early). */
    void add (double lateness) noexcept;

    /** Call once a second: old observations fade (half-life about half a minute). */
    void age() noexcept;

    /** Lateness in seconds that the given share (say 0.999) of the packets did not exceed. */
    double quantile (double share) const noexcept;

    double count() const noexcept { return total; }

private:
    static constexpr double binWidth = 0.00025, lowest = -0.05;
    static constexpr int numBins = 2000;   // -50 ms to +450 ms

    std::array<float, numBins> bins {};
    double total = 0.0;
};
