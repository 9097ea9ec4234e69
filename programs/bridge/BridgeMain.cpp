// tessivo-bridge: serves a Tessivo instance's mix to phone browsers from another computer on the
// local network. It pairs with the plug-in as the phone app does and hands the stream to the web
// bridge, which serves the page and the audio behind an access key; it prints the link and its
// QR code in the terminal.

#include "BridgeCommand.h"
#include "StandaloneBridge.h"

#include "bridge/WebAccess.h"
#include "cli/EndOfInput.h"
#include "pairing/SecureRandom.h"

#include <csignal>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int) { interrupted = true; }

    /** Nothing when the system's secure source fails: a key anyone could guess would let anyone
        on the network listen.
    */
    std::optional<std::string> drawWebKey()
    {
        uint8_t bytes[16] {};

        if (! SecureRandom::fill (bytes, sizeof (bytes)))
            return std::nullopt;

        return WebAccess::keyFromBytes (bytes);
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    BridgeCommand command;

    if (const auto code = command.read (argc, argv))
        return *code;

    if (command.untilInputEnds)
        EndOfInput::watch (interrupted);

    // Before pairing: without a key there is nothing to serve.
    const auto webKey = drawWebKey();

    if (! webKey.has_value())
        return command.programExit.fail (ProgramExit::usageError, "no secure random source for the access key: refusing to serve the web");

    StandaloneBridge bridge (command, *webKey);
    return bridge.run (interrupted);
}
