// The sender's rules, each on its own: the server's address, the backoff, the queues, the
// silence that keeps a stream going, and what the server's answers mean.

#include "broadcast/PcmFifo.h"
#include "broadcast/RetryBackoff.h"
#include "broadcast/SendState.h"
#include "broadcast/ServerAddress.h"
#include "broadcast/SilenceFill.h"
#include "broadcast/SourceRequest.h"
#include "broadcast/UploadQueue.h"

#include <gtest/gtest.h>

#include <numeric>

TEST (ServerAddress, TakesWhatListenersOpenAndRefusesWhatCouldCarryASecretOrAHeader)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* url;
    };

    const Case cases[] = {
        { "http://127.0.0.1:8000/mix.mp3", true, "http://127.0.0.1:8000/mix.mp3" },
        { "  https://Stream.Example.org/live/tessivo ", true, "https://stream.example.org:443/live/tessivo" },
        { "HTTP://radio.example:80/a", true, "http://radio.example:80/a" },
        { "http://[::1]:8443/m", true, "http://[::1]:8443/m" },
        { "http://host/", false, "" },   // no mount
        { "http://host", false, "" },
        { "ftp://host/m", false, "" },
        { "host:8000/m", false, "" },
        { "http://source:pw@host:8000/m", false, "" },   // a password in the address
        { "http://host:0/m", false, "" },
        { "http://host:65536/m", false, "" },
        { "http://host:80a/m", false, "" },
        { "http://host/m?x=1", false, "" },
        { "http://host/m\r\nX-Evil: 1", false, "" },
        { "http://ho st/m", false, "" },
        { "", false, "" },
    };

    for (const auto& c : cases)
    {
        std::string problem;
        const auto address = ServerAddress::parse (c.text, &problem);
        EXPECT_EQ (address.has_value(), c.ok) << c.text;

        if (address.has_value())
            EXPECT_EQ (address->url(), c.url);
        else
            EXPECT_FALSE (problem.empty()) << c.text;
    }

    std::string problem;
    ServerAddress::parse ("http://source:hunter2@host/m", &problem);
    EXPECT_EQ (problem.find ("hunter2"), std::string::npos);
    EXPECT_TRUE (ServerAddress::parse ("http://localhost:8000/m")->isLoopback());
    EXPECT_FALSE (ServerAddress::parse ("https://example.org/m")->isLoopback());
}

TEST (RetryBackoff, DoublesToItsCeilingWithinItsSpreadAndStartsAgainAfterAConnectionThatHeld)
{
    RetryBackoff backoff;
    const double steps[] = { 500, 1000, 2000, 4000, 4000, 4000 };

    for (const auto step : steps)
    {
        RetryBackoff low = backoff, high = backoff;
        EXPECT_DOUBLE_EQ (low.nextDelayMs (0.0), step * (1.0 - RetryBackoff::spread));
        EXPECT_DOUBLE_EQ (high.nextDelayMs (0.9999999), step * (1.0 + RetryBackoff::spread * 0.9999998));
        EXPECT_DOUBLE_EQ (backoff.nextDelayMs (0.5), step);
    }

    backoff.connectionHeld (RetryBackoff::stableAfterMs - 1.0);
    EXPECT_DOUBLE_EQ (backoff.nextDelayMs (0.5), 4000.0) << "a connection that broke at once keeps the wait long";

    backoff.connectionHeld (RetryBackoff::stableAfterMs);
    EXPECT_DOUBLE_EQ (backoff.nextDelayMs (0.5), 500.0);

    // A server back is found again within the ceiling and its spread.
    EXPECT_LE (RetryBackoff::longestDelayMs * (1.0 + RetryBackoff::spread), 5000.0);
}

TEST (UploadQueue, DropsTheOldestWholeChunksBeyondItsBoundButNeverTheOneBeingSent)
{
    // 1000 bytes a second, at most 2 s: 2000 bytes.
    UploadQueue queue (2.0, 1000.0);

    for (char c = 'a'; c < 'e'; ++c)
        queue.push (std::string (600, c));

    // a, b, c, d = 2400 > 2000: a went.
    EXPECT_EQ (queue.getQueuedBytes(), 1800u);
    EXPECT_DOUBLE_EQ (queue.getDroppedSeconds(), 0.6);

    char out[700] {};
    ASSERT_EQ (queue.take (out, 100), 100u);
    EXPECT_EQ (out[0], 'b');

    // b is begun: it stays; c goes for the new chunk.
    queue.push (std::string (600, 'e'));
    EXPECT_EQ (queue.getDroppedBytes(), 1200u);
    ASSERT_EQ (queue.take (out, 600), 600u);
    EXPECT_EQ (out[499], 'b');
    EXPECT_EQ (out[500], 'd') << "the rest of b, then d: c was dropped";

    queue.clear();
    EXPECT_TRUE (queue.empty());
    EXPECT_EQ (queue.getDroppedBytes(), 1200u + 1100u) << "the rest of d, and e";
    EXPECT_EQ (queue.take (out, 10), 0u);
}

TEST (PcmFifo, CarriesPiecesWithTheirFormatAndDropsWholePiecesWhenFull)
{
    PcmFifo fifo (64);
    std::vector<float> stereo (40);
    std::iota (stereo.begin(), stereo.end(), 0.0f);

    EXPECT_TRUE (fifo.push (stereo.data(), 20, 2, 48000));    // 43 of 64
    EXPECT_FALSE (fifo.push (stereo.data(), 20, 2, 48000));   // would be 86
    EXPECT_EQ (fifo.getDroppedFrames(), 20u);
    EXPECT_TRUE (fifo.push (stereo.data(), 10, 1, 96000));   // 56

    PcmFifo::Piece piece;
    ASSERT_TRUE (fifo.pop (piece));
    EXPECT_EQ (piece.channels, 2);
    EXPECT_EQ (piece.sampleRate, 48000);
    EXPECT_EQ (piece.frames, 20);
    EXPECT_EQ (piece.samples[39], 39.0f);

    // Wraps around the end of the ring.
    EXPECT_TRUE (fifo.push (stereo.data(), 20, 2, 44100));
    ASSERT_TRUE (fifo.pop (piece));
    EXPECT_EQ (piece.sampleRate, 96000);
    ASSERT_TRUE (fifo.pop (piece));
    EXPECT_EQ (piece.sampleRate, 44100);
    EXPECT_EQ (piece.samples[0], 0.0f);
    EXPECT_EQ (piece.samples[39], 39.0f);
    EXPECT_FALSE (fifo.pop (piece));
}

TEST (SilenceFill, KeepsTheStreamAtItsPaceOnceTheMixStopsAndEndsWhenItComesBack)
{
    SilenceFill fill;
    fill.audioArrived (1000.0);
    EXPECT_EQ (fill.framesDue (1000.0 + SilenceFill::silentAfterMs - 1.0, 48000), 0);

    // From where the audio stopped: the silence covers the whole gap.
    EXPECT_EQ (fill.framesDue (1600.0, 48000), 28800);
    EXPECT_EQ (fill.framesDue (1610.0, 48000), 480);
    EXPECT_EQ (fill.framesDue (1610.0, 48000), 0);
    EXPECT_TRUE (fill.isFilling());

    fill.audioArrived (1700.0);
    EXPECT_FALSE (fill.isFilling());
    EXPECT_EQ (fill.framesDue (1800.0, 48000), 0);
}

TEST (SourceRequest, SendsARawUnlistedMp3BodyAndReadsTheServersAnswers)
{
    const auto fields = SourceRequest::headFields ({});
    const auto has = [&] (const std::string& f) { return std::find (fields.begin(), fields.end(), f) != fields.end(); };
    EXPECT_TRUE (has ("Content-Type: audio/mpeg"));
    EXPECT_TRUE (has ("Expect: 100-continue"));
    EXPECT_TRUE (has ("Transfer-Encoding:"));
    EXPECT_TRUE (has ("Ice-Public: 0"));

    using A = SourceRequest::Answer;
    const std::pair<int, A> answers[] = { { 100, A::accepted }, { 200, A::accepted }, { 401, A::wrongPassword }, { 403, A::mountInUse }, { 404, A::refused }, { 500, A::refused } };

    for (const auto& [status, answer] : answers)
        EXPECT_EQ (SourceRequest::judge (status), answer) << status;

    EXPECT_EQ (SendStates::describe (SendState::sending, "host:8000/m"), "Sending to host:8000/m");
    EXPECT_EQ (SendStates::describe (SendState::wrongPassword, "x"), "Wrong password");
    EXPECT_EQ (SendStates::describe (SendState::unreachable, "x"), "Server unreachable, retrying");
    EXPECT_TRUE (SendStates::isProblem (SendState::wrongPassword));
    EXPECT_FALSE (SendStates::isProblem (SendState::sending));
}
