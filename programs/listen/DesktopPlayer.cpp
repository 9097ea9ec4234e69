#include "DesktopPlayer.h"

#include "phonelink/StreamRun.h"

#include <iostream>

using Code = ProgramExit::Code;

namespace
{
    PhoneLink::Options linkOptionsOf (const PlayerCommand& command)
    {
        auto options = command.listen.linkOptions();
        options.redundancy = command.redundancy;
        return options;
    }
}

DesktopPlayer::DesktopPlayer (const PlayerCommand& c)
    : command (c), player (c.settings), link (linkOptionsOf (c))
{
    link.getClient().onAudio = [this] (const PhoneClient::Datagram& d) { take (d); };
}

int DesktopPlayer::run (const std::atomic<bool>& interrupted)
{
    if (! command.statsLog.empty())
        if (const auto problem = statsLog.open (command.statsLog); ! problem.empty())
            return command.programExit.fail (Code::usageError, problem);

    if (const auto code = pair())
        return *code;

    if (const auto code = openDevice())
        return *code;

    StreamRun run (
        link, recorder, command.listen.seconds, [this] (const PhoneClient::Datagram& d) { take (d); }, &command.programExit);
    const auto started = run.getStartMs();
    lastLineMs = callbacksMovedAtMs = started;
    int exitCode = Code::ok;

    while (run.next (interrupted))
    {
        const auto now = run.getNowMs();

        if (const auto code = deviceStopped (now))
        {
            exitCode = *code;
            break;
        }

        tellOnce();
        statsLog.write (now - started, player.getStats());
        showStatus (now);
    }

    device->close();
    recorder.finish();
    link.disconnect();
    printSummary (started);
    return exitCode != Code::ok ? exitCode : run.getExitCode();
}

void DesktopPlayer::take (const PhoneClient::Datagram& d)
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
}

std::optional<int> DesktopPlayer::pair()
{
    const auto pairing = link.pair();

    if (const auto code = command.programExit.unlessPaired (pairing, command.listen.target))
        return code;

    if (command.redundancy > 0)
        std::cout << "layout: " << (pairing.copies > 0 ? "redundant, " + std::to_string (pairing.copies) + " copies" : std::string ("2 (the plug-in has no redundant layout)")) << std::endl;

    return std::nullopt;
}

std::optional<int> DesktopPlayer::openDevice()
{
    juce::MessageManager::getInstance();   // the device manager's home thread is this one
    device = std::make_unique<DevicePlayback> (player);

    if (const auto problem = device->open (command.device); problem.isNotEmpty())
    {
        link.disconnect();
        return command.programExit.fail (Code::audioDeviceFailed, "cannot open the audio device: " + problem.toStdString());
    }

    std::cout << "device: " << device->describe() << std::endl;
    return std::nullopt;
}

std::optional<int> DesktopPlayer::deviceStopped (double nowMs)
{
    if (const auto callbacks = device->getCallbacks(); callbacks != lastCallbacks)
    {
        lastCallbacks = callbacks;
        callbacksMovedAtMs = nowMs;
    }

    const auto failure = device->getFailure();

    if (failure.isEmpty() && nowMs - callbacksMovedAtMs <= deviceStoppedAfterMs)
        return std::nullopt;

    return command.programExit.fail (Code::audioDeviceFailed, (failure.isNotEmpty() ? failure : juce::String ("the audio device stopped calling back")).toStdString() + " (has the audio server quit?)");
}

void DesktopPlayer::tellOnce()
{
    const auto& p = player.getStats();
    const auto fixedMs = command.settings.fixedTargetMs;

    if (const auto held = p.targetMs.load(); ! toldLeastBuffer && p.playing.load() && fixedMs > 0.0 && held > fixedMs + 0.01)
    {
        toldLeastBuffer = true;
        std::cerr << "\rtessivo-listen: a buffer of " << juce::String (fixedMs, 1)
                  << " ms is less than this stream and device allow; holding " << juce::String (held, 1) << " ms" << std::endl;
    }

    // A stream this device cannot play is told once (and again whenever the reason changes).
    if (const auto refusal = player.getRefusal(); refusal != toldRefusal)
    {
        toldRefusal = refusal;

        if (! refusal.empty())
            std::cerr << "\rtessivo-listen: " << refusal << std::endl;
    }
}

void DesktopPlayer::showStatus (double nowMs)
{
    if (command.listen.quiet || nowMs - lastLineMs < statusLineMs)
        return;

    lastLineMs = nowMs;
    const auto& p = player.getStats();
    std::cerr << "\rbuffer " << juce::String (p.bufferMs.load(), 1) << "/" << juce::String (p.targetMs.load(), 1)
              << " ms  latency " << juce::String (p.latencyQuantileMs (0.5), 1) << " ms  concealed " << p.concealedPackets.load()
              << "  underruns " << p.underruns.load() << "  drift " << juce::String (p.driftPpm.load(), 1) << " ppm  lost "
              << recorder.getStats().lostPackets << "   " << std::flush;
}

void DesktopPlayer::printSummary (double startedMs)
{
    if (! command.listen.quiet)
        std::cerr << std::endl;

    const auto& stats = recorder.getStats();
    std::cout << recorder.summaryLine() << std::endl;

    const auto& p = player.getStats();
    const auto streamInfo = player.getStreamInfo();
    std::cout << "playback: seconds=" << juce::String ((PhoneClient::nowMs() - startedMs) / 1000.0, 1)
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
}
