// tessivo-phone: plays the companion app's part on a desktop. It pairs with a Tessivo instance
// from its pairing link (or address and code), receives the stream, checks every packet, writes
// the audio to a WAV file and reports packets, loss, jitter and latency.

#include "tools/common/ToolOptions.h"

#include "PairingTarget.h"
#include "PhoneClient.h"
#include "StreamReceiver.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int)   { interrupted = true; }

    enum ExitCode { ok = 0, usageError = 2, noAnswer = 3, refused = 4, configRefused = 5, streamStopped = 6 };

    const char* usage = R"(usage: tessivo-phone (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --protocol=1|2            audio packet layout to ask for (1)
  --quality=low|normal|lossless   with --protocol=2 (normal)
  --wav=FILE                write the received audio (32-bit float)
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --onset-log=FILE          the host's burst log, to measure latency from block to phone
  --bind=ADDRESS            local address to send from (default: any)
  --quiet                   no live status line
)";

    int fail (int code, const juce::String& message)
    {
        std::cerr << "tessivo-phone: " << message << std::endl;
        return code;
    }

    juce::String firewallHint (const PairingTarget& t)
    {
        return "no answer from " + t.host + ":" + juce::String (t.port)
             + ". Is Tessivo loaded in the host, and are this device and the computer on the same network?"
               " The computer's firewall must let the DAW receive UDP on port " + juce::String (t.port)
             + " (on Windows: allow the DAW/Tessivo through Windows Firewall on Private/Public networks).";
    }

    /** Burst onsets as the phone hears them: a non-silent frame after a tenth of a second of
        silence, with the arrival time of its packet.
    */
    class OnsetDetector
    {
    public:
        void add (const float* samples, int frames, int channels, uint32_t rate, double arrivalMs)
        {
            for (int f = 0; f < frames; ++f)
            {
                bool silent = true;

                for (int c = 0; c < channels; ++c)
                    silent = silent && samples[f * channels + c] == 0.0f;

                if (! silent && silentFrames >= (int) rate / 10)
                    arrivals.add (arrivalMs);

                silentFrames = silent ? silentFrames + 1 : 0;
            }
        }

        /** Latency of each heard onset against the host's log of when it fed them. */
        juce::Array<double> latenciesAgainst (const juce::File& hostLog) const
        {
            juce::Array<double> fed, latencies;

            for (const auto& line : juce::StringArray::fromLines (hostLog.loadFileAsString()))
                if (line.startsWith ("onset "))
                    fed.add (line.fromFirstOccurrenceOf ("ms=", false, false).getDoubleValue());

            for (auto arrival : arrivals)
            {
                double best = -1.0;

                for (auto t : fed)
                    if (t <= arrival && arrival - t < 1000.0)
                        best = t;

                if (best >= 0.0)
                    latencies.add (arrival - best);
            }

            return latencies;
        }

    private:
        int silentFrames = 0;
        juce::Array<double> arrivals;
    };

    double percentile (juce::Array<double> values, double p)
    {
        if (values.isEmpty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[juce::jlimit (0, values.size() - 1, (int) std::ceil (p * values.size()) - 1)];
    }

    std::optional<PairingTarget> targetFrom (const juce::ArgumentList& a, juce::String& error)
    {
        if (a.containsOption ("--link"))
            return PairingTarget::fromLink (optionValue (a, "--link"), &error);

        if (a.containsOption ("--host") && a.containsOption ("--code"))
        {
            // Typed by hand from the window: the session number is not shown there, so it is 0.
            const auto link = "tessivo://pair?v=1&host=" + optionValue (a, "--host") + "&port=" + optionValue (a, "--port", juce::String (PairingCredentials::port))
                            + "&session=" + optionValue (a, "--session", "0") + "&token=" + optionValue (a, "--code").toLowerCase();
            return PairingTarget::fromLink (link, &error);
        }

        error = "give the pairing link, or the host and the code";
        return std::nullopt;
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    const juce::ArgumentList a (argc, argv);

    juce::String error;
    const auto target = targetFrom (a, error);

    if (! target.has_value())
        return fail (usageError, "wrong pairing link: " + error + "\n" + usage);

    const auto quality = juce::StringArray { "low", "normal", "lossless" }.indexOf (optionValue (a, "--quality", "normal"));
    const auto protocol = optionValue (a, "--protocol", "1").getIntValue();
    const auto seconds = optionValue (a, "--seconds", "0").getDoubleValue();
    const auto quiet = a.containsOption ("--quiet");

    if (quality < 0 || (protocol != 1 && protocol != 2))
        return fail (usageError, juce::String ("bad --protocol or --quality\n") + usage);

    PhoneClient phone (optionValue (a, "--bind"));

    if (! phone.isBound())
        return fail (usageError, "cannot open a UDP socket" + (a.containsOption ("--bind") ? " on " + optionValue (a, "--bind") : juce::String()));

    phone.setTarget (target->host, target->port);

    // 1. Who is there?
    std::optional<Protocol::InfoReply> info;

    for (int attempt = 0; attempt < 3 && ! info.has_value(); ++attempt)
        info = phone.requestInfo (700);

    if (! info.has_value())
        return fail (noAnswer, firewallHint (*target));

    std::cout << "info: name=\"" << info->name << "\" state=" << info->state << " host=" << info->host
              << " port=" << info->port << " session=" << info->sessionId << std::endl;

    // 2. Pair. The plug-in judges only a few codes a second in all, and drops the rest while a
    // stranger floods it: ask again before giving up.
    std::optional<bool> paired;

    for (int attempt = 0; attempt < 3 && ! paired.has_value(); ++attempt)
        paired = phone.hello ((uint16_t) target->session, target->token, 700);

    if (! paired.has_value())
        return fail (noAnswer, firewallHint (*target));

    if (! *paired)
        return fail (refused, "pairing refused: wrong code?");

    std::cout << "paired: session=" << target->session << std::endl;

    // 3. Optionally the richer packet layout.
    if (protocol == 2)
    {
        const auto reply = phone.configure ((uint16_t) target->session, 1, quality, target->token, 1000);

        if (! reply.has_value())
            return fail (noAnswer, firewallHint (*target));

        if (! reply->accepted)
            return fail (configRefused, "protocol 2 refused (status " + juce::String ((int) reply->status) + ")");

        std::cout << "configured: protocol=2 quality=" << reply->quality << " rate=" << reply->sampleRate
                  << " channels=" << reply->numChannels << std::endl;
    }

    // 4. Stream.
    StreamReceiver receiver;
    OnsetDetector onsets;
    std::unique_ptr<juce::AudioFormatWriter> wav;
    juce::AudioBuffer<float> planar;
    double currentArrival = 0.0;
    int wavChannels = 0;

    const auto wavFile = a.containsOption ("--wav") ? juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--wav")) : juce::File();

    receiver.onSamples = [&] (const float* samples, int frames, int channels, uint32_t rate)
    {
        onsets.add (samples, frames, channels, rate, currentArrival);

        if (wavFile == juce::File())
            return;

        if (wav == nullptr)
        {
            wavFile.deleteFile();
            wav.reset (juce::WavAudioFormat().createWriterFor (wavFile.createOutputStream().release(), rate,
                                                               (unsigned int) channels, 32, {}, 0));
            wavChannels = channels;
        }

        if (wav == nullptr || channels != wavChannels)
            return;

        planar.setSize (channels, frames, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                planar.setSample (c, f, samples[f * channels + c]);

        wav->writeFromAudioSampleBuffer (planar, 0, frames);
    };

    const auto takeDatagram = [&] (const PhoneClient::Datagram& d)
    {
        currentArrival = d.arrivalMs;

        if (! d.bytes.empty() && d.bytes[0] != (uint8_t) Protocol::MessageType::PingReply)
            receiver.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
    };

    phone.startStream();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto lastPing = started, lastLine = started;
    int exitCode = ok;

    while (! interrupted.load())
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (seconds > 0.0 && now - started >= seconds * 1000.0)
            break;

        if (now - lastPing >= 2000.0)
        {
            phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
            lastPing = now;
        }

        if (auto d = phone.receive (50))
            takeDatagram (*d);

        const auto& stats = receiver.getStats();
        const auto lastAudio = stats.packets > 0 ? receiver.getLastArrivalMs() : started;

        if (now - lastAudio > 3000.0)
        {
            exitCode = fail (streamStopped, stats.packets > 0 ? "the stream stopped: no audio for 3 s"
                                                              : "the stream did not start: no audio within 3 s (is the host playing?)");
            break;
        }

        if (! quiet && now - lastLine >= 500.0)
        {
            lastLine = now;
            std::cerr << "\rpackets " << stats.packets << "  lost " << stats.lostPackets << "  bad " << stats.badPackets
                      << "  jitter " << juce::String (stats.jitterMs, 2) << " ms  " << std::flush;
        }
    }

    phone.disconnect();
    wav.reset();

    if (! quiet)
        std::cerr << std::endl;

    const auto& stats = receiver.getStats();
    const auto expected = stats.packets + stats.lostPackets;
    const auto loss = expected > 0 ? 100.0 * (double) stats.lostPackets / (double) expected : 0.0;

    std::cout << "summary: packets=" << stats.packets << " lost=" << stats.lostPackets << " bad=" << stats.badPackets
              << " loss=" << juce::String (loss, 3) << "% frames=" << stats.frames << " protocol=" << stats.protocol
              << " frames/packet=" << stats.frameSize << " rate=" << stats.sampleRate << " channels=" << stats.channels
              << " jitter=" << juce::String (stats.jitterMs, 3) << "ms";

    if (a.containsOption ("--onset-log"))
    {
        const auto latencies = onsets.latenciesAgainst (juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--onset-log")));
        std::cout << " latency median=" << juce::String (percentile (latencies, 0.5), 2) << "ms p99="
                  << juce::String (percentile (latencies, 0.99), 2) << "ms onsets=" << latencies.size();
    }

    std::cout << std::endl;

    if (wavFile != juce::File())
        std::cout << "wav: " << wavFile.getFullPathName() << std::endl;

    return exitCode;
}
