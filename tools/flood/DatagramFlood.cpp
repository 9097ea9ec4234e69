#include "DatagramFlood.h"

#include "pairing/PairingCredentials.h"
#include "protocol/Protocol.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <sys/socket.h>
#endif

namespace
{
    constexpr double drainIntervalMs = 10.0;   // how often the answers to the forged senders are counted
    constexpr int burstDatagrams = 64;         // sent between two looks at the clock, unpaced
    constexpr int afterFloodLooks = 30;        // what is still on its way, looked for this often
    constexpr int afterFloodLookMs = 10;

    struct Sender
    {
        explicit Sender (const juce::String& address)
        {
            bound = socket.bindToPort (0, address);

#if JUCE_LINUX
            // Room for every answer between two looks, so that none is lost on our side.
            const int size = 1 << 20;
            setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof (size));
#endif
        }

        /** The next datagram waiting, without blocking: its size, or 0. */
        int readNow (uint8_t* buffer, int size)
        {
#if JUCE_LINUX
            // One system call for a socket with nothing waiting: a thousand of them are looked at
            // a hundred times a second.
            const auto got = recv (socket.getRawSocketHandle(), buffer, (size_t) size, MSG_DONTWAIT);
            return got > 0 ? (int) got : 0;
#else
            return socket.waitUntilReady (true, 0) > 0 ? juce::jmax (0, socket.read (buffer, size, false)) : 0;
#endif
        }

        juce::DatagramSocket socket { false };
        bool bound = false;
        Protocol::Bytes lastHello;
        int helloCopies = 0;
    };

    Protocol::Bytes wrongHello (juce::Random& random)
    {
        // A code drawn at random is right once in four billion tries: that is the point.
        return Protocol::makeHello ((uint16_t) random.nextInt (65535),
                                    PairingCredentials::tokenFromBits ((uint32_t) random.nextInt()).toStdString());
    }

    /** A phone that scanned the QR code: resends its Hello until it is answered. */
    struct Phone
    {
        Phone (const PairingLink::Target& t, const juce::String& host, int port)
            : sender ("127.0.0.1"), hello (Protocol::makeHello ((uint16_t) t.session, t.token)), plugin (host), pluginPort (port)
        {
        }

        void step (double now)
        {
            if (done)
                return;

            if (hellos == 0 || now - lastHelloMs >= DatagramFlood::phoneResendMs)
            {
                if (hellos == 0)
                    firstHelloMs = now;

                sender.socket.write (plugin, pluginPort, hello.data(), (int) hello.size());
                lastHelloMs = now;
                ++hellos;
            }

            uint8_t buffer[2048];

            while (const auto size = sender.readNow (buffer, (int) sizeof (buffer)))
            {
                if (const auto reply = Protocol::parseHelloReply (buffer, size))
                {
                    done = true;
                    paired = reply->accepted;
                    pairedAfterMs = juce::Time::getMillisecondCounterHiRes() - firstHelloMs;

                    // The next run starts from a plug-in that waits for a phone.
                    const auto bye = Protocol::makeSingleByte (Protocol::MessageType::Disconnect);
                    sender.socket.write (plugin, pluginPort, bye.data(), (int) bye.size());
                    return;
                }
            }
        }

        Sender sender;
        Protocol::Bytes hello;
        juce::String plugin;
        int pluginPort;
        double firstHelloMs = 0.0, lastHelloMs = 0.0, pairedAfterMs = 0.0;
        int hellos = 0;
        bool done = false, paired = false;
    };

    /** The flood itself: the senders, what they send, and the answers counted. */
    class Flood
    {
    public:
        explicit Flood (const DatagramFlood::Options& o) : options (o), host (o.host) {}

        /** Binds every sender (and the phone); false, with the reason, when one can't be. */
        bool bind (std::string& error)
        {
            if (options.phone.has_value())
            {
                phone = std::make_unique<Phone> (*options.phone, host, options.port);

                if (! phone->sender.bound)
                {
                    error = "cannot bind 127.0.0.1";
                    return false;
                }
            }

            for (int i = 0; i < options.senders; ++i)
            {
                const auto address = options.senderAddress (i);

                if (! senders.add (new Sender (address))->bound)
                {
                    error = "cannot bind " + address;
                    return false;
                }
            }

            return true;
        }

        DatagramFlood::Result run()
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto end = start + options.seconds * 1000.0;
            auto lastDrain = start;

            for (auto now = start; now < end; now = juce::Time::getMillisecondCounterHiRes())
            {
                sendDue (now - start);

                if (phone != nullptr && now - start >= options.phoneAfterSeconds * 1000.0)
                    phone->step (now);

                if (now - lastDrain >= drainIntervalMs)
                {
                    drain();
                    lastDrain = now;
                }

                if (options.rate > 0.0)
                    juce::Thread::sleep (1);
            }

            // What is still on its way belongs to the flood too, and so does the time it takes.
            for (int i = 0; i < afterFloodLooks; ++i)
            {
                juce::Thread::sleep (afterFloodLookMs);
                drain();
            }

            result.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

            if (phone != nullptr)
            {
                result.phonePaired = phone->paired;
                result.phoneRefused = phone->done && ! phone->paired;
                result.phonePairedAfterMs = phone->pairedAfterMs;
                result.phoneHellos = phone->hellos;
            }

            return result;
        }

    private:
        void sendDue (double sinceStartMs)
        {
            if (options.rate > 0.0)
            {
                // Evenly spread, as many senders each sending at its own pace would be.
                const auto due = (long long) (sinceStartMs * options.rate / 1000.0) + 1;

                while (result.sent < due)
                    sendNext();
            }
            else
            {
                for (int i = 0; i < burstDatagrams; ++i)
                    sendNext();
            }
        }

        void sendNext()
        {
            auto& s = *senders[(int) (result.sent % options.senders)];

            if (options.kind == DatagramFlood::Kind::hello)
            {
                if (s.helloCopies == 0)
                    s.lastHello = wrongHello (random);

                s.helloCopies = (s.helloCopies + 1) % options.repeat;
                s.socket.write (host, options.port, s.lastHello.data(), (int) s.lastHello.size());
            }
            else
            {
                s.socket.write (host, options.port, info.data(), (int) info.size());
            }

            ++result.sent;
        }

        void drain()
        {
            const auto expected = options.kind == DatagramFlood::Kind::hello ? Protocol::MessageType::HelloReply
                                                                             : Protocol::MessageType::InfoReply;
            uint8_t buffer[2048];

            for (auto* s : senders)
            {
                while (const auto size = s->readNow (buffer, (int) sizeof (buffer)))
                {
                    if (Protocol::typeOf (buffer, size) == expected)
                    {
                        ++result.replies;
                        result.replyBytes += size;
                    }
                }
            }
        }

        const DatagramFlood::Options& options;
        const juce::String host;
        const Protocol::Bytes info = Protocol::makeSingleByte (Protocol::MessageType::InfoRequest);
        juce::OwnedArray<Sender> senders;
        std::unique_ptr<Phone> phone;
        juce::Random random;
        DatagramFlood::Result result;
    };
}

std::optional<DatagramFlood::Result> DatagramFlood::run (const Options& options, std::string& error)
{
    Flood flood (options);

    if (! flood.bind (error))
        return std::nullopt;

    return flood.run();
}
