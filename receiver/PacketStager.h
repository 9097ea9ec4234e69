#pragma once

#include "Concealer.h"
#include "PacketSlots.h"

#include "protocol/Protocol.h"

#include <cstdint>
#include <vector>

/** Lays the packets held, in their order, into the frames the resampler reads next (the stage),
    one packet at a time, with the overlap that joins them: a missing packet is concealed and
    crossfaded into and out of, and a backlog is spliced out with a crossfade, to the frame.

    The input is one continuous stream of frames, packet k holding frames [kF, (k+1)F); the
    stage holds frames from getPosition() on. A packet that is late with nothing after it is
    waited for, when the caller wishes it so: the concealment is played before it instead of in
    its place, and the buffer grows by a packet.
*/
class PacketStager
{
public:
    static constexpr int maxOverlap = 32;   // frames crossfaded into and out of concealment

    /** waitsForLatePackets: false keeps the delay (a late packet is concealed in its place). */
    PacketStager (double streamRate, bool waitsForLatePackets);

    /** A new stream of packets of that many frames: nothing held. */
    void startEpoch (int packetFrames) noexcept;

    int getFrames() const noexcept { return frames; }
    int getOverlap() const noexcept { return overlap; }

    PacketSlots& getSlots() noexcept { return slots; }
    const PacketSlots& getSlots() const noexcept { return slots; }

    /** The packet to stage next. */
    int64_t getNext() const noexcept { return chunk; }

    /** Playing starts from that packet, faded in from silence. */
    void startAt (int64_t first) noexcept;

    /** At the next packet staged, leaves that many frames out if it can. */
    void cutAhead (int numFrames) noexcept { cutPending = numFrames; }

    /** The stream's frame that the stage's next frame is. */
    double getPosition() const noexcept { return (double) (stageStart + stagePos); }

    /** The frames staged and not yet read (interleaved stereo). */
    const float* getStaged() const noexcept { return stage.data() + stagePos * 2; }
    int getStagedFrames() const noexcept { return stageLen - stagePos; }
    void consume (int numFrames) noexcept { stagePos += numFrames; }

    struct Outcome
    {
        bool staged = false;      // false: nothing left to play or to hide (starved)
        bool spliced = false;     // a backlog was left out
        bool played = false;      // a packet was staged (it came at arrival)
        bool concealed = false;   // a missing packet was concealed
        bool waited = false;      // ... before it, waiting for it
        double arrival = 0.0;
        double positionBefore = 0.0;   // getPosition() before staging
    };

    /** Stages the next packet, once all that is staged has been read. */
    Outcome stageNext() noexcept;

private:
    /** A cut asked for, carried out if the packets it lands among are held: the stage's overlap
        then crossfades into them, and the next packet is the one it lands in. Gives the frames
        of that packet left out.
    */
    int spliceIfCut (Outcome&) noexcept;

    /** Packet k into the stage, joined to what came before (a splice, the last packet or the
        concealment), its last frames kept as the next overlap.
    */
    void stagePacket (int64_t k, int skipped, bool spliced) noexcept;

    /** A packet's worth of concealment into the stage, crossfaded in from the last packet. */
    void stageConcealment() noexcept;

    /** The stage's place in the stream once packet k (or what stands for it) is in. */
    void finishStage (int64_t k, int skipped, bool waiting) noexcept;

    const double streamRate;
    const bool waitsForLatePackets;
    PacketSlots slots;
    Concealer concealer;
    int frames = Protocol::longPacketFrames, overlap = 64;
    int64_t chunk = 0, stageStart = 0;
    int stagePos = 0, stageLen = 0, cutPending = 0;
    bool synthetic = true;   // the stage ends in concealment (or silence)
    std::vector<float> stage, tail, synth;
};
