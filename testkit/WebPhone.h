#pragma once

#include <string>

/** A phone opening a browser link ("http://host:port/?k=key") as a browser does: it fetches the
    page, then opens the page's stream and waits for the first audio message. One try at a time,
    on the calling thread, with its own sockets.
*/
class WebPhone
{
public:
    struct Result
    {
        bool joined = false;    // the page came whole, then the stream's first audio
        double ms = 0.0;        // from the first connect to the first audio (or to giving up)
        std::string failedAt;   // where it stopped when not joined: "page-connect", "page-403", ...
    };

    /** localAddress: where the phone's sockets come from (empty: wherever the system says); a
        try that has no audio after giveUpSeconds failed.
    */
    static Result open (const std::string& link, const std::string& localAddress, double giveUpSeconds);
};
