#pragma once

#include "phonelink/ListenCommand.h"

#include "broadcast/IcecastSender.h"

#include <optional>
#include <string>

/** tessivo-bridge's command line: the plug-in to pair with, as every listening program names it
    (ListenCommand), where to serve the page, and the streaming server to send to, with its
    source password read from a file (never from the command line, where other users of the
    computer see it).
*/
class BridgeCommand
{
public:
    BridgeCommand();

    /** Reads and checks it. A problem is said, and its exit code returned. */
    std::optional<int> read (int argc, char** argv);

    const ProgramExit programExit { "tessivo-bridge" };
    ListenCommand listen;
    std::optional<IcecastSender::Settings> icecast;   // with --icecast
    bool serveWeb = true;                             // false with --no-web
    int webPort = 0;                                  // 0: any free one
    std::string webAddress;                           // empty: chosen as the plug-in chooses its own
    bool untilInputEnds = false;

private:
    std::optional<int> readIcecast();
};
