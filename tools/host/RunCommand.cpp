#include "RunCommand.h"

#include "HostOutput.h"
#include "ResidentMemory.h"

#include "cli/EndOfInput.h"
#include "phonelink/PhoneClient.h"

using HostOutput::fail;
using HostOutput::print;
using HostOutput::quoted;

namespace
{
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

    double nowMs()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }
}

RunCommand::RunCommand (const juce::File& b, const CommandLine& l, Requests r, const char* usageText)
    : bundle (b), line (l), requests (r), usage (usageText), user (l, r.stop)
{
}

RunCommand::~RunCommand() = default;

int RunCommand::run()
{
    if (const auto code = readOptions())
        return *code;

    if (const auto code = followJackClock())
        return *code;

    if (line.has ("--until-input-ends"))
        EndOfInput::watch (requests.stop);

    if (const auto code = prepareWindow())
        return *code;

    if (const auto code = loadPlugins())
        return *code;

    reportAdvertisedAddress();
    print ("running: " + (options.seconds > 0.0 ? juce::String (options.seconds) + " s" : juce::String ("until stopped"))
           + " at " + juce::String (options.sampleRate, 0) + " Hz, " + juce::String (options.channels) + " ch, blocks of " + juce::String (options.blockSize)
           + (options.realtime ? ", real time" : ", as fast as possible"));

    startRunners();
    auto windowOk = actInWindow();
    windowOk = waitUntilFinished() && windowOk;
    return finish (windowOk);
}

std::optional<int> RunCommand::readOptions()
{
    options.sampleRate = line.number ("--rate", 48000.0);
    options.blockSize = (int) line.integer ("--block", 512);
    options.channels = (int) line.integer ("--channels", 2);
    options.seconds = line.number ("--seconds", 0.0);
    options.realtime = line.has ("--realtime");
    options.varyBlockSizes = line.has ("--vary-blocks");
    options.driftPpm = line.number ("--drift-ppm", 0.0);

    if (options.sampleRate < 8000.0 || options.sampleRate > 384000.0 || options.blockSize < 1 || options.blockSize > 65536
        || options.channels < 1 || options.channels > 2 || (line.has ("--seconds") && options.seconds <= 0.0)
        || std::abs (options.driftPpm) > 10000.0 || line.number ("--show-editor", 0.0) < 0.0 || line.integer ("--editor-cycles", 0) < 0)
        return fail ("bad options\n" + juce::String (usage), HostOutput::usageError);

    if (line.has ("--block-log"))
        options.blockLog = HostOutput::fileFrom (line, "--block-log");

    if (line.has ("--onset-log"))
        options.onsetLog = HostOutput::fileFrom (line, "--onset-log");

    return std::nullopt;
}

std::optional<int> RunCommand::followJackClock()
{
#if TESSIVO_HOST_JACK_CLOCK
    if (line.has ("--clock-from-jack"))
    {
        jackClock = std::make_unique<JackClock> (line.text ("--clock-from-jack"));

        if (! jackClock->isOpen())
            return fail ("no JACK server named " + juce::String (line.text ("--clock-from-jack")));

        options.deviceFrames = [clock = jackClock.get(), ratio = options.sampleRate / jackClock->getSampleRate()] { return clock->framesSinceOpened() * ratio; };
    }
#endif

    return std::nullopt;
}

std::optional<int> RunCommand::prepareWindow()
{
#if ! JUCE_LINUX
    if (line.has ("--scan-qr"))
        return fail ("--scan-qr reads the window with X11: use --show-editor here and read the screen "
                     "with tessivo-host scan-screen on Linux");
#endif

    const auto choiceOk = [this] (const char* option, const juce::StringArray& items) {
        return ! line.has (option) || (line.has ("--browser-mode") && items.contains (juce::String (line.text (option))));
    };

    if (! choiceOk ("--click-quality", { "Low", "Normal", "Lossless" }) || ! choiceOk ("--click-mode", { "Stereo", "Mono" }))
        return fail ("--click-quality (Low, Normal or Lossless) and --click-mode (Stereo or Mono) go with --browser-mode\n"
                         + juce::String (usage),
                     HostOutput::usageError);

    const auto usesWindow = line.has ("--scan-qr") || line.has ("--editor-cycles") || line.has ("--show-editor") || line.has ("--browser-mode")
        || line.has ("--server");

    if (! usesWindow)
        return std::nullopt;

    display = prepareDisplayWithoutWindowManager();

    if (display == nullptr)
        return fail ("--scan-qr and --editor-cycles need a display (run under xvfb-run)");

    return std::nullopt;
}

std::optional<int> RunCommand::loadPlugins()
{
    juce::String error;
    source = SignalSource::create (juce::String (line.text ("--signal", "bursts")), options.sampleRate, error);

    if (source == nullptr)
        return fail (error);

    plugin = HostedPlugin::load (bundle, options.sampleRate, options.blockSize, error);

    if (plugin == nullptr)
        return fail ("cannot instantiate the effect: " + error);

    if (! plugin->setChannels (options.channels))
        return fail ("the plug-in refused " + juce::String (options.channels) + " channels");

    print ("plugin: " + plugin->describe());

    if (! line.has ("--second-instance"))
        return std::nullopt;

    // A second instance of the module in the same process, as when a user inserts Tessivo twice.
    second = HostedPlugin::load (bundle, options.sampleRate, options.blockSize, error);

    if (second == nullptr)
        return fail ("cannot instantiate a second effect: " + error);

    print ("second instance: loaded");
    return std::nullopt;
}

void RunCommand::startRunners()
{
    runner = std::make_unique<SignalRunner> (plugin->getInstance(), *source, options);
    runner->start (requests.stop);

    // The second instance gets the mix too, as a host's second project or track would.
    if (second == nullptr)
        return;

    auto secondOptions = options;
    secondOptions.onsetLog = secondOptions.blockLog = juce::File();   // the first one's alone
    juce::String error;
    secondSource = SignalSource::create (juce::String (line.text ("--signal", "bursts")), options.sampleRate, error);
    secondRunner = std::make_unique<SignalRunner> (second->getInstance(), *secondSource, secondOptions);
    secondRunner->start (requests.stop);
}

bool RunCommand::actInWindow()
{
    // The window shown is the second instance's, when there is one.
    auto& windowPlugin = second != nullptr ? second->getInstance() : plugin->getInstance();
    bool ok = true;

    if (line.has ("--scan-qr"))
    {
        const auto [link, picture] = user.scanPairingLink (windowPlugin);
        print ("pairing link: " + (link.isNotEmpty() ? link : "no QR code found in the window"));
        ok = link.isNotEmpty();

        if (line.has ("--screenshot") && picture.isValid())
            print ("screenshot: " + HostOutput::saveScreenshot (line, picture).getFullPathName());
    }

    if (line.has ("--browser-mode"))
    {
        if (second != nullptr)
            ok = user.switchToBrowser (plugin->getInstance()) && ok;

        ok = user.switchToBrowser (windowPlugin, false, second != nullptr ? "second browser link" : "browser link") && ok;
    }

    if (line.has ("--server"))
        ok = user.sendToServer (windowPlugin) && ok;

    // A window opened anew (after --browser-mode too: under Wine the display keeps showing a
    // plug-in's window as it was first drawn).
    if (line.has ("--show-editor"))
    {
        ok = user.showFor (windowPlugin, line.number ("--show-editor"));
        print ("editor: closed");
    }

    const auto cycles = (int) line.integer ("--editor-cycles", 0);

    for (int i = 0; i < cycles && ! runner->isFinished(); ++i)
    {
        const auto picture = user.showBriefly (windowPlugin);
        ok = ok && picture.isValid();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    if (cycles > 0)
        print ("editor cycles: " + juce::String (cycles) + (ok ? " ok" : " failed"));

    return ok;
}

bool RunCommand::waitUntilFinished()
{
    auto& windowPlugin = second != nullptr ? second->getInstance() : plugin->getInstance();
    bool ok = true;

    // The host process's resident memory now and then, to show that a long run doesn't grow.
    const auto reportMemory = line.has ("--report-memory");
    const auto started = nowMs();
    auto nextReport = started + memoryReportMs;

    while (! runner->isFinished())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (dispatchMs);

        if (line.has ("--browser-mode") && requests.offAndOn.exchange (false))
            ok = user.switchToBrowser (windowPlugin, true) && ok;

        if (line.has ("--browser-mode") && requests.startStop.exchange (false))
            ok = user.clickStartStop (windowPlugin) && ok;

        if (reportMemory && nowMs() >= nextReport)
        {
            nextReport += memoryReportMs;
            print ("memory: " + juce::String ((nowMs() - started) / 1000.0, 0) + " s " + juce::String (residentMegabytes(), 2) + " MB");
        }
    }

    return ok;
}

int RunCommand::finish (bool windowOk)
{
    const auto result = runner->finish();
    print ("blocks passed: " + juce::String (result.blocks) + " (" + juce::String (result.frames) + " frames), bit-exact: "
           + (result.ok() ? "yes" : "no") + ", late blocks: " + juce::String (result.lateBlocks));

    auto allOk = result.ok();

    if (secondRunner != nullptr)
    {
        // It runs as long as the first: the same stop, or the same number of seconds.
        while (! secondRunner->isFinished())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (dispatchMs);

        const auto secondResult = secondRunner->finish();
        print ("second instance: blocks passed: " + juce::String (secondResult.blocks) + ", bit-exact: "
               + (secondResult.ok() ? "yes" : "no") + ", late blocks: " + juce::String (secondResult.lateBlocks));
        allOk = allOk && secondResult.ok();
    }

    // How long the plug-in takes to go, its threads and connections with it: a host waits
    // that long, on its message thread, whenever the user removes it.
    const auto unloadStarted = nowMs();
    second.reset();
    plugin.reset();
    print ("plugin released: " + juce::String (nowMs() - unloadStarted, 1) + " ms");

    if (! allOk)
        return fail ("audio did not pass through untouched");

    return windowOk ? 0 : fail ("the plug-in's window could not be shown or read");
}
