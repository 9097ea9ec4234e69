// tessivo-host: a small headless VST3 host for Tessivo. It loads the built bundle through the
// framework's VST3 hosting (never by linking the plug-in's code), lists the module's factory,
// checks layouts and state, and runs audio through the plug-in, optionally in real time.

#include "EditorWindow.h"
#include "FactoryProbe.h"
#include "HostOutput.h"
#include "HostedPlugin.h"
#include "RunCommand.h"
#include "SignalRunner.h"

#if TESSIVO_HOST_VALIDATOR
#include "Validator.h"
#endif
#include "cli/CommandLine.h"
#include "cli/EndOfInput.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <csignal>
#include <iostream>

namespace
{
    using HostOutput::fail;
    using HostOutput::failed;
    using HostOutput::ok;
    using HostOutput::print;
    using HostOutput::quoted;
    using HostOutput::saveScreenshot;
    using HostOutput::usageError;

    std::atomic<bool> stopRequested { false }, offAndOnRequested { false }, startStopRequested { false };

    void onSignal (int) { stopRequested = true; }

#if ! JUCE_WINDOWS
    // With --browser-mode, what a user does in the window meanwhile, asked for by a test.
    void onOffAndOn (int) { offAndOnRequested = true; }
    void onStartStop (int) { startStopRequested = true; }
#endif

    const char* usage = R"(usage:
  tessivo-host inspect BUNDLE
      list the factory, query the compatibility class, load the effect, check the layouts and
      the state, and pass audio through it (stereo and mono), checking every sample.
  tessivo-host validate BUNDLE [--cycles=N] [--no-window] [--browser-mode]
      the checks a strict validator runs: many rates and block sizes, allocations on the audio
      thread, prepare/release while a phone streams (pairs from the window: needs a display
      unless --no-window), the listening choice in the state, state from another thread, N
      create/destroy cycles (100) under a flood; with --browser-mode, each of them with browser
      mode on (a click in the window, or restored from the state) and browsers listening
  tessivo-host run BUNDLE [options]
      --rate=HZ          sample rate (48000)          --block=N      block size (512)
      --channels=1|2     mono or stereo (2)           --seconds=S    how long (default: until
                                                                     SIGINT or SIGTERM)
      --until-input-ends also stop when the standard input ends (the program that started
                         this one closed it, or went away)
      --signal=S         ramp | bursts | tones | noise | wav:FILE (bursts)
      --realtime         feed at the pace of the sample rate on an audio thread
      --vary-blocks      random block sizes from 1 to the block size
      --onset-log=FILE   with bursts: when each burst was fed, for latency
      --drift-ppm=N      with --realtime: run N parts per million fast (negative: slow) against
                         this machine's clock, as a host's audio interface would
      --block-log=FILE   with --realtime: when each block was fed (frame, monotonic ms), for
                         latency measured from the numbered ramp
      --clock-from-jack=SERVER  with --realtime: keep time by the frames that JACK server's
                         device has played, as a DAW does, instead of this machine's clock
      --scan-qr          open the plug-in's window (needs a display), read the QR code in it
                         like a phone would, print the pairing link, and close the window
      --screenshot=FILE  with --scan-qr or --browser-mode: save what the window showed as a PNG file
      --browser-mode     open the plug-in's window and switch it to listening in a browser with
                         a click on its App/Browser switch, as a user would; read the browser
                         link back from the QR code (Linux) and print it. Then, on SIGUSR1,
                         click App and Browser again (off and on) and print the link again; on
                         SIGUSR2, click Start/Stop (Linux)
      --click-mode=Stereo|Mono  with --browser-mode: then click that segment of Mode
      --click-quality=Low|Normal|Lossless  with --browser-mode: then click that segment of
                         Quality (both before the link is printed)
      --server=URL       open the plug-in's window, choose Server on its card and type the
                         streaming server's address (http(s)://host:port/mount) and the
                         password from --server-password-file=FILE into it, then click Start,
                         as a user would; print the listeners' link read back from the QR code
                         (Linux)
      --editor-cycles=N  open and close the window N times while the audio runs
      --report-memory    print the host's resident memory every ten seconds
      --show-editor=S    open the plug-in's window and keep it open for S seconds (for a
                         program that reads the screen, such as scan-screen under Wine)
      --second-instance  load a second instance beside the first, fed the same signal on an
                         audio thread of its own; the window shown is its (with --browser-mode,
                         both windows are clicked over to Browser, the first's link printed as
                         "browser link:", the second's as "second browser link:")
  tessivo-host bind-probe [--port=N] [--hold=S | --until-input-ends] [--no-reuse]
      what another program gets when it binds the UDP port (49320) on all interfaces asking
      for address reuse, as most networking libraries do (or not, with --no-reuse): prints
      "bind-probe: bound" (and holds the port for S seconds, or until its standard input ends)
      or "bind-probe: refused"
  tessivo-host scan-screen [--timeout=S] [--screenshot=FILE]
      read the first QR code found on the whole screen of $DISPLAY (another program's window,
      say the Windows host under Wine) and print it as the pairing link; retries for S seconds (10)
Options take their value after "=" or as the next argument.
)";

    /** The module's factory, as a host lists it before loading anything. */
    void printFactory (const FactoryProbe::Report& report)
    {
        print ("factory: vendor=" + quoted (report.vendor) + " url=" + quoted (report.url)
               + " email=" + quoted (report.email) + " flags=" + juce::String (report.flags));

        if (report.versionResource.size() > 0)
        {
            juce::String version ("version:");

            for (const auto& key : report.versionResource.getAllKeys())
                version << " " << key << "=" << quoted (report.versionResource[key]);

            print (version);
        }

        for (const auto& c : report.classes)
            print ("class " + juce::String (c.index) + ": category=" + quoted (c.category) + " name=" + quoted (c.name)
                   + " subCategories=" + quoted (c.subCategories) + " vendor=" + quoted (c.vendor)
                   + " version=" + quoted (c.version) + " sdk=" + quoted (c.sdkVersion)
                   + " flags=" + juce::String ((int) c.classFlags) + " cardinality=" + juce::String (c.cardinality)
                   + " cid=" + c.classId);

        if (report.compatibilityQueried)
            print ("compatibility: json=" + report.compatibilityJson
                   + " processorsConstructed=" + (report.processorsDuringQuery >= 0 ? juce::String (report.processorsDuringQuery) : "unknown"));
        else
            print ("compatibility: not answered");

        if (report.moduleExit.isNotEmpty())
            print ("module exit: " + report.moduleExit);
    }

    /** Which bus layouts the effect takes, and the size of its state. */
    void printLayoutsAndState (HostedPlugin& plugin)
    {
        using S = juce::AudioChannelSet;
        const std::tuple<const char*, S, S> layouts[] = {
            { "mono->mono", S::mono(), S::mono() },
            { "stereo->stereo", S::stereo(), S::stereo() },
            { "mono->stereo", S::mono(), S::stereo() },
            { "stereo->mono", S::stereo(), S::mono() },
            { "5.1->5.1", S::create5point1(), S::create5point1() },
            { "quad->quad", S::quadraphonic(), S::quadraphonic() },
        };

        for (const auto& [name, in, out] : layouts)
            print (juce::String ("layout ") + name + ": " + (plugin.acceptsLayout (in, out) ? "accepted" : "refused"));

        print ("state: plugin bytes=" + juce::String (plugin.getPluginStateSize()));
    }

    /** A second of noise in stereo, then in mono, in blocks of varying size, every sample
        checked; the exit code.
    */
    int checkPassThrough (HostedPlugin& plugin)
    {
        bool allExact = true;

        for (const auto channels : { 2, 1 })
        {
            if (! plugin.setChannels (channels))
                return fail ("the plug-in refused " + juce::String (channels) + " channels");

            juce::String error;
            auto source = SignalSource::create ("noise", 48000.0, error);
            SignalRunner::Options options;
            options.channels = channels;
            options.seconds = 1.0;
            options.varyBlockSizes = true;

            const auto result = SignalRunner (plugin.getInstance(), *source, options).run (stopRequested);
            print ("pass-through " + juce::String (channels) + "ch: blocks=" + juce::String (result.blocks)
                   + " frames=" + juce::String (result.frames) + " mismatched=" + juce::String (result.mismatchedBlocks)
                   + " nonFinite=" + juce::String (result.nonFiniteSamples) + " bit-exact=" + (result.ok() ? "yes" : "no"));
            allExact = allExact && result.ok();
        }

        return allExact ? 0 : fail ("audio did not pass through untouched");
    }

    int inspect (const juce::File& bundle)
    {
        const auto report = FactoryProbe::probe (bundle);

        if (! report.loaded)
            return fail (report.error);

        printFactory (report);

        juce::String error;
        auto plugin = HostedPlugin::load (bundle, 48000.0, 512, error);

        if (plugin == nullptr)
            return fail ("cannot instantiate the effect: " + error);

        print ("plugin: " + plugin->describe());
        printLayoutsAndState (*plugin);
        return checkPassThrough (*plugin);
    }

    int bindProbe (const CommandLine& a)
    {
        const auto port = a.integer ("--port", Protocol::pluginPort);
        const auto holdSeconds = a.number ("--hold", 0.0);

        if (port < 1 || port > 65535 || holdSeconds < 0.0)
            return fail ("bad options\n" + juce::String (usage), usageError);

        // The framework's datagram socket asks for address reuse by default.
        juce::DatagramSocket socket (false);

        if (a.has ("--no-reuse"))
            socket.setEnablePortReuse (false);

        if (! socket.bindToPort ((int) port, "0.0.0.0"))
        {
            print ("bind-probe: refused");
            return failed;
        }

        print ("bind-probe: bound");
        const auto untilInputEnds = a.has ("--until-input-ends");
        const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * holdSeconds;

        if (untilInputEnds)
            EndOfInput::watch (stopRequested);

        while ((untilInputEnds || juce::Time::getMillisecondCounterHiRes() < end) && ! stopRequested)
            juce::Thread::sleep (20);

        return ok;
    }

#if TESSIVO_HOST_VALIDATOR
    int validate (const juce::File& bundle, const CommandLine& a)
    {
        Validator::Options options;
        options.createCycles = (int) a.integer ("--cycles", 100);
        options.withWindow = ! a.has ("--no-window");
        options.browserMode = a.has ("--browser-mode");

        if (options.createCycles < 0)
            return fail ("bad --cycles\n" + juce::String (usage), usageError);

        if (options.browserMode && ! options.withWindow)
            return fail ("--browser-mode needs the window: the browser link is read off it\n" + juce::String (usage), usageError);

        const auto display = options.withWindow ? prepareDisplayWithoutWindowManager() : nullptr;

        if (options.withWindow && display == nullptr)
            return fail ("validate needs a display for the window (run under xvfb-run, or pass --no-window)");

        const auto failed = Validator (bundle, options).run();
        print (failed == 0 ? "validate: all checks passed" : "validate: " + juce::String (failed) + " checks failed");
        return failed == 0 ? 0 : 1;
    }
#endif

    /** Reads the pairing link off whatever the display shows, as a phone's camera pointed at the
        screen would; the window may still be on its way, so it looks again until it finds one.
    */
    int scanScreen (const CommandLine& a)
    {
        if (a.number ("--timeout", 10.0) < 0.0)
            return fail ("bad --timeout\n" + juce::String (usage), usageError);

#if JUCE_LINUX
        const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * a.number ("--timeout", 10.0);
        juce::Image screen;
        juce::String link;

        for (;;)
        {
            screen = grabScreen();

            if (! screen.isValid())
                return fail ("cannot read the screen (no display?)");

            link = decodeQrCode (screen);

            if (link.isNotEmpty() || juce::Time::getMillisecondCounterHiRes() > end || stopRequested)
                break;

            juce::Thread::sleep (200);
        }

        print ("pairing link: " + (link.isNotEmpty() ? link : "no QR code found on the screen"));

        if (a.has ("--screenshot"))
            saveScreenshot (a, screen);

        return link.isNotEmpty() ? 0 : 1;
#else
        juce::ignoreUnused (a);
        return fail ("scan-screen reads an X11 display: run it on Linux");
#endif
    }

    int run (const juce::File& bundle, const CommandLine& line)
    {
        return RunCommand (bundle, line, { stopRequested, offAndOnRequested, startStopRequested }, usage).run();
    }

    /** A command of the host: its name, whether it takes the bundle, its options. */
    struct Command
    {
        const char* name;
        bool needsBundle;
        std::vector<CommandLine::Option> options;
        std::function<int (const juce::File& bundle, const CommandLine&)> handler;
    };

    std::vector<Command> commands()
    {
        using K = CommandLine::Kind;

        return
        {
            { "inspect", true, {}, [] (const juce::File& bundle, const CommandLine&) { return inspect (bundle); } },
                { "run", true, { { "--rate", K::number }, { "--block", K::integer }, { "--channels", K::integer }, { "--seconds", K::number }, { "--signal", K::text }, { "--realtime", K::flag }, { "--vary-blocks", K::flag }, { "--onset-log", K::text }, { "--drift-ppm", K::number }, { "--block-log", K::text }, { "--clock-from-jack", K::text }, { "--scan-qr", K::flag }, { "--screenshot", K::text }, { "--editor-cycles", K::integer }, { "--report-memory", K::flag }, { "--show-editor", K::number }, { "--second-instance", K::flag }, { "--until-input-ends", K::flag }, { "--browser-mode", K::flag }, { "--click-quality", K::text }, { "--click-mode", K::text }, { "--server", K::text }, { "--server-password-file", K::text } }, run },
#if TESSIVO_HOST_VALIDATOR
                { "validate", true, { { "--cycles", K::integer }, { "--no-window", K::flag }, { "--browser-mode", K::flag } }, validate },
#endif
                { "bind-probe", false, { { "--port", K::integer }, { "--hold", K::number }, { "--no-reuse", K::flag }, { "--until-input-ends", K::flag } }, [] (const juce::File&, const CommandLine& line) { return bindProbe (line); } },
                { "scan-screen", false, { { "--timeout", K::number }, { "--screenshot", K::text } }, [] (const juce::File&, const CommandLine& line) { return scanScreen (line); } },
        };
    }

    /** The command's options and its bundle, read; the command's exit code. */
    int runCommand (const Command& command, const std::vector<std::string>& arguments)
    {
        CommandLine line (command.options, command.needsBundle ? 1 : 0);

        if (const auto problem = line.parse (arguments); ! problem.empty())
            return fail (juce::String (problem) + "\n" + usage, usageError);

        juce::File bundle;

        if (command.needsBundle)
        {
            if (line.positionals().empty())
                return fail (juce::String (command.name) + " needs the bundle\n" + usage, usageError);

            bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.positionals().front()));

            if (! bundle.isDirectory())
                return fail ("no bundle at " + bundle.getFullPathName() + "\n" + usage, usageError);
        }

        return command.handler (bundle, line);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI libraryInitialiser;

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
#if ! JUCE_WINDOWS
    std::signal (SIGUSR1, onOffAndOn);
    std::signal (SIGUSR2, onStartStop);
#endif

    const std::string name = argc > 1 ? argv[1] : "";
    const auto all = commands();
    const auto command = std::find_if (all.begin(), all.end(), [&] (const Command& c) { return name == c.name; });

    if (command == all.end())
        return fail ((name.empty() ? juce::String ("no command") : "unknown command " + juce::String (name)) + "\n" + usage, usageError);

    return runCommand (*command, std::vector<std::string> (argv + 2, argv + argc));
}
