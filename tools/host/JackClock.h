#pragma once

#include <memory>
#include <string>

/** The clock of an audio device on a JACK server, counted in the cycles the server runs and,
    within one, by the time since it began: lets the host run at a given offset from an audio
    device's clock rather than from this machine's (which a device's crystal never quite
    follows). Like a DAW's processing, it stops when the device stalls: it never runs more than
    a cycle past the last one, where the server's interpolated frame time would run on.
*/
class JackClock
{
public:
    /** Connects to the named server; isOpen says whether that worked. */
    explicit JackClock (const std::string& serverName);
    ~JackClock();

    bool isOpen() const noexcept;

    /** The frames the server's device has played since this clock was opened: its cycles,
        and of the one under way the time since it began.
    */
    double framesSinceOpened();

    double getSampleRate() const noexcept;

private:
    struct Client;
    std::unique_ptr<Client> client;
};
