#include "JackClock.h"

#include <jack/jack.h>

#include <cstdint>

struct JackClock::Client
{
    jack_client_t* handle = nullptr;
    jack_nframes_t last = 0;
    double total = 0.0;
};

JackClock::JackClock (const std::string& serverName) : client (std::make_unique<Client>())
{
    jack_status_t status {};
    client->handle = jack_client_open ("tessivo-host-clock", (jack_options_t) (JackNoStartServer | JackServerName),
                                       &status, serverName.c_str());

    if (client->handle != nullptr && jack_activate (client->handle) == 0)
        client->last = jack_frame_time (client->handle);
}

JackClock::~JackClock()
{
    if (client->handle != nullptr)
        jack_client_close (client->handle);
}

bool JackClock::isOpen() const noexcept
{
    return client->handle != nullptr;
}

double JackClock::framesSinceOpened()
{
    if (client->handle == nullptr)
        return 0.0;

    // The counter is 32 bits: add up differences, which wrap correctly. Around a stall of the
    // server the counter (interpolated between cycles) can step back a little: hold until it
    // passes where it was, or a step back would read as four billion frames ahead.
    const auto now = jack_frame_time (client->handle);
    const auto step = (int32_t) (jack_nframes_t) (now - client->last);

    if (step > 0)
    {
        client->total += (double) step;
        client->last = now;
    }

    return client->total;
}

double JackClock::getSampleRate() const noexcept
{
    return client->handle != nullptr ? (double) jack_get_sample_rate (client->handle) : 0.0;
}
