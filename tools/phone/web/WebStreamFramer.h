#pragma once

#include "receiver/SequenceTracker.h"

#include <cstdint>
#include <optional>
#include <string>

/** Turns the plug-in's audio packets into the page's binary messages. The page places audio by
    frame position, so the framer gives every packet the position of its first frame within the
    stream (from its sequence number: packets are all the same length), and starts a new epoch
    whenever the stream starts again or changes its format.

    A message, little-endian:

        0   u8   1 (audio)            1   u8   1 (layout version)
        2   u16  channels             4   u32  sample rate, Hz
        8   u32  frames               12  u32  epoch
        16  f64  position of the first frame within the epoch
        24  f64  when the bridge received the packet, monotonic ms
        32  f32  frames x channels samples, interleaved
*/
class WebStreamFramer
{
public:
    static constexpr int headerSize = 32;

    /** The message for one datagram, or nothing when it is not a well-formed audio packet (or a
        duplicate).
    */
    std::optional<std::string> frame (const uint8_t* data, int size, double arrivalMs);

    struct Header
    {
        int channels = 0, frames = 0;
        uint32_t sampleRate = 0, epoch = 0;
        double position = 0.0, bridgeMs = 0.0;
    };

    /** A message's header, for the tests and the tools that read the stream. */
    static std::optional<Header> readHeader (const std::string& message);

    const SequenceTracker::Counts& getCounts() const noexcept   { return sequence.getCounts(); }
    uint32_t getEpoch() const noexcept                          { return epoch; }

private:
    SequenceTracker sequence;
    uint32_t epoch = 0, newestSequence = 0, sampleRate = 0;
    int channels = 0, frames = 0;
    double newestPosition = 0.0;
    bool started = false;
};
