#pragma once

#include "ConnectionCount.h"
#include "ListenerQueue.h"
#include "Mp3LiveStream.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <set>
#include <string>

/** The live MP3 stream's listeners: media players (a phone's <audio> element) that keep an
    ordinary stream playing with the screen locked, a second or two behind the page's own player.

    Each listener gets the response head, then the stream for as long as it reads, through its own
    bounded queue: a slow phone loses its own oldest frames and slows nobody. The encoder runs
    only while someone listens. Everything here runs on the web bridge's network thread; the
    bridge checks the peer and the key before it hands a socket over.
*/
class LiveStreamServer
{
public:
    explicit LiveStreamServer (double maxQueuedAudioSeconds = 2.0, int kilobitsPerSecond = 192);
    ~LiveStreamServer();

    /** A peer whose request for the stream was let in, with its socket's place among the
        bridge's open sockets, which it holds for as long as it listens.
    */
    void join (boost::asio::ip::tcp::socket socket, ConnectionCount::Slot slot);

    /** An audio message (WebAudioMessage) for every listener; costs nothing without one. */
    void publish (const std::string& message);

    /** Closes every listener (the bridge is stopping). */
    void closeAll();

    int getListeners() const noexcept           { return (int) listeners.size(); }
    bool isEncoding() const noexcept            { return stream.isEncoding(); }
    long long getDroppedChunks() const noexcept { return dropped; }
    long long getSentBytes() const noexcept     { return sentBytes; }

    static constexpr const char* path = "/live.mp3";

private:
    class Listener;
    void leave (const std::shared_ptr<Listener>&);

    const double maxQueuedAudio;
    Mp3LiveStream stream;
    std::set<std::shared_ptr<Listener>> listeners;
    long long dropped = 0, sentBytes = 0;
};
