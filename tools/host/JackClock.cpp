#include "JackClock.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

struct JackClock::Client
{
    jack_client_t* handle = nullptr;

    // Written by the server's thread only, read by the host's under a sequence count: the
    // frames of the cycles so far, when the last one began and how long it was.
    std::atomic<uint32_t> sequence { 0 };
    std::atomic<uint64_t> frames { 0 }, cycleStart { 0 };
    std::atomic<uint32_t> cycleFrames { 0 };

    static int onCycle (jack_nframes_t numFrames, void* arg)
    {
        auto& c = *static_cast<Client*> (arg);
        const auto now = (uint64_t) jack_get_time();
        c.sequence.fetch_add (1, std::memory_order_acq_rel);
        c.frames.store (c.frames.load (std::memory_order_relaxed) + numFrames, std::memory_order_relaxed);
        c.cycleStart.store (now, std::memory_order_relaxed);
        c.cycleFrames.store (numFrames, std::memory_order_relaxed);
        c.sequence.fetch_add (1, std::memory_order_release);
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
    auto& c = *client;
    uint64_t frames = 0, start = 0;
    uint32_t length = 0;

    for (;;)
    {
        const auto before = c.sequence.load (std::memory_order_acquire);
        frames = c.frames.load (std::memory_order_relaxed);
        start = c.cycleStart.load (std::memory_order_relaxed);
        length = c.cycleFrames.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        if ((before & 1u) == 0 && c.sequence.load (std::memory_order_relaxed) == before)
            break;
    }

    // A device plays its cycle's frames over the cycle, not all at its start: counted by
    // whole cycles, a clock a few ppm off the device's would move against it in steps of a
    // cycle every so many seconds. Between cycles, the time since the last began, no more than
    // its length, so that a stall of the device stops this clock too.
    const auto now = (uint64_t) jack_get_time();
    const auto elapsed = now > start ? (double) (now - start) * 1.0e-6 * getSampleRate() : 0.0;
    return (double) (frames - length) + std::min (elapsed, (double) length);
}

double JackClock::getSampleRate() const noexcept
{
    return client->handle != nullptr ? (double) jack_get_sample_rate (client->handle) : 0.0;
}
