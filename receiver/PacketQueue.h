#pragma once

#include "protocol/Protocol.h"

#include <atomic>
#include <cstdint>
#include <memory>

/** One audio packet on its way from the network thread to the audio thread, already checked
    and widened to stereo.
*/
struct QueuedPacket
{
    /** Room for the longest packet a receiver plays, widened to stereo. */
    static constexpr int maxSamples = Protocol::mostPacketFrames * 2;

    uint32_t sequence = 0;
    uint32_t epoch = 0;   // changes whenever the stream's layout or numbering starts anew
    int frames = 0;
    double sampleRate = 0.0;
    double arrival = 0.0;     // seconds, receiver's monotonic clock
    bool isCopy = false;      // carried by a later packet (the redundant layout)
    int copiesInLayout = 0;   // how many copies the stream's packets carry
    float samples[maxSamples];
};

/** A fixed ring of packets with one writer and one reader and no lock: the writer drops a
    packet when the ring is full (a flood), the reader never waits.
*/
class PacketQueue
{
public:
    explicit PacketQueue (int capacityPowerOfTwo = 512);

    /** Writer: a slot to fill, or nullptr when full; publish it with push. */
    QueuedPacket* beginPush() noexcept;
    void push() noexcept;

    /** Reader: the oldest packet, or nullptr; release it with pop. */
    const QueuedPacket* front() noexcept;
    void pop() noexcept;

private:
    std::unique_ptr<QueuedPacket[]> slots;
    uint32_t mask;
    std::atomic<uint32_t> writePos { 0 }, readPos { 0 };
};
