#pragma once

#include "Protocol.h"
#include "SequenceTracker.h"

#include <cstdint>

/** The one front end of everything that receives the plug-in's audio (the player, the web
    bridge, the recorder): checks each datagram, keeps the books of its sequence numbers, and
    places every packet in a continuous stream of frames.

    A stream starts afresh (a new epoch) at its first packet and whenever its layout, rate,
    sender instance, protocol or numbering changes; within an epoch every packet is the same
    length, so its sequence number says where its frames belong, whatever order they came in.
*/
class AudioStreamReader
{
public:
    // What any receiver can play: mono or stereo, packets the plug-in could send (from
    // Protocol::fewestPacketFrames to Protocol::mostPacketFrames), and rates a device can be set to.
    static constexpr int minChannels = 1, maxChannels = 2;
    static constexpr int64_t minSampleRate = 8000, maxSampleRate = 384000;

    enum class Verdict
    {
        accepted,
        duplicate,    // seen already: nothing new in it
        malformed,    // not an audio packet, or one whose layout or CRC-32 is off
        unsupported   // well-formed, but outside what receivers play
    };

    struct Packet
    {
        Verdict verdict = Verdict::malformed;
        Protocol::AudioPacket audio;   // valid unless malformed
        SequenceTracker::Arrival arrival = SequenceTracker::Arrival::first;
        uint32_t epoch = 0;
        bool startsEpoch = false;
        bool isCopy = false;      // carried by a later packet (protocol 3)
        int64_t firstFrame = 0;   // of this packet, within its epoch

        bool isAccepted() const noexcept { return verdict == Verdict::accepted; }
    };

    Packet read (const uint8_t* data, int size);

    /** Copy i (1 to carrier.audio.copies) that a packet of the redundant layout carries of the
        packet numbered i before it, judged into the same books: accepted when its number had
        not come yet (its frames came first from the copy: counted as recovered), else a
        duplicate. Read the carrier first; the bytes are the carrier's.
    */
    Packet readCopy (const Packet& carrier, int i);

    /** The stream has ended: numbers still missing count as lost. */
    void finish() noexcept { sequence.finish(); }

    struct Counts
    {
        long long malformed = 0, unsupported = 0, formatChanges = 0;
        long long recovered = 0;   // packets whose frames came first in a later packet's copy
    };

    const Counts& getCounts() const noexcept { return counts; }
    const SequenceTracker::Counts& getSequence() const noexcept { return sequence.getCounts(); }
    uint32_t getEpoch() const noexcept { return epoch; }

    static bool isSupported (const Protocol::AudioFields&) noexcept;

private:
    SequenceTracker sequence;
    Counts counts;
    bool started = false;
    uint32_t epoch = 0, newestSequence = 0;
    int64_t newestFrame = 0;
    int protocol = 0;
    Protocol::AudioFields format;
};
