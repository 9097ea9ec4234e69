#pragma once

#include "WebAudioMessage.h"

#include "protocol/AudioStreamReader.h"

#include <optional>
#include <string>

/** Turns the plug-in's audio packets, as a phone receives them, into the page's messages
    (WebAudioMessage): each packet placed at its frames within the stream by the stream's own
    front end, a new epoch whenever the stream starts again or changes its format.
*/
class WebStreamFramer
{
public:
    /** The message for one datagram, or nothing when it is not a playable audio packet (or a
        duplicate).
    */
    std::optional<std::string> frame (const uint8_t* data, int size, double arrivalMs);

    const AudioStreamReader& getReader() const noexcept { return reader; }

private:
    AudioStreamReader reader;
};
