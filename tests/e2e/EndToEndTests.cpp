// The built Tessivo.vst3 in the headless host, a phone on the other side of real UDP: the host
// feeds a signal at the pace of the sample rate, reads the pairing link off the plug-in's
// window the way a phone's camera would, and the phone pairs with what it read.
//
// Runs inside a private network namespace with a test address on loopback (see
// scripts/private-network.sh): that address is what the plug-in advertises, and nothing leaves the machine.

#include <gtest/gtest.h>

#include "support/ToolProcess.h"
#include "testkit/TestSignal.h"
#include "bridge/WebAddress.h"
#include "protocol/PairingLink.h"
#include "phonelink/PhoneClient.h"
#include "phonelink/StreamRecorder.h"
#include "support/PluginIdentity.h"
#include "support/StreamChecks.h"
#include "testkit/WebListener.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace StreamChecks;

namespace
{
    const juce::String hostPath (TESSIVO_HOST_PATH), phonePath (TESSIVO_PHONE_PATH), bundlePath (TESSIVO_BUNDLE_PATH),
        floodPath (TESSIVO_FLOOD_PATH);

    /** The host running the plug-in in real time, with the pairing link it read off the window.
        It runs until the test ends it (process.stop(), or at the end of the test; if the test
        dies, its input ends), so a slow start (a sanitizer's build, a busy machine) takes none
        of the test's time.
    */
    struct RunningHost
    {
        explicit RunningHost (const juce::StringArray& extra)
            : process ([&] {
                  juce::StringArray command { hostPath, "run", bundlePath, "--realtime", "--scan-qr", "--until-input-ends" };
                  command.addArray (extra);
                  return command;
              }())
        {
            link = process.waitForLine ("pairing link:", 60000);
            target = PairingLink::parse (link.toStdString());
        }

        ToolProcess process;
        juce::String link;
        std::optional<PairingLink::Target> target;
    };

}

TEST (HostInspection, IdentityLayoutsStateAndPassThroughAcrossTheVst3Boundary)
{
    ToolProcess host ({ hostPath, "inspect", bundlePath });
    ASSERT_EQ (host.waitForExit (60000), 0) << host.getOutput();

    EXPECT_TRUE (showsTessivoInspection (host.getOutput(), { "compatibility: json=[] processorsConstructed=1" }));
}

//==============================================================================
struct StreamCase
{
    int channels;
    int protocol;
    int quality;   // protocol 2 only
};

class EndToEndStreaming : public ::testing::TestWithParam<StreamCase>
{};

TEST_P (EndToEndStreaming, ThePhoneReceivesAContiguousBitExactStretchOfTheMix)
{
    const auto param = GetParam();
    RunningHost host ({ "--signal=ramp", "--channels=" + juce::String (param.channels) });
    ASSERT_TRUE (host.target.has_value()) << "no pairing link read off the window: " << host.link << "\n"
                                          << host.process.getOutput();
    EXPECT_EQ (host.target->host, "192.168.137.5");   // the test network's address, as advertised

    const auto frames = Protocol::packetFrames (param.protocol, (QualityMode) param.quality);
    ASSERT_NO_FATAL_FAILURE (streamsBitExact (*host.target, param.channels, param.protocol, param.quality, frames));

    EXPECT_EQ (host.process.stop(), 0) << host.process.getOutput();
}

INSTANTIATE_TEST_SUITE_P (Layouts, EndToEndStreaming,
                          ::testing::Values (StreamCase { 2, 1, 1 }, StreamCase { 1, 1, 1 },
                                             StreamCase { 2, 2, 0 }, StreamCase { 2, 2, 1 }, StreamCase { 1, 2, 1 }));

//==============================================================================
TEST (EndToEndLink, SilenceDropsToReadyThenTheStreamResumesWithoutANewHello)
{
    RunningHost host ({ "--signal=ramp" });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    PhoneClient phone;
    StreamRecorder receiver;
    ASSERT_TRUE (pairs (phone, receiver, *host.target));
    phone.startStream();
    const auto lastMessage = juce::Time::getMillisecondCounterHiRes();

    // Asking for information does not count as the phone being alive.
    ASSERT_TRUE (dropsToReadyAfterSilence (phone, receiver, *host.target, lastMessage));

    const auto packetsBefore = receiver.getStats().packets;
    EXPECT_GT (packetsBefore, 0);

    phone.startStream();
    receiveFor (phone, receiver, 800);
    EXPECT_GT (receiver.getStats().packets, packetsBefore + 100);
    EXPECT_EQ (stateOf (*host.target)->state, "Streaming");
    phone.disconnect();
}

TEST (EndToEndLink, WrongCodeIsRefusedJunkIsIgnoredAndDisconnectReturnsToWaiting)
{
    RunningHost host ({ "--signal=noise" });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    PhoneClient stranger;
    stranger.setTarget (host.target->host, host.target->port);
    const std::string wrong = host.target->token == "00000000" ? "11111111" : "00000000";
    EXPECT_EQ (stranger.hello ((uint16_t) host.target->session, wrong, 1000), std::optional<bool> (false));

    PhoneClient phone;
    StreamRecorder receiver;
    ASSERT_TRUE (pairs (phone, receiver, *host.target));
    phone.startStream();
    receiveFor (phone, receiver, 300);

    // Unknown types, an empty datagram and 300 bytes: no answers, and the stream flows on.
    for (const auto& junk : { Protocol::Bytes { 0x7f }, Protocol::Bytes {}, Protocol::Bytes (300, 1), Protocol::Bytes (300, 8) })
        stranger.send (junk);

    EXPECT_FALSE (stranger.receive (300).has_value());
    const auto before = receiver.getStats().packets;
    receiveFor (phone, receiver, 500);
    EXPECT_GT (receiver.getStats().packets, before + 50);
    EXPECT_EQ (stateOf (*host.target)->state, "Streaming");

    phone.disconnect();
    juce::Thread::sleep (50);
    EXPECT_EQ (stateOf (*host.target)->state, "Waiting");

    const auto afterDisconnect = receiver.getStats().packets;
    receiveFor (phone, receiver, 300);
    EXPECT_LE (receiver.getStats().packets, afterDisconnect + 8);   // at most what was already in flight
}

//==============================================================================
TEST (StrangerFlood, CodesAndAnswersStayWithinBudgetWhileThePhoneStreamsBitExactAndPairsRightAfter)
{
    RunningHost host ({ "--signal=ramp" });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    PhoneClient phone;
    StreamRecorder receiver;
    receiver.keepSamples (true);
    ASSERT_TRUE (pairs (phone, receiver, *host.target));
    phone.startStream();

    // Wrong codes and information requests, from one address and from many (forged senders
    // are cheap), as fast as the stranger can send them; the phone keeps pinging meanwhile.
    const struct
    {
        const char* kind;
        int senders;
    } floods[] = { { "hello", 1 }, { "hello", 120 }, { "info", 1 }, { "info", 240 } };
    constexpr double floodSeconds = 4.0;

    for (const auto& f : floods)
    {
        ToolProcess flood ({ floodPath, "--host=127.0.0.1", juce::String ("--kind=") + f.kind,
                             "--senders=" + juce::String (f.senders), "--seconds=" + juce::String (floodSeconds) });

        while (flood.isRunning())
        {
            phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
            const auto until = juce::Time::getMillisecondCounterHiRes() + 900.0;

            while (juce::Time::getMillisecondCounterHiRes() < until)
                if (auto d = phone.receive (20); d.has_value()
                    && Protocol::typeOf (d->bytes.data(), (int) d->bytes.size()) != Protocol::MessageType::PingReply)
                    receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
        }

        ASSERT_EQ (flood.waitForExit (5000), 0) << flood.getOutput();
        const auto line = flood.waitForLine ("flood:", 0);
        const auto value = [&line] (const char* key) { return line.fromFirstOccurrenceOf (juce::String (key) + "=", false, false).getDoubleValue(); };
        std::cout << line << std::endl;

        EXPECT_GT (value ("sent"), 20000.0) << "the flood was too weak to tell anything: " << line;

        // Judged codes at most 10 a second and answers at most 20 kB a second in all, with what
        // a full budget allows at the start.
        const auto seconds = value ("seconds");

        if (juce::String (f.kind) == "hello")
            EXPECT_LE (value ("replies_per_s"), (10.0 * seconds + 5.0) / seconds) << line;
        else
            EXPECT_LE (value ("reply_bytes_per_s"), (20000.0 * seconds + 4000.0) / seconds) << line;
    }

    // Right after the floods, a phone that knows the code pairs within about a second (a
    // sanitizer's build, several times slower, is only asked to pair).
#if TESSIVO_SANITIZED
    constexpr int pairingMs = 10000;
#else
    constexpr int pairingMs = 1200;
#endif
    PhoneClient next;
    next.setTarget (host.target->host, host.target->port);
    EXPECT_EQ (next.hello ((uint16_t) host.target->session, host.target->token, pairingMs), std::optional<bool> (true));

    // The first phone streamed through all of it, bit-exact and without a gap, until it was
    // replaced by the second.
    const auto& stats = receiver.getStats();
    EXPECT_GT (stats.frames, 48000 * 14);
    EXPECT_EQ (stats.lostPackets, 0);
    EXPECT_EQ (stats.badPackets, 0);
    EXPECT_TRUE (isContiguousRamp (receiver.getSamples(), 2));
}

//==============================================================================
namespace
{
    /** The host in browser mode, switched by a click in the window, with the browser links read
        back off it (the second instance's too, when there is one).
    */
    struct BrowserHost
    {
        explicit BrowserHost (const juce::StringArray& extra)
            : process ([&] {
                  juce::StringArray command { hostPath, "run", bundlePath, "--realtime", "--signal=ramp", "--until-input-ends", "--browser-mode" };
                  command.addArray (extra);
                  return command;
              }())
        {
            link = process.waitForLine ("browser link:", 60000);
        }

        ToolProcess process;
        juce::String link;
    };

    juce::String keyOf (const juce::String& link) { return link.fromLastOccurrenceOf ("k=", false, false); }
}

TEST (BrowserStrangers, APhoneJoinsEveryTimeWhateverStrangersThrowAtTheWebPort)
{
    BrowserHost host ({});
    ASSERT_TRUE (host.link.startsWith ("http://192.168.137.5:")) << host.link << "\n"
                                                                 << host.process.getOutput();

    // Each flood from many addresses (slow half-requests from 60, the rest from 16), while a
    // phone fetches the page and opens its stream once a second: every try must get its audio.
    // Not timed: a try has half a minute (a sanitizer's build gets longer floods for its tries).
#if TESSIVO_SANITIZED
    const juce::String floodSeconds ("10");
    constexpr int leastTries = 1;
#else
    const juce::String floodSeconds ("4");
    constexpr int leastTries = 2;
#endif
    const struct
    {
        const char* kind;
        int senders;
    } floods[] = {
        { "web-slowloris", 60 }, { "web-wrong-key", 16 }, { "web-churn", 16 }, { "web-pings", 16 }
    };

    for (const auto& f : floods)
    {
        ToolProcess flood ({ floodPath, juce::String ("--kind=") + f.kind, "--link=" + host.link, "--senders=" + juce::String (f.senders),
                             juce::String (f.kind) == "web-pings" ? "--sockets=1" : "--sockets=4", "--seconds=" + floodSeconds,
                             "--listener-every=1", "--listener-give-up=30" });
        ASSERT_EQ (flood.waitForExit (120000), 0) << flood.getOutput();
        const auto line = flood.waitForLine ("flood:", 0);
        const auto value = [&line] (const char* key) { return line.fromFirstOccurrenceOf (juce::String (key) + "=", false, false).upToFirstOccurrenceOf (" ", false, false); };
        std::cout << line << std::endl;

        EXPECT_GT (value ("connections").getLargeIntValue(), 100) << "the flood was too weak to tell anything: " << line;
        EXPECT_GE (value ("listener_tries").getIntValue(), leastTries) << line;
        EXPECT_EQ (value ("listener_joined"), value ("listener_tries")) << line;
    }

    EXPECT_EQ (host.process.stop(), 0) << host.process.getOutput();
}

TEST (TwoInstances, TheSecondSaysPortInUseToTheAppAndServesBrowsersOfItsOwn)
{
    BrowserHost host ({ "--second-instance", "--scan-qr" });
    const auto second = host.process.waitForLine ("second browser link:", 60000);
    const auto appLink = host.process.waitForLine ("pairing link:", 0);

    // The app is told, as ever, that the port is another instance's.
    EXPECT_TRUE (appLink.startsWith ("tessivo://pair?v=1&host=Port in use!&port=49320&session=")) << appLink;

    // Browsers: the web port and the next one, each behind a key of its own.
    ASSERT_TRUE (host.link.startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort) + "/?k=")) << host.link << "\n"
                                                                                                                   << host.process.getOutput();
    ASSERT_TRUE (second.startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort + 1) + "/?k=")) << second;
    EXPECT_NE (keyOf (host.link), keyOf (second));

    // A browser on each hears its own instance.
    WebListener first (host.link.toStdString()), other (second.toStdString());
    ASSERT_TRUE (first.isConnected()) << first.getError();
    ASSERT_TRUE (other.isConnected()) << other.getError();

    for (int i = 0; i < 30000 && (first.getFrames() < 48000 || other.getFrames() < 48000); ++i)
        juce::Thread::sleep (10);

    EXPECT_GE (first.getFrames(), 48000);
    EXPECT_GE (other.getFrames(), 48000);
    EXPECT_TRUE (first.isReading());
    EXPECT_TRUE (other.isReading());

    // And the first still pairs a phone over the app's port.
    const auto info = [&] {
        PhoneClient probe;
        probe.setTarget ("192.168.137.5", Protocol::pluginPort);
        return probe.requestInfo (1000);
    }();
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (juce::String (info->host), "192.168.137.5");

    EXPECT_EQ (host.process.stop(), 0) << host.process.getOutput();
}

//==============================================================================
TEST (ReferencePhone, StreamsToAWavFileAndMeasuresLatency)
{
    const auto folder = juce::File::createTempFile ("tessivo-phone");
    folder.createDirectory();
    const auto wav = folder.getChildFile ("received.wav");
    const auto onsets = folder.getChildFile ("onsets.log");

    RunningHost host ({ "--signal=bursts", "--channels=1", "--onset-log=" + onsets.getFullPathName() });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    ToolProcess phone ({ phonePath, "--link=" + host.link, "--protocol=2", "--quality=low",
                         "--wav=" + wav.getFullPathName(), "--seconds=4", "--onset-log=" + onsets.getFullPathName(), "--quiet" });
    ASSERT_EQ (phone.waitForExit (60000), 0) << phone.getOutput();

    const auto summary = phone.waitForLine ("summary:", 0);
    EXPECT_TRUE (summary.contains ("lost=0 bad=0")) << summary;
    EXPECT_TRUE (summary.contains ("protocol=2 frames/packet=" + juce::String (Protocol::shortPacketFrames) + " rate=48000 channels=1"))
        << summary;
    EXPECT_FALSE (summary.contains ("onsets=0")) << summary;

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_GT (reader->lengthInSamples, 48000 * 3);

    folder.deleteRecursively();
}

TEST (ReferencePhone, AWavFileThatCannotBeWrittenStopsItBeforePairing)
{
    RunningHost host ({ "--signal=noise" });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());

    const struct
    {
        const char* what;
        juce::File wav;
    } cases[] = {
        { "in a folder that does not exist", folder.getFile().getChildFile ("missing").getChildFile ("take.wav") },
        { "that is a folder", folder.getFile() },
    };

    for (const auto& c : cases)
    {
        ToolProcess phone ({ phonePath, "--link=" + host.link, "--wav=" + c.wav.getFullPathName(), "--seconds=2", "--quiet" });
        const auto exitCode = phone.waitForExit (30000);
        const auto output = phone.getOutput();

        EXPECT_EQ (exitCode, 2) << c.what << "\n"
                                << output;
        EXPECT_TRUE (output.contains ("cannot write " + c.wav.getFullPathName())) << c.what << "\n"
                                                                                  << output;
        EXPECT_FALSE (output.contains ("paired:")) << c.what << "\n"
                                                   << output;
        EXPECT_EQ (phone.waitForLine ("wav:", 0), "") << c.what << "\n"
                                                      << output;          // no success claimed
        EXPECT_EQ (stateOf (*host.target)->state, "Waiting") << c.what;   // it never said Hello
    }

    EXPECT_TRUE (folder.getFile().isDirectory());   // a folder given as the file is left as it was
}

TEST (ReferencePhone, ClearErrors)
{
    const auto runPhone = [] (const juce::StringArray& args, int& exitCode) {
        juce::StringArray command { phonePath };
        command.addArray (args);
        juce::ChildProcess p;
        p.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        const auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (10000);
        exitCode = (int) p.getExitCode();
        return out;
    };

    int code = 0;
    auto out = runPhone ({ "--link=http://example.invalid/" }, code);
    EXPECT_EQ (code, 2);
    EXPECT_TRUE (out.contains ("wrong pairing link")) << out;

    // Nobody listening: a hint about the network and the firewall.
    out = runPhone ({ "--host=192.168.137.5", "--code=0a1b2c3d" }, code);
    EXPECT_EQ (code, 3);
    EXPECT_TRUE (out.contains ("Firewall")) << out;

    RunningHost host ({ "--signal=noise" });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    const auto wrong = host.target->token == "00000000" ? juce::String ("11111111") : juce::String ("00000000");
    out = runPhone ({ "--host=" + juce::String (host.target->host), "--code=" + wrong }, code);
    EXPECT_EQ (code, 4);
    EXPECT_TRUE (out.contains ("pairing refused: wrong code?")) << out;

    // The code typed by hand, without the session number: pairs. Once it plays, the host stops,
    // and the phone says the stream stopped.
    ToolProcess phone ({ phonePath, "--host=" + juce::String (host.target->host),
                         "--code=" + juce::String (host.target->token).toUpperCase(), "--quiet" });
    ASSERT_TRUE (phone.waitForLine ("paired:", 30000).isNotEmpty()) << phone.getOutput();
    juce::Thread::sleep (1000);
    EXPECT_EQ (host.process.stop(), 0) << host.process.getOutput();

    EXPECT_EQ (phone.waitForExit (30000), 6) << phone.getOutput();
    EXPECT_TRUE (phone.getOutput().contains ("the stream stopped")) << phone.getOutput();
}

//==============================================================================
/** Ten minutes (TESSIVO_SOAK_SECONDS) at 96 kHz stereo with the richer packet layout: every
    sample arrives, in order, and the host process holding the plug-in doesn't grow.
*/
TEST (Soak, LongStreamAt96kHzWithoutLossOrGrowth)
{
    const auto seconds = juce::jmax (30, juce::SystemStats::getEnvironmentVariable ("TESSIVO_SOAK_SECONDS", "600").getIntValue());
    RunningHost host ({ "--signal=ramp", "--rate=96000", "--report-memory" });
    ASSERT_TRUE (host.target.has_value()) << host.link;

    PhoneClient phone;
    phone.setTarget (host.target->host, host.target->port);
    ASSERT_EQ (phone.hello ((uint16_t) host.target->session, host.target->token, 1000), std::optional<bool> (true));
    ASSERT_TRUE (phone.configure ((uint16_t) host.target->session, 1, 1, host.target->token, 1000).value().accepted);

    // Checked as it comes: keeping ten minutes of samples would take half a gigabyte.
    StreamRecorder receiver;
    int64_t nextFrame = -1;
    long long wrongSamples = 0;

    receiver.onSamples = [&] (const float* samples, int frames, int channels, uint32_t) {
        for (int f = 0; f < frames; ++f)
        {
            if (nextFrame < 0)
                nextFrame = TestSignal::frameOf (samples[0], 0);

            for (int c = 0; c < channels; ++c)
                if (samples[f * channels + c] != TestSignal::ramp ((uint64_t) nextFrame, c))
                    ++wrongSamples;

            ++nextFrame;
        }
    };

    deliverAudioTo (phone, receiver);
    phone.startStream();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto lastPing = start;

    while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
    {
        if (juce::Time::getMillisecondCounterHiRes() - lastPing > 2000.0)
        {
            phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
            lastPing = juce::Time::getMillisecondCounterHiRes();
        }

        if (auto d = phone.receive (20); d.has_value()
            && Protocol::typeOf (d->bytes.data(), (int) d->bytes.size()) != Protocol::MessageType::PingReply)
            receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
    }

    phone.disconnect();
    ASSERT_EQ (host.process.stop (SIGTERM, 60000), 0) << host.process.getOutput();

    const auto& stats = receiver.getStats();
    const auto memory = juce::StringArray::fromLines (host.process.getOutput());
    juce::Array<double> resident;

    for (const auto& line : memory)
        if (line.startsWith ("memory: "))
            resident.add (line.fromFirstOccurrenceOf (" s ", false, false).getDoubleValue());

    std::cout << "soak: " << seconds << " s, " << stats.packets << " packets, " << stats.lostPackets << " lost, "
              << stats.frames << " frames, jitter " << stats.jitterMs << " ms; host memory "
              << (resident.size() > 0 ? resident.getFirst() : 0.0) << " -> " << (resident.size() > 0 ? resident.getLast() : 0.0)
              << " MB" << std::endl;

    EXPECT_EQ (stats.lostPackets, 0);
    EXPECT_EQ (stats.badPackets, 0);
    EXPECT_EQ (wrongSamples, 0);
    EXPECT_GT (stats.frames, (long long) (96000.0 * seconds * 0.98));
    EXPECT_EQ (stats.frameSize, Protocol::longPacketFrames);

    // Memory after the first few readings against the last: no steady growth.
    ASSERT_GE (resident.size(), 3);
    EXPECT_LT (resident.getLast() - resident[2], 4.0);
}
