#pragma once

#include <memory>
#include <string>

/** The clock of an audio device on a JACK server, read from the server's frame counter: lets
    the host run at a given offset from the clock of the device that a phone plays into, rather
    than from this machine's clock (which a device's crystal never quite follows).
*/
class JackClock
{
public:
    /** Connects to the named server; isOpen says whether that worked. */
    explicit JackClock (const std::string& serverName);
    ~JackClock();

    bool isOpen() const noexcept;

    /** The server's frames since this clock was opened, interpolated between its cycles; never
        goes back. */
    double framesSinceOpened();

    double getSampleRate() const noexcept;

private:
    struct Client;
    std::unique_ptr<Client> client;
};
