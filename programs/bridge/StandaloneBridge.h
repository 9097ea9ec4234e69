#pragma once

#include "BridgeCommand.h"
#include "PluginPresence.h"
#include "StreamFanOut.h"

#include "bridge/WebBridge.h"
#include "broadcast/IcecastSender.h"
#include "phonelink/PhoneLink.h"
#include "phonelink/StreamRecorder.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class StreamRun;

/** tessivo-bridge's run: pairs with the plug-in as a phone does, sends the mix to the streaming
    server and serves it to phone browsers behind the access key, with a live line, until the
    run's time is up, the user interrupts or the server refuses for good; then the summary for
    scripts.
*/
class StandaloneBridge
{
public:
    /** Takes the command's streaming server settings, password included. */
    StandaloneBridge (BridgeCommand&, std::string webKey);
    ~StandaloneBridge();

    /** The program's exit code. */
    int run (const std::atomic<bool>& interrupted);

private:
    void take (const PhoneClient::Datagram&);
    void startSending();
    std::optional<int> startServing (const std::string& pluginHost);
    bool keepsSending();
    void showStatus (double nowMs);
    int finish();

    BridgeCommand& command;
    const std::string webKey;
    PhoneLink link;
    StreamRecorder recorder;
    IcecastSender sender;
    std::unique_ptr<WebBridge> bridge;
    PluginPresence presence;
    StreamFanOut fanOut { sender };
    SendState sendState = SendState::off;
    double lastLineMs = 0.0;

    static constexpr double statusLineMs = 500.0;
};
