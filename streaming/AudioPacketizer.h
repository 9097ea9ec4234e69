#pragma once

#include "protocol/Protocol.h"

#include <array>
#include <atomic>
#include <vector>

/** The paired phone's audio packets, one after another: numbers them, lays them out as the
    phone chose (protocol 1 until it configures, then 2, or the redundant 3, which also carries
    the packets just before each), and keeps what the redundant layout sends again.

    No socket, no clock, no lock. The network thread alone changes the layout and makes the
    packets; any thread may read the layout (the window shows what the phone chose). Once the
    buffers have grown to the stream's packets, making one allocates nothing.
*/
class AudioPacketizer
{
public:
    //==============================================================================
    // Any thread.

    /** 1 until the phone configures, then 2, or 3 for the redundant layout. */
    int getProtocol() const noexcept { return protocol.load(); }
    bool isConfigured() const noexcept { return getProtocol() >= Protocol::configuredVersion; }
    QualityMode getQuality() const noexcept { return quality.load(); }

    //==============================================================================
    // Network thread.

    /** A phone paired: protocol 1 at Normal; the numbering goes on. */
    void startPairing() noexcept;

    /** The phone left: protocol 1; its quality and the numbering stay. */
    void endPairing() noexcept;

    /** An accepted ConfigRequest: protocol 2 or, with copies, the redundant layout. True when
        the quality changed: the numbering then starts again from 0, and nothing sent before is
        sent again.
    */
    bool configure (QualityMode newQuality, int copies) noexcept;

    /** Frames per packet in the layout, for the host's block of that many frames (the redundant
        layout's packets are a share of it, so that none waits for the next block).
    */
    int getPacketFrames (int hostBlockFrames) const noexcept;

    /** The number the next packet will carry. */
    uint32_t getNextSequence() const noexcept { return nextSequence; }

    /** Numbers the next packet and lays it out with these fields (their sequence and quality
        are the packetizer's) and samples, interleaved, fields.frames x fields.channels of them.
        The bytes stay valid until the next call.
    */
    const Protocol::Bytes& makeNext (Protocol::AudioFields fields, const float* samples);

private:
    void forgetSent() noexcept;
    void keepSent (const Protocol::AudioFields&, const float* samples, size_t numSamples);

    std::atomic<int> protocol { Protocol::firstVersion };
    std::atomic<QualityMode> quality { QualityMode::Normal };
    int copies = 0;   // the redundant layout's
    uint32_t nextSequence = 0;

    /** A packet sent lately, whose frames the redundant layout sends again with the next ones. */
    struct SentPacket
    {
        bool valid = false;
        uint32_t sequence = 0;
        int frames = 0, channels = 0;
        int64_t sampleRate = 0;
        std::vector<float> samples;
    };

    std::array<SentPacket, Protocol::maxCopies> sent;   // the newest at newestSent
    int newestSent = 0;
    Protocol::Bytes packet;
};
