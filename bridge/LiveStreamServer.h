#pragma once

#include "ConnectionCount.h"
#include "ListenerQueue.h"
#include "Mp3LiveStream.h"
#include "RecentAudio.h"
#include "WebAudioMessage.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

/** The live MP3 stream's listeners: media players (a phone's <audio> element) that keep an
    ordinary stream playing with the screen locked, a second or two behind the page's own player.

    Each listener gets the response head and at once the stream's last moments (the burst; with
    the next message when nobody listened before, which says whether that stream still flows),
    then the stream for as long as it reads, through its own bounded queue: a slow phone loses its
    own oldest frames and slows nobody. The burst is what lets a player start at once and a
    reserve behind the live edge: Chromium and Firefox read 32 KiB before they play, WebKitGTK
    waits seconds for a stream that trickles in, and Chromium hands its player a stream without a
    length only in whole blocks of 32 KiB (1.37 s at 192 kbit/s). The burst is therefore a block
    and a reserve: just before the next block comes, the player still has the reserve in hand.
    Where less is held (the stream only just began, or stopped a while), silence encoded apart
    makes the burst up to its length, so that the player starts that far behind all the same.
    The mix is held for it while it flows (references to its messages); the encoder runs only
    while someone listens, the first listener's burst encoded from the mix held.

    Everything here runs on the web bridge's network thread; the bridge checks the peer and the
    key before it hands a socket over.
*/
class LiveStreamServer
{
public:
    explicit LiveStreamServer (double maxQueuedAudioSeconds = 3.0, int kilobitsPerSecond = 192);
    ~LiveStreamServer();

    /** A peer whose request for the stream was let in, with its socket's place among the
        bridge's open sockets, which it holds for as long as it listens.
    */
    void join (boost::asio::ip::tcp::socket socket, ConnectionCount::Slot slot);

    /** An audio message (WebAudioMessage) for every listener; without one, only held for the
        next one's burst.
    */
    void publish (std::shared_ptr<const std::string> message);

    /** Closes every listener (the bridge is stopping). */
    void closeAll();

    int getListeners() const noexcept { return (int) listeners.size(); }
    bool isEncoding() const noexcept { return stream.isEncoding(); }
    long long getDroppedChunks() const noexcept { return dropped; }
    long long getSentBytes() const noexcept { return sentBytes; }

    static constexpr const char* path = "/live.mp3";
    static constexpr int playerBlockBytes = 32 * 1024;   // Chromium's player gets an endless stream in blocks this big
    static constexpr double reserveSeconds = 0.6;        // in the player's hand even just before its next block

    /** The burst at a bit rate: a player's block and the reserve. */
    static constexpr double burstSecondsAt (int kilobitsPerSecond) noexcept
    {
        return playerBlockBytes * 8.0 / (kilobitsPerSecond * 1000.0) + reserveSeconds;
    }

    static constexpr double staleAfterSeconds = 0.5;   // the mix stopped coming for this long: nothing held is live

private:
    class Listener;
    void leave (const std::shared_ptr<Listener>&);

    /** The burst to those who joined while nobody listened, once a message shows the stream
        held is still the one flowing.
    */
    void sendBurst (double nowSeconds);

    /** Silence of the stream's form, encoded apart, that makes a burst holding heldSeconds up
        to its length (null when it is long enough, or no form is known yet).
    */
    std::shared_ptr<const std::string> leadIn (double heldSeconds) const;

    /** The MP3 bytes a message completes, held for the next listener's burst too. */
    RecentAudio::Message encode (const std::string& message, double nowSeconds);

    const double maxQueuedAudio;
    Mp3LiveStream stream;
    RecentAudio recentMix, recentMp3;   // the last burst, as it came and as encoded
    uint32_t recentEpoch = 0;
    std::optional<WebAudioMessage::Header> latest;   // the stream's form, from its newest message
    std::set<std::shared_ptr<Listener>> listeners;
    std::vector<std::shared_ptr<Listener>> awaitingBurst;
    long long dropped = 0, sentBytes = 0;
};
