#include "PhoneClient.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cmath>
#include <vector>

#if defined(__linux__)
#include <sys/socket.h>
#endif

using Protocol::MessageType;
namespace asio = boost::asio;
using asio::ip::udp;

namespace
{
    constexpr size_t largestDatagram = 65536;

    // A phone's own buffer is far larger than a socket's usual 64 kB, which holds less than a
    // tenth of a second of 96 kHz stereo: a receiver that is briefly busy (a loaded machine)
    // would lose packets that the plug-in sent perfectly well.
    constexpr int receiveBufferBytes = 4 << 20;

}

bool PhoneClient::isAudio (const Protocol::Bytes& b)
{
    return Protocol::isAudio (b.data(), (int) b.size());
}

struct PhoneClient::Socket
{
    asio::io_context io;
    udp::socket socket { io };
    udp::endpoint target;
    std::vector<uint8_t> buffer = std::vector<uint8_t> (largestDatagram);
};

double PhoneClient::nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

PhoneClient::PhoneClient (std::string_view localAddress) : socket (std::make_unique<Socket>())
{
    boost::system::error_code error;
    const auto address = localAddress.empty() ? asio::ip::address (asio::ip::address_v4::any())
                                              : asio::ip::make_address (std::string (localAddress), error);

    if (error)
        return;

    socket->socket.open (udp::v4(), error);

    if (! error)
        socket->socket.bind (udp::endpoint (address, 0), error);

    bound = ! error;

    if (! bound)
        return;

#if defined(__linux__)
    const auto handle = socket->socket.native_handle();

    if (setsockopt (handle, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof (receiveBufferBytes)) != 0)
        setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
#else
    socket->socket.set_option (asio::socket_base::receive_buffer_size (receiveBufferBytes), error);
#endif
}

PhoneClient::~PhoneClient() = default;

int PhoneClient::getLocalPort() const
{
    boost::system::error_code error;
    const auto local = socket->socket.local_endpoint (error);
    return error ? -1 : (int) local.port();
}

void PhoneClient::setTarget (std::string_view host, int port)
{
    // A name ("localhost") is looked up once, here.
    boost::system::error_code error;
    auto address = asio::ip::make_address (std::string (host), error);

    if (error)
    {
        udp::resolver resolver (socket->io);
        const auto found = resolver.resolve (udp::v4(), std::string (host), std::to_string (port), error);
        address = ! error && ! found.empty() ? found.begin()->endpoint().address() : asio::ip::address_v4::loopback();
    }

    socket->target = udp::endpoint (address, (unsigned short) port);
}

void PhoneClient::send (const Protocol::Bytes& bytes)
{
    // A lost request is recovered by asking again.
    boost::system::error_code error;
    socket->socket.send_to (asio::buffer (bytes), socket->target, 0, error);
}

std::optional<PhoneClient::Datagram> PhoneClient::receive (int timeoutMs)
{
    if (! bound)
        return std::nullopt;

    std::optional<Datagram> result;
    udp::endpoint from;
    auto& s = *socket;

    s.socket.async_receive_from (asio::buffer (s.buffer), from, [&] (const boost::system::error_code& error, size_t size) {
        if (! error && size > 0)
        {
            Datagram d;
            d.arrivalMs = nowMs();
            d.bytes.assign (s.buffer.begin(), s.buffer.begin() + (std::ptrdiff_t) size);
            d.sender = from.address().to_string();
            d.port = from.port();
            result = std::move (d);
        }
    });

    s.io.restart();
    s.io.run_for (std::chrono::milliseconds (std::max (0, timeoutMs)));

    if (! s.io.stopped())
    {
        // Nothing came in time: the receive is cancelled and its handler run before returning.
        s.socket.cancel();
        s.io.run();
    }

    return result;
}

std::optional<PhoneClient::Datagram> PhoneClient::waitFor (MessageType type, int timeoutMs)
{
    const auto deadline = nowMs() + timeoutMs;

    for (;;)
    {
        const auto left = (int) std::ceil (deadline - nowMs());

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

        if (Protocol::typeOf (d->bytes.data(), (int) d->bytes.size()) == type)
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

std::optional<bool> PhoneClient::hello (uint16_t session, std::string_view token, int timeoutMs)
{
    send (Protocol::makeHello (session, token));

    if (auto d = waitFor (MessageType::HelloReply, timeoutMs))
        if (const auto reply = Protocol::parseHelloReply (d->bytes.data(), (int) d->bytes.size()))
            return reply->accepted;

    return std::nullopt;
}

std::optional<Protocol::ConfigReply> PhoneClient::configure (uint16_t session, uint32_t requestNumber, int quality,
                                                             std::string_view token, int timeoutMs, int copies)
{
    send (copies > 0 ? Protocol::makeRedundantConfigRequest (session, requestNumber, quality, copies, token)
                     : Protocol::makeConfigRequest (session, requestNumber, quality, token));

    if (auto d = waitFor (MessageType::ConfigReply, timeoutMs))
        return Protocol::parseConfigReply (d->bytes.data(), (int) d->bytes.size());

    return std::nullopt;
}

std::optional<Protocol::PingReply> PhoneClient::ping (int timeoutMs)
{
    send (Protocol::makeSingleByte (MessageType::Ping));

    if (auto d = waitFor (MessageType::PingReply, timeoutMs))
        return Protocol::parsePingReply (d->bytes.data(), (int) d->bytes.size());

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
