#pragma once

#include <string>

/** Where sending to the server stands, as the window and tessivo-bridge show it. */
enum class SendState
{
    off,             // not asked to send
    connecting,      // reaching the server, or waiting for its answer
    sending,         // the server took the stream
    wrongPassword,   // refused the source password: no retry until another is given
    mountInUse,      // another source holds the mount: retrying
    refused,         // any other refusal of the server: retrying
    unreachable,     // no connection, or it was lost: retrying
    untrusted,       // the server's certificate was not trusted: retrying
    noEncoder        // no MP3 encoder (LAME) on this computer
};

namespace SendStates
{
    /** The line the user reads: "Sending to host:port/mount", "Wrong password",
        "Server unreachable, retrying" ...; where is the server's short text. */
    std::string describe (SendState, const std::string& where);

    /** A word for logs and scripts: "sending", "wrong-password" ... */
    const char* word (SendState) noexcept;

    /** States that are trouble (shown in amber). */
    bool isProblem (SendState) noexcept;
}
