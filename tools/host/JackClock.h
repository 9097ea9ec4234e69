#pragma once

#include <memory>
#include <string>

/** The clock of an audio device on a JACK server, counted in the cycles the server runs: lets
    the host run at a given offset from an audio device's clock rather than from this machine's
    (which a device's crystal never quite follows). Like a DAW's processing, it stops when the
    device stalls: the server's interpolated frame time would run on through a stall.
*/
class JackClock
{
public:
    /** Connects to the named server; isOpen says whether that worked. */
    explicit JackClock (const std::string& serverName);
    ~JackClock();

    bool isOpen() const noexcept;

    /** The frames of the server's cycles since this clock was opened. */
    double framesSinceOpened();

    double getSampleRate() const noexcept;

private:
    struct Client;
    std::unique_ptr<Client> client;
};
