#pragma once

#include "PcmFifo.h"
#include "SendState.h"
#include "ServerAddress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

/** Sends the mix to a streaming server (Icecast) as one MP3 source, on a thread of its own.

    Whoever has the mix pushes it (push: no lock, no wait, no allocation); the sender's thread
    encodes it with the live stream's encoder (Mp3Encoder) and uploads it with libcurl, which
    carries http and https (the system's TLS and certificate store). Between the two, a bounded
    queue (UploadQueue): a slow or stalled server loses the oldest audio, counted, and costs
    nothing else. A lost or refused connection is tried again by itself with a growing wait
    (RetryBackoff), except for a wrong password, which waits for another.

    The password is held in memory only for as long as it sends, and never written to a log or
    a status.
*/
class IcecastSender
{
public:
    struct Settings
    {
        ServerAddress server;
        std::string password;
        std::string caFile;   // a certificate (PEM) to trust besides the system's, for a server of one's own
        int kilobitsPerSecond = 192;

        /** Called on the sender's thread the first time the server takes the stream. */
        std::function<void()> onAccepted;
    };

    struct Status
    {
        SendState state = SendState::off;
        std::string server;            // short text of where it sends
        uint64_t bytesSent = 0;        // to the server, since start
        double droppedSeconds = 0.0;   // audio dropped by the queue and the fifo
        double queuedSeconds = 0.0;
        int connections = 0;      // taken by the server, since start
        double retryInMs = 0.0;   // while waiting to try again
        std::string detail;       // the last failure in words (never a secret)
    };

    IcecastSender();
    ~IcecastSender();

    /** Control side: starts sending with these settings (stopping what ran before). */
    void start (Settings);

    /** Control side: stops and joins the thread; the connection closes. */
    void stop();

    bool isStarted() const noexcept { return started.load(); }

    /** The one producer thread: hands over interleaved frames. Never waits. */
    void push (const float* interleaved, int frames, int channels, int sampleRate) noexcept;

    /** Any thread. */
    Status getStatus() const;
    SendState getState() const noexcept { return state.load(); }

    // The sender's rules.
    static constexpr double maxQueuedSeconds = 2.0;      // audio waiting for the server at most
    static constexpr double connectTimeoutMs = 5000.0;   // to connect and hear the server's answer
    static constexpr double stallTimeoutMs = 10000.0;    // the server takes nothing for that long: lost
    static constexpr int pollMs = 10;                    // the thread looks for audio this often

private:
    class Connection;
    enum class Ending
    {
        stopped,
        answered,
        failed
    };

    void run (Settings);
    Ending sendOnce (const Settings&);
    void waitFor (double ms);
    void drainFifo (Connection*);
    void setDetail (const std::string&);

    PcmFifo fifo;
    void* multi = nullptr;   // the curl multi handle, for the object's whole life (stop wakes its poll)

    std::thread thread;
    std::atomic<bool> started { false }, stopping { false };
    std::mutex waitLock;
    std::condition_variable waitSignal;

    std::atomic<SendState> state { SendState::off };
    std::atomic<uint64_t> bytesSent { 0 }, queueDroppedBytes { 0 };
    std::atomic<double> queuedSeconds { 0.0 }, retryAtMs { 0.0 };
    std::atomic<int> connections { 0 };
    std::atomic<int> kilobitsPerSecond { 192 };
    mutable std::mutex textLock;
    std::string serverText, detail;

    IcecastSender (const IcecastSender&) = delete;
    IcecastSender& operator= (const IcecastSender&) = delete;
};
