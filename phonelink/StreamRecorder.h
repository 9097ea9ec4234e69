#pragma once

#include "protocol/AudioStreamReader.h"

#include <functional>
#include <string>
#include <vector>

/** Checks every audio packet a phone receives and keeps the books: layout and CRC-32, loss
    (numbers that never came, not those that came out of order), arrival jitter, and the samples
    themselves in arrival order. Reads the stream through the same front end as the player.
*/
class StreamRecorder
{
public:
    struct Stats
    {
        long long packets = 0;       // well-formed audio packets
        long long badPackets = 0;    // wrong layout or CRC-32, or nothing a receiver plays
        long long lostPackets = 0;   // numbers that never came (so far: see finish)
        long long reordered = 0;     // came after a later number
        long long duplicates = 0;    // came twice (only the first is kept)
        long long restarts = 0;      // sequence restarted at 0 (the quality changed)
        long long frames = 0;
        double jitterMs = 0.0;   // smoothed inter-arrival jitter
        int protocol = 0, channels = 0, frameSize = 0, quality = -1;
        uint32_t sampleRate = 0;
        uint16_t sessionId = 0;
    };

    /** Takes one datagram; returns false when it is not a well-formed audio packet. */
    bool addPacket (const uint8_t* data, int size, double arrivalMs);

    /** Called with the interleaved samples of every new packet, in arrival order. */
    std::function<void (const float* samples, int frames, int channels, uint32_t sampleRate)> onSamples;

    /** Keeps every received sample (interleaved) for later inspection when set. */
    void keepSamples (bool shouldKeep) { keep = shouldKeep; }
    const std::vector<float>& getSamples() const { return samples; }

    const Stats& getStats() const { return stats; }

    /** The books as the listening programs print them for scripts: "summary: packets=... jitter=...ms". */
    std::string summaryLine() const;

    /** The stream has ended: numbers still missing count as lost. */
    void finish();
    double getLastArrivalMs() const { return lastArrivalMs; }

    /** The last packet's header fields. */
    const Protocol::AudioFields& getLastFields() const { return lastFields; }

private:
    void updateCounts();

    Stats stats;
    AudioStreamReader reader;
    bool keep = false, started = false;
    double lastArrivalMs = 0.0;
    Protocol::AudioFields lastFields;
    std::vector<float> samples, scratch;
};
