#pragma once

#include "receiver/StreamPlayer.h"
#include "protocol/Protocol.h"
#include "testkit/TestSignal.h"
#include "testkit/RampAnalyzer.h"
#include "testkit/Impairment.h"

#include <algorithm>
#include <map>
#include <vector>

/** A sender, a network and a device in simulated time: the sender makes packets of the
    numbered ramp at its own clock's pace, the network impairs them, the player takes them and
    the device pulls blocks at its own pace. Everything is deterministic.

    Like the plug-in, the sender may take the audio in host blocks and send the packets they
    complete at its network thread's next turn (hostBlock > 0). The device may stall now and
    then, and the sender's clock with it when both run off the same device (stallsSender), or
    the receiving machine with it (stallsReceiver: what arrives meanwhile is taken in only after
    the device's late block, all at once); or the sender's clock may stall alone.
*/
struct SimulatedLink
{
    struct Options
    {
        double senderRate = 48000.0, deviceRate = 48000.0, driftPpm = 0.0;
        int packetFrames = 256, deviceBlock = 256, channels = 2;
        int hostBlock = 0;                  // 0: packets leave at an even pace
        double senderTurnSeconds = 0.003;   // the network thread's poll and pause
        double stallEvery = 0.0, stallSeconds = 0.0;
        bool stallsSender = false, stallsReceiver = false;
        double senderLoses = 1.0;   // of each stall, the share the sender's clock loses
        bool stallsDevice = true;   // false: the stalls are the sender's alone
        int startBurst = 0;         // host blocks that leave at once at the start
        int copies = 0;             // the redundant layout: earlier packets in each (0: layout 2)
        Impairment::Settings network;
        StreamPlayer::Settings player;
    };

    explicit SimulatedLink (const Options& o) : options (o), player (o.player), network (o.network), nextStall (o.stallEvery)
    {
        player.prepare (o.deviceRate, o.deviceBlock, 0.0);
    }

    /** Runs for the given simulated seconds, collecting the left channel's output. */
    void run (double seconds)
    {
        const auto end = now + seconds;
        const auto senderFrames = options.hostBlock > 0 ? options.hostBlock : options.packetFrames;
        const auto senderPeriod = senderFrames / (options.senderRate * (1.0 + options.driftPpm * 1.0e-6));
        const auto devicePeriod = options.deviceBlock / options.deviceRate;
        std::vector<float> left ((size_t) options.deviceBlock), right ((size_t) options.deviceBlock);
        float* outs[] = { left.data(), right.data() };

        if (nextSendTime < now)
            nextSendTime = now;

        // A host that started late catches up: its first blocks come all at once.
        if (options.hostBlock > 0 && sentPackets == 0 && heldFrames == 0)
            for (int i = 0; i < options.startBurst; ++i)
            {
                hostBlockDone();
                nextSendTime += senderPeriod;
            }

        while (now < end)
        {
            const auto nextSend = sending ? nextSendTime : 1.0e300;
            const auto nextBlock = (double) blocks * devicePeriod + stalled;
            const auto nextArrival = inFlight.empty() ? 1.0e300 : inFlight.begin()->first;
            now = std::min ({ nextSend, nextBlock, nextArrival });

            if (now == nextArrival)
            {
                auto bytes = inFlight.begin()->second;
                inFlight.erase (inFlight.begin());

                if (now < receiverHeldUntil)
                    inFlight.emplace (receiverHeldUntil + 1.0e-9 * (double) (inFlightCounter++ % 1000), std::move (bytes));
                else
                    player.addDatagram (bytes.data(), (int) bytes.size(), now);
            }
            else if (now == nextSend)
            {
                if (options.hostBlock > 0)
                    hostBlockDone();
                else
                    send();

                nextSendTime += senderPeriod;
            }
            else
            {
                if (options.stallEvery > 0.0 && now >= nextStall)
                {
                    // The device stops for a moment; off the same clock, so does the sender.
                    nextStall += options.stallEvery;
                    ++stalls;

                    if (options.stallsSender)
                        nextSendTime += options.stallSeconds * options.senderLoses;

                    if (options.stallsReceiver)
                        receiverHeldUntil = now + options.stallSeconds + 0.0005;

                    if (options.stallsDevice)
                    {
                        stalled += options.stallSeconds;
                        continue;
                    }
                }

                if (enterDevice != nullptr)
                    enterDevice();

                player.render (outs, 2, options.deviceBlock, now);

                if (leaveDevice != nullptr)
                    leaveDevice();

                output.insert (output.end(), left.begin(), left.end());
                outputTimes.push_back (now * 1000.0);
                ++blocks;
            }
        }
    }

    /** A host block has been played: the packets it completes leave at the network thread's
        next turn, in order.
    */
    void hostBlockDone()
    {
        sourceLog.blocks.emplace_back ((int64_t) (sentFrames + (uint64_t) heldFrames), now * 1000.0);
        heldFrames += options.hostBlock;
        const auto turn = options.senderTurnSeconds;
        const auto leave = turn > 0.0 ? (std::floor (now / turn) + 1.0) * turn : now;

        while (heldFrames >= options.packetFrames)
        {
            heldFrames -= options.packetFrames;
            send (leave);
        }
    }

    void send (double at = -1.0)
    {
        if (at < 0.0)
            at = now;

        std::vector<float> samples ((size_t) options.packetFrames * (size_t) options.channels);

        for (int f = 0; f < options.packetFrames; ++f)
            for (int c = 0; c < options.channels; ++c)
                samples[(size_t) (f * options.channels + c)] = TestSignal::ramp (sentFrames + (uint64_t) f, c);

        Protocol::AudioFields fields;
        fields.sessionId = 7;
        fields.sequence = sequence++;
        fields.sampleRate = (int64_t) options.senderRate;
        fields.channels = options.channels;
        fields.frames = options.packetFrames;
        fields.quality = QualityMode::Normal;
        Protocol::Bytes bytes;

        if (options.copies > 0)
        {
            const float* earlier[Protocol::maxCopies] {};
            const auto carried = (int) std::min (sent.size(), (size_t) options.copies);

            for (int i = 0; i < carried; ++i)
                earlier[i] = sent[sent.size() - 1 - (size_t) i].data();

            Protocol::writeAudioPacketV3 (bytes, fields, samples.data(), samples.size(), earlier, carried);
            sent.push_back (samples);

            if (sent.size() > (size_t) Protocol::maxCopies)
                sent.erase (sent.begin());
        }
        else
        {
            Protocol::writeAudioPacketV2 (bytes, fields, samples.data(), samples.size());
        }

        double due[2];
        if (options.hostBlock <= 0)
            sourceLog.blocks.emplace_back ((int64_t) sentFrames, now * 1000.0);

        const auto copies = network.schedule (at * 1000.0, due);

        for (int i = 0; i < copies; ++i)
            inFlight.emplace (due[i] / 1000.0 + 1.0e-9 * (double) (inFlightCounter++ % 1000), bytes);

        sentFrames += (uint64_t) options.packetFrames;
        ++sentPackets;
    }

    /** The output so far through the ramp analyser, against when the sender made each frame. */
    RampAnalyzer::Result analyse() const
    {
        RampAnalyzer analyzer (options.deviceRate, options.senderRate, sourceLog);

        for (size_t b = 0; b < outputTimes.size(); ++b)
            analyzer.addBlock (output.data() + b * (size_t) options.deviceBlock, options.deviceBlock, outputTimes[b]);

        return analyzer.finish();
    }

    Options options;
    StreamPlayer player;
    void (*enterDevice)() = nullptr, (*leaveDevice)() = nullptr;   // around each device block (may be null)
    bool sending = true;
    double nextSendTime = 0.0;
    std::vector<double> outputTimes;
    RampAnalyzer::SourceClock sourceLog;
    Impairment network;
    std::multimap<double, Protocol::Bytes> inFlight;
    std::vector<std::vector<float>> sent;   // the latest packets' samples, for the copies
    std::vector<float> output;
    double now = 0.0, nextStall, stalled = 0.0, receiverHeldUntil = -1.0;
    int heldFrames = 0, stalls = 0;
    long long sentPackets = 0, blocks = 0, inFlightCounter = 0;
    uint64_t sentFrames = 0;
    uint32_t sequence = 0;
};
