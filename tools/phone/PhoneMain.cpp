// tessivo-phone: the reference phone. It plays the companion app's part on a desktop: pairs with
// a Tessivo instance from its pairing link (or address and code), receives the stream, checks
// every packet, writes the audio to a WAV file and reports packets, loss, jitter and latency.

#include "OnsetDetector.h"
#include "WavRecording.h"

#include "phonelink/ListenCommand.h"
#include "phonelink/ProgramExit.h"
#include "phonelink/PhoneLink.h"
#include "phonelink/StreamRecorder.h"
#include "phonelink/StreamRun.h"

#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int) { interrupted = true; }

    constexpr double statusLineMs = 500.0;

    const char* usage = R"(usage: tessivo-phone (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --protocol=1|2            audio packet layout to ask for (1)
  --quality=low|normal|lossless   with --protocol=2 (normal)
  --wav=FILE                write the received audio (32-bit float)
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --onset-log=FILE          the host's burst log, to measure latency from block to phone
  --bind=ADDRESS            local address to send from (default: any)
  --quiet                   no live status line
Options take their value after "=" or as the next argument.
)";

    const ProgramExit programExit ("tessivo-phone");
    using Code = ProgramExit::Code;

    int fail (int code, const std::string& message) { return programExit.fail (code, message); }

    // Nearest-rank percentile, on a copy so that the caller's order stays. For ten values, 0.5
    // gives index ceil(5) - 1 = 4, the fifth smallest, and 0.99 gives index 9, the largest. An
    // empty list gives 0.
    double percentile (juce::Array<double> values, double p)
    {
        if (values.isEmpty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[juce::jlimit (0, values.size() - 1, (int) std::ceil (p * values.size()) - 1)];
    }

    /** Pairs, saying what the plug-in told of itself and of the layout it configured; the exit
        code when it did not pair.
    */
    std::optional<int> pair (PhoneLink& link, const ListenCommand& command)
    {
        const auto pairing = link.pair();

        if (pairing.haveInfo)
            std::cout << "info: name=\"" << pairing.info.name << "\" state=" << pairing.info.state << " host=" << pairing.info.host
                      << " port=" << pairing.info.port << " session=" << pairing.info.sessionId << std::endl;

        if (const auto code = programExit.unlessPaired (pairing, command.target))
            return code;

        if (pairing.config.has_value())
            std::cout << "configured: protocol=2 quality=" << (int) pairing.config->quality << " rate=" << pairing.config->sampleRate
                      << " channels=" << pairing.config->numChannels << std::endl;

        return std::nullopt;
    }

    /** Receives until the run is over, with a live line unless quiet. */
    void receive (StreamRun& run, const StreamRecorder& recorder, bool quiet)
    {
        auto lastLine = run.getStartMs();

        while (run.next (interrupted))
        {
            const auto now = run.getNowMs();
            const auto& stats = recorder.getStats();

            if (! quiet && now - lastLine >= statusLineMs)
            {
                lastLine = now;
                std::cerr << "\rpackets " << stats.packets << "  lost " << stats.lostPackets << "  bad " << stats.badPackets
                          << "  jitter " << juce::String (stats.jitterMs, 2) << " ms  " << std::flush;
            }
        }
    }

    /** The books, the latency against the host's onset log, and where the audio went. */
    void printReport (const StreamRecorder& recorder, const OnsetDetector& onsets, const CommandLine& line)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        std::cout << recorder.summaryLine();

        if (line.has ("--onset-log"))
        {
            const auto latencies = onsets.latenciesAgainst (cwd.getChildFile (juce::String (line.text ("--onset-log"))));
            std::cout << " latency median=" << juce::String (percentile (latencies, 0.5), 2) << "ms p99="
                      << juce::String (percentile (latencies, 0.99), 2) << "ms onsets=" << latencies.size();
        }

        std::cout << std::endl;

        if (line.has ("--wav"))
            std::cout << "wav: " << cwd.getChildFile (juce::String (line.text ("--wav"))).getFullPathName() << std::endl;
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    using K = CommandLine::Kind;
    ListenCommand command ({ { "--wav", K::text }, { "--onset-log", K::text } }, 1);

    if (const auto code = command.read (argc, argv, programExit, usage))
        return *code;

    const auto& line = command.line;
    WavRecording wav;

    if (line.has ("--wav"))
        if (const auto problem = wav.open (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.text ("--wav")))); ! problem.empty())
            return fail (Code::usageError, problem);

    PhoneLink link (command.linkOptions());
    StreamRecorder recorder;
    OnsetDetector onsets;
    double currentArrival = 0.0;

    recorder.onSamples = [&] (const float* samples, int frames, int channels, uint32_t rate) {
        onsets.add (samples, frames, channels, rate, currentArrival);
        wav.write (samples, frames, channels, rate);
    };

    const auto takeDatagram = [&] (const PhoneClient::Datagram& d) {
        if (! PhoneClient::isAudio (d.bytes))
            return;

        currentArrival = d.arrivalMs;
        recorder.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
    };

    link.getClient().onAudio = takeDatagram;

    if (const auto code = pair (link, command))
        return *code;

    StreamRun run (link, recorder, command.seconds, takeDatagram, &programExit);
    receive (run, recorder, command.quiet);

    recorder.finish();
    link.disconnect();
    wav.close();

    if (! command.quiet)
        std::cerr << std::endl;

    printReport (recorder, onsets, line);
    return run.getExitCode();
}
