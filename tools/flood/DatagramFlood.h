#pragma once

#include "protocol/PairingLink.h"

#include <functional>
#include <optional>
#include <string>

/** A stranger's datagrams against a plug-in: pairing attempts with wrong codes, or information
    requests, as fast as it can or at a given rate, from one or many source addresses, and what
    comes back: the answers (every judged Hello is answered) and their bytes. With the pairing
    link, also a real phone in the middle of the flood, which resends its right Hello every
    phoneResendMs until it is answered, and how long that took.
*/
class DatagramFlood
{
public:
    enum class Kind
    {
        hello,
        info
    };

    struct Options
    {
        Kind kind = Kind::hello;
        std::string host = "127.0.0.1";
        int port = 0;
        double seconds = 5.0;
        double rate = 0.0;   // datagrams a second in all; 0: as fast as possible
        int senders = 1;
        int repeat = 1;   // hello: each sender sends each wrong code that often, as a phone resends
        std::optional<PairingLink::Target> phone;
        double phoneAfterSeconds = 2.0;                   // into the flood
        std::function<std::string (int)> senderAddress;   // the local address of sender i
    };

    struct Result
    {
        double seconds = 0.0;   // from the first datagram to the last answer looked for
        long long sent = 0, replies = 0, replyBytes = 0;
        bool phonePaired = false, phoneRefused = false;
        double phonePairedAfterMs = 0.0;   // from the phone's first Hello to its accepted answer
        int phoneHellos = 0;
    };

    /** Floods for the given time; nothing, with the reason in error, when an address can't be bound. */
    static std::optional<Result> run (const Options&, std::string& error);

    static constexpr double phoneResendMs = 250.0;   // what a phone does until it is answered
};
