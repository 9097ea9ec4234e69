// tessivo-listen: hear the mix on this computer. It pairs with a Tessivo instance as the phone
// app does and plays the stream on an audio device through the player a phone app embeds (the
// jitter buffer, the clock follower, concealment), with a live line and a summary for scripts.

#include "DevicePlayback.h"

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
    void onSignal (int)   { interrupted = true; }

    constexpr double deviceStoppedAfterMs = 2000.0;   // no device callback for that long: the device stopped
    constexpr double statsLogMs = 100.0;
    constexpr double statusLineMs = 500.0;

    const char* usage = R"(usage: tessivo-listen (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --protocol=1|2            audio packet layout to ask for (2)
  --quality=low|normal|lossless   with --protocol=2 (normal)
  --redundancy=N            with --protocol=2: ask for the redundant layout, each packet
                            carrying the frames of the N before it (1 to 3; 0, the default: off).
                            A plug-in without it sends layout 2
  --device-type=JACK|ALSA   which kind of audio device (default: JACK when a server runs, else ALSA)
  --device=NAME             output device (JACK: the client to connect to, "system")
  --device-rate=HZ          the device's sample rate (default: its own)
  --device-block=N          frames per device block (default: its own)
  --buffer-ms=MS            hold the buffer at MS instead of following the jitter (never below
                            what a perfect link needs: a packet, a device block, the resampler's
                            read-ahead and the margin learnt from the link)
  --stats-log=FILE          the player's state every 100 ms, for plots
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --bind=ADDRESS            local address to send from (default: any)
  --quiet                   no live status line
Options take their value after "=" or as the next argument.
)";

    const ProgramExit programExit ("tessivo-listen");
    using Code = ProgramExit::Code;

    int fail (int code, const std::string& message)   { return programExit.fail (code, message); }

    void writeStats (juce::OutputStream& out, double seconds, const PlaybackStats& p)
    {
        out << juce::String (seconds, 3) << " buffer_ms=" << juce::String (p.bufferMs.load(), 3)
            << " target_ms=" << juce::String (p.targetMs.load(), 3) << " drift_ppm=" << juce::String (p.driftPpm.load(), 1)
            << " concealed=" << p.concealedPackets.load() << " underruns=" << p.underruns.load()
            << " late=" << p.latePackets.load() << " skips=" << p.skips.load()
            << " device_stalls=" << p.deviceStalls.load() << " playing=" << (p.playing.load() ? 1 : 0) << "\n";
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    using K = CommandLine::Kind;
    ListenCommand command ({ { "--device-type", K::text }, { "--device", K::text }, { "--device-rate", K::number },
                             { "--device-block", K::integer }, { "--buffer-ms", K::number }, { "--stats-log", K::text },
                             { "--redundancy", K::integer } }, 2);

    if (const auto code = command.read (argc, argv, programExit, usage))
        return *code;

    const auto& line = command.line;
    const auto redundancy = (int) line.integer ("--redundancy", 0);

    if (redundancy < 0 || redundancy > Protocol::maxCopies || (redundancy > 0 && command.protocol != 2))
        return fail (Code::usageError, std::string ("bad --redundancy (0 to 3, with --protocol=2)\n") + usage);

    std::unique_ptr<juce::FileOutputStream> statsLog;

    if (line.has ("--stats-log"))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.text ("--stats-log")));
        file.deleteFile();
        statsLog = file.createOutputStream();

        if (statsLog == nullptr || statsLog->failedToOpen())
            return fail (Code::usageError, "cannot write " + file.getFullPathName().toStdString());
    }

    StreamPlayer::Settings settings;
    settings.fixedTargetMs = line.number ("--buffer-ms", 0.0);
    StreamPlayer player (settings);
    StreamRecorder recorder;
    long long foreignDatagrams = 0;
    auto linkOptions = command.linkOptions();
    linkOptions.redundancy = redundancy;
    PhoneLink link (linkOptions);

    const auto takeDatagram = [&] (const PhoneClient::Datagram& d)
    {
        if (! PhoneClient::isAudio (d.bytes))
            return;

        // Only the plug-in (or the relay in front of it) may feed the speaker.
        if (! link.isFromPlugin (d))
        {
            ++foreignDatagrams;
            return;
        }

        player.addDatagram (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs / 1000.0);
        recorder.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
    };

    link.getClient().onAudio = takeDatagram;
    const auto pairing = link.pair();

    if (const auto code = programExit.unlessPaired (pairing, command.target))
        return *code;

    if (redundancy > 0)
        std::cout << "layout: " << (pairing.copies > 0 ? "redundant, " + std::to_string (pairing.copies) + " copies"
                                                       : std::string ("2 (the plug-in has no redundant layout)")) << std::endl;

    juce::MessageManager::getInstance();   // the device manager's home thread is this one
    DevicePlayback device (player);

    if (const auto problem = device.open ({ juce::String (line.text ("--device-type")), juce::String (line.text ("--device")),
                                            line.number ("--device-rate", 0.0), (int) line.integer ("--device-block", 0) });
        problem.isNotEmpty())
    {
        link.disconnect();
        return fail (Code::audioDeviceFailed, "cannot open the audio device: " + problem.toStdString());
    }

    std::cout << "device: " << device.describe() << std::endl;

    StreamRun run (link, recorder, command.seconds, takeDatagram, &programExit);
    const auto started = run.getStartMs();
    auto lastStats = started, lastLine = started, callbacksMovedAt = started;
    long long lastCallbacks = -1;
    bool toldLeastBuffer = false;
    std::string toldRefusal;
    int exitCode = Code::ok;

    while (run.next (interrupted))
    {
        const auto now = run.getNowMs();
        const auto& stats = recorder.getStats();

        // The device's callbacks are its pulse: when they stop, so has the device.
        if (const auto callbacks = device.getCallbacks(); callbacks != lastCallbacks)
        {
            lastCallbacks = callbacks;
            callbacksMovedAt = now;
        }

        if (const auto failure = device.getFailure(); failure.isNotEmpty() || now - callbacksMovedAt > deviceStoppedAfterMs)
        {
            exitCode = fail (Code::audioDeviceFailed, (failure.isNotEmpty() ? failure : juce::String ("the audio device stopped calling back")).toStdString()
                                                + " (has the audio server quit?)");
            break;
        }

        const auto& p = player.getStats();

        if (const auto held = p.targetMs.load(); ! toldLeastBuffer && p.playing.load() && settings.fixedTargetMs > 0.0
                                                  && held > settings.fixedTargetMs + 0.01)
        {
            toldLeastBuffer = true;
            std::cerr << "\rtessivo-listen: a buffer of " << juce::String (settings.fixedTargetMs, 1)
                      << " ms is less than this stream and device allow; holding " << juce::String (held, 1) << " ms" << std::endl;
        }

        // A stream this device cannot play is told once (and again whenever the reason changes).
        if (const auto refusal = player.getRefusal(); refusal != toldRefusal)
        {
            toldRefusal = refusal;

            if (! refusal.empty())
                std::cerr << "\rtessivo-listen: " << refusal << std::endl;
        }

        if (statsLog != nullptr && now - lastStats >= statsLogMs)
        {
            lastStats = now;
            writeStats (*statsLog, (now - started) / 1000.0, p);
        }

        if (! command.quiet && now - lastLine >= statusLineMs)
        {
            lastLine = now;
            std::cerr << "\rbuffer " << juce::String (p.bufferMs.load(), 1) << "/" << juce::String (p.targetMs.load(), 1)
                      << " ms  latency " << juce::String (p.latencyQuantileMs (0.5), 1) << " ms  concealed " << p.concealedPackets.load()
                      << "  underruns " << p.underruns.load() << "  drift " << juce::String (p.driftPpm.load(), 1) << " ppm  lost "
                      << stats.lostPackets << "   " << std::flush;
        }
    }

    device.close();
    recorder.finish();
    link.disconnect();

    if (! command.quiet)
        std::cerr << std::endl;

    const auto& stats = recorder.getStats();
    std::cout << recorder.summaryLine() << std::endl;

    const auto& p = player.getStats();
    const auto streamInfo = player.getStreamInfo();
    std::cout << "playback: seconds=" << juce::String ((PhoneClient::nowMs() - started) / 1000.0, 1)
              << " underruns=" << p.underruns.load() << " concealed_packets=" << p.concealedPackets.load()
              << " latency_ms_p50=" << juce::String (p.latencyQuantileMs (0.5), 2)
              << " latency_ms_p99=" << juce::String (p.latencyQuantileMs (0.99), 2)
              << " drift_ppm=" << juce::String (p.driftPpm.load(), 1)
              << " buffer_ms=" << juce::String (p.bufferMs.load(), 2) << std::endl;

    std::cout << "playback details: target_ms=" << juce::String (p.targetMs.load(), 2)
              << " worst_buffer_error_ms=" << juce::String (p.worstBufferErrorMs.load(), 2)
              << " late_packets=" << p.latePackets.load() << " recovered=" << streamInfo.recovered
              << " recovered_in_time=" << p.recoveredPackets.load() << " skips=" << p.skips.load()
              << " device_stalls=" << p.deviceStalls.load() << " refused_streams=" << p.refusedStreams.load()
              << " reordered=" << stats.reordered << " duplicates=" << stats.duplicates
              << " format_changes=" << streamInfo.formatChanges << " flooded=" << streamInfo.flooded
              << " unsupported=" << streamInfo.unsupported << " foreign=" << foreignDatagrams << std::endl;

    return exitCode != Code::ok ? exitCode : run.getExitCode();
}
