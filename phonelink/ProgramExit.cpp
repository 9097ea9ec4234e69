#include "ProgramExit.h"

#include <iostream>

int ProgramExit::fail (int code, const std::string& message) const
{
    std::cerr << program << ": " << message << std::endl;
    return code;
}

int ProgramExit::failedPairing (const PhoneLink::Pairing& pairing) const
{
    switch (pairing.outcome)
    {
        case PhoneLink::Outcome::paired: return ok;
        case PhoneLink::Outcome::noSocket: return fail (usageError, pairing.message);
        case PhoneLink::Outcome::refused: return fail (refused, pairing.message);
        case PhoneLink::Outcome::configRefused: return fail (configRefused, pairing.message);
        case PhoneLink::Outcome::noAnswer:
        default: return fail (noAnswer, pairing.message);
    }
}

std::optional<int> ProgramExit::unlessPaired (const PhoneLink::Pairing& pairing, const PairingLink::Target& target) const
{
    if (pairing.outcome != PhoneLink::Outcome::paired)
        return failedPairing (pairing);

    std::cout << "paired: session=" << target.session << std::endl;
    return std::nullopt;
}

const char* ProgramExit::streamStoppedMessage (bool anyAudioCame) noexcept
{
    return anyAudioCame ? "the stream stopped: no audio for 3 s"
                        : "the stream did not start: no audio within 3 s (is the host playing?)";
}
