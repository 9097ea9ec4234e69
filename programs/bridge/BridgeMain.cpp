// tessivo-bridge: serves a Tessivo instance's mix to phone browsers from another computer on the
// local network. It pairs with the plug-in as the phone app does and hands the stream to the web
// bridge, which serves the page and the audio behind an access key; it prints the link and its
// QR code in the terminal.

#include "TerminalQr.h"

#include "phonelink/ListenCommand.h"
#include "phonelink/ProgramExit.h"
#include "phonelink/PhoneLink.h"
#include "phonelink/StreamRecorder.h"
#include "phonelink/StreamRun.h"

#include "cli/EndOfInput.h"

#include "broadcast/IcecastSender.h"
#include "bridge/WebAccess.h"
#include "bridge/WebBridge.h"
#include "bridge/WebPage.h"
#include "bridge/WebStreamFramer.h"
#include "pairing/AddressSelection.h"
#include "pairing/SecureRandom.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include <sys/stat.h>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int)   { interrupted = true; }

    constexpr double goneAfterMs = 3000.0;       // nothing at all from the plug-in: it went away
    constexpr double silentAfterMs = 1000.0;     // pings answered, no audio: the DAW is not playing
    constexpr double helloAgainMs = 3000.0;      // while gone, pair again now and then
    constexpr double statusLineMs = 500.0;

    const char* usage = R"(usage: tessivo-bridge (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --web-port=P              the TCP port to serve on (49321; 0 for any free one)
  --web-address=A           the local-network address to serve on (default: this machine's,
                            chosen as the plug-in chooses its own)
  --quality=low|normal|lossless   the packet layout's quality (normal)
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --until-input-ends        also stop when the standard input ends (the program that started
                            this one closed it, or went away)
  --bind=ADDRESS            local address to send from (default: any)
  --icecast=URL             also send the mix to a streaming server (Icecast) as MP3, for
                            listeners anywhere: http(s)://host:port/mount
  --icecast-password-file=FILE   the mount's source password, the file's first line (never
                            on the command line, where other users of the computer see it)
  --icecast-ca-file=FILE    a certificate (PEM) to trust for https besides the system's, for a
                            server of one's own
  --no-web                  with --icecast: serve no browsers on the local network
  --quiet                   no live status line
Options take their value after "=" or as the next argument.
)";

    const ProgramExit programExit ("tessivo-bridge");
    using Code = ProgramExit::Code;

    int fail (int code, const std::string& message)   { return programExit.fail (code, message); }

    /** Nothing when the system's secure source fails: a key anyone could guess would let anyone
        on the network listen. */
    std::optional<std::string> drawWebKey()
    {
        uint8_t bytes[16] {};

        if (! SecureRandom::fill (bytes, sizeof (bytes)))
            return std::nullopt;

        return WebAccess::keyFromBytes (bytes);
    }

    /** What the pages are told of the plug-in: streaming, silent while the DAW does not play,
        gone; each change once.
    */
    class PluginState
    {
    public:
        explicit PluginState (WebBridge& b) : bridge (b) {}

        void set (const std::string& state)
        {
            if (state != current)
            {
                current = state;
                bridge.publishState ("{\"type\":\"state\",\"plugin\":\"" + state + "\"}");
            }
        }

        const std::string& get() const noexcept   { return current; }

    private:
        WebBridge& bridge;
        std::string current;
    };
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    using K = CommandLine::Kind;
    ListenCommand command ({ { "--web-port", K::integer }, { "--web-address", K::text }, { "--until-input-ends", K::flag },
                             { "--icecast", K::text }, { "--icecast-password-file", K::text }, { "--icecast-ca-file", K::text },
                             { "--no-web", K::flag } }, 0);

    if (const auto code = command.read (argc, argv, programExit, usage))
        return *code;

    const auto& line = command.line;

    // The streaming server, checked before anything connects.
    std::optional<IcecastSender::Settings> icecast;

    if (line.has ("--icecast"))
    {
        std::string problem;
        const auto server = ServerAddress::parse (line.text ("--icecast"), &problem);

        if (! server.has_value())
            return fail (Code::usageError, "--icecast: " + problem);

        if (! line.has ("--icecast-password-file"))
            return fail (Code::usageError, "--icecast needs --icecast-password-file=FILE");

        std::string password;
        const auto file = std::string (line.text ("--icecast-password-file"));
        std::ifstream in (file);

        if (! in || ! std::getline (in, password))
            return fail (Code::usageError, "cannot read the password file " + file);

        while (! password.empty() && (password.back() == '\r' || password.back() == '\n'))
            password.pop_back();

        if (password.empty())
            return fail (Code::usageError, "the password file " + file + " holds no password");

        struct stat info {};

        if (stat (file.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            std::cerr << "tessivo-bridge: warning: other users may read " << file << " (chmod 600 it)" << std::endl;

        icecast = IcecastSender::Settings {};
        icecast->server = *server;
        icecast->password = password;
        icecast->caFile = line.text ("--icecast-ca-file");
        std::fill (password.begin(), password.end(), '\0');
    }
    else if (line.has ("--icecast-password-file") || line.has ("--icecast-ca-file") || line.has ("--no-web"))
    {
        return fail (Code::usageError, "--icecast-password-file, --icecast-ca-file and --no-web go with --icecast");
    }

    const auto serveWeb = ! line.has ("--no-web");
    const auto port = line.integer ("--web-port", 49321);

    if (port < 0 || port > 65535)
        return fail (Code::usageError, "bad --web-port " + std::to_string (port));

    if (line.has ("--until-input-ends"))
        EndOfInput::watch (interrupted);

    // Before pairing: without a key there is nothing to serve.
    const auto webKey = drawWebKey();

    if (! webKey.has_value())
        return fail (Code::usageError, "no secure random source for the access key: refusing to serve the web");

    // Pages get fewer, longer messages with the richer layout's 256-frame packets.
    PhoneLink link (command.linkOptions());
    WebStreamFramer framer;
    StreamRecorder recorder;
    std::unique_ptr<WebBridge> bridge;
    std::unique_ptr<PluginState> pluginState;
    IcecastSender sender;
    std::vector<float> samples;
    double lastHeardMs = 0.0, lastHelloMs = 0.0;

    const auto takeDatagram = [&] (const PhoneClient::Datagram& d)
    {
        if (! link.isFromPlugin (d))
            return;

        lastHeardMs = d.arrivalMs;

        if (! PhoneClient::isAudio (d.bytes))
            return;

        if (bridge != nullptr || sender.isStarted())
        {
            if (auto message = framer.frame (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs))
            {
                const auto header = WebAudioMessage::read (*message);

                if (sender.isStarted())
                {
                    // The message's samples are little-endian floats, as this machine's are.
                    samples.resize ((size_t) header->frames * (size_t) header->channels);
                    std::memcpy (samples.data(), message->data() + WebAudioMessage::headerSize, samples.size() * sizeof (float));
                    sender.push (samples.data(), header->frames, header->channels, (int) header->sampleRate);
                }

                if (bridge != nullptr)
                {
                    bridge->publishAudio (std::move (*message), header->seconds());
                    pluginState->set ("streaming");
                }
            }
        }

        recorder.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
    };

    link.getClient().onAudio = takeDatagram;
    const auto pairing = link.pair();

    if (const auto code = programExit.unlessPaired (pairing, command.target))
        return *code;

    if (icecast.has_value())
    {
        std::cout << "icecast: listeners open " << icecast->server.url() << "\n" << TerminalQr::render (icecast->server.url()) << std::flush;

        if (! icecast->server.secure && ! icecast->server.isLoopback())
            std::cerr << "tessivo-bridge: warning: plain http: the source password crosses the network unencrypted" << std::endl;

        sender.start (std::move (*icecast));
    }

    auto address = juce::String (line.text ("--web-address"));

    if (address.isEmpty() && serveWeb)
        address = AddressSelection::choose (AddressSelection::getLocalCandidates(), juce::String (pairing.info.host),
                                            [] { return juce::String(); }).selected;

    if (address.isEmpty() && serveWeb)
    {
        link.disconnect();
        return fail (Code::usageError, "no local-network address to serve the page on: give one with --web-address");
    }

    if (serveWeb)
    {
        WebBridge::Options webOptions;
        webOptions.address = address.toStdString();
        webOptions.port = (int) port;
        bridge = std::make_unique<WebBridge> (webOptions, *webKey, WebPage::html());
        pluginState = std::make_unique<PluginState> (*bridge);

        if (const auto problem = bridge->start(); ! problem.empty())
        {
            link.disconnect();
            return fail (Code::usageError, problem);
        }

        const auto url = bridge->getUrl();
        std::cout << "web: " << url << "\n" << TerminalQr::render (url)
                  << "Scan it with a phone on the same network, then tap Listen." << std::endl;

        pluginState->set ("silent");
    }

    auto sendState = SendState::off;
    StreamRun run (link, recorder, command.seconds, takeDatagram, nullptr);
    const auto started = run.getStartMs();
    lastHeardMs = started;
    auto lastLine = started;

    while (run.next (interrupted))
    {
        const auto now = run.getNowMs();
        const auto& stats = recorder.getStats();

        if (sender.isStarted() && sender.getState() != sendState)
        {
            const auto status = sender.getStatus();
            sendState = status.state;
            std::cout << (command.quiet ? "" : "\n") << "icecast: " << SendStates::describe (sendState, status.server)
                      << (status.detail.empty() ? "" : " (" + status.detail + ")") << std::endl;

            // Another password needs another run.
            if (sendState == SendState::wrongPassword || sendState == SendState::noEncoder)
                break;
        }

        const auto setState = [&] (const char* state) { if (pluginState != nullptr) pluginState->set (state); };

        // The pages hear of it when the plug-in falls silent or goes away; the bridge waits for
        // it to come back, pairing again now and then in case it forgot this phone.
        if (now - lastHeardMs > goneAfterMs)
        {
            setState ("gone");

            if (now - lastHelloMs > helloAgainMs)
            {
                lastHelloMs = now;
                link.helloAgain();
            }
        }
        else if (now - std::max (run.lastAudioMs(), started) > silentAfterMs)
        {
            setState ("silent");
        }

        if (! command.quiet && now - lastLine >= statusLineMs)
        {
            lastLine = now;
            std::cerr << "\r" << "packets " << stats.packets << "  lost " << stats.lostPackets;

            if (bridge != nullptr)
                std::cerr << "  " << pluginState->get() << "  listeners " << bridge->getStats().listeners.load()
                          << "  dropped " << bridge->getStats().droppedMessages.load();

            if (sender.isStarted())
                std::cerr << "  icecast " << SendStates::word (sender.getState()) << " " << sender.getStatus().bytesSent / 1024 << " KiB";

            std::cerr << "    " << std::flush;
        }
    }

    recorder.finish();
    link.disconnect();

    if (! command.quiet)
        std::cerr << std::endl;

    const auto& stats = recorder.getStats();
    std::cout << "summary: packets=" << stats.packets << " lost=" << stats.lostPackets << " bad=" << stats.badPackets << std::endl;

    if (bridge != nullptr)
    {
        const auto& w = bridge->getStats();
        std::cout << "web: listeners_most=" << w.mostListeners.load() << " joined=" << w.listenersJoined.load()
                  << " pages=" << w.pagesServed.load() << " refused_requests=" << w.refusedRequests.load()
                  << " refused_peers=" << w.refusedPeers.load() << " sent=" << w.sentMessages.load()
                  << " dropped=" << w.droppedMessages.load() << std::endl;
        bridge->stop();
    }

    if (sender.isStarted())
    {
        const auto s = sender.getStatus();
        std::cout << "icecast: state=" << SendStates::word (s.state) << " bytes_sent=" << s.bytesSent
                  << " connections=" << s.connections << " dropped_seconds=" << s.droppedSeconds << std::endl;
        sender.stop();

        if (s.state == SendState::wrongPassword || s.state == SendState::noEncoder)
            return Code::refused;
    }

    return Code::ok;
}
