#include "StandaloneBridge.h"

#include "TerminalQr.h"

#include "bridge/WebPage.h"
#include "pairing/AddressSelection.h"
#include "phonelink/StreamRun.h"

#include <iostream>

using Code = ProgramExit::Code;

StandaloneBridge::StandaloneBridge (BridgeCommand& c, std::string key)
    : command (c), webKey (std::move (key)), link (c.listen.linkOptions()),
      presence ([this] (const std::string& json) { if (bridge != nullptr) bridge->publishState (json); })
{
    link.getClient().onAudio = [this] (const PhoneClient::Datagram& d) { take (d); };
}

StandaloneBridge::~StandaloneBridge() = default;

int StandaloneBridge::run (const std::atomic<bool>& interrupted)
{
    const auto pairing = link.pair();

    if (const auto code = command.programExit.unlessPaired (pairing, command.listen.target))
        return *code;

    startSending();

    if (const auto code = startServing (pairing.info.host))
        return *code;

    StreamRun run (
        link, recorder, command.listen.seconds, [this] (const PhoneClient::Datagram& d) { take (d); }, nullptr);
    presence.start (run.getStartMs());
    lastLineMs = run.getStartMs();

    while (run.next (interrupted) && keepsSending())
    {
        if (presence.update (run.getNowMs(), run.lastAudioMs()))
            link.helloAgain();

        showStatus (run.getNowMs());
    }

    return finish();
}

void StandaloneBridge::take (const PhoneClient::Datagram& d)
{
    if (! link.isFromPlugin (d))
        return;

    presence.heard (d.arrivalMs);

    if (! PhoneClient::isAudio (d.bytes))
        return;

    if (fanOut.take (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs))
        presence.set (PluginPresence::State::streaming);

    recorder.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs);
}

void StandaloneBridge::startSending()
{
    if (! command.icecast.has_value())
        return;

    auto& icecast = *command.icecast;
    std::cout << "icecast: listeners open " << icecast.server.url() << "\n"
              << TerminalQr::render (icecast.server.url()) << std::flush;

    if (! icecast.server.secure && ! icecast.server.isLoopback())
        std::cerr << "tessivo-bridge: warning: plain http: the source password crosses the network unencrypted" << std::endl;

    sender.start (std::move (icecast));
}

std::optional<int> StandaloneBridge::startServing (const std::string& pluginHost)
{
    if (! command.serveWeb)
        return std::nullopt;

    auto address = command.webAddress;

    if (address.empty())
        address = AddressSelection::choose (AddressSelection::getLocalCandidates(), juce::String (pluginHost),
                                            [] { return juce::String(); })
                      .selected.toStdString();

    if (address.empty())
    {
        link.disconnect();
        return command.programExit.fail (Code::usageError, "no local-network address to serve the page on: give one with --web-address");
    }

    WebBridge::Options webOptions;
    webOptions.address = address;
    webOptions.port = command.webPort;
    bridge = std::make_unique<WebBridge> (webOptions, webKey, WebPage::html());

    if (const auto problem = bridge->start(); ! problem.empty())
    {
        link.disconnect();
        return command.programExit.fail (Code::usageError, problem);
    }

    fanOut.serveTo (bridge.get());
    const auto url = bridge->getUrl();
    std::cout << "web: " << url << "\n"
              << TerminalQr::render (url)
              << "Scan it with a phone on the same network, then tap Listen." << std::endl;

    presence.set (PluginPresence::State::silent);
    return std::nullopt;
}

bool StandaloneBridge::keepsSending()
{
    if (! sender.isStarted() || sender.getState() == sendState)
        return true;

    const auto status = sender.getStatus();
    sendState = status.state;
    std::cout << (command.listen.quiet ? "" : "\n") << "icecast: " << SendStates::describe (sendState, status.server)
              << (status.detail.empty() ? "" : " (" + status.detail + ")") << std::endl;

    // Another password needs another run.
    return sendState != SendState::wrongPassword && sendState != SendState::noEncoder;
}

void StandaloneBridge::showStatus (double nowMs)
{
    if (command.listen.quiet || nowMs - lastLineMs < statusLineMs)
        return;

    lastLineMs = nowMs;
    const auto& stats = recorder.getStats();
    std::cerr << "\r"
              << "packets " << stats.packets << "  lost " << stats.lostPackets;

    if (bridge != nullptr)
        std::cerr << "  " << PluginPresence::word (presence.get()) << "  listeners " << bridge->getStats().listeners.load()
                  << "  dropped " << bridge->getStats().droppedMessages.load();

    if (sender.isStarted())
        std::cerr << "  icecast " << SendStates::word (sender.getState()) << " " << sender.getStatus().bytesSent / 1024 << " KiB";

    std::cerr << "    " << std::flush;
}

int StandaloneBridge::finish()
{
    recorder.finish();
    link.disconnect();

    if (! command.listen.quiet)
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

    if (! sender.isStarted())
        return Code::ok;

    const auto s = sender.getStatus();
    std::cout << "icecast: state=" << SendStates::word (s.state) << " bytes_sent=" << s.bytesSent
              << " connections=" << s.connections << " dropped_seconds=" << s.droppedSeconds << std::endl;
    sender.stop();

    return s.state == SendState::wrongPassword || s.state == SendState::noEncoder ? Code::refused : Code::ok;
}
