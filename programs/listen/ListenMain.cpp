// tessivo-listen: hear the mix on this computer. It pairs with a Tessivo instance as the phone
// app does and plays the stream on an audio device through the player a phone app embeds (the
// jitter buffer, the clock follower, concealment), with a live line and a summary for scripts.

#include "DesktopPlayer.h"
#include "PlayerCommand.h"

#include <csignal>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int) { interrupted = true; }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    PlayerCommand command;

    if (const auto code = command.read (argc, argv))
        return *code;

    DesktopPlayer player (command);
    return player.run (interrupted);
}
