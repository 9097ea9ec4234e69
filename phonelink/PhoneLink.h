#pragma once

#include "PhoneClient.h"

#include "cli/CommandLine.h"
#include "protocol/PairingLink.h"

#include <optional>
#include <string>

/** A phone's link with one plug-in, as the companion app keeps it: pairs from the pairing link
    (who is there, the code, optionally the richer packet layout), starts the stream and keeps it
    alive, and tells the plug-in's own datagrams from anyone else's.
*/
class PhoneLink
{
public:
    struct Options
    {
        PairingLink::Target target;
        std::string bindAddress;                     // local address to send from; empty: any
        int protocol = 1;                            // 2: ask for the richer packet layout
        QualityMode quality = QualityMode::Normal;   // with protocol 2
        int redundancy = 0;                          // with protocol 2: ask first for the redundant layout with that many copies
    };

    enum class Outcome
    {
        paired,
        noSocket,
        noAnswer,
        refused,
        configRefused
    };

    struct Pairing
    {
        Outcome outcome = Outcome::noAnswer;
        std::string message;        // why, when not paired
        Protocol::InfoReply info;   // when the plug-in answered (the InfoRequest is optional)
        bool haveInfo = false;
        std::optional<Protocol::ConfigReply> config;
        int copies = 0;   // the redundant layout's, when the plug-in took it up
    };

    explicit PhoneLink (Options);

    /** The options that name the plug-in: --link, or --host and --code (with --port and
        --session), as every program that pairs takes them.
    */
    static std::vector<CommandLine::Option> targetOptions();

    /** The plug-in those options name, or nothing with the reason in error. */
    static std::optional<PairingLink::Target> targetFrom (const CommandLine&, std::string& error);

    /** Pairs: asks who is there (the answer is optional), then sends the Hello every
        helloRepeatMs until the plug-in answers it (it judges only a few codes a second, in
        turn, while strangers flood it) or helloGiveUpMs have passed. Audio that comes meanwhile
        goes to the client's onAudio.
    */
    Pairing pair();

    /** Starts the stream; from then on call poll in a loop. */
    void startStream (double nowMs);

    /** Sends what keeps the stream alive when it is due (a StartStream again while no audio
        comes, else a Ping), then gives the next datagram, waiting at most pollMs for it.
    */
    std::optional<PhoneClient::Datagram> poll (double nowMs, double lastAudioMs);

    /** Pairs again without waiting for the answer: for a plug-in that may have forgotten us. */
    void helloAgain();

    void disconnect();

    /** The datagram came from the plug-in (or from a relay in its place). */
    bool isFromPlugin (const PhoneClient::Datagram&) const;

    PhoneClient& getClient() noexcept { return client; }
    const PairingLink::Target& getTarget() const noexcept { return options.target; }

    /** What to tell a user who gets no answer at all. */
    std::string firewallHint() const;

    static constexpr int pairingAttempts = 3;     // ConfigRequests
    static constexpr int redundantAttempts = 2;   // for the redundant layout, before layout 2
    static constexpr int redundantWaitMs = 400;   // a plug-in without it never answers
    static constexpr double infoWaitMs = 700.0;
    static constexpr double helloRepeatMs = 250.0, helloGiveUpMs = 5000.0;
    static constexpr int configWaitMs = 1000;
    static constexpr double keepAliveMs = 1000.0;   // a Ping (or StartStream) every second, well within 5 s
    static constexpr double audioQuietMs = 500.0;   // no audio for that long: ask for the stream again
    static constexpr int pollMs = 50;

private:
    Options options;
    PhoneClient client;
    double lastKeepAliveMs = 0.0, streamStartedMs = 0.0;
};
