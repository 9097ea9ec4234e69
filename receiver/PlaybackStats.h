#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** What the player publishes for anyone to read: written by the audio thread (and the
    network thread for what it sees), read by whoever shows them. Plain relaxed atomics.
*/
struct PlaybackStats
{
    std::atomic<long long> underruns { 0 }, concealedPackets { 0 }, latePackets { 0 }, skips { 0 }, deviceStalls { 0 };
    std::atomic<long long> playedFrames { 0 }, playingCallbacks { 0 };
    std::atomic<long long> refusedStreams { 0 };     // pairs of stream and device rates that cannot be played
    std::atomic<long long> recoveredPackets { 0 };   // packets stored from a later one's copy before they were needed
    std::atomic<float> bufferMs { 0.0f }, targetMs { 0.0f }, driftPpm { 0.0f };
    std::atomic<float> worstBufferErrorMs { 0.0f };   // since settling, |buffer - target|
    std::atomic<bool> playing { false };

    /** Packet arrival to device output, in tenths of a millisecond. 64-bit counts: a bin of
        32 bits fills in days at the highest packet rates.
    */
    static constexpr int latencyBins = 20000;
    std::array<std::atomic<uint64_t>, latencyBins> latency {};

    void addLatency (double seconds) noexcept;

    /** The latency that the given share of packets did not exceed, in ms (0 when none). */
    double latencyQuantileMs (double share) const noexcept;
};
