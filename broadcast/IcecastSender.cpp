#include "IcecastSender.h"

#include "RetryBackoff.h"
#include "SilenceFill.h"
#include "SourceRequest.h"
#include "UploadQueue.h"

#include "bridge/Mp3Encoder.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
    double nowMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    /** Once, before the first transfer; undone when this code itself goes (the process ends,
        or the host unloads the plug-in), after every sender. The library counts these, so what
        other code of the process (the framework's own requests) set up stays. On Windows it is
        left to the process's end: a library unloading must not call into the network stack. */
    struct CurlLifetime
    {
        CurlLifetime() : ok (curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

        ~CurlLifetime()
        {
#ifndef _WIN32
            if (ok)
                curl_global_cleanup();
#endif
        }

        const bool ok;
    };

    void initialiseCurl()
    {
        static const CurlLifetime lifetime;
    }

    constexpr int silenceChunkFrames = 4608;   // four MP3 frames at a time
    constexpr int defaultRateHz = 48000, defaultChannels = 2;

    SendState stateForCurl (CURLcode code) noexcept
    {
        switch (code)
        {
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_ISSUER_ERROR:
                return SendState::untrusted;
            default:
                return SendState::unreachable;
        }
    }
}

//==============================================================================
/** One attempt: the transfer, its queue, its encoder, and what the server answered. */
class IcecastSender::Connection
{
public:
    Connection (IcecastSender& o, const Settings& s)
        : queue (maxQueuedSeconds, s.kilobitsPerSecond * 1000.0 / 8.0),
          owner (o), settings (s)
    {
        easy = curl_easy_init();
    }

    ~Connection()
    {
        if (easy != nullptr)
        {
            curl_multi_remove_handle (static_cast<CURLM*> (owner.multi), easy);
            curl_easy_cleanup (easy);
        }

        curl_slist_free_all (head);
    }

    bool begin (const SourceRequest::StreamInfo& info)
    {
        if (easy == nullptr)
            return false;

        for (const auto& field : SourceRequest::headFields (info))
            head = curl_slist_append (head, field.c_str());

        const auto url = settings.server.url();
        curl_easy_setopt (easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt (easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt (easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t) -1);
        curl_easy_setopt (easy, CURLOPT_READFUNCTION, &Connection::readCallback);
        curl_easy_setopt (easy, CURLOPT_READDATA, this);
        curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Connection::headerCallback);
        curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Connection::bodyCallback);
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, head);
        curl_easy_setopt (easy, CURLOPT_HTTPAUTH, (long) CURLAUTH_BASIC);
        curl_easy_setopt (easy, CURLOPT_USERNAME, SourceRequest::user);
        curl_easy_setopt (easy, CURLOPT_PASSWORD, settings.password.c_str());
        curl_easy_setopt (easy, CURLOPT_USERAGENT, "Tessivo");
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (easy, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);
        curl_easy_setopt (easy, CURLOPT_EXPECT_100_TIMEOUT_MS, (long) connectTimeoutMs);
        curl_easy_setopt (easy, CURLOPT_ERRORBUFFER, errorText);
#ifdef _WIN32
        // No revocation list or responder is reachable for many a server of one's own.
        curl_easy_setopt (easy, CURLOPT_SSL_OPTIONS, (long) CURLSSLOPT_REVOKE_BEST_EFFORT);
#endif

        if (! settings.caFile.empty())
            curl_easy_setopt (easy, CURLOPT_CAINFO, settings.caFile.c_str());

        startedMs = lastTakenMs = nowMs();
        return curl_multi_add_handle (static_cast<CURLM*> (owner.multi), easy) == CURLM_OK;
    }

    /** Takes what the fifo holds into the stream (or drops it before the server took it). */
    void take (const PcmFifo::Piece& piece, double now)
    {
        silence.audioArrived (now);

        if (! accepted)
            return;

        encode (piece.samples, piece.frames, piece.channels, piece.sampleRate);
    }

    void fillSilence (double now)
    {
        if (! accepted)
            return;

        const auto rate = encoder != nullptr ? encoder->getSampleRate() : defaultRateHz;
        const auto channels = encoder != nullptr ? encoder->getChannels() : defaultChannels;

        for (auto due = silence.framesDue (now, rate); due > 0;)
        {
            const auto n = (int) std::min<int64_t> (due, silenceChunkFrames);
            zeros.assign ((size_t) n * (size_t) channels, 0.0f);
            encode (zeros.data(), n, channels, rate);
            due -= n;
        }
    }

    /** Lets curl go on once there is something to send. */
    void resume()
    {
        if (paused && ! queue.empty())
        {
            paused = false;
            curl_easy_pause (easy, CURLPAUSE_CONT);
        }
    }

    bool isStalled (double now) const noexcept
    {
        return accepted && ! queue.empty() && now - lastTakenMs > stallTimeoutMs;
    }

    bool answerIsLate (double now) const noexcept
    {
        return ! accepted && status == 0 && now - startedMs > connectTimeoutMs + 1000.0;
    }

    CURL* easy = nullptr;
    bool accepted = false;
    int status = 0;   // the last HTTP status the server sent
    bool noEncoder = false;
    double startedMs = 0.0;
    char errorText[CURL_ERROR_SIZE] {};
    UploadQueue queue;

private:
    void encode (const float* samples, int frames, int channels, int rate)
    {
        if (encoder == nullptr || encoder->getSampleRate() != rate || encoder->getChannels() != channels)
        {
            encoder = Mp3Encoder::create (rate, channels, settings.kilobitsPerSecond);

            if (encoder == nullptr)
            {
                noEncoder = true;
                return;
            }
        }

        std::string out;
        encoder->encode (samples, frames, out);

        const auto droppedBefore = queue.getDroppedBytes();
        queue.push (std::move (out));
        owner.queueDroppedBytes.fetch_add (queue.getDroppedBytes() - droppedBefore);
        owner.queuedSeconds = queue.getQueuedSeconds();
    }

    static size_t readCallback (char* buffer, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Connection*> (user);
        const auto taken = self.queue.take (buffer, size * count);
        self.owner.queuedSeconds = self.queue.getQueuedSeconds();
        self.lastTakenMs = nowMs();

        if (taken == 0)
        {
            self.paused = true;
            return CURL_READFUNC_PAUSE;
        }

        self.owner.bytesSent.fetch_add (taken);
        return taken;
    }

    static size_t headerCallback (char* buffer, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Connection*> (user);
        const std::string line (buffer, size * count);

        // "HTTP/1.1 100 Continue", "HTTP/1.0 200 OK", "HTTP/1.0 401 Authentication Required"
        if (line.rfind ("HTTP/", 0) == 0)
        {
            const auto space = line.find (' ');

            if (space != std::string::npos)
            {
                self.status = std::atoi (line.c_str() + space + 1);

                if (SourceRequest::judge (self.status) == SourceRequest::Answer::accepted)
                    self.accepted = true;
            }
        }

        return size * count;
    }

    // What the server says in a body (its refusal's text) is not needed.
    static size_t bodyCallback (char*, size_t size, size_t count, void*) { return size * count; }

    IcecastSender& owner;
    const Settings& settings;
    curl_slist* head = nullptr;
    std::unique_ptr<Mp3Encoder> encoder;
    SilenceFill silence;
    std::vector<float> zeros;
    bool paused = false;
    double lastTakenMs = 0.0;
};

//==============================================================================
IcecastSender::IcecastSender()
{
    initialiseCurl();
    multi = curl_multi_init();
}

IcecastSender::~IcecastSender()
{
    stop();
    curl_multi_cleanup (static_cast<CURLM*> (multi));
}

void IcecastSender::start (Settings settings)
{
    stop();

    {
        const std::scoped_lock sl (textLock);
        serverText = settings.server.shortText();
        detail.clear();
    }

    bytesSent = 0;
    queueDroppedBytes = 0;
    queuedSeconds = 0.0;
    connections = 0;
    retryAtMs = 0.0;
    kilobitsPerSecond = settings.kilobitsPerSecond;
    stopping = false;
    state = SendState::connecting;
    started = true;
    thread = std::thread ([this, s = std::move (settings)] { run (s); });
}

void IcecastSender::stop()
{
    if (! thread.joinable())
        return;

    {
        const std::scoped_lock sl (waitLock);
        stopping = true;
    }

    waitSignal.notify_all();
    curl_multi_wakeup (static_cast<CURLM*> (multi));
    thread.join();
    started = false;
    state = SendState::off;
    queuedSeconds = 0.0;
}

void IcecastSender::push (const float* interleaved, int frames, int channels, int sampleRate) noexcept
{
    if (started.load())
        fifo.push (interleaved, frames, channels, sampleRate);
}

IcecastSender::Status IcecastSender::getStatus() const
{
    Status s;
    s.state = state.load();
    s.bytesSent = bytesSent.load();
    s.queuedSeconds = queuedSeconds.load();
    s.connections = connections.load();
    s.droppedSeconds = (double) queueDroppedBytes.load() / (kilobitsPerSecond.load() * 1000.0 / 8.0);

    if (const auto at = retryAtMs.load(); at > 0.0)
        s.retryInMs = std::max (0.0, at - nowMs());

    const std::scoped_lock sl (textLock);
    s.server = serverText;
    s.detail = detail;
    return s;
}

void IcecastSender::setDetail (const std::string& text)
{
    const std::scoped_lock sl (textLock);
    detail = text;
}

//==============================================================================
void IcecastSender::run (Settings settings)
{
    RetryBackoff backoff;
    std::mt19937 random (std::random_device {}());
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    if (! Mp3Encoder::isAvailable())
    {
        state = SendState::noEncoder;
        waitFor (-1.0);
        return;
    }

    while (! stopping.load())
    {
        state = SendState::connecting;
        const auto began = nowMs();
        const auto ending = sendOnce (settings);

        if (stopping.load() || ending == Ending::stopped)
            break;

        // A wrong password stays wrong: wait for the user to give another.
        if (state.load() == SendState::wrongPassword || state.load() == SendState::noEncoder)
        {
            waitFor (-1.0);
            break;
        }

        backoff.connectionHeld (nowMs() - began);
        const auto delay = backoff.nextDelayMs (unit (random));
        retryAtMs = nowMs() + delay;
        waitFor (delay);
        retryAtMs = 0.0;
    }
}

void IcecastSender::waitFor (double ms)
{
    // The fifo is kept empty meanwhile: what comes while nothing is sent is not sent later.
    const auto until = nowMs() + ms;

    while (! stopping.load() && (ms < 0.0 || nowMs() < until))
    {
        drainFifo (nullptr);
        std::unique_lock<std::mutex> lock (waitLock);
        waitSignal.wait_for (lock, std::chrono::milliseconds (pollMs), [this] { return stopping.load(); });
    }
}

void IcecastSender::drainFifo (Connection* connection)
{
    PcmFifo::Piece piece;
    const auto now = nowMs();

    while (fifo.pop (piece))
        if (connection != nullptr)
            connection->take (piece, now);
}

IcecastSender::Ending IcecastSender::sendOnce (const Settings& settings)
{
    Connection connection (*this, settings);
    SourceRequest::StreamInfo info;
    info.kilobitsPerSecond = settings.kilobitsPerSecond;

    if (! connection.begin (info))
    {
        state = SendState::unreachable;
        setDetail ("the transfer could not be set up");
        return Ending::failed;
    }

    auto* m = static_cast<CURLM*> (multi);
    bool wasAccepted = false;

    while (! stopping.load())
    {
        const auto now = nowMs();
        drainFifo (&connection);
        connection.fillSilence (now);

        if (connection.noEncoder)
        {
            state = SendState::noEncoder;
            return Ending::answered;
        }

        connection.resume();

        int running = 0;
        curl_multi_perform (m, &running);

        if (connection.accepted && ! wasAccepted)
        {
            wasAccepted = true;

            if (connections.fetch_add (1) == 0 && settings.onAccepted != nullptr)
                settings.onAccepted();

            state = SendState::sending;
            setDetail ({});
        }

        int left = 0;

        while (auto* message = curl_multi_info_read (m, &left))
        {
            if (message->msg != CURLMSG_DONE || message->easy_handle != connection.easy)
                continue;

            const auto result = message->data.result;
            const auto answer = SourceRequest::judge (connection.status);

            if (connection.status != 0 && answer != SourceRequest::Answer::accepted)
            {
                state = SourceRequest::stateFor (answer);
                setDetail ("HTTP " + std::to_string (connection.status));
                return Ending::answered;
            }

            state = stateForCurl (result);
            setDetail (result == CURLE_OK ? std::string ("the server ended the stream")
                                          : std::string (connection.errorText[0] != 0 ? connection.errorText : curl_easy_strerror (result)));
            return Ending::failed;
        }

        if (connection.isStalled (now) || connection.answerIsLate (now))
        {
            state = SendState::unreachable;
            setDetail (connection.accepted ? "the server took nothing for 10 s" : "no answer from the server");
            return Ending::failed;
        }

        curl_multi_poll (m, nullptr, 0, pollMs, nullptr);
    }

    return Ending::stopped;
}
