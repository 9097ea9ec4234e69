#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

/** A phone browser's stream, as the page opens it from a browser link ("http://host:port/?k=key"):
    the WebSocket, read on a thread of its own, counting the audio it gets.
*/
class WebListener
{
public:
    /** Connects (from localAddress when given) and starts reading; isConnected tells whether the
        server took it.
    */
    explicit WebListener (const std::string& link, const std::string& localAddress = {});
    ~WebListener();

    bool isConnected() const noexcept { return connected; }

    /** Connected and still reading: the server has not closed the stream. */
    bool isReading() const noexcept { return reading.load(); }
    const std::string& getError() const { return error; }

    long long getAudioMessages() const noexcept { return audioMessages.load(); }
    long long getFrames() const noexcept { return frames.load(); }

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    std::thread reader;
    bool connected = false;
    std::string error;
    std::atomic<long long> audioMessages { 0 }, frames { 0 };
    std::atomic<bool> reading { false };
};
