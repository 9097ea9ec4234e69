// tessivo-host: a small headless VST3 host for Tessivo. It loads the built bundle through the
// framework's VST3 hosting (never by linking the plug-in's code), lists the module's factory,
// checks layouts and state, and runs audio through the plug-in, optionally in real time.

#include "EditorWindow.h"
#include "FactoryProbe.h"
#include "HostedPlugin.h"
#include "ResidentMemory.h"
#include "SignalRunner.h"

#if TESSIVO_HOST_JACK_CLOCK
 #include "JackClock.h"
#endif

#if TESSIVO_HOST_VALIDATOR
 #include "Validator.h"
#endif
#include "tools/common/ToolOptions.h"
#include "listener/PhoneClient.h"

#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> stopRequested { false };

    void onSignal (int)   { stopRequested = true; }

    void print (const juce::String& line)
    {
        std::cout << line << std::endl;
    }

    int fail (const juce::String& message)
    {
        std::cerr << "tessivo-host: " << message << std::endl;
        return 1;
    }

    const char* usage = R"(usage:
  tessivo-host inspect BUNDLE
      list the factory, query the compatibility class, load the effect, check the layouts and
      the state, and pass audio through it (stereo and mono), checking every sample.
  tessivo-host validate BUNDLE [--cycles=N] [--no-window]
      the checks a strict validator runs: many rates and block sizes, allocations on the audio
      thread, prepare/release while a phone streams (pairs from the window: needs a display
      unless --no-window), state from another thread, N create/destroy cycles (100) under a flood
  tessivo-host run BUNDLE [options]
      --rate=HZ          sample rate (48000)          --block=N      block size (512)
      --channels=1|2     mono or stereo (2)           --seconds=S    how long (5)
      --signal=S         ramp | bursts | noise | wav:FILE (bursts)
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
                         link back from the QR code (Linux) and print it
      --editor-cycles=N  open and close the window N times while the audio runs
      --report-memory    print the host's resident memory every ten seconds
      --show-editor=S    open the plug-in's window and keep it open for S seconds (for a
                         program that reads the screen, such as scan-screen under Wine)
      --second-instance  load a second instance beside the first; the window shown is its
  tessivo-host bind-probe [--port=N] [--hold=S] [--no-reuse]
      what another program gets when it binds the UDP port (49320) on all interfaces asking
      for address reuse, as most networking libraries do (or not, with --no-reuse): prints
      "bind-probe: bound" (and holds the port for S seconds) or "bind-probe: refused"
  tessivo-host scan-screen [--timeout=S] [--screenshot=FILE]
      read the first QR code found on the whole screen of $DISPLAY (another program's window,
      say the Windows host under Wine) and print it as the pairing link; retries for S seconds (10)
)";

    juce::String quoted (const juce::String& s)   { return "\"" + s + "\""; }

    /** Writes the picture as a PNG file where --screenshot says (relative to the working folder). */
    juce::File saveScreenshot (const juce::ArgumentList& a, const juce::Image& picture)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--screenshot"));
        file.deleteFile();

        if (auto out = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (picture, *out);

        return file;
    }

    int inspect (const juce::File& bundle)
    {
        const auto report = FactoryProbe::probe (bundle);

        if (! report.loaded)
            return fail (report.error);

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

        juce::String error;
        auto plugin = HostedPlugin::load (bundle, 48000.0, 512, error);

        if (plugin == nullptr)
            return fail ("cannot instantiate the effect: " + error);

        print ("plugin: " + plugin->describe());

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
            print (juce::String ("layout ") + name + ": " + (plugin->acceptsLayout (in, out) ? "accepted" : "refused"));

        print ("state: plugin bytes=" + juce::String (plugin->getPluginStateSize()));

        bool allExact = true;

        for (const auto channels : { 2, 1 })
        {
            if (! plugin->setChannels (channels))
                return fail ("the plug-in refused " + juce::String (channels) + " channels");

            auto source = SignalSource::create ("noise", 48000.0, error);
            SignalRunner::Options options;
            options.channels = channels;
            options.seconds = 1.0;
            options.varyBlockSizes = true;

            const auto result = SignalRunner (plugin->getInstance(), *source, options).run (stopRequested);
            print ("pass-through " + juce::String (channels) + "ch: blocks=" + juce::String (result.blocks)
                   + " frames=" + juce::String (result.frames) + " mismatched=" + juce::String (result.mismatchedBlocks)
                   + " nonFinite=" + juce::String (result.nonFiniteSamples) + " bit-exact=" + (result.ok() ? "yes" : "no"));
            allExact = allExact && result.ok();
        }

        return allExact ? 0 : fail ("audio did not pass through untouched");
    }

    /** Asks the plug-in over UDP what it advertises, as any device on the network may. */
    void reportAdvertisedAddress()
    {
        PhoneClient probe ("127.0.0.1");
        probe.setTarget ("127.0.0.1", Protocol::pluginPort);

        if (const auto info = probe.requestInfo (1000))
            print ("advertised: host=" + juce::String (info->host) + " port=" + juce::String (info->port)
                   + " session=" + juce::String ((int) info->sessionId) + " state=" + juce::String (info->state)
                   + " name=" + quoted (juce::String (info->name)));
        else
            print ("advertised: no answer on 127.0.0.1:" + juce::String (Protocol::pluginPort));
    }

    /** Opens the window, lets its timer run for a second, reads what it shows, closes it. */
    juce::Image showEditorBriefly (juce::AudioPluginInstance& plugin)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return {};

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        return window.grabPixels();
    }

    /** Clicks the window's App/Browser switch over to the browser, as a user would (the pointer
        over the card first, where the switch shows), and reads the browser link back from the
        QR code as a phone would (on Linux; elsewhere another program reads the screen).
    */
    bool switchToBrowser (juce::AudioPluginInstance& plugin, const juce::ArgumentList& a, const std::atomic<bool>& stop)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        window.movePointerTo (TessivoWindow::pairingCard);

        if (! window.clickAt (TessivoWindow::browserSegment))
        {
            print ("browser mode: no pointer input on this display");
            return false;
        }

        print ("browser mode: clicked");

       #if JUCE_LINUX
        juce::String link;
        juce::Image picture;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        while (! link.startsWith ("http://") && juce::Time::getMillisecondCounterHiRes() < deadline && ! stop)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            picture = window.grabPixels();
            link = decodeQrCode (picture);
        }

        print ("browser link: " + (link.startsWith ("http://") ? link : "no browser link found in the window"));

        if (a.containsOption ("--screenshot") && picture.isValid())
            print ("screenshot: " + saveScreenshot (a, picture).getFullPathName());

        if (! link.startsWith ("http://"))
            return false;
       #else
        juce::ignoreUnused (a, stop);
       #endif

        return true;
    }

    int run (const juce::File& bundle, const juce::ArgumentList& a)
    {
        SignalRunner::Options options;
        options.sampleRate = optionValue (a, "--rate", "48000").getDoubleValue();
        options.blockSize = optionValue (a, "--block", "512").getIntValue();
        options.channels = optionValue (a, "--channels", "2").getIntValue();
        options.seconds = optionValue (a, "--seconds", "5").getDoubleValue();
        options.realtime = a.containsOption ("--realtime");
        options.varyBlockSizes = a.containsOption ("--vary-blocks");

        options.driftPpm = optionValue (a, "--drift-ppm", "0").getDoubleValue();

       #if TESSIVO_HOST_JACK_CLOCK
        std::unique_ptr<JackClock> jackClock;

        if (a.containsOption ("--clock-from-jack"))
        {
            jackClock = std::make_unique<JackClock> (optionValue (a, "--clock-from-jack", {}).toStdString());

            if (! jackClock->isOpen())
                return fail ("no JACK server named " + optionValue (a, "--clock-from-jack", {}));

            options.deviceFrames = [clock = jackClock.get(), ratio = options.sampleRate / jackClock->getSampleRate()]
                                   { return clock->framesSinceOpened() * ratio; };
        }
       #endif

        if (a.containsOption ("--block-log"))
            options.blockLog = juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--block-log", {}));

        if (a.containsOption ("--onset-log"))
            options.onsetLog = juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--onset-log", {}));

        if (options.sampleRate < 8000.0 || options.blockSize < 1 || options.channels < 1 || options.channels > 2 || options.seconds <= 0.0
            || std::abs (options.driftPpm) > 10000.0)
            return fail ("bad options\n" + juce::String (usage));

       #if ! JUCE_LINUX
        if (a.containsOption ("--scan-qr"))
            return fail ("--scan-qr reads the window with X11: use --show-editor here and read the screen "
                         "with tessivo-host scan-screen on Linux");
       #endif

        const auto usesWindow = a.containsOption ("--scan-qr") || a.containsOption ("--editor-cycles") || a.containsOption ("--show-editor")
                             || a.containsOption ("--browser-mode");
        const auto display = usesWindow ? prepareDisplayWithoutWindowManager() : nullptr;

        if (usesWindow && display == nullptr)
            return fail ("--scan-qr and --editor-cycles need a display (run under xvfb-run)");

        juce::String error;
        auto source = SignalSource::create (optionValue (a, "--signal", "bursts"), options.sampleRate, error);

        if (source == nullptr)
            return fail (error);

        auto plugin = HostedPlugin::load (bundle, options.sampleRate, options.blockSize, error);

        if (plugin == nullptr)
            return fail ("cannot instantiate the effect: " + error);

        if (! plugin->setChannels (options.channels))
            return fail ("the plug-in refused " + juce::String (options.channels) + " channels");

        print ("plugin: " + plugin->describe());

        // A second instance of the module in the same process, as when a user inserts Tessivo twice.
        std::unique_ptr<HostedPlugin> second;

        if (a.containsOption ("--second-instance"))
        {
            second = HostedPlugin::load (bundle, options.sampleRate, options.blockSize, error);

            if (second == nullptr)
                return fail ("cannot instantiate a second effect: " + error);

            print ("second instance: loaded");
        }

        auto& windowPlugin = second != nullptr ? second->getInstance() : plugin->getInstance();
        reportAdvertisedAddress();
        print (juce::String ("running: ") + juce::String (options.seconds) + " s at " + juce::String (options.sampleRate, 0)
               + " Hz, " + juce::String (options.channels) + " ch, blocks of " + juce::String (options.blockSize)
               + (options.realtime ? ", real time" : ", as fast as possible"));

        SignalRunner runner (plugin->getInstance(), *source, options);
        runner.start (stopRequested);
        bool editorOk = true;

        if (a.containsOption ("--scan-qr"))
        {
            const auto picture = showEditorBriefly (windowPlugin);
            const auto link = decodeQrCode (picture);
            print ("pairing link: " + (link.isNotEmpty() ? link : "no QR code found in the window"));
            editorOk = link.isNotEmpty();

            if (a.containsOption ("--screenshot") && picture.isValid())
            {
                print ("screenshot: " + saveScreenshot (a, picture).getFullPathName());
            }
        }

        if (a.containsOption ("--browser-mode"))
            editorOk = switchToBrowser (windowPlugin, a, stopRequested) && editorOk;

        // A window opened anew (after --browser-mode too: under Wine the display keeps showing a
        // plug-in's window as it was first drawn).
        if (a.containsOption ("--show-editor"))
        {
            {
                EditorWindow window (windowPlugin);
                print (window.isOpen() ? "editor: open" : "editor: none");
                editorOk = window.isOpen();
                const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * optionValue (a, "--show-editor", "5").getDoubleValue();

                while (juce::Time::getMillisecondCounterHiRes() < end && ! stopRequested)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            }

            print ("editor: closed");
        }

        const auto cycles = optionValue (a, "--editor-cycles", "0").getIntValue();

        for (int i = 0; i < cycles && ! runner.isFinished(); ++i)
        {
            const auto picture = showEditorBriefly (windowPlugin);
            editorOk = editorOk && picture.isValid();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        }

        if (cycles > 0)
            print ("editor cycles: " + juce::String (cycles) + (editorOk ? " ok" : " failed"));

        // The host process's resident memory now and then, to show that a long run doesn't grow.
        const auto reportMemory = a.containsOption ("--report-memory");
        auto nextReport = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        while (! runner.isFinished())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            if (reportMemory && juce::Time::getMillisecondCounterHiRes() >= nextReport)
            {
                nextReport += 10000.0;
                print ("memory: " + juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 0) + " s "
                       + juce::String (residentMegabytes(), 2) + " MB");
            }
        }

        const auto result = runner.finish();

        print ("blocks passed: " + juce::String (result.blocks) + " (" + juce::String (result.frames) + " frames), bit-exact: "
               + (result.ok() ? "yes" : "no") + ", late blocks: " + juce::String (result.lateBlocks));

        // How long the plug-in takes to go, its threads and connections with it: a host waits
        // that long, on its message thread, whenever the user removes it.
        const auto unloadStarted = juce::Time::getMillisecondCounterHiRes();
        second.reset();
        plugin.reset();
        print ("plugin released: " + juce::String (juce::Time::getMillisecondCounterHiRes() - unloadStarted, 1) + " ms");

        if (! result.ok())
            return fail ("audio did not pass through untouched");

        return editorOk ? 0 : fail ("the plug-in's window could not be shown or read");
    }

    int bindProbe (const juce::ArgumentList& a)
    {
        // The framework's datagram socket asks for address reuse by default.
        juce::DatagramSocket socket (false);

        if (a.containsOption ("--no-reuse"))
            socket.setEnablePortReuse (false);

        const auto port = optionValue (a, "--port", juce::String (Protocol::pluginPort)).getIntValue();

        if (! socket.bindToPort (port, "0.0.0.0"))
        {
            print ("bind-probe: refused");
            return 1;
        }

        print ("bind-probe: bound");
        juce::Thread::sleep (juce::roundToInt (1000.0 * optionValue (a, "--hold", "0").getDoubleValue()));
        return 0;
    }

   #if TESSIVO_HOST_VALIDATOR
    int validate (const juce::File& bundle, const juce::ArgumentList& a)
    {
        Validator::Options options;
        options.createCycles = optionValue (a, "--cycles", "100").getIntValue();
        options.withWindow = ! a.containsOption ("--no-window");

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
    int scanScreen (const juce::ArgumentList& a)
    {
       #if JUCE_LINUX
        const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * optionValue (a, "--timeout", "10").getDoubleValue();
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

        if (a.containsOption ("--screenshot"))
            saveScreenshot (a, screen);

        return link.isNotEmpty() ? 0 : 1;
       #else
        juce::ignoreUnused (a);
        return fail ("scan-screen reads an X11 display: run it on Linux");
       #endif
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI libraryInitialiser;

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    // Each command's handler ends the program with its exit code, through ConsoleApplication's
    // failure path when it is not 0.
    const auto exitWith = [] (int code)
    {
        if (code != 0)
            juce::ConsoleApplication::fail ({}, code);
    };

    const auto withBundle = [exitWith] (std::function<int (const juce::File&, const juce::ArgumentList&)> command)
    {
        return [exitWith, command] (const juce::ArgumentList& a)
        {
            const auto bundle = a.size() > 1 ? a[1].resolveAsFile() : juce::File();

            if (! bundle.isDirectory())
                juce::ConsoleApplication::fail ("tessivo-host: no bundle at " + a[1].text + "\n" + usage, 2);

            exitWith (command (bundle, a));
        };
    };

    juce::ConsoleApplication app;
    app.addCommand ({ "inspect", "inspect BUNDLE", "Lists the factory and checks the effect.", {},
                      withBundle ([] (const juce::File& bundle, const juce::ArgumentList&) { return inspect (bundle); }) });
    app.addCommand ({ "run", "run BUNDLE [options]", "Runs a signal through the effect.", {}, withBundle (run) });
   #if TESSIVO_HOST_VALIDATOR
    app.addCommand ({ "validate", "validate BUNDLE [options]", "The checks a strict validator runs.", {}, withBundle (validate) });
   #endif
    app.addCommand ({ "bind-probe", "bind-probe [options]", "Binds the port as another program would.", {},
                      [exitWith] (const juce::ArgumentList& a) { exitWith (bindProbe (a)); } });
    app.addCommand ({ "scan-screen", "scan-screen [options]", "Reads a QR code off the screen.", {},
                      [exitWith] (const juce::ArgumentList& a) { exitWith (scanScreen (a)); } });
    app.addDefaultCommand ({ {}, {}, {}, {}, [] (const juce::ArgumentList&) { juce::ConsoleApplication::fail (usage, 2); } });

    return app.findAndRunCommand (juce::ArgumentList (argc, argv), true);
}
