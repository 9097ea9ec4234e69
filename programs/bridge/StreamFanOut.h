#pragma once

#include "bridge/WebStreamFramer.h"

#include <cstdint>
#include <vector>

class IcecastSender;
class WebBridge;

/** The plug-in's audio packets on their way on: each framed once for the pages (WebStreamFramer)
    and handed to the web bridge and to the streaming server, whichever of them serve.
*/
class StreamFanOut
{
public:
    explicit StreamFanOut (IcecastSender& senderToUse) : sender (senderToUse) {}

    /** The bridge the pages are served by, once it serves (nullptr: none). */
    void serveTo (WebBridge* bridgeToUse) noexcept { bridge = bridgeToUse; }

    /** One audio packet as it came; true when the pages got it. */
    bool take (const uint8_t* data, int size, double arrivalMs);

private:
    IcecastSender& sender;
    WebBridge* bridge = nullptr;
    WebStreamFramer framer;
    std::vector<float> samples;
};
