#pragma once

#include "PhoneLink.h"

#include <optional>
#include <string>

/** How the programs that listen end: one set of exit codes for all of them, and the line that
    tells the user why, on the standard error as "program: why".
*/
class ProgramExit
{
public:
    enum Code
    {
        ok = 0,
        usageError = 2,
        noAnswer = 3,
        refused = 4,
        configRefused = 5,
        streamStopped = 6,
        audioDeviceFailed = 7
    };

    explicit ProgramExit (std::string programName) : program (std::move (programName)) {}

    /** Says why and gives the code to exit with. */
    int fail (int code, const std::string& message) const;

    /** For a pairing that did not pair: its outcome's code and message. */
    int failedPairing (const PhoneLink::Pairing&) const;

    /** Nothing once paired (and says so with the session for scripts), else failedPairing's code. */
    std::optional<int> unlessPaired (const PhoneLink::Pairing&, const PairingLink::Target&) const;

    /** The stream stopped (no audio for streamStoppedAfterMs): what to say, whether any came. */
    static const char* streamStoppedMessage (bool anyAudioCame) noexcept;

    static constexpr double streamStoppedAfterMs = 3000.0;   // no audio for that long: the plug-in went away

private:
    const std::string program;
};
