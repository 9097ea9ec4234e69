// tessivo-phone: the reference phone. It plays the companion app's part on a desktop: pairs with
// a Tessivo instance from its pairing link (or address and code), receives the stream, checks
// every packet, writes the audio to a WAV file and reports packets, loss, jitter and latency.

#include "phonelink/ListenCommand.h"
#include "phonelink/ProgramExit.h"
#include "phonelink/PhoneLink.h"
#include "phonelink/StreamRecorder.h"
#include "phonelink/StreamRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int)   { interrupted = true; }

    constexpr double statusLineMs = 500.0;
    constexpr double onsetSilenceSeconds = 0.1;       // silence before a burst that makes it an onset
    constexpr double onsetMatchMs = 1000.0;           // the longest a fed onset can take to be heard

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

    int fail (int code, const std::string& message)   { return programExit.fail (code, message); }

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

                if (! silent && silentFrames >= (int) (rate * onsetSilenceSeconds))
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
                    if (t <= arrival && arrival - t < onsetMatchMs)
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

    /** The received audio as a 32-bit float WAV file, opened before the stream starts so that a
        file that cannot be written stops the program at once.
    */
    class WavRecording
    {
    public:
        std::string open (const juce::File& destination)
        {
            file = destination;

            if (file.isDirectory())
                return "cannot write " + file.getFullPathName().toStdString() + ": it is a folder";

            file.deleteFile();
            stream = file.createOutputStream();

            if (stream == nullptr || stream->failedToOpen())
                return "cannot write " + file.getFullPathName().toStdString() + ": "
                     + (stream != nullptr ? stream->getStatus().getErrorMessage().toStdString() : std::string ("no such folder"));

            return {};
        }

        void write (const float* samples, int frames, int channels, uint32_t rate)
        {
            if (writer == nullptr && stream != nullptr)
            {
                writer.reset (juce::WavAudioFormat().createWriterFor (stream.release(), rate, (unsigned int) channels, 32, {}, 0));
                writerChannels = channels;
            }

            if (writer == nullptr || channels != writerChannels)
                return;

            planar.setSize (channels, frames, false, false, true);

            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < frames; ++f)
                    planar.setSample (c, f, samples[f * channels + c]);

            writer->writeFromAudioSampleBuffer (planar, 0, frames);
        }

        void close()   { writer.reset(); stream.reset(); }

    private:
        juce::File file;
        std::unique_ptr<juce::FileOutputStream> stream;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::AudioBuffer<float> planar;
        int writerChannels = 0;
    };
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
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (line.has ("--wav"))
        if (const auto problem = wav.open (cwd.getChildFile (juce::String (line.text ("--wav")))); ! problem.empty())
            return fail (Code::usageError, problem);

    PhoneLink link (command.linkOptions());
    StreamRecorder recorder;
    OnsetDetector onsets;
    double currentArrival = 0.0;

    recorder.onSamples = [&] (const float* samples, int frames, int channels, uint32_t rate)
    {
        onsets.add (samples, frames, channels, rate, currentArrival);
        wav.write (samples, frames, channels, rate);
    };

    const auto takeDatagram = [&] (const PhoneClient::Datagram& d)
    {
        if (! PhoneClient::isAudio (d.bytes))
            return;

        currentArrival = d.arrivalMs;
        recorder.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
    };

    link.getClient().onAudio = takeDatagram;
    const auto pairing = link.pair();

    if (pairing.haveInfo)
        std::cout << "info: name=\"" << pairing.info.name << "\" state=" << pairing.info.state << " host=" << pairing.info.host
                  << " port=" << pairing.info.port << " session=" << pairing.info.sessionId << std::endl;

    if (const auto code = programExit.unlessPaired (pairing, command.target))
        return *code;

    if (pairing.config.has_value())
        std::cout << "configured: protocol=2 quality=" << pairing.config->quality << " rate=" << pairing.config->sampleRate
                  << " channels=" << pairing.config->numChannels << std::endl;

    StreamRun run (link, recorder, command.seconds, takeDatagram, &programExit);
    auto lastLine = run.getStartMs();

    while (run.next (interrupted))
    {
        const auto now = run.getNowMs();
        const auto& stats = recorder.getStats();

        if (! command.quiet && now - lastLine >= statusLineMs)
        {
            lastLine = now;
            std::cerr << "\rpackets " << stats.packets << "  lost " << stats.lostPackets << "  bad " << stats.badPackets
                      << "  jitter " << juce::String (stats.jitterMs, 2) << " ms  " << std::flush;
        }
    }

    recorder.finish();
    link.disconnect();
    wav.close();

    if (! command.quiet)
        std::cerr << std::endl;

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

    return run.getExitCode();
}
