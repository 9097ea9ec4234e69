#include "JackClock.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>

struct JackClock::Client
{
    jack_client_t* handle = nullptr;
    std::atomic<uint64_t> frames { 0 };

    static int onCycle (jack_nframes_t numFrames, void* arg)
    {
        static_cast<Client*> (arg)->frames.fetch_add (numFrames, std::memory_order_relaxed);
        return 0;
    }
};

JackClock::JackClock (const std::string& serverName) : client (std::make_unique<Client>())
{
    jack_status_t status {};
    client->handle = jack_client_open ("tessivo-host-clock", (jack_options_t) (JackNoStartServer | JackServerName),
                                       &status, serverName.c_str());

    if (client->handle != nullptr
        && (jack_set_process_callback (client->handle, Client::onCycle, client.get()) != 0 || jack_activate (client->handle) != 0))
    {
        jack_client_close (client->handle);
        client->handle = nullptr;
    }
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
    return (double) client->frames.load (std::memory_order_relaxed);
}

double JackClock::getSampleRate() const noexcept
{
    return client->handle != nullptr ? (double) jack_get_sample_rate (client->handle) : 0.0;
}
