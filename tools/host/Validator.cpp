#include "Validator.h"

#include "AllocationCounter.h"
#include "EditorWindow.h"
#include "HostedPlugin.h"
#include "ResidentMemory.h"
#include "SignalRunner.h"
#include "phonelink/PhoneClient.h"
#include "protocol/PairingLink.h"
#include "testkit/WebListener.h"

#include <iostream>
#include <thread>

namespace
{
    bool portIsFree()
    {
        juce::DatagramSocket probe (false);
        probe.setEnablePortReuse (false);
        return probe.bindToPort (Protocol::pluginPort, "0.0.0.0");
    }

    /** Fills a block with noise, a few denormals and extremes among it. */
    void fillNoise (juce::AudioBuffer<float>& b, juce::Random& random)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int f = 0; f < b.getNumSamples(); ++f)
            {
                const auto r = random.nextInt (100);
                b.setSample (c, f, r == 0 ? 1.0e-40f : r == 1 ? -1.0f
                                 : r == 2                     ? 1.0f
                                                              : random.nextFloat() * 2.0f - 1.0f);
            }
    }

    /** The input is finite, so an identical output is finite too. */
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    constexpr int browserListeners = 3;         // phones listening in a browser through a check
    constexpr double linkReadingMs = 10000.0;   // a busy machine or a sanitizer's build draws late
    constexpr double browsersHearWithinMs = 20000.0;

    /** Reads the link of that scheme off the plug-in's window, as a phone's camera does, looking
        again until it is there; first, when clickBrowser, a click on the Browser side of the
        window's switch, the pointer over the card before, as a user's hand would go.
    */
    juce::String readLink (juce::AudioPluginInstance& plugin, const juce::String& scheme, bool clickBrowser)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return {};

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        if (clickBrowser)
        {
            window.movePointerTo (TessivoWindow::pairingCard);

            if (! window.clickAt (TessivoWindow::browserSegment))
                return {};
        }

        juce::String link;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + linkReadingMs;

        while (! link.startsWith (scheme) && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            link = decodeQrCode (window.grabPixels());
        }

        return link;
    }

    juce::String keyOf (const juce::String& link) { return link.fromLastOccurrenceOf ("?k=", false, false); }

    /** Whether the bytes hold the key, as its text or as the bytes it was written from. */
    bool holdsKey (const juce::MemoryBlock& bytes, const juce::String& key)
    {
        juce::MemoryBlock raw;
        raw.loadFromHexString (key);
        const std::string haystack (static_cast<const char*> (bytes.getData()), bytes.getSize());

        return haystack.find (key.toStdString()) != std::string::npos
            || (raw.getSize() > 0 && haystack.find (std::string (static_cast<const char*> (raw.getData()), raw.getSize())) != std::string::npos);
    }

    /** Somebody serves on the browser link's address and port. */
    bool isServed (const juce::String& link)
    {
        const juce::URL url (link);
        juce::StreamingSocket socket;
        return socket.connect (url.getDomain(), url.getPort(), 1000);
    }

    /** Reads the pairing link off the plug-in's window, as a phone's camera does. */
    std::optional<PairingLink::Target> scanPairingLink (juce::AudioPluginInstance& plugin)
    {
        EditorWindow window (plugin);

        if (! window.isOpen())
            return std::nullopt;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (800);
        return PairingLink::parse (decodeQrCode (window.grabPixels()).toStdString());
    }
}

Validator::Validator (const juce::File& b, const Options& o)
    : bundle (b), options (o)
{
}

Validator::~Validator() = default;

void Validator::report (const juce::String& name, bool ok, const juce::String& details)
{
    std::cout << "check " << name << ": " << (ok ? "ok" : "FAILED") << " (" << details << ")" << std::endl;

    if (! ok)
        ++failures;
}

int Validator::run()
{
    checkProcessing();

    if (options.withWindow)
    {
        checkPrepareCyclesWhileStreaming();
        checkProcessingWhileBrowsersListen();
        checkListeningChoiceInTheState();
    }

    checkStateFromAnotherThread();
    checkCreateDestroyUnderFlood();
    return failures;
}

bool Validator::listenInBrowsers (HostedPlugin& plugin, const juce::String& check, bool byClick)
{
    browsers.clear();

    if (! options.browserMode)
        return true;

    auto& instance = plugin.getInstance();
    byClick = byClick || browserState.isEmpty();

    if (! byClick)
        instance.setStateInformation (browserState.getData(), (int) browserState.getSize());

    browserLink = readLink (instance, "http://", byClick);

    if (! browserLink.startsWith ("http://"))
    {
        report (check, false, byClick ? "no browser link in the window after a click on Browser" : "no browser link in the window after restoring a state with browser mode on");
        return false;
    }

    if (byClick)
        instance.getStateInformation (browserState);

    for (int i = 0; i < browserListeners; ++i)
        browsers.push_back (std::make_unique<WebListener> (browserLink.toStdString()));

    return true;
}

juce::String Validator::browsersHeard (bool& ok)
{
    if (! options.browserMode)
        return {};

    int reading = 0, silent = 0;
    long long frames = 0;

    for (const auto& b : browsers)
    {
        reading += b->isReading() ? 1 : 0;
        silent += b->getFrames() > 0 ? 0 : 1;
        frames += b->getFrames();
    }

    ok = ok && (int) browsers.size() == browserListeners && reading == browserListeners && silent == 0;
    browsers.clear();
    return "; browsers still listening=" + juce::String (reading) + " of " + juce::String (browserListeners)
        + " heard nothing=" + juce::String (silent) + " frames heard=" + juce::String (frames);
}

std::unique_ptr<HostedPlugin> Validator::load (const juce::String& check, int blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundle, 48000.0, blockSize, error);

    if (plugin == nullptr)
        report (check, false, error);

    return plugin;
}

//==============================================================================
void Validator::checkProcessing()
{
    auto plugin = load ("processing", 512);

    if (plugin == nullptr)
        return;

    if (! listenInBrowsers (*plugin, "processing", true))
        return;

    auto& instance = plugin->getInstance();
    juce::Random random (7);

    // The checks below run far faster than real time, as an offline bounce does: the browsers
    // must be taking the mix before they start, or they would measure only how soon a listener
    // is taken in.
    const auto framesBeforeBounce = options.browserMode ? playUntilBrowsersHear (instance) : 0;

    if (framesBeforeBounce < 0)
    {
        report ("processing: browsers", false, "no browser heard the mix within " + juce::String (browsersHearWithinMs / 1000.0) + " s of real-time blocks");
        browsers.clear();
        return;
    }

    juce::Array<int> sizes;

    for (int n = 1; n <= 64; ++n)
        sizes.add (n);

    for (int n : { 127, 128, 129, 255, 256, 257, 511, 512, 513, 1000, 1024, 2048, 4096 })
        sizes.add (n);

    for (int i = 0; i < 200; ++i)
        sizes.add (1 + random.nextInt (4096));

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto channels : { 1, 2 })
        {
            if (! plugin->setChannels (channels))
            {
                report ("processing", false, "refused " + juce::String (channels) + " channels");
                return;
            }

            instance.prepareToPlay (rate, 512);

            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (channels, 4096), copy (channels, 4096);
            int mismatches = 0;
            long long allocations = 0;

            // One block first lets the host's own side of the boundary size its vectors: only
            // what happens after that is counted.
            instance.processBlock (block, midi);

            for (auto size : sizes)
            {
                block.setSize (channels, size, false, false, true);
                copy.setSize (channels, size, false, false, true);
                fillNoise (block, random);
                copy.makeCopyOf (block, true);

                {
                    AllocationCounter::ScopedMark counting (allocations);
                    instance.processBlock (block, midi);
                }

                mismatches += identical (block, copy) ? 0 : 1;
            }

            instance.releaseResources();

            const auto ok = mismatches == 0 && allocations == 0;
            report ("processing " + juce::String (rate, 0) + " Hz " + juce::String (channels) + " ch", ok,
                    juce::String (sizes.size()) + " blocks of 1 to 4096 frames, prepared for 512; mismatched="
                        + juce::String (mismatches) + " allocations on the audio thread after the first block="
                        + (AllocationCounter::isAvailable() ? juce::String (allocations) : juce::String ("not counted in this build")));
        }
    }

    if (options.browserMode)
    {
        // Blocks far faster than real time: the browsers hear the latest of them (their queues
        // hold 0.2 s), and go on listening.
        juce::Thread::sleep (200);
        const auto duringBounce = heardByBrowsers() - framesBeforeBounce;
        auto ok = duringBounce > 0;
        const auto heard = browsersHeard (ok);
        report ("processing: browsers", ok, "every rate and channel count above, far faster than real time; frames heard during it=" + juce::String (duringBounce) + heard);
    }
}

long long Validator::heardByBrowsers() const
{
    long long frames = 0;

    for (const auto& b : browsers)
        frames += b->getFrames();

    return frames;
}

long long Validator::playUntilBrowsersHear (juce::AudioPluginInstance& instance)
{
    const auto channels = instance.getMainBusNumOutputChannels();
    const auto rate = 48000.0;
    constexpr int frames = 256;
    instance.prepareToPlay (rate, frames);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (channels, frames);
    block.clear();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + browsersHearWithinMs;

    const auto allHear = [this] {
        return std::all_of (browsers.begin(), browsers.end(), [] (const auto& b) { return b->getFrames() > 0; });
    };

    while (! allHear())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return -1;

        instance.processBlock (block, midi);
        std::this_thread::sleep_for (std::chrono::microseconds ((int) (frames * 1.0e6 / rate)));
    }

    instance.releaseResources();
    return heardByBrowsers();
}

//==============================================================================
void Validator::checkPrepareCyclesWhileStreaming()
{
    auto plugin = load ("prepare/release while streaming", 256);

    if (plugin == nullptr)
        return;

    auto& instance = plugin->getInstance();
    plugin->setChannels (2);
    instance.prepareToPlay (48000.0, 256);

    const auto target = scanPairingLink (instance);

    if (! target.has_value())
    {
        report ("prepare/release while streaming", false, "no pairing link in the window");
        return;
    }

    PhoneClient phone;
    phone.setTarget (target->host, target->port);

    if (phone.hello ((uint16_t) target->session, target->token, 1000) != std::optional<bool> (true))
    {
        report ("prepare/release while streaming", false, "the phone could not pair");
        return;
    }

    phone.startStream();

    // Browsers join the phone: both hear the mix through every cycle.
    if (! listenInBrowsers (*plugin, "prepare/release while streaming", true))
        return;

    std::atomic<bool> stop { false };
    std::atomic<long long> packets { 0 }, bad { 0 };
    std::atomic<uint32_t> lastRate { 0 };

    std::thread receiver ([&] {
        auto lastPing = juce::Time::getMillisecondCounterHiRes();

        while (! stop)
        {
            if (juce::Time::getMillisecondCounterHiRes() - lastPing > 1000.0)
            {
                phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
                lastPing = juce::Time::getMillisecondCounterHiRes();
            }

            if (auto d = phone.receive (20);
                d.has_value() && Protocol::typeOf (d->bytes.data(), (int) d->bytes.size()) != Protocol::MessageType::PingReply)
            {
                if (const auto p = Protocol::parseAudioPacket (d->bytes.data(), (int) d->bytes.size()))
                {
                    ++packets;
                    lastRate = (uint32_t) p->fields.sampleRate;
                }
                else
                {
                    ++bad;
                }
            }
        }
    });

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 256);
    int cyclesWithoutAudio = 0, wrongRates = 0;
    juce::String error;
    auto ramp = SignalSource::create ("ramp", 48000.0, error);
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        instance.releaseResources();
        const auto rate = rates[cycle % 3];
        instance.prepareToPlay (rate, 256);

        const auto before = packets.load();

        for (int b = 0; b < 40; ++b)
        {
            ramp->fill (block);
            instance.processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        juce::Thread::sleep (30);
        cyclesWithoutAudio += packets.load() > before ? 0 : 1;
        wrongRates += lastRate.load() == (uint32_t) rate ? 0 : 1;
    }

    instance.releaseResources();
    phone.disconnect();
    stop = true;
    receiver.join();

    auto ok = cyclesWithoutAudio == 0 && wrongRates == 0 && bad == 0;
    const auto heard = browsersHeard (ok);
    report ("prepare/release while streaming", ok,
            "20 cycles at 44.1/48/96 kHz; packets=" + juce::String (packets.load()) + " bad=" + juce::String (bad.load())
                + " cycles without audio=" + juce::String (cyclesWithoutAudio) + " cycles with a stale rate=" + juce::String (wrongRates)
                + heard);
}

//==============================================================================
void Validator::checkProcessingWhileBrowsersListen()
{
    const juce::String check ("processing while browsers listen");
    auto plugin = load (check, 512);

    if (plugin == nullptr)
        return;

    auto& instance = plugin->getInstance();
    plugin->setChannels (2);
    instance.prepareToPlay (48000.0, 512);

    // Browser mode, as a user switches it on: a click on the window's switch; the browser link
    // read back from the QR code.
    const auto link = readLink (instance, "http://", true);

    if (! link.startsWith ("http://"))
    {
        report (check, false, "no browser link in the window after a click on Browser");
        return;
    }

    std::vector<std::unique_ptr<WebListener>> listeners;

    for (int i = 0; i < 3; ++i)
        listeners.push_back (std::make_unique<WebListener> (link.toStdString()));

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 4096), copy (2, 4096);
    juce::Random random (11);
    int mismatches = 0;
    long long allocations = 0;
    instance.processBlock (block, midi);

    // Two seconds of audio in blocks of every size, at about the pace a host plays them, so that
    // the mix really goes out to the listeners while every block is counted.
    for (int fed = 0; fed < 96000;)
    {
        const auto size = 1 + random.nextInt (2048);
        block.setSize (2, size, false, false, true);
        copy.setSize (2, size, false, false, true);
        fillNoise (block, random);
        copy.makeCopyOf (block, true);

        {
            AllocationCounter::ScopedMark counting (allocations);
            instance.processBlock (block, midi);
        }

        mismatches += identical (block, copy) ? 0 : 1;
        fed += size;
        std::this_thread::sleep_for (std::chrono::microseconds ((int) (size * 1.0e6 / 48000.0)));
    }

    juce::Thread::sleep (200);
    long long heard = 0;
    int connected = 0;

    for (const auto& l : listeners)
    {
        heard += l->getFrames();
        connected += l->isConnected() ? 1 : 0;
    }

    instance.releaseResources();
    listeners.clear();

    const auto ok = mismatches == 0 && allocations == 0 && connected == 3 && heard > 3 * 48000;
    report (check, ok, "2 s in blocks of 1 to 2048 frames with 3 browsers listening; mismatched=" + juce::String (mismatches) + " allocations on the audio thread=" + (AllocationCounter::isAvailable() ? juce::String (allocations) : juce::String ("not counted in this build")) + " listeners=" + juce::String (connected) + " frames heard=" + juce::String (heard));
}

//==============================================================================
void Validator::checkStateFromAnotherThread()
{
    auto plugin = load ("state from another thread", 512);

    if (plugin == nullptr || ! listenInBrowsers (*plugin, "state from another thread", false))
        return;

    // What is restored over and over is what was saved: it must come back as it was.
    const auto saved = plugin->getPluginState();
    juce::String error;
    auto source = SignalSource::create ("noise", 48000.0, error);
    SignalRunner::Options runOptions;
    runOptions.realtime = true;
    runOptions.seconds = 2.0;

    std::atomic<bool> stop { false };
    SignalRunner runner (plugin->getInstance(), *source, runOptions);
    runner.start (stop);

    std::atomic<int> saves { 0 };
    std::atomic<bool> stateThreadDone { false };

    std::thread stateThread ([&] {
        while (! runner.isFinished())
        {
            juce::MemoryBlock state;
            plugin->getInstance().getStateInformation (state);
            plugin->getInstance().setStateInformation (state.getData(), (int) state.getSize());
            ++saves;
        }

        stateThreadDone = true;
    });

    int windows = 0;

    while (! runner.isFinished())
    {
        if (options.withWindow && windows < 3)
        {
            EditorWindow window (plugin->getInstance());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            ++windows;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // The hosting side takes the message manager's lock for every state call, so the state thread
    // may be waiting on this one: keep dispatching until it is out, or joining would deadlock.
    while (! stateThreadDone)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    stateThread.join();
    const auto result = runner.finish();
    const auto after = plugin->getPluginState();
    const auto kept = saved.has_value() && after == saved;

    // Tiny: how phones listen, nothing more.
    auto ok = result.ok() && saves > 0 && kept && saved->getSize() > 0 && saved->getSize() <= 64;
    const auto heard = browsersHeard (ok);
    report ("state from another thread", ok,
            juce::String (saves.load()) + " saves and restores while " + juce::String (result.blocks)
                + " blocks played in real time" + (options.withWindow ? " and the window opened " + juce::String (windows) + " times" : juce::String())
                + "; bit-exact=" + (result.ok() ? "yes" : "no") + " plug-in state bytes=" + juce::String (saved.has_value() ? (int) saved->getSize() : -1)
                + " restored as saved=" + (kept ? "yes" : "no") + heard);
}

//==============================================================================
void Validator::checkListeningChoiceInTheState()
{
    // One instance at a time: only one holds the protocol's port and has an address to serve on.
    const juce::String check ("state keeps how phones listen");
    juce::StringArray problems;
    juce::MemoryBlock appState, browserChoice;
    std::optional<juce::MemoryBlock> appBytes, browserBytes;
    juce::String savedLink;

    {
        auto saved = load (check, 512);

        if (saved == nullptr)
            return;

        // A new instance: the app, as every instance always was.
        auto& instance = saved->getInstance();
        instance.getStateInformation (appState);
        appBytes = saved->getPluginState();

        if (! readLink (instance, "tessivo://", false).startsWith ("tessivo://"))
            problems.add ("a new instance shows no pairing link");

        // Switched to the browser by a click: the state holds that, and not the key.
        savedLink = readLink (instance, "http://", true);
        instance.getStateInformation (browserChoice);
        browserBytes = saved->getPluginState();
    }

    if (! savedLink.startsWith ("http://") || ! appBytes.has_value() || ! browserBytes.has_value())
    {
        report (check, false, "no browser link after a click on Browser, or no state to read");
        return;
    }

    if (browserBytes->isEmpty() || *browserBytes == *appBytes)
    {
        report (check, false, "the state is the same with the app and with a browser (plug-in state bytes=" + juce::String ((int) browserBytes->getSize()) + ")");
        return;
    }

    if (holdsKey (*browserBytes, keyOf (savedLink)) || holdsKey (browserChoice, keyOf (savedLink)))
        problems.add ("the state holds the browsers' key");

    int junkAsApp = 0, junkKinds = 0;

    {
        auto restored = load (check, 512);

        if (restored == nullptr)
            return;

        // The project opened again: browsers at once, behind a key of its own; then the app again.
        auto& instance = restored->getInstance();
        instance.setStateInformation (browserChoice.getData(), (int) browserChoice.getSize());
        const auto link = readLink (instance, "http://", false);

        if (! link.startsWith ("http://"))
            problems.add ("a restored browser choice shows no browser link");
        else if (keyOf (link) == keyOf (savedLink))
            problems.add ("the restored instance serves behind the saved instance's key");

        instance.setStateInformation (appState.getData(), (int) appState.getSize());

        if (! readLink (instance, "tessivo://", false).startsWith ("tessivo://"))
            problems.add ("a restored app choice shows no pairing link");

        // Junk, another version, a state cut short or grown: the app, and nothing breaks.
        juce::Random random (5);
        juce::MemoryBlock noise (64);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        juce::MemoryBlock otherVersion (*browserBytes), cutShort (browserBytes->getData(), browserBytes->getSize() - 1), grown (*browserBytes);
        otherVersion[4] = (char) (otherVersion[4] + 1);
        grown.append ("\0", 1);
        const juce::MemoryBlock junk[] = { noise, otherVersion, cutShort, grown, juce::MemoryBlock ("VC2!E", 5) };
        junkKinds = (int) std::size (junk);

        for (const auto& j : junk)
        {
            instance.setStateInformation (browserChoice.getData(), (int) browserChoice.getSize());
            restored->setPluginState (j);
            junkAsApp += restored->getPluginState() == appBytes ? 1 : 0;
        }

        if (junkAsApp != junkKinds)
            problems.add (juce::String (junkKinds - junkAsApp) + " kinds of junk did not read as the app");
    }

    {
        // A project saved before there was a choice: nothing of the plug-in's own.
        auto old = load (check, 512);

        if (old == nullptr)
            return;

        old->setPluginState ({});

        if (old->getPluginState() != appBytes || ! readLink (old->getInstance(), "tessivo://", false).startsWith ("tessivo://"))
            problems.add ("an empty state did not mean the app");
    }

    report (check, problems.isEmpty(),
            "the app, the browser by a click, restored into a new instance with a key of its own, the app again; "
                + juce::String (junkAsApp) + " of " + juce::String (junkKinds) + " kinds of junk read as the app; "
                + "plug-in state bytes=" + juce::String ((int) browserBytes->getSize())
                + (problems.isEmpty() ? juce::String() : ": " + problems.joinIntoString ("; ")));
}

//==============================================================================
void Validator::checkCreateDestroyUnderFlood()
{
    std::atomic<bool> stop { false };
    std::atomic<long long> sent { 0 };

    // Everything a stranger (another device: another address) might throw at the port, as fast
    // as it goes.
    std::thread flood ([&] {
        PhoneClient stranger ("127.0.0.2");
        stranger.setTarget ("127.0.0.1", Protocol::pluginPort);
        const Protocol::Bytes junk[] = { Protocol::makeSingleByte (Protocol::MessageType::InfoRequest),
                                         Protocol::makeHello (1, "00000000"), Protocol::makeSingleByte (Protocol::MessageType::StartStream),
                                         Protocol::makeSingleByte (Protocol::MessageType::Ping), Protocol::Bytes (300, 1),
                                         Protocol::Bytes { 0x42 }, Protocol::makeConfigRequest (1, 2, 1, "00000000") };

        while (! stop)
        {
            for (const auto& j : junk)
                stranger.send (j);

            sent += (long long) std::size (junk);
            std::this_thread::sleep_for (std::chrono::microseconds (200));

            while (stranger.receive (0).has_value())
            {}
        }
    });

    // In browser mode each instance comes back in it from the state, as from a saved project.
    const auto withBrowsers = options.browserMode && ! browserState.isEmpty() && browserLink.isNotEmpty();
    int notBound = 0, notReleased = 0, loadFailures = 0, notServing = 0, webPortKept = 0;
    double rssAtTen = 0.0;
    juce::Array<uint16_t> sessions;

    for (int cycle = 0; cycle < options.createCycles; ++cycle)
    {
        juce::String error;
        auto plugin = HostedPlugin::load (bundle, 48000.0, 512, error);

        if (plugin == nullptr)
        {
            ++loadFailures;
            continue;
        }

        PhoneClient phone ("127.0.0.1");
        phone.setTarget ("127.0.0.1", Protocol::pluginPort);
        std::optional<Protocol::InfoReply> info;

        for (int attempt = 0; attempt < 5 && ! info.has_value(); ++attempt)
            info = phone.requestInfo (200);

        if (info.has_value())
            sessions.addIfNotAlreadyThere (info->sessionId);
        else
            ++notBound;

        if (withBrowsers)
        {
            plugin->getInstance().setStateInformation (browserState.getData(), (int) browserState.getSize());
            notServing += isServed (browserLink) ? 0 : 1;
        }

        plugin.reset();
        notReleased += portIsFree() ? 0 : 1;
        webPortKept += withBrowsers && isServed (browserLink) ? 1 : 0;

        if (cycle == 9)
            rssAtTen = residentMegabytes();
    }

    stop = true;
    flood.join();

    const auto growth = residentMegabytes() - rssAtTen;

#if TESSIVO_SANITIZED
    // AddressSanitizer holds freed memory back on purpose; its leak checker judges leaks here.
    const auto grewTooMuch = false;
#else
    const auto grewTooMuch = growth >= 16.0;
#endif

    const auto ok = notBound == 0 && notReleased == 0 && loadFailures == 0 && ! grewTooMuch
        && notServing == 0 && webPortKept == 0 && (withBrowsers || ! options.browserMode);
    report ("create/destroy under a flood", ok,
            juce::String (options.createCycles) + " instances while " + juce::String (sent.load()) + " datagrams arrived; not answering="
                + juce::String (notBound) + " port kept after destruction=" + juce::String (notReleased)
                + " distinct sessions=" + juce::String (sessions.size()) + " memory growth after the tenth="
                + juce::String (growth, 1) + " MB"
                + (options.browserMode ? "; browser mode restored from the state: not serving browsers=" + juce::String (notServing)
                           + " web port kept after destruction=" + juce::String (webPortKept)
                                       : juce::String()));
}
