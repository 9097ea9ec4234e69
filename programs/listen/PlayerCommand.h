#pragma once

#include "DevicePlayback.h"

#include "phonelink/ListenCommand.h"
#include "receiver/StreamPlayer.h"

#include <optional>
#include <string>

/** tessivo-listen's command line: the plug-in to pair with and the packet layout, as every
    listening program names them (ListenCommand), the redundant layout, the audio device, the
    buffer and the file for the player's state.
*/
class PlayerCommand
{
public:
    PlayerCommand();

    /** Reads and checks it. A problem is said with the usage, and its exit code returned. */
    std::optional<int> read (int argc, char** argv);

    const ProgramExit programExit { "tessivo-listen" };
    ListenCommand listen;
    int redundancy = 0;   // copies of earlier packets each packet carries; 0: off
    DevicePlayback::Choice device;
    StreamPlayer::Settings settings;
    std::string statsLog;   // empty: none
};
