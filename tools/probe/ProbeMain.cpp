// tessivo-probe: the measuring ends of a playback test on a JACK server.
//
//   play     a JACK client that plays the numbered ramp (for systems other than Tessivo, whose
//            ramp comes from the headless host) and logs when it fed each block
//   capture  a JACK client that records what reaches the "speaker" (the ports it is connected
//            to), then analyses it against the source's block log
//   analyze  the same analysis on a recorded file

#include "cli/CommandLine.h"
#include "testkit/RampAnalyzer.h"
#include "testkit/TestSignal.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int) { interrupted = true; }

    const char* usage = R"(usage:
  tessivo-probe play [--client=NAME] [--connect=PORT]... [--seconds=S] [--block-log=FILE]
      plays the numbered ramp (stereo) on the JACK server (JACK_DEFAULT_SERVER or --server)
  tessivo-probe capture --connect=PORT [--seconds=S] [--out=FILE]
                        [--source-log=FILE] [--source-rate=HZ] [--trace=FILE]
      records what the given output port plays for S seconds; with --source-log, analyses it
      (exit 5 when it captured only silence while the source played)
  tessivo-probe analyze --in=FILE --source-log=FILE [--source-rate=HZ] [--trace=FILE]
common: --server=NAME   the JACK server's name
Options take their value after "=" or as the next argument; S is also the most a capture holds,
and SIGINT or SIGTERM ends a play or a capture early (a capture is analysed all the same).
)";

    double monotonicMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    using Args = CommandLine;

    jack_client_t* openClient (const Args& a, const std::string& name)
    {
        jack_status_t status {};
        const auto server = a.text ("--server");
        auto* client = server.empty() ? jack_client_open (name.c_str(), JackNoStartServer, &status)
                                      : jack_client_open (name.c_str(), (jack_options_t) (JackNoStartServer | JackServerName), &status, server.c_str());

        if (client == nullptr)
            std::cerr << "tessivo-probe: no JACK server to connect to (status " << (int) status << ")" << std::endl;

        return client;
    }

    std::atomic<bool> serverGone { false };
    void onShutdown (void*) { serverGone = true; }

    //==============================================================================
    struct Player
    {
        jack_client_t* client = nullptr;
        jack_port_t* ports[2] {};
        uint64_t frame = 0;
        std::vector<std::pair<uint64_t, double>> log;
        std::atomic<size_t> logged { 0 };

        static int process (jack_nframes_t frames, void* arg)
        {
            auto& p = *static_cast<Player*> (arg);
            const auto now = monotonicMs();

            for (int c = 0; c < 2; ++c)
            {
                auto* out = static_cast<float*> (jack_port_get_buffer (p.ports[c], frames));

                for (jack_nframes_t i = 0; i < frames; ++i)
                    out[i] = TestSignal::ramp (p.frame + i, c);
            }

            const auto at = p.logged.load (std::memory_order_relaxed);

            if (at < p.log.size())
            {
                p.log[at] = { p.frame, now };
                p.logged.store (at + 1, std::memory_order_release);
            }

            p.frame += frames;
            return 0;
        }
    };

    int play (const Args& a)
    {
        Player p;
        const auto seconds = a.number ("--seconds", 3600.0);
        p.log.resize ((size_t) (seconds * 48000.0 / 16.0) + 1024);
        p.client = openClient (a, a.text ("--client", "tessivo-ramp"));

        if (p.client == nullptr)
            return 3;

        p.ports[0] = jack_port_register (p.client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        p.ports[1] = jack_port_register (p.client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (p.client, Player::process, &p);
        jack_on_shutdown (p.client, onShutdown, nullptr);
        jack_activate (p.client);

        const auto targets = a.texts ("--connect");

        for (size_t i = 0; i < targets.size() && i < 2; ++i)
            jack_connect (p.client, jack_port_name (p.ports[i]), targets[i].c_str());

        std::cout << "play: rate=" << jack_get_sample_rate (p.client) << " block=" << jack_get_buffer_size (p.client) << std::endl;

        std::ofstream log;
        if (a.has ("--block-log"))
            log.open (a.text ("--block-log"));

        size_t written = 0;
        const auto start = monotonicMs();

        while (! interrupted && ! serverGone && monotonicMs() - start < seconds * 1000.0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            const auto upTo = p.logged.load (std::memory_order_acquire);

            for (; written < upTo && log.is_open(); ++written)
                log << p.log[written].first << " " << std::fixed << p.log[written].second << "\n";

            log.flush();
        }

        jack_client_close (p.client);
        return serverGone ? 7 : 0;
    }

    //==============================================================================
    struct Recorder
    {
        jack_port_t* port = nullptr;
        std::vector<float> samples;
        std::vector<std::pair<size_t, double>> blocks;   // (first sample, ms)
        std::atomic<size_t> filled { 0 }, blockCount { 0 };

        static int process (jack_nframes_t frames, void* arg)
        {
            auto& r = *static_cast<Recorder*> (arg);
            const auto now = monotonicMs();
            const auto* in = static_cast<const float*> (jack_port_get_buffer (r.port, frames));
            const auto at = r.filled.load (std::memory_order_relaxed);
            const auto b = r.blockCount.load (std::memory_order_relaxed);

            if (at + frames <= r.samples.size() && b < r.blocks.size())
            {
                std::memcpy (r.samples.data() + at, in, sizeof (float) * frames);
                r.blocks[b] = { at, now };
                r.blockCount.store (b + 1, std::memory_order_release);
                r.filled.store (at + frames, std::memory_order_release);
            }

            return 0;
        }
    };

    void report (const RampAnalyzer::Result& r, const Args& a)
    {
        std::cout << "ramp: seconds=" << r.seconds << " glitches=" << r.glitches << " gap_ms=" << r.gapMs
                  << " latency_ms_p50=" << r.latencyP50 << " latency_ms_p99=" << r.latencyP99
                  << " latency_ms_max=" << r.latencyMax << " drift_ppm=" << r.driftPpm << std::endl;

        if (a.has ("--trace"))
        {
            std::ofstream trace (a.text ("--trace"));
            trace << "# latency: seconds latency_ms\n";

            for (auto [t, ms] : r.latencyTrace)
                trace << "L " << t << " " << ms << "\n";

            trace << "# glitches: seconds duration_ms jump_frames\n";

            for (const auto& g : r.glitchList)
                trace << "G " << g.timeSeconds << " " << g.durationMs << " " << g.jumpFrames << "\n";
        }
    }

    RampAnalyzer::Result analyse (const std::vector<float>& samples, const std::vector<std::pair<size_t, double>>& blocks,
                                  size_t total, double rate, const Args& a)
    {
        RampAnalyzer analyzer (rate, a.number ("--source-rate", 48000.0), RampAnalyzer::SourceClock::load (a.text ("--source-log")));

        for (size_t i = 0; i < blocks.size(); ++i)
        {
            const auto end = i + 1 < blocks.size() ? blocks[i + 1].first : total;
            analyzer.addBlock (samples.data() + blocks[i].first, (int) (end - blocks[i].first), blocks[i].second);
        }

        return analyzer.finish();
    }

    /** Seconds of the source's frames fed between two moments. */
    double sourceSecondsWithin (const RampAnalyzer::SourceClock& clock, double sourceRate, double fromMs, double toMs)
    {
        int64_t first = -1, last = -1;

        for (const auto& [frame, ms] : clock.blocks)
            if (ms >= fromMs && ms <= toMs)
            {
                first = first < 0 ? frame : first;
                last = frame;
            }

        return first < 0 ? 0.0 : (double) (last - first) / sourceRate;
    }

    constexpr double minimumPlayedSeconds = 1.0;   // less, and a silent capture may just have come late

    int capture (const Args& a)
    {
        Recorder r;
        const auto seconds = a.number ("--seconds", 10.0);
        auto* client = openClient (a, a.text ("--client", "tessivo-capture"));

        if (client == nullptr)
            return 3;

        const auto rate = (double) jack_get_sample_rate (client);
        r.samples.resize ((size_t) ((seconds + 1.0) * rate));
        r.blocks.resize (r.samples.size() / 16 + 16);
        std::fill (r.samples.begin(), r.samples.end(), 0.0f);   // touch every page before real time

        r.port = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, Recorder::process, &r);
        jack_on_shutdown (client, onShutdown, nullptr);
        jack_activate (client);

        const auto sources = a.texts ("--connect");
        const auto source = sources.empty() ? std::string() : sources.front();

        // The player's ports may appear a little after us, and a device that is opened again
        // makes its ports anew under the same names, leaving our connection with the old ones:
        // whenever we are not connected to the port of that name, connect again.
        bool everConnected = source.empty();
        const auto start = monotonicMs();

        while (! interrupted && ! serverGone && monotonicMs() - start < seconds * 1000.0)
        {
            if (! source.empty() && ! jack_port_connected_to (r.port, source.c_str())
                && jack_connect (client, source.c_str(), jack_port_name (r.port)) == 0)
            {
                std::cout << "capture: " << (everConnected ? "connected again to " + source + ", made anew" : "connected to " + source) << std::endl;
                everConnected = true;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        jack_deactivate (client);
        jack_client_close (client);

        if (! everConnected)
        {
            std::cerr << "tessivo-probe: never saw port " << source << std::endl;
            return 4;
        }

        const auto total = r.filled.load();
        std::vector<std::pair<size_t, double>> blocks (r.blocks.begin(), r.blocks.begin() + (long) r.blockCount.load());

        if (a.has ("--out"))
        {
            std::ofstream out (a.text ("--out"), std::ios::binary);
            const uint64_t count = blocks.size(), samples = total;
            out.write ((const char*) &rate, sizeof (rate));
            out.write ((const char*) &count, sizeof (count));
            out.write ((const char*) blocks.data(), (std::streamsize) (sizeof (blocks[0]) * count));
            out.write ((const char*) &samples, sizeof (samples));
            out.write ((const char*) r.samples.data(), (std::streamsize) (sizeof (float) * total));
        }

        if (a.has ("--source-log"))
        {
            report (analyse (r.samples, blocks, total, rate, a), a);

            // A capture that heard nothing at all while the source played measured nothing: say
            // so, rather than let empty figures pass for a run.
            const auto played = blocks.empty() ? 0.0 : sourceSecondsWithin (RampAnalyzer::SourceClock::load (a.text ("--source-log")), a.number ("--source-rate", 48000.0), blocks.front().second, blocks.back().second);
            const auto heard = std::any_of (r.samples.begin(), r.samples.begin() + (long) total, [] (float x) { return x != 0.0f; });

            if (! heard && played >= minimumPlayedSeconds)
            {
                std::cerr << "tessivo-probe: captured only silence from " << source << " while the source played "
                          << played << " s" << std::endl;
                return 5;
            }
        }

        return serverGone ? 7 : 0;
    }

    int analyzeFile (const Args& a)
    {
        std::ifstream in (a.text ("--in"), std::ios::binary);
        double rate = 0.0;
        uint64_t count = 0, total = 0;
        in.read ((char*) &rate, sizeof (rate));
        in.read ((char*) &count, sizeof (count));
        std::vector<std::pair<size_t, double>> blocks (count);
        in.read ((char*) blocks.data(), (std::streamsize) (sizeof (blocks[0]) * count));
        in.read ((char*) &total, sizeof (total));
        std::vector<float> samples (total);
        in.read ((char*) samples.data(), (std::streamsize) (sizeof (float) * total));

        if (! in)
        {
            std::cerr << "tessivo-probe: cannot read " << a.text ("--in") << std::endl;
            return 2;
        }

        report (analyse (samples, blocks, total, rate, a), a);
        return 0;
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    using K = CommandLine::Kind;
    const CommandLine::Option server { "--server", K::text }, client { "--client", K::text }, connect { "--connect", K::text, true },
        seconds { "--seconds", K::number }, sourceLog { "--source-log", K::text },
        sourceRate { "--source-rate", K::number }, trace { "--trace", K::text };

    const struct
    {
        const char* name;
        std::vector<CommandLine::Option> options;
        int (*handler) (const Args&);
    } modes[] = {
        { "play", { server, client, connect, seconds, { "--block-log", K::text } }, play },
        { "capture", { server, client, connect, seconds, { "--out", K::text }, sourceLog, sourceRate, trace }, capture },
        { "analyze", { server, { "--in", K::text }, sourceLog, sourceRate, trace }, analyzeFile },
    };

    const std::string name = argc > 1 ? argv[1] : "";

    for (const auto& mode : modes)
    {
        if (name != mode.name)
            continue;

        CommandLine line (mode.options);

        if (const auto problem = line.parse (std::vector<std::string> (argv + 2, argv + argc)); ! problem.empty())
        {
            std::cerr << "tessivo-probe: " << problem << "\n"
                      << usage;
            return 2;
        }

        const auto needed = name == "capture" ? "--connect" : name == "analyze" ? "--in"
                                                                                : nullptr;

        if ((needed != nullptr && ! line.has (needed)) || (name == "analyze" && ! line.has ("--source-log")))
        {
            std::cerr << "tessivo-probe: " << name << " needs " << (needed != nullptr && ! line.has (needed) ? needed : "--source-log")
                      << "\n"
                      << usage;
            return 2;
        }

        if (line.number ("--seconds", 1.0) <= 0.0 || line.number ("--source-rate", 48000.0) <= 0.0)
        {
            std::cerr << "tessivo-probe: --seconds and --source-rate are more than 0\n"
                      << usage;
            return 2;
        }

        return mode.handler (line);
    }

    std::cerr << "tessivo-probe: " << (name.empty() ? std::string ("no command") : "unknown command " + name) << "\n"
              << usage;
    return 2;
}
