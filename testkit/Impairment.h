#pragma once

#include <cstdint>
#include <random>

/** What a bad network does to one direction of a UDP flow: each datagram is dropped, or sent
    after a delay with jitter, sometimes held back behind later ones, sometimes twice. Seeded,
    so the same run can be made again.
*/
class Impairment
{
public:
    struct Settings
    {
        double delayMs = 0.0, jitterMs = 0.0;   // delay uniform in delay ± jitter (never below 0)
        double lossPercent = 0.0;
        double reorderPercent = 0.0, reorderDelayMs = 10.0;   // held back this much more
        double duplicatePercent = 0.0;
        uint64_t seed = 1;
    };

    explicit Impairment (const Settings& s) : settings (s), random (s.seed) {}

    /** When the copies of a datagram that arrived at nowMs leave: 0, 1 or 2 of them. */
    int schedule (double nowMs, double sendAtMs[2]);

    struct Counts
    {
        long long in = 0, dropped = 0, reordered = 0, duplicated = 0;
    };
    const Counts& getCounts() const noexcept { return counts; }

private:
    double delay();
    bool chance (double percent) { return uniform (random) * 100.0 < percent; }

    Settings settings;
    std::mt19937_64 random;
    std::uniform_real_distribution<double> uniform { 0.0, 1.0 };
    Counts counts;
};
