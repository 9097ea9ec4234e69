// The reference phone's pairing against a stand-in for the plug-in on loopback that answers as a
// busy or unusual plug-in may: never telling who is there, answering the Hello only after it was
// sent several times (its turn came late, strangers flooding it), refusing the code.

#include <gtest/gtest.h>

#include "phonelink/PhoneLink.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

namespace
{
    /** A plug-in's socket that answers Hellos as it is told, until it is destroyed. */
    class StandInPlugin
    {
    public:
        /** knowsRedundantLayout: answers a version 3 ConfigRequest, as this plug-in does; else it
            drops it unanswered, as a plug-in from before the layout does.
        */
        StandInPlugin (bool answersInfo, int hellosIgnored, bool accepts, bool knowsRedundantLayout = false)
        {
            bound = socket.bindToPort (0, "127.0.0.1");

            thread = std::thread ([this, answersInfo, hellosIgnored, accepts, knowsRedundantLayout] {
                uint8_t buffer[512];

                while (! stop)
                {
                    if (socket.waitUntilReady (true, 20) <= 0)
                        continue;

                    juce::String sender;
                    int port = 0;

                    const auto size = socket.read (buffer, (int) sizeof (buffer), false, sender, port);
                    const auto type = Protocol::classifyIncoming (buffer, size);

                    if (! type.has_value())
                        continue;

                    if (*type == Protocol::MessageType::InfoRequest)
                    {
                        ++infoRequests;

                        if (answersInfo)
                        {
                            const auto reply = Protocol::makeInfoReply ("127.0.0.1", 1234, {}, ConnectionState::Waiting, 0, "stand-in");
                            socket.write (sender, port, reply.data(), (int) reply.size());
                        }
                    }
                    else if (const auto request = Protocol::parseConfigRequest (buffer, size);
                             *type == Protocol::MessageType::ConfigRequest && request.has_value())
                    {
                        const auto version = request->version;
                        ++(version == Protocol::redundantVersion ? redundantRequests : plainRequests);

                        if (version == Protocol::configuredVersion || knowsRedundantLayout)
                        {
                            Protocol::ConfigReply reply;
                            reply.version = version;
                            reply.sessionId = 1234;
                            reply.requestNumber = request->requestNumber;
                            reply.accepted = true;
                            reply.sampleRate = 48000.0;
                            reply.numChannels = 2;
                            reply.copies = request->copiesAsked();
                            reply.status = Protocol::ConfigStatus::Accepted;
                            const auto bytes = Protocol::makeConfigReply (reply);
                            socket.write (sender, port, bytes.data(), (int) bytes.size());
                        }
                    }
                    else if (*type == Protocol::MessageType::Hello && ++hellos > hellosIgnored)
                    {
                        const auto reply = Protocol::makeHelloReply (accepts);
                        socket.write (sender, port, reply.data(), (int) reply.size());
                    }
                }
            });
        }

        ~StandInPlugin()
        {
            stop = true;
            thread.join();
        }

        int port() const { return socket.getBoundPort(); }

        bool bound = false;
        std::atomic<int> infoRequests { 0 }, hellos { 0 }, redundantRequests { 0 }, plainRequests { 0 };

    private:
        juce::DatagramSocket socket { false };
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

TEST (ReferencePhone, PairsWhateverTheInformationRequestGetsAndAsksAgainUntilTheHelloIsAnswered)
{
    const struct
    {
        const char* what;
        bool answersInfo;
        int hellosIgnored;
        bool accepts;
        PhoneLink::Outcome outcome;
    } cases[] = {
        { "answers both at once", true, 0, true, PhoneLink::Outcome::paired },
        { "never says who is there", false, 0, true, PhoneLink::Outcome::paired },
        { "never says who is there, judges the Hello after seven more", false, 7, true, PhoneLink::Outcome::paired },
        { "refuses the code", false, 0, false, PhoneLink::Outcome::refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StandInPlugin plugin (c.answersInfo, c.hellosIgnored, c.accepts);
        ASSERT_TRUE (plugin.bound);

        PhoneLink link ({ { "127.0.0.1", plugin.port(), 1234, "0a1b2c3d" }, "127.0.0.1", 1, QualityMode::Normal });
        const auto pairing = link.pair();

        EXPECT_EQ ((int) pairing.outcome, (int) c.outcome) << pairing.message;
        EXPECT_EQ (pairing.haveInfo, c.answersInfo);
        EXPECT_GE (plugin.infoRequests.load(), 1);
        EXPECT_GT (plugin.hellos.load(), c.hellosIgnored);

        if (c.answersInfo)
        {
            EXPECT_EQ (pairing.info.name, "Tessivo - stand-in");
        }
    }
}

// A player that wants the redundant layout asks for it first; a plug-in that has it says so at
// once, and one from before it, which drops the request unanswered, gets asked for layout 2.
TEST (ReferencePhone, AsksForTheRedundantLayoutAndFallsBackToLayoutTwoWhereItIsNotUnderstood)
{
    for (const auto knows : { true, false })
    {
        SCOPED_TRACE (knows ? "a plug-in with the layout" : "a plug-in without it");
        StandInPlugin plugin (true, 0, true, knows);
        ASSERT_TRUE (plugin.bound);

        PhoneLink::Options options { { "127.0.0.1", plugin.port(), 1234, "0a1b2c3d" }, "127.0.0.1", 2, QualityMode::Low };
        options.redundancy = 3;
        PhoneLink link (options);
        const auto pairing = link.pair();

        EXPECT_EQ ((int) pairing.outcome, (int) PhoneLink::Outcome::paired) << pairing.message;
        ASSERT_TRUE (pairing.config.has_value());
        EXPECT_EQ (pairing.copies, knows ? 3 : 0);
        EXPECT_EQ (pairing.config->version, knows ? 3 : 2);
        EXPECT_EQ (plugin.redundantRequests.load(), knows ? 1 : PhoneLink::redundantAttempts);
        EXPECT_EQ (plugin.plainRequests.load(), knows ? 0 : 1);
    }
}
