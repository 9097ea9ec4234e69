#pragma once

#include <juce_core/juce_core.h>

#include "streaming/Protocol.h"

#include <functional>
#include <optional>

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
        juce::String sender;
        int port = 0;
        double arrivalMs = 0.0;   // juce::Time::getMillisecondCounterHiRes at receipt
    };

    /** Binds an ephemeral UDP port on localAddress (all interfaces when empty). */
    explicit PhoneClient (const juce::String& localAddress = {});

    bool isBound() const noexcept        { return bound; }

    void setTarget (const juce::String& host, int port);

    void send (const Protocol::Bytes& bytes);

    /** The next datagram from anyone, or nothing after timeoutMs. */
    std::optional<Datagram> receive (int timeoutMs);

    //==============================================================================
    std::optional<Protocol::InfoReply> requestInfo (int timeoutMs);

    /** The HelloReply's result, or nothing when no answer came. */
    std::optional<bool> hello (uint16_t session, const juce::String& token, int timeoutMs);

    std::optional<Protocol::ConfigReplyView> configure (uint16_t session, uint32_t requestNumber, int quality,
                                                        const juce::String& token, int timeoutMs);

    struct PingReply { uint16_t sessionId = 0; int state = 0; };
    std::optional<PingReply> ping (int timeoutMs);

    void startStream();
    void disconnect();

    /** Called with every audio datagram seen while waiting for something else. */
    std::function<void (const Datagram&)> onAudio;

private:
    std::optional<Datagram> waitFor (Protocol::MessageType type, int timeoutMs);

    juce::DatagramSocket socket { false };
    bool bound = false;
    juce::String targetHost;
    int targetPort = 0;
    juce::HeapBlock<uint8_t> buffer { 65536 };

    JUCE_DECLARE_NON_COPYABLE (PhoneClient)
};
