#include "LiveStreamServer.h"

#include "WebAudioMessage.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    // No length: the stream ends when either side closes.
    constexpr const char* responseHead = "HTTP/1.1 200 OK\r\n"
                                         "Server: Tessivo bridge\r\n"
                                         "Content-Type: audio/mpeg\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "X-Content-Type-Options: nosniff\r\n"
                                         "Referrer-Policy: no-referrer\r\n"
                                         "Connection: close\r\n\r\n";

    constexpr auto writeTimeout = 10s;           // a phone that stopped reading is let go
    constexpr int sendBufferBytes = 64 * 1024;   // the backlog stays in the bounded queue

    double nowSeconds()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    ListenerQueue::Message audioChunk (const RecentAudio::Message& m)
    {
        return { m.data, true, m.audioSeconds };
    }
}

//==============================================================================
class LiveStreamServer::Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener (LiveStreamServer& s, tcp::socket socket, ConnectionCount::Slot heldSlot)
        : server (s), slot (std::move (heldSlot)), stream (std::move (socket)), queue (s.maxQueuedAudio)
    {
    }

    /** The response head, then the burst: what the stream held just before. */
    void start (const std::deque<RecentAudio::Message>& burst, std::shared_ptr<const std::string> leadIn)
    {
        beast::error_code ignored;
        stream.socket().set_option (net::socket_base::send_buffer_size (sendBufferBytes), ignored);
        stream.socket().set_option (tcp::no_delay (true), ignored);
        send ({ std::make_shared<const std::string> (responseHead), false, 0.0 });
        sendBurst (burst, std::move (leadIn));
        watch();
    }

    /** The lead-in's silence (if any) and what the stream held. */
    void sendBurst (const std::deque<RecentAudio::Message>& burst, std::shared_ptr<const std::string> leadIn)
    {
        if (leadIn != nullptr)
            send ({ leadIn, false, 0.0 });   // not dropped ahead of the audio after it

        for (const auto& chunk : burst)
            send (audioChunk (chunk));
    }

    void send (ListenerQueue::Message message)
    {
        if (left)
            return;

        const auto droppedBefore = queue.getDroppedMessages();
        queue.push (std::move (message));
        server.dropped += queue.getDroppedMessages() - droppedBefore;

        if (! queue.isFrontInFlight())
            write();
    }

    void close()
    {
        if (left)
            return;

        left = true;
        slot.release();
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.socket().close (ignored);
    }

private:
    /** A media player sends nothing more after its request: anything, or the end, is goodbye. */
    void watch()
    {
        stream.socket().async_read_some (net::buffer (incoming), [self = shared_from_this()] (beast::error_code error, size_t) {
            if (error == net::error::operation_aborted && self->left)
                return;

            self->server.leave (self);
        });
    }

    void write()
    {
        queue.markFrontInFlight();
        stream.expires_after (writeTimeout);
        net::async_write (stream, net::buffer (*queue.front().data), [self = shared_from_this()] (beast::error_code error, size_t bytes) {
            if (error)
                return self->server.leave (self);

            self->server.sentBytes += (long long) bytes;
            self->queue.pop();

            if (! self->queue.empty())
                self->write();
        });
    }

    LiveStreamServer& server;
    ConnectionCount::Slot slot;
    beast::tcp_stream stream;
    ListenerQueue queue;
    char incoming[256] {};
    bool left = false;
};

//==============================================================================
LiveStreamServer::LiveStreamServer (double maxQueuedAudioSeconds, int kbps)
    : maxQueuedAudio (maxQueuedAudioSeconds), stream (kbps),
      recentMix (burstSecondsAt (kbps), staleAfterSeconds), recentMp3 (burstSecondsAt (kbps), staleAfterSeconds)
{
}

LiveStreamServer::~LiveStreamServer()
{
    closeAll();
}

void LiveStreamServer::join (tcp::socket socket, ConnectionCount::Slot slot)
{
    auto listener = std::make_shared<Listener> (*this, std::move (socket), std::move (slot));
    const bool streamIdle = listeners.empty() || ! awaitingBurst.empty();
    listeners.insert (listener);

    // Nobody listened: what is held may be of a stream that has ended since (Stop, a new rate),
    // which only the next message tells. The burst waits for it.
    if (streamIdle)
    {
        awaitingBurst.push_back (listener);
        listener->start ({}, nullptr);
        return;
    }

    const auto& burst = recentMp3.at (nowSeconds());
    listener->start (burst, leadIn (recentMp3.getHeldSeconds()));
}

void LiveStreamServer::publish (std::shared_ptr<const std::string> message)
{
    const auto header = WebAudioMessage::read (*message);

    // The mix as it came (layout 1): the page's other forms never reach the live stream.
    if (! header.has_value() || header->layout != WebAudioMessage::Layout::float32)
        return;

    // The burst is of one stream only: a new one (Stop and Start, a new rate or form) starts afresh.
    if (header->epoch != recentEpoch)
    {
        recentEpoch = header->epoch;
        recentMix.clear();
        recentMp3.clear();
    }

    const auto now = nowSeconds();
    latest = header;

    if (! awaitingBurst.empty())
        sendBurst (now);

    recentMix.add (message, header->seconds(), now);

    if (listeners.empty())
        return;

    if (const auto chunk = encode (*message, now); chunk.data != nullptr)
        for (const auto& listener : listeners)
            listener->send (audioChunk (chunk));
}

void LiveStreamServer::sendBurst (double now)
{
    // The encoder starts on the mix just held, whose frames are the burst.
    recentMp3.clear();

    for (const auto& message : recentMix.at (now))
        encode (*message.data, now);

    const auto& burst = recentMp3.at (now);
    const auto silence = leadIn (recentMp3.getHeldSeconds());

    for (const auto& listener : awaitingBurst)
        listener->sendBurst (burst, silence);

    awaitingBurst.clear();
}

std::shared_ptr<const std::string> LiveStreamServer::leadIn (double heldSeconds) const
{
    const auto kbps = stream.getKilobitsPerSecond();
    const auto missingBytes = (burstSecondsAt (kbps) - heldSeconds) * kbps * 1000.0 / 8.0;

    if (! latest.has_value() || latest->frames <= 0 || missingBytes <= 0.0)
        return nullptr;

    // An encoder of its own, so that the stream's goes on undisturbed; every frame decodes alone.
    Mp3LiveStream silence (kbps);
    const std::vector<float> zeros ((size_t) (latest->frames * latest->channels), 0.0f);
    const auto message = WebAudioMessage::make (*latest, zeros.data());
    const auto mostMessages = (int) (burstSecondsAt (kbps) * latest->sampleRate / latest->frames) + 16;   // and the encoder's delay
    std::string bytes;

    for (int i = 0; i < mostMessages && (double) bytes.size() < missingBytes; ++i)
        bytes += silence.take (message);

    return bytes.empty() ? nullptr : std::make_shared<const std::string> (std::move (bytes));
}

RecentAudio::Message LiveStreamServer::encode (const std::string& message, double now)
{
    auto bytes = stream.take (message);

    if (bytes.empty())
        return {};

    // Constant bit rate: the bytes say how much audio they carry.
    const auto seconds = (double) bytes.size() * 8.0 / (stream.getKilobitsPerSecond() * 1000.0);
    const RecentAudio::Message chunk { std::make_shared<const std::string> (std::move (bytes)), seconds };
    recentMp3.add (chunk.data, chunk.audioSeconds, now);
    return chunk;
}

void LiveStreamServer::leave (const std::shared_ptr<Listener>& listener)
{
    listener->close();
    listeners.erase (listener);
    awaitingBurst.erase (std::remove (awaitingBurst.begin(), awaitingBurst.end(), listener), awaitingBurst.end());

    if (listeners.empty())
    {
        stream.stop();
        recentMp3.clear();
    }
}

void LiveStreamServer::closeAll()
{
    for (const auto& listener : listeners)
        listener->close();

    listeners.clear();
    awaitingBurst.clear();
    stream.stop();
    recentMp3.clear();
}
