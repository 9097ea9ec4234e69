#include "SourceRequest.h"

std::vector<std::string> SourceRequest::headFields (const StreamInfo& info)
{
    return {
        "Content-Type: audio/mpeg",
        "Expect: 100-continue",
        // Present but empty: no chunked encoding of a body without a length.
        "Transfer-Encoding:",
        // Kept out of public directories: the mix is for those given the link.
        "Ice-Public: 0",
        "Ice-Name: " + info.name,
        "Ice-Description: " + info.description,
        "Ice-Audio-Info: samplerate=" + std::to_string (info.sampleRate) + ";channels=" + std::to_string (info.channels)
            + ";bitrate=" + std::to_string (info.kilobitsPerSecond),
        "Ice-Bitrate: " + std::to_string (info.kilobitsPerSecond),
    };
}

SourceRequest::Answer SourceRequest::judge (int httpStatus) noexcept
{
    if (httpStatus == 100 || (httpStatus >= 200 && httpStatus < 300))
        return Answer::accepted;

    if (httpStatus == 401)
        return Answer::wrongPassword;

    if (httpStatus == 403)
        return Answer::mountInUse;

    return Answer::refused;
}

SendState SourceRequest::stateFor (Answer answer) noexcept
{
    switch (answer)
    {
        case Answer::accepted: return SendState::sending;
        case Answer::wrongPassword: return SendState::wrongPassword;
        case Answer::mountInUse: return SendState::mountInUse;
        case Answer::refused: return SendState::refused;
    }

    return SendState::refused;
}
