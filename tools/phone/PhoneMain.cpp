// tessivo-phone: plays the companion app's part on a desktop. It pairs with a Tessivo instance
// from its pairing link (or address and code), receives the stream, checks every packet, writes
// the audio to a WAV file and reports packets, loss, jitter and latency; with --play it plays
// the stream on an audio device through the receiver a phone app embeds; with --serve-web it
// serves the stream to phone browsers on the local network (a page, paired by a QR code).

#include "tools/common/ToolOptions.h"

#include "DevicePlayback.h"
#include "PairingTarget.h"
#include "PhoneClient.h"
#include "StreamReceiver.h"
#include "web/TerminalQr.h"
#include "web/WebAccess.h"
#include "web/WebBridge.h"
#include "web/WebPage.h"
#include "web/WebStreamFramer.h"

#include "pairing/AddressSelection.h"
#include "pairing/SecureRandom.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <iostream>

namespace
{
    // The signal handler does no more than set this flag. The streaming loop polls it on each
    // pass, so Ctrl-C still leads through the orderly shutdown and the summary.
    std::atomic<bool> interrupted { false };
    void onSignal (int)   { interrupted = true; }

    // The number tells a calling script at which stage the run ended, so existing values should
    // keep their meaning.
    enum ExitCode { ok = 0, usageError = 2, noAnswer = 3, refused = 4, configRefused = 5, streamStopped = 6, audioDeviceFailed = 7 };

    const char* usage = R"(usage: tessivo-phone (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --protocol=1|2            audio packet layout to ask for (1)
  --quality=low|normal|lossless   with --protocol=2 (normal)
  --wav=FILE                write the received audio (32-bit float)
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --onset-log=FILE          the host's burst log, to measure latency from block to phone
  --bind=ADDRESS            local address to send from (default: any)
  --quiet                   no live status line
  --play                    play the stream on an audio device (JACK when a server runs, else ALSA)
  --device-type=JACK|ALSA   with --play: which kind of device
  --device=NAME             with --play: output device (JACK: the client to connect to, "system")
  --device-rate=HZ          with --play: the device's sample rate (default: its own)
  --device-block=N          with --play: frames per device block (default: its own)
  --buffer-ms=MS            with --play: hold the buffer at MS instead of following the jitter
                            (never below what a perfect link needs: a packet, a device block,
                            the resampler's read-ahead and a millisecond)
  --stats-log=FILE          with --play: the player's state every 100 ms, for plots
  --serve-web               serve the stream to phone browsers: prints a link and its QR code
  --web-port=P              with --serve-web: the TCP port (49321; 0 for any free one)
  --web-address=A           with --serve-web: the local-network address to serve on (default:
                            this machine's, chosen as the plug-in chooses its own)
)";

    /** The bridge's side of the program: the web server, the framer, and what the pages are told
        of the plug-in (streaming, silent while the DAW does not play, gone).
    */
    struct WebSide
    {
        // Null until main() creates it; setPluginState() publishes through it and must not be
        // called earlier.
        std::unique_ptr<WebBridge> bridge;
        WebStreamFramer framer;
        juce::String pluginState;
        // lastHeardMs is renewed by any datagram from the plug-in, audio or not; lastHelloMs is
        // when pairing was last tried again after the plug-in went away.
        double lastHeardMs = 0.0, lastHelloMs = 0.0;

        void setPluginState (const juce::String& state)
        {
            // Called for every audio message and on many loop passes, so only a change is
            // published. The state goes into the JSON unescaped: pass plain words without quotes
            // or backslashes.
            if (state != pluginState)
            {
                pluginState = state;
                bridge->publishState (("{\"type\":\"state\",\"plugin\":\"" + state + "\"}").toStdString());
            }
        }
    };

    std::string drawWebKey()
    {
        // Sixteen random bytes, drawn anew at each start, so a link holds for one run of the
        // program.
        uint8_t bytes[16] {};
        SecureRandom::fill (bytes, sizeof (bytes));
        return WebAccess::keyFromBytes (bytes);
    }

    int fail (int code, const juce::String& message)
    {
        // Errors go to stderr, which leaves stdout to the result lines; the code is handed back so
        // that callers can report and return in one statement.
        std::cerr << "tessivo-phone: " << message << std::endl;
        return code;
    }

    juce::String firewallHint (const PairingTarget& t)
    {
        // Over UDP a wrong address, a blocked port and a plug-in that is not loaded all look
        // alike, as silence, so the message names each of them.
        return "no answer from " + t.host + ":" + juce::String (t.port)
             + ". Is Tessivo loaded in the host, and are this device and the computer on the same network?"
               " The computer's firewall must let the DAW receive UDP on port " + juce::String (t.port)
             + " (on Windows: allow the DAW/Tessivo through Windows Firewall on Private/Public networks).";
    }

    /** Burst onsets as the phone hears them: a non-silent frame after a tenth of a second of
        silence, with the arrival time of its packet.
    */
    class OnsetDetector
    {
    public:
        // Samples are interleaved, and a frame is silent only when each channel is exactly zero.
        // The count of silent frames is kept between calls, so a pause may span many packets. All
        // frames of one packet share its arrival time.
        void add (const float* samples, int frames, int channels, uint32_t rate, double arrivalMs)
        {
            for (int f = 0; f < frames; ++f)
            {
                bool silent = true;

                for (int c = 0; c < channels; ++c)
                    silent = silent && samples[f * channels + c] == 0.0f;

                // At 48000 Hz the pause must last 4800 frames. The count starts at zero, so sound
                // at the very beginning of the stream is not an onset, and the frames that follow
                // an onset are not either, because the count was just reset.
                if (! silent && silentFrames >= (int) rate / 10)
                    arrivals.add (arrivalMs);

                silentFrames = silent ? silentFrames + 1 : 0;
            }
        }

        /** Latency of each heard onset against the host's log of when it fed them. */
        juce::Array<double> latenciesAgainst (const juce::File& hostLog) const
        {
            // Fed times and arrivals are subtracted directly, so the host's log must come from the
            // same clock, which means the same machine.
            juce::Array<double> fed, latencies;

            for (const auto& line : juce::StringArray::fromLines (hostLog.loadFileAsString()))
                if (line.startsWith ("onset "))
                    fed.add (line.fromFirstOccurrenceOf ("ms=", false, false).getDoubleValue());

            for (auto arrival : arrivals)
            {
                double best = -1.0;

                // The last matching entry wins, which is the nearest one when the log is in rising
                // order. With bursts fed at 1000 and 1500 ms, an arrival at 1530 ms matches 1500
                // and gives 30 ms.
                for (auto t : fed)
                    if (t <= arrival && arrival - t < 1000.0)
                        best = t;

                // An onset with no burst in the second before it is left out, so there may be
                // fewer latencies than onsets heard.
                if (best >= 0.0)
                    latencies.add (arrival - best);
            }

            return latencies;
        }

    private:
        int silentFrames = 0;
        juce::Array<double> arrivals;
    };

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

    std::optional<PairingTarget> targetFrom (const juce::ArgumentList& a, juce::String& error)
    {
        // The link takes precedence: host, port, code and session options are ignored when it is
        // given.
        if (a.containsOption ("--link"))
            return PairingTarget::fromLink (optionValue (a, "--link"), &error);

        if (a.containsOption ("--host") && a.containsOption ("--code"))
        {
            // Typed by hand from the window: the session number is not shown there, so it is 0.
            const auto link = "tessivo://pair?v=1&host=" + optionValue (a, "--host") + "&port=" + optionValue (a, "--port", juce::String (PairingCredentials::port))
                            + "&session=" + optionValue (a, "--session", "0") + "&token=" + optionValue (a, "--code").toLowerCase();
            // Hand-typed values go through the same parser as a real link and meet the same
            // checks. The code is put in lower case first because the parser takes no capitals.
            return PairingTarget::fromLink (link, &error);
        }

        error = "give the pairing link, or the host and the code";
        return std::nullopt;
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    const juce::ArgumentList a (argc, argv);

    juce::String error;
    const auto target = targetFrom (a, error);

    if (! target.has_value())
        return fail (usageError, "wrong pairing link: " + error + "\n" + usage);

    // The position in the list, 0 to 2, is the quality number sent to the plug-in; an unknown word
    // gives -1 and is refused below.
    const auto quality = juce::StringArray { "low", "normal", "lossless" }.indexOf (optionValue (a, "--quality", "normal"));
    const auto serveWeb = a.containsOption ("--serve-web");
    // Pages get fewer, longer messages with the richer layout's 256-frame packets.
    const auto protocol = optionValue (a, "--protocol", serveWeb ? "2" : "1").getIntValue();
    const auto seconds = optionValue (a, "--seconds", "0").getDoubleValue();
    const auto quiet = a.containsOption ("--quiet");

    // Text that is not a number reads as protocol 0, so it is refused here as well.
    if (quality < 0 || (protocol != 1 && protocol != 2))
        return fail (usageError, juce::String ("bad --protocol or --quality\n") + usage);

    PhoneClient phone (optionValue (a, "--bind"));

    if (! phone.isBound())
        return fail (usageError, "cannot open a UDP socket" + (a.containsOption ("--bind") ? " on " + optionValue (a, "--bind") : juce::String()));

    phone.setTarget (target->host, target->port);

    // 1. Who is there?
    std::optional<Protocol::InfoReply> info;

    // A lost datagram looks like no answer, so the question is put up to three times, 700 ms each:
    // about two seconds before giving up.
    for (int attempt = 0; attempt < 3 && ! info.has_value(); ++attempt)
        info = phone.requestInfo (700);

    if (! info.has_value())
        return fail (noAnswer, firewallHint (*target));

    std::cout << "info: name=\"" << info->name << "\" state=" << info->state << " host=" << info->host
              << " port=" << info->port << " session=" << info->sessionId << std::endl;

    // 2. Pair. The plug-in judges only a few codes a second in all, and drops the rest while a
    // stranger floods it: ask again before giving up.
    std::optional<bool> paired;

    // Only silence is repeated. A refusal is a value too, false, and ends the loop at once, so a
    // wrong code is not sent three times.
    for (int attempt = 0; attempt < 3 && ! paired.has_value(); ++attempt)
        paired = phone.hello ((uint16_t) target->session, target->token, 700);

    if (! paired.has_value())
        return fail (noAnswer, firewallHint (*target));

    if (! *paired)
        return fail (refused, "pairing refused: wrong code?");

    std::cout << "paired: session=" << target->session << std::endl;

    // 3. Optionally the richer packet layout.
    if (protocol == 2)
    {
        std::optional<Protocol::ConfigReplyView> reply;

        // The attempt serves as the request number as well, so repeated requests go out as 1, 2
        // and 3. A reply that refuses also ends the loop; its status is reported below.
        for (uint32_t attempt = 1; attempt <= 3 && ! reply.has_value(); ++attempt)
            reply = phone.configure ((uint16_t) target->session, attempt, quality, target->token, 1000);

        if (! reply.has_value())
            return fail (noAnswer, firewallHint (*target));

        if (! reply->accepted)
            return fail (configRefused, "protocol 2 refused (status " + juce::String ((int) reply->status) + ")");

        std::cout << "configured: protocol=2 quality=" << reply->quality << " rate=" << reply->sampleRate
                  << " channels=" << reply->numChannels << std::endl;
    }

    // 4. The web bridge, when asked for.
    std::unique_ptr<WebSide> web;

    if (serveWeb)
    {
        web = std::make_unique<WebSide>();
        auto address = optionValue (a, "--web-address");

        // The host that the plug-in reported about itself goes into the choice along with this
        // machine's candidates. The result can be empty, which is caught before the server starts.
        if (address.isEmpty())
            address = AddressSelection::choose (AddressSelection::getLocalCandidates(), info->host, [] { return juce::String(); }).selected;

        WebBridge::Options options;
        options.address = address.toStdString();
        options.port = optionValue (a, "--web-port", "49321").getIntValue();
        web->bridge = std::make_unique<WebBridge> (options, drawWebKey(), WebPage::html());

        if (address.isEmpty())
        {
            // Pairing has already succeeded by now, so the plug-in is told that this phone leaves
            // before the program ends.
            phone.disconnect();
            return fail (usageError, "no local-network address to serve the page on: give one with --web-address");
        }

        if (const auto problem = web->bridge->start(); ! problem.empty())
        {
            phone.disconnect();
            return fail (usageError, juce::String (problem));
        }

        const auto url = web->bridge->getUrl();
        std::cout << "web: " << url << "\n" << TerminalQr::render (url)
                  << "Scan it with a phone on the same network, then tap Listen." << std::endl;
        // Starts the three seconds of patience now; left at zero, the first loop pass could
        // already tell the pages that the plug-in is gone.
        web->lastHeardMs = juce::Time::getMillisecondCounterHiRes();
        web->setPluginState ("silent");
    }

    // 5. Stream.
    const auto play = a.containsOption ("--play");
    StreamPlayer::Settings settings;
    // Zero, the default, lets the player follow the jitter; a positive value asks for a fixed
    // buffer, which the player may still raise.
    settings.fixedTargetMs = optionValue (a, "--buffer-ms", "0").getDoubleValue();
    // Declared before the device, which holds a reference to it and is therefore destroyed first.
    StreamPlayer player (settings);
    std::unique_ptr<DevicePlayback> device;
    std::unique_ptr<juce::FileOutputStream> statsLog;
    long long foreignDatagrams = 0;

    if (play)
    {
        juce::MessageManager::getInstance();   // the device manager's home thread is this one
        device = std::make_unique<DevicePlayback> (player);
        const auto problem = device->open ({ optionValue (a, "--device-type"), optionValue (a, "--device"),
                                             optionValue (a, "--device-rate", "0").getDoubleValue(),
                                             optionValue (a, "--device-block", "0").getIntValue() });

        if (problem.isNotEmpty())
        {
            phone.disconnect();
            return fail (audioDeviceFailed, "cannot open the audio device: " + problem);
        }

        std::cout << "device: " << device->describe() << std::endl;

        if (a.containsOption ("--stats-log"))
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--stats-log"));
            // An output stream on an existing file appends to it, so the old log is removed first.
            // If the file cannot be opened, statsLog stays null and the loop writes no log.
            file.deleteFile();
            statsLog = file.createOutputStream();
        }
    }

    StreamReceiver receiver;
    OnsetDetector onsets;
    std::unique_ptr<juce::AudioFormatWriter> wav;
    juce::AudioBuffer<float> planar;
    // onSamples has no argument for the time, so takeDatagram leaves the arrival here just before
    // it gives the packet to the receiver.
    double currentArrival = 0.0;
    int wavChannels = 0;

    const auto wavFile = a.containsOption ("--wav") ? juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--wav")) : juce::File();

    // Called by the receiver with decoded samples. Onsets are looked for in every run, while the
    // rest is only for --wav.
    receiver.onSamples = [&] (const float* samples, int frames, int channels, uint32_t rate)
    {
        onsets.add (samples, frames, channels, rate, currentArrival);

        if (wavFile == juce::File())
            return;

        // The writer is made with the first samples, because the rate and channel count are not
        // known before. A run without audio therefore leaves an existing file untouched.
        if (wav == nullptr)
        {
            wavFile.deleteFile();
            wav.reset (juce::WavAudioFormat().createWriterFor (wavFile.createOutputStream().release(), rate,
                                                               (unsigned int) channels, 32, {}, 0));
            wavChannels = channels;
        }

        // A WAV file has one channel count throughout, so samples with a different one are left
        // out of it.
        if (wav == nullptr || channels != wavChannels)
            return;

        // The writer wants one array per channel. The last argument keeps the memory already
        // allocated when it is large enough. In stereo, frame 3 of channel 1 comes from sample 3 *
        // 2 + 1 = 7.
        planar.setSize (channels, frames, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                planar.setSample (c, f, samples[f * channels + c]);

        wav->writeFromAudioSampleBuffer (planar, 0, frames);
    };

    // Hands one datagram to its users in turn: the web pages first, then the player when there is
    // one, and the receiver that counts packets and feeds the WAV file. The order matters, since
    // ping replies must reach the web part, which notes that the plug-in is alive, before they are
    // dropped.
    const auto takeDatagram = [&] (const PhoneClient::Datagram& d)
    {
        currentArrival = d.arrivalMs;

        // Senders are compared as address text. A datagram's sender is numeric and never reads
        // "localhost", so for that name the port alone decides.
        if (web != nullptr && d.port == target->port && (d.sender == target->host || target->host == "localhost"))
        {
            web->lastHeardMs = d.arrivalMs;

            // The framer gives a message only for some datagrams. Other datagrams still count as
            // hearing from the plug-in, but do not make the state "streaming".
            if (auto message = web->framer.frame (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs))
            {
                // The header is read before the message is moved away. The second argument is the
                // message's length in seconds: 256 frames at 48000 Hz give about 0.0053, and a
                // rate of zero gives 0 instead of a division by zero.
                const auto header = WebStreamFramer::readHeader (*message);
                web->bridge->publishAudio (std::move (*message), header->sampleRate > 0 ? header->frames / (double) header->sampleRate : 0.0);
                web->setPluginState ("streaming");
            }
        }

        if (d.bytes.empty() || d.bytes[0] == (uint8_t) Protocol::MessageType::PingReply)
            return;

        if (play)
        {
            // Only the plug-in (or the relay in front of it) may feed the speaker.
            if (d.port != target->port || (d.sender != target->host && target->host != "localhost"))
            {
                ++foreignDatagrams;
                return;
            }

            // Seconds from the clock that DevicePlayback passes to render(); both sides must stay
            // on it.
            player.addDatagram (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs / 1000.0);
        }

        // The receiver gets the packet even when the player has it too: loss, jitter and the WAV
        // file come from here, whatever the player does with its copy.
        receiver.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
    };

    // Sent only when the device, the receiver and the callbacks are in place, so the first packets
    // find everything ready.
    phone.startStream();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto lastStats = started;
    // No real count is -1, so the first pass sees a change and starts the two seconds of patience
    // there.
    long long lastCallbacks = -1;
    auto callbacksMovedAt = started;
    bool toldLeastBuffer = false;
    auto lastPing = started, lastLine = started;
    int exitCode = ok;

    while (! interrupted.load())
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (seconds > 0.0 && now - started >= seconds * 1000.0)
            break;

        if (now - lastPing >= 1000.0)
        {
            // StartStream again while no audio comes (it may have been lost), else Ping.
            const auto quietFor = now - (receiver.getStats().packets > 0 ? receiver.getLastArrivalMs() : started);
            phone.send (Protocol::makeSingleByte (quietFor > 500.0 ? Protocol::MessageType::StartStream
                                                                   : Protocol::MessageType::Ping));

            // A bridge also asks whether the plug-in is there at all while no audio comes.
            if (web != nullptr && quietFor > 500.0)
                phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
            lastPing = now;
        }

        // Waits 50 ms at most, so the timers below are still looked at about twenty times a second
        // when nothing arrives. Under load each pass takes one datagram.
        if (auto d = phone.receive (50))
            takeDatagram (*d);

        const auto& stats = receiver.getStats();
        // now was read before the wait, so just after a packet the differences below can be
        // slightly negative; the comparisons are then simply false.
        const auto lastAudio = stats.packets > 0 ? receiver.getLastArrivalMs() : started;

        if (web != nullptr)
        {
            // The pages hear of it when the plug-in falls silent or goes away; the bridge waits
            // for it to come back, pairing again now and then in case it forgot this phone.
            if (now - web->lastHeardMs > 3000.0)
            {
                web->setPluginState ("gone");

                // At most one attempt every three seconds. It is sent without phone.hello(), which
                // would hold up this loop and drop the audio that arrives meanwhile, as onAudio is
                // not set here. Any answer reaches takeDatagram and renews lastHeardMs.
                if (now - web->lastHelloMs > 3000.0)
                {
                    web->lastHelloMs = now;
                    phone.send (Protocol::makeHello ((uint16_t) target->session, target->token));
                }
            }
            else if (now - lastAudio > 1000.0)
            {
                // The plug-in was heard within three seconds, by its ping replies for instance,
                // but no audio has come for over one second.
                web->setPluginState ("silent");
            }
        }
        else if (now - lastAudio > 3000.0)
        {
            // Without web pages there is nobody to wait for, so three seconds without audio end
            // the run. The text tells a stream that broke off from one that never began.
            exitCode = fail (streamStopped, stats.packets > 0 ? "the stream stopped: no audio for 3 s"
                                                              : "the stream did not start: no audio within 3 s (is the host playing?)");
            break;
        }

        if (play)
        {
            // The device's callbacks are its pulse: when they stop, so has the device.
            const auto callbacks = device->getCallbacks();

            if (callbacks != lastCallbacks)
            {
                lastCallbacks = callbacks;
                callbacksMovedAt = now;
            }

            const auto failure = device->getFailure();

            // A reported failure ends the run at once. The two-second limit catches a device that
            // goes quiet without any notice.
            if (failure.isNotEmpty() || now - callbacksMovedAt > 2000.0)
            {
                exitCode = fail (audioDeviceFailed, (failure.isNotEmpty() ? failure : juce::String ("the audio device stopped calling back"))
                                                    + " (has the audio server quit?)");
                break;
            }

            // Told once, and only while playing. The 0.01 ms margin keeps rounding from setting it
            // off: asked for 5 ms and holding 8 ms is reported, holding 5.005 ms is not.
            if (const auto held = player.getStats().targetMs.load();
                ! toldLeastBuffer && player.getStats().playing.load() && settings.fixedTargetMs > 0.0 && held > settings.fixedTargetMs + 0.01)
            {
                toldLeastBuffer = true;
                std::cerr << "\rtessivo-phone: a buffer of " << juce::String (settings.fixedTargetMs, 1)
                          << " ms is less than this stream and device allow; holding " << juce::String (held, 1) << " ms" << std::endl;
            }

            // The passes of the loop set the real spacing, so entries are at least 100 ms apart,
            // not exactly. The values are loaded one by one while the device goes on, so a line is
            // not a snapshot of a single moment.
            if (statsLog != nullptr && now - lastStats >= 100.0)
            {
                lastStats = now;
                const auto& p = player.getStats();
                *statsLog << juce::String ((now - started) / 1000.0, 3) << " buffer_ms=" << juce::String (p.bufferMs.load(), 3)
                          << " target_ms=" << juce::String (p.targetMs.load(), 3) << " drift_ppm=" << juce::String (p.driftPpm.load(), 1)
                          << " concealed=" << p.concealedPackets.load() << " underruns=" << p.underruns.load()
                          << " late=" << p.latePackets.load() << " skips=" << p.skips.load()
                          << " device_stalls=" << p.deviceStalls.load() << " playing=" << (p.playing.load() ? 1 : 0) << "\n";
            }
        }

        // Each status starts with a carriage return and overwrites the one before; the spaces at
        // its end cover what a longer line left behind.
        if (! quiet && now - lastLine >= 500.0)
        {
            lastLine = now;

            if (play)
            {
                const auto& p = player.getStats();
                std::cerr << "\rbuffer " << juce::String (p.bufferMs.load(), 1) << "/" << juce::String (p.targetMs.load(), 1)
                          << " ms  latency " << juce::String (p.latencyQuantileMs (0.5), 1) << " ms  concealed " << p.concealedPackets.load()
                          << "  underruns " << p.underruns.load() << "  drift " << juce::String (p.driftPpm.load(), 1) << " ppm  lost "
                          << stats.lostPackets << "   " << std::flush;
            }
            else if (web != nullptr)
            {
                const auto& w = web->bridge->getStats();
                std::cerr << "\r" << web->pluginState << "  packets " << stats.packets << "  lost " << stats.lostPackets
                          << "  listeners " << w.listeners.load() << "  dropped " << w.droppedMessages.load() << "    " << std::flush;
            }
            else
            {
                std::cerr << "\rpackets " << stats.packets << "  lost " << stats.lostPackets << "  bad " << stats.badPackets
                          << "  jitter " << juce::String (stats.jitterMs, 2) << " ms  " << std::flush;
            }
        }
    }

    // The device stops first, so the playback figures printed below no longer move.
    if (device != nullptr)
        device->close();

    receiver.finish();

    phone.disconnect();
    // Destroying the writer completes the file. No samples may come after this, because onSamples
    // would find no writer, delete the finished file and begin a new one; receiver.finish()
    // therefore comes earlier.
    wav.reset();

    if (! quiet)
        std::cerr << std::endl;

    const auto& stats = receiver.getStats();
    // Received and lost packets together are what should have come: 990 received and 10 lost make
    // 1000, a loss of 1 %. With none at all the loss is given as 0.
    const auto expected = stats.packets + stats.lostPackets;
    const auto loss = expected > 0 ? 100.0 * (double) stats.lostPackets / (double) expected : 0.0;

    std::cout << "summary: packets=" << stats.packets << " lost=" << stats.lostPackets << " bad=" << stats.badPackets
              << " loss=" << juce::String (loss, 3) << "% frames=" << stats.frames << " protocol=" << stats.protocol
              << " frames/packet=" << stats.frameSize << " rate=" << stats.sampleRate << " channels=" << stats.channels
              << " jitter=" << juce::String (stats.jitterMs, 3) << "ms";

    if (a.containsOption ("--onset-log"))
    {
        // Read only now, when the host has had the whole run to write its log. Without a match the
        // median and p99 are printed as 0, so look at the onset count too.
        const auto latencies = onsets.latenciesAgainst (juce::File::getCurrentWorkingDirectory().getChildFile (optionValue (a, "--onset-log")));
        std::cout << " latency median=" << juce::String (percentile (latencies, 0.5), 2) << "ms p99="
                  << juce::String (percentile (latencies, 0.99), 2) << "ms onsets=" << latencies.size();
    }

    std::cout << std::endl;

    if (play)
    {
        const auto& p = player.getStats();
        const auto streamInfo = player.getStreamInfo();
        // The seconds run from StartStream, so they include the wait for the first packet and the
        // closing of the device.
        std::cout << "playback: seconds=" << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1)
                  << " underruns=" << p.underruns.load() << " concealed_packets=" << p.concealedPackets.load()
                  << " latency_ms_p50=" << juce::String (p.latencyQuantileMs (0.5), 2)
                  << " latency_ms_p99=" << juce::String (p.latencyQuantileMs (0.99), 2)
                  << " drift_ppm=" << juce::String (p.driftPpm.load(), 1)
                  << " buffer_ms=" << juce::String (p.bufferMs.load(), 2) << std::endl;

        std::cout << "playback details: target_ms=" << juce::String (p.targetMs.load(), 2)
                  << " worst_buffer_error_ms=" << juce::String (p.worstBufferErrorMs.load(), 2)
                  << " late_packets=" << p.latePackets.load() << " skips=" << p.skips.load()
                  << " device_stalls=" << p.deviceStalls.load() << " reordered=" << stats.reordered << " duplicates=" << stats.duplicates
                  << " format_changes=" << streamInfo.formatChanges << " flooded=" << streamInfo.flooded
                  << " unsupported=" << streamInfo.unsupported << " foreign=" << foreignDatagrams << std::endl;
    }

    if (web != nullptr)
    {
        const auto& w = web->bridge->getStats();
        std::cout << "web: listeners_most=" << w.mostListeners.load() << " joined=" << w.listenersJoined.load()
                  << " pages=" << w.pagesServed.load() << " refused_requests=" << w.refusedRequests.load()
                  << " refused_peers=" << w.refusedPeers.load() << " sent=" << w.sentMessages.load()
                  << " dropped=" << w.droppedMessages.load() << std::endl;
        // The bridge stops only after its counters have been printed; pages stay connected until
        // then.
        web->bridge->stop();
    }

    if (wavFile != juce::File())
        std::cout << "wav: " << wavFile.getFullPathName() << std::endl;

    // Still ok after Ctrl-C or when --seconds has run out. A failure inside the loop changes it,
    // but the summary is printed all the same.
    return exitCode;
}
