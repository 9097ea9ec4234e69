#pragma once

#include "SendState.h"

#include <string>
#include <vector>

/** The source's side of the streaming server's protocol, apart from the connection: the head
    fields that go with the upload, and what the server's answer means.

    The upload is an HTTP PUT of the mount with the source's credentials (user "source", Basic
    authentication), an audio/mpeg body of no set length sent raw as it is made (no chunked
    encoding, which the server does not read), and "Expect: 100-continue" so that the server
    answers before any audio goes.
*/
namespace SourceRequest
{
    struct StreamInfo
    {
        int sampleRate = 48000, channels = 2, kilobitsPerSecond = 192;
        std::string name = "Tessivo", description = "The DAW's mix";
    };

    /** The head fields besides the host, the authorization and the user agent. */
    std::vector<std::string> headFields (const StreamInfo&);

    constexpr const char* user = "source";

    enum class Answer
    {
        accepted,
        wrongPassword,
        mountInUse,
        refused
    };

    /** What an HTTP status from the server means for the source: 100 and 2xx take the stream;
        401 is the password; 403 is the mount held by another source (or a format it will not
        take); anything else a refusal.
    */
    Answer judge (int httpStatus) noexcept;

    /** The state an answer leaves the sender in. */
    SendState stateFor (Answer) noexcept;
}
