/*
 * Sends requests from one UDP socket and waits on the same socket for the answers. receive()
 * yields any datagram until a deadline; waitFor() builds on it, passing audio to onAudio and
 * dropping other types until the wanted one comes. Requests with an answer are a send, a waitFor()
 * and a check of the reply, so they block the caller and give nothing both on silence and on a
 * reply they cannot read. setTarget() has to come before the first send.
 */
#include "PhoneClient.h"

#if JUCE_LINUX
 #include <sys/socket.h>
#endif

using Protocol::MessageType;

namespace
{
    bool isAudio (const Protocol::Bytes& b)
    {
        // Two packet layouts count as audio: one starts with the type byte, the other with four
        // letters, compared only when four bytes are there.
        return ! b.empty() && (b[0] == (uint8_t) MessageType::Audio || (b.size() >= 4 && std::memcmp (b.data(), "TSAU", 4) == 0));
    }
}

PhoneClient::PhoneClient (const juce::String& localAddress)
{
    bound = localAddress.isEmpty() ? socket.bindToPort (0) : socket.bindToPort (0, localAddress);

   #if JUCE_LINUX
    // A phone's own buffer is far larger than the framework's 64 kB default, which holds less
    // than a tenth of a second of 96 kHz stereo: a receiver that is briefly busy (a loaded
    // machine) would lose packets that the plug-in sent perfectly well.
    const int size = 4 << 20;
    const auto handle = socket.getRawSocketHandle();

    // The forced size passes the system's limit but needs privileges; without them the plain
    // request is made, which the system may cut down.
    if (setsockopt (handle, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof (size)) != 0)
        setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
   #endif
}

void PhoneClient::setTarget (const juce::String& host, int port)
{
    targetHost = host;
    targetPort = port;
}

void PhoneClient::send (const Protocol::Bytes& bytes)
{
    socket.write (targetHost, targetPort, bytes.data(), (int) bytes.size());
}

std::optional<PhoneClient::Datagram> PhoneClient::receive (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0)
            return std::nullopt;

        // Rounded up, since 0.4 ms cut to 0 would make the loop spin without waiting.
        const auto ready = socket.waitUntilReady (true, (int) std::ceil (left));

        if (ready < 0)
            return std::nullopt;

        if (ready == 0)
            continue;

        Datagram d;
        const auto size = socket.read (buffer.get(), 65536, false, d.sender, d.port);

        // Empty and failed reads go round again, so a returned datagram has at least one byte;
        // waitFor() reads bytes[0] on that ground.
        if (size > 0)
        {
            d.arrivalMs = juce::Time::getMillisecondCounterHiRes();
            d.bytes.assign (buffer.get(), buffer.get() + size);
            return d;
        }
    }
}

std::optional<PhoneClient::Datagram> PhoneClient::waitFor (MessageType type, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (left <= 0)
            return std::nullopt;

        auto d = receive (left);

        if (! d.has_value())
            return std::nullopt;

        if (isAudio (d->bytes))
        {
            if (onAudio)
                onAudio (*d);

            continue;
        }

        if (d->bytes[0] == (uint8_t) type)
            return d;
    }
}

std::optional<Protocol::InfoReply> PhoneClient::requestInfo (int timeoutMs)
{
    send (Protocol::makeSingleByte (MessageType::InfoRequest));

    if (auto d = waitFor (MessageType::InfoReply, timeoutMs))
        return Protocol::parseInfoReply (d->bytes.data(), (int) d->bytes.size());

    return std::nullopt;
}

std::optional<bool> PhoneClient::hello (uint16_t session, const juce::String& token, int timeoutMs)
{
    send (Protocol::makeHello (session, token));

    // False means the plug-in refused; no value means no usable answer, which callers may try
    // again.
    if (auto d = waitFor (MessageType::HelloReply, timeoutMs); d.has_value() && d->bytes.size() == 2)
        return d->bytes[1] == 1;

    return std::nullopt;
}

std::optional<Protocol::ConfigReplyView> PhoneClient::configure (uint16_t session, uint32_t requestNumber, int quality,
                                                                  const juce::String& token, int timeoutMs)
{
    send (Protocol::makeConfigRequest (session, requestNumber, quality, token));

    if (auto d = waitFor (MessageType::ConfigReply, timeoutMs))
        return Protocol::parseConfigReply (d->bytes.data(), (int) d->bytes.size());

    return std::nullopt;
}

std::optional<PhoneClient::PingReply> PhoneClient::ping (int timeoutMs)
{
    send (Protocol::makeSingleByte (MessageType::Ping));

    // Five bytes: type, a 1, the session low byte first, the state. Bytes 0x34 0x12 at offset 2
    // give session 0x1234.
    if (auto d = waitFor (MessageType::PingReply, timeoutMs); d.has_value() && d->bytes.size() == 5 && d->bytes[1] == 1)
        return PingReply { Protocol::readU16LE (d->bytes.data() + 2), d->bytes[4] };

    return std::nullopt;
}

void PhoneClient::startStream()
{
    send (Protocol::makeSingleByte (MessageType::StartStream));
}

void PhoneClient::disconnect()
{
    send (Protocol::makeSingleByte (MessageType::Disconnect));
}
