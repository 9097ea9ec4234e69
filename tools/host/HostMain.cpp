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
#include "cli/CommandLine.h"
#include "cli/EndOfInput.h"
#include "phonelink/PhoneClient.h"

#include <algorithm>
#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> stopRequested { false }, offAndOnRequested { false }, startStopRequested { false };

    void onSignal (int)   { stopRequested = true; }

    // With --browser-mode, what a user does in the window meanwhile, asked for by a test.
    void onOffAndOn (int)   { offAndOnRequested = true; }
    void onStartStop (int)  { startStopRequested = true; }

    void print (const juce::String& line)
    {
        std::cout << line << std::endl;
    }

    enum ExitCode { ok = 0, failed = 1, usageError = 2 };

    int fail (const juce::String& message, int code = failed)
    {
        std::cerr << "tessivo-host: " << message << std::endl;
        return code;
    }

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

    juce::String quoted (const juce::String& s)   { return "\"" + s + "\""; }

    juce::File fileFrom (const CommandLine& line, std::string_view option)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.text (option)));
    }

    /** Writes the picture as a PNG file where --screenshot says (relative to the working folder). */
    juce::File saveScreenshot (const CommandLine& line, const juce::Image& picture)
    {
        const auto file = fileFrom (line, "--screenshot");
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

    constexpr double firstLookMs = 1000.0;        // the window's timer has drawn it by then, on an idle machine
    constexpr double lookAgainMs = 200.0;
    constexpr double longestScanMs = 60000.0;     // a busy machine or a sanitizer's build draws it late

    /** Opens the window and reads the QR code in it as a phone would, looking again until there
        is one (or a minute has passed); the link, with the picture it was read from.
    */
    std::pair<juce::String, juce::Image> scanWindow (juce::AudioPluginInstance& plugin)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return {};

        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) firstLookMs);

        for (;;)
        {
            auto picture = window.grabPixels();
            auto link = decodeQrCode (picture);

            if (link.isNotEmpty() || stopRequested || juce::Time::getMillisecondCounterHiRes() - started > longestScanMs)
                return { link, picture };

            juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) lookAgainMs);
        }
    }

    /** Opens the window, lets its timer run for a second, reads what it shows, closes it. */
    juce::Image showEditorBriefly (juce::AudioPluginInstance& plugin)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return {};

        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) firstLookMs);
        return window.grabPixels();
    }

    /** Clicks the window's App/Browser switch over to the browser, as a user would (the pointer
        over the card first, where the switch shows), and reads the browser link back from the
        QR code as a phone would (on Linux; elsewhere another program reads the screen).
    */
    constexpr int offForMs = 500;   // long enough for an open page to see its stream close

    /** offFirst: a click on App before the one on Browser, as a user switching browser mode off
        and on again; the link is then printed as "browser link again".
    */
    bool switchToBrowser (juce::AudioPluginInstance& plugin, const CommandLine& a, const std::atomic<bool>& stop, bool offFirst = false,
                          const juce::String& linkLabel = "browser link")
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        window.movePointerTo (TessivoWindow::pairingCard);

        if (offFirst)
        {
            if (! window.clickAt (TessivoWindow::appSegment))
            {
                print ("browser mode: no pointer input on this display");
                return false;
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (offForMs);
        }

        if (! window.clickAt (TessivoWindow::browserSegment))
        {
            print ("browser mode: no pointer input on this display");
            return false;
        }

        print (offFirst ? "browser mode: off and on again" : "browser mode: clicked");

        // Then the selectors, as the user would choose how browsers hear the mix.
        if (! offFirst)
        {
            const struct { const char* option; juce::StringArray items; const juce::Point<int>* points; } selectors[] = {
                { "--click-quality", { "Low", "Normal", "Lossless" }, TessivoWindow::qualitySegments },
                { "--click-mode", { "Stereo", "Mono" }, TessivoWindow::modeSegments }
            };

            for (const auto& [option, items, points] : selectors)
            {
                if (! a.has (option))
                    continue;

                const auto index = items.indexOf (juce::String (a.text (option)));
                juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

                if (! window.clickAt (points[index]))
                    return false;

                print (juce::String (option).substring (2) + ": " + items[index]);
            }
        }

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

        print (linkLabel + (offFirst ? " again: " : ": ") + (link.startsWith ("http://") ? link : "no browser link found in the window"));

        if (a.has ("--screenshot") && picture.isValid() && ! offFirst && linkLabel == "browser link")
            print ("screenshot: " + saveScreenshot (a, picture).getFullPathName());

        if (! link.startsWith ("http://"))
            return false;
       #else
        juce::ignoreUnused (a, stop);
       #endif

        return true;
    }

    /** Chooses Server on the card, types the address and the password into its fields and
        clicks Start, as a user would; reads the listeners' link back from the QR code (Linux). */
    bool sendToServer (juce::AudioPluginInstance& plugin, const CommandLine& a, const std::atomic<bool>& stop)
    {
        const auto password = fileFrom (a, "--server-password-file").loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trimCharactersAtEnd ("\r");

        if (password.isEmpty())
        {
            print ("server: no password in the --server-password-file");
            return false;
        }

        EditorWindow window (plugin);

        if (! window.isOpen())
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        window.movePointerTo (TessivoWindow::pairingCard);

        // The field selects all it holds when clicked: what is typed replaces it.
        const auto typed = window.clickAt (TessivoWindow::serverSegment)
                        && window.clickAt (TessivoWindow::serverField) && window.typeText (juce::String (a.text ("--server")))
                        && window.clickAt (TessivoWindow::passwordField) && window.typeText (password)
                        && window.clickAt (TessivoWindow::startButton);

        if (! typed)
        {
            print ("server: no pointer or keyboard input on this display");
            return false;
        }

        print ("server: started");

       #if JUCE_LINUX
        juce::String link;
        juce::Image picture;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        while (! link.startsWith ("http") && juce::Time::getMillisecondCounterHiRes() < deadline && ! stop)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            picture = window.grabPixels();
            link = decodeQrCode (picture);
        }

        print ("server link: " + (link.startsWith ("http") ? link : "no listeners' link found in the window"));

        if (a.has ("--screenshot") && picture.isValid())
            print ("screenshot: " + saveScreenshot (a, picture).getFullPathName());

        return link.startsWith ("http");
       #else
        juce::ignoreUnused (stop);
        return true;
       #endif
    }

    /** Clicks the window's Start/Stop button, as a user would. */
    bool clickStartStop (juce::AudioPluginInstance& plugin, int& clicks)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        if (! window.clickAt (TessivoWindow::startButton))
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        print ("start/stop: clicked (" + juce::String (++clicks) + ")");
        return true;
    }

    int run (const juce::File& bundle, const CommandLine& a)
    {
        SignalRunner::Options options;
        options.sampleRate = a.number ("--rate", 48000.0);
        options.blockSize = (int) a.integer ("--block", 512);
        options.channels = (int) a.integer ("--channels", 2);
        options.seconds = a.number ("--seconds", 0.0);
        options.realtime = a.has ("--realtime");
        options.varyBlockSizes = a.has ("--vary-blocks");
        options.driftPpm = a.number ("--drift-ppm", 0.0);

        if (options.sampleRate < 8000.0 || options.sampleRate > 384000.0 || options.blockSize < 1 || options.blockSize > 65536
            || options.channels < 1 || options.channels > 2 || (a.has ("--seconds") && options.seconds <= 0.0)
            || std::abs (options.driftPpm) > 10000.0 || a.number ("--show-editor", 0.0) < 0.0 || a.integer ("--editor-cycles", 0) < 0)
            return fail ("bad options\n" + juce::String (usage), usageError);

       #if TESSIVO_HOST_JACK_CLOCK
        std::unique_ptr<JackClock> jackClock;

        if (a.has ("--clock-from-jack"))
        {
            jackClock = std::make_unique<JackClock> (a.text ("--clock-from-jack"));

            if (! jackClock->isOpen())
                return fail ("no JACK server named " + juce::String (a.text ("--clock-from-jack")));

            options.deviceFrames = [clock = jackClock.get(), ratio = options.sampleRate / jackClock->getSampleRate()]
                                   { return clock->framesSinceOpened() * ratio; };
        }
       #endif

        if (a.has ("--until-input-ends"))
            EndOfInput::watch (stopRequested);

        if (a.has ("--block-log"))
            options.blockLog = fileFrom (a, "--block-log");

        if (a.has ("--onset-log"))
            options.onsetLog = fileFrom (a, "--onset-log");

       #if ! JUCE_LINUX
        if (a.has ("--scan-qr"))
            return fail ("--scan-qr reads the window with X11: use --show-editor here and read the screen "
                         "with tessivo-host scan-screen on Linux");
       #endif

        const auto choiceOk = [&a] (const char* option, const juce::StringArray& items)
        {
            return ! a.has (option) || (a.has ("--browser-mode") && items.contains (juce::String (a.text (option))));
        };

        if (! choiceOk ("--click-quality", { "Low", "Normal", "Lossless" }) || ! choiceOk ("--click-mode", { "Stereo", "Mono" }))
            return fail ("--click-quality (Low, Normal or Lossless) and --click-mode (Stereo or Mono) go with --browser-mode\n"
                         + juce::String (usage), usageError);

        const auto usesWindow = a.has ("--scan-qr") || a.has ("--editor-cycles") || a.has ("--show-editor") || a.has ("--browser-mode")
                             || a.has ("--server");
        const auto display = usesWindow ? prepareDisplayWithoutWindowManager() : nullptr;

        if (usesWindow && display == nullptr)
            return fail ("--scan-qr and --editor-cycles need a display (run under xvfb-run)");

        juce::String error;
        auto source = SignalSource::create (juce::String (a.text ("--signal", "bursts")), options.sampleRate, error);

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

        if (a.has ("--second-instance"))
        {
            second = HostedPlugin::load (bundle, options.sampleRate, options.blockSize, error);

            if (second == nullptr)
                return fail ("cannot instantiate a second effect: " + error);

            print ("second instance: loaded");
        }

        auto& windowPlugin = second != nullptr ? second->getInstance() : plugin->getInstance();
        reportAdvertisedAddress();
        print ("running: " + (options.seconds > 0.0 ? juce::String (options.seconds) + " s" : juce::String ("until stopped"))
               + " at " + juce::String (options.sampleRate, 0) + " Hz, " + juce::String (options.channels) + " ch, blocks of " + juce::String (options.blockSize)
               + (options.realtime ? ", real time" : ", as fast as possible"));

        SignalRunner runner (plugin->getInstance(), *source, options);
        runner.start (stopRequested);
        bool editorOk = true;

        // The second instance gets the mix too, as a host's second project or track would.
        std::unique_ptr<SignalSource> secondSource;
        std::unique_ptr<SignalRunner> secondRunner;

        if (second != nullptr)
        {
            auto secondOptions = options;
            secondOptions.onsetLog = secondOptions.blockLog = juce::File();   // the first one's alone
            secondSource = SignalSource::create (juce::String (a.text ("--signal", "bursts")), options.sampleRate, error);
            secondRunner = std::make_unique<SignalRunner> (second->getInstance(), *secondSource, secondOptions);
            secondRunner->start (stopRequested);
        }

        if (a.has ("--scan-qr"))
        {
            const auto [link, picture] = scanWindow (windowPlugin);
            print ("pairing link: " + (link.isNotEmpty() ? link : "no QR code found in the window"));
            editorOk = link.isNotEmpty();

            if (a.has ("--screenshot") && picture.isValid())
            {
                print ("screenshot: " + saveScreenshot (a, picture).getFullPathName());
            }
        }

        if (a.has ("--browser-mode"))
        {
            if (second != nullptr)
                editorOk = switchToBrowser (plugin->getInstance(), a, stopRequested) && editorOk;

            editorOk = switchToBrowser (windowPlugin, a, stopRequested, false, second != nullptr ? "second browser link" : "browser link")
                    && editorOk;
        }

        if (a.has ("--server"))
            editorOk = sendToServer (windowPlugin, a, stopRequested) && editorOk;

        // A window opened anew (after --browser-mode too: under Wine the display keeps showing a
        // plug-in's window as it was first drawn).
        if (a.has ("--show-editor"))
        {
            {
                EditorWindow window (windowPlugin);
                print (window.isOpen() ? "editor: open" : "editor: none");
                editorOk = window.isOpen();
                const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * a.number ("--show-editor");

                while (juce::Time::getMillisecondCounterHiRes() < end && ! stopRequested)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            }

            print ("editor: closed");
        }

        const auto cycles = (int) a.integer ("--editor-cycles", 0);

        for (int i = 0; i < cycles && ! runner.isFinished(); ++i)
        {
            const auto picture = showEditorBriefly (windowPlugin);
            editorOk = editorOk && picture.isValid();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        }

        if (cycles > 0)
            print ("editor cycles: " + juce::String (cycles) + (editorOk ? " ok" : " failed"));

        // The host process's resident memory now and then, to show that a long run doesn't grow.
        const auto reportMemory = a.has ("--report-memory");
        auto nextReport = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        int startStopClicks = 0;

        while (! runner.isFinished())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            if (a.has ("--browser-mode") && offAndOnRequested.exchange (false))
                editorOk = switchToBrowser (windowPlugin, a, stopRequested, true) && editorOk;

            if (a.has ("--browser-mode") && startStopRequested.exchange (false))
                editorOk = clickStartStop (windowPlugin, startStopClicks) && editorOk;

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

        auto allOk = result.ok();

        if (secondRunner != nullptr)
        {
            // It runs as long as the first: the same stop, or the same number of seconds.
            while (! secondRunner->isFinished())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            const auto secondResult = secondRunner->finish();
            print ("second instance: blocks passed: " + juce::String (secondResult.blocks) + ", bit-exact: "
                   + (secondResult.ok() ? "yes" : "no") + ", late blocks: " + juce::String (secondResult.lateBlocks));
            allOk = allOk && secondResult.ok();
        }

        // How long the plug-in takes to go, its threads and connections with it: a host waits
        // that long, on its message thread, whenever the user removes it.
        const auto unloadStarted = juce::Time::getMillisecondCounterHiRes();
        second.reset();
        plugin.reset();
        print ("plugin released: " + juce::String (juce::Time::getMillisecondCounterHiRes() - unloadStarted, 1) + " ms");

        if (! allOk)
            return fail ("audio did not pass through untouched");

        return editorOk ? 0 : fail ("the plug-in's window could not be shown or read");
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

    using K = CommandLine::Kind;

    struct Command
    {
        const char* name;
        bool needsBundle;
        std::vector<CommandLine::Option> options;
        std::function<int (const juce::File& bundle, const CommandLine&)> handler;
    };

    const Command commands[] = {
        { "inspect", true, {}, [] (const juce::File& bundle, const CommandLine&) { return inspect (bundle); } },
        { "run", true,
          { { "--rate", K::number }, { "--block", K::integer }, { "--channels", K::integer }, { "--seconds", K::number },
            { "--signal", K::text }, { "--realtime", K::flag }, { "--vary-blocks", K::flag }, { "--onset-log", K::text },
            { "--drift-ppm", K::number }, { "--block-log", K::text }, { "--clock-from-jack", K::text }, { "--scan-qr", K::flag },
            { "--screenshot", K::text }, { "--editor-cycles", K::integer }, { "--report-memory", K::flag },
            { "--show-editor", K::number }, { "--second-instance", K::flag }, { "--until-input-ends", K::flag },
            { "--browser-mode", K::flag }, { "--click-quality", K::text }, { "--click-mode", K::text },
            { "--server", K::text }, { "--server-password-file", K::text } },
          run },
       #if TESSIVO_HOST_VALIDATOR
        { "validate", true, { { "--cycles", K::integer }, { "--no-window", K::flag }, { "--browser-mode", K::flag } }, validate },
       #endif
        { "bind-probe", false, { { "--port", K::integer }, { "--hold", K::number }, { "--no-reuse", K::flag }, { "--until-input-ends", K::flag } },
          [] (const juce::File&, const CommandLine& line) { return bindProbe (line); } },
        { "scan-screen", false, { { "--timeout", K::number }, { "--screenshot", K::text } },
          [] (const juce::File&, const CommandLine& line) { return scanScreen (line); } },
    };

    const std::string name = argc > 1 ? argv[1] : "";
    const auto* command = std::find_if (std::begin (commands), std::end (commands), [&] (const Command& c) { return name == c.name; });

    if (command == std::end (commands))
        return fail ((name.empty() ? juce::String ("no command") : "unknown command " + juce::String (name)) + "\n" + usage, usageError);

    CommandLine line (command->options, command->needsBundle ? 1 : 0);

    if (const auto problem = line.parse (std::vector<std::string> (argv + 2, argv + argc)); ! problem.empty())
        return fail (juce::String (problem) + "\n" + usage, usageError);

    juce::File bundle;

    if (command->needsBundle)
    {
        if (line.positionals().empty())
            return fail (juce::String (name) + " needs the bundle\n" + usage, usageError);

        bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.positionals().front()));

        if (! bundle.isDirectory())
            return fail ("no bundle at " + bundle.getFullPathName() + "\n" + usage, usageError);
    }

    return command->handler (bundle, line);
}
