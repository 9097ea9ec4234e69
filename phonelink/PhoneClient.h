#pragma once

#include "protocol/Protocol.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/** The phone's end of the datagram protocol: one UDP socket, the requests, and waiting for
    their answers. Audio that arrives while waiting for an answer is handed to onAudio, so none
    is lost.
*/
class PhoneClient
{
public:
    struct Datagram
    {
        Protocol::Bytes bytes;
        std::string sender;
        int port = 0;
        double arrivalMs = 0.0;   // nowMs at receipt
    };

    /** Milliseconds on the system's monotonic clock: the framework's high-resolution counter
        reads the same clock, so times from other programs (a host's log) compare with it.
    */
    static double nowMs();

    /** Binds an ephemeral UDP port on localAddress (all interfaces when empty). */
    explicit PhoneClient (std::string_view localAddress = {});
    ~PhoneClient();

    bool isBound() const noexcept { return bound; }
    int getLocalPort() const;

    void setTarget (std::string_view host, int port);

    void send (const Protocol::Bytes& bytes);

    /** The next datagram from anyone, or nothing after timeoutMs. */
    std::optional<Datagram> receive (int timeoutMs);

    //==============================================================================
    std::optional<Protocol::InfoReply> requestInfo (int timeoutMs);

    /** The HelloReply's result, or nothing when no answer came. */
    std::optional<bool> hello (uint16_t session, std::string_view token, int timeoutMs);

    /** copies > 0: asks for the redundant layout (a version 3 request). */
    std::optional<Protocol::ConfigReply> configure (uint16_t session, uint32_t requestNumber, int quality,
                                                    std::string_view token, int timeoutMs, int copies = 0);

    std::optional<Protocol::PingReply> ping (int timeoutMs);

    void startStream();
    void disconnect();

    /** An audio packet of either layout, by its first bytes (the rest is the reader's to judge). */
    static bool isAudio (const Protocol::Bytes& bytes);

    /** Called with every audio datagram seen while waiting for something else. */
    std::function<void (const Datagram&)> onAudio;

private:
    std::optional<Datagram> waitFor (Protocol::MessageType type, int timeoutMs);

    struct Socket;
    std::unique_ptr<Socket> socket;
    bool bound = false;

    PhoneClient (const PhoneClient&) = delete;
    PhoneClient& operator= (const PhoneClient&) = delete;
};
