#include "SendState.h"

std::string SendStates::describe (SendState state, const std::string& where)
{
    switch (state)
    {
        case SendState::off: return "Not sending";
        case SendState::connecting: return "Connecting to " + where;
        case SendState::sending: return "Sending to " + where;
        case SendState::wrongPassword: return "Wrong password";
        case SendState::mountInUse: return "Mount in use by another source, retrying";
        case SendState::refused: return "Server refused the stream, retrying";
        case SendState::unreachable: return "Server unreachable, retrying";
        case SendState::untrusted: return "Server's certificate not trusted, retrying";
        case SendState::noEncoder: return "No MP3 encoder (LAME) on this computer";
    }

    return {};
}

const char* SendStates::word (SendState state) noexcept
{
    switch (state)
    {
        case SendState::off: return "off";
        case SendState::connecting: return "connecting";
        case SendState::sending: return "sending";
        case SendState::wrongPassword: return "wrong-password";
        case SendState::mountInUse: return "mount-in-use";
        case SendState::refused: return "refused";
        case SendState::unreachable: return "unreachable";
        case SendState::untrusted: return "untrusted";
        case SendState::noEncoder: return "no-encoder";
    }

    return "off";
}

bool SendStates::isProblem (SendState state) noexcept
{
    return state != SendState::off && state != SendState::connecting && state != SendState::sending;
}
