#include "PhoneLink.h"

#include <algorithm>
#include <cctype>
#include <cmath>

std::vector<CommandLine::Option> PhoneLink::targetOptions()
{
    using K = CommandLine::Kind;
    return { { "--link", K::text }, { "--host", K::text }, { "--port", K::integer }, { "--code", K::text }, { "--session", K::integer }, { "--bind", K::text } };
}

std::optional<PairingLink::Target> PhoneLink::targetFrom (const CommandLine& line, std::string& error)
{
    if (line.has ("--link"))
        return PairingLink::parse (line.text ("--link"), &error);

    if (line.has ("--host") && line.has ("--code"))
    {
        // Typed by hand from the window: the session number is not shown there, so it is 0.
        auto code = line.text ("--code");
        std::transform (code.begin(), code.end(), code.begin(), [] (char c) { return (char) std::tolower ((unsigned char) c); });
        const auto link = std::string (PairingLink::prefix) + "v=1&host=" + line.text ("--host")
            + "&port=" + line.text ("--port", std::to_string (Protocol::pluginPort))
            + "&session=" + line.text ("--session", "0") + "&token=" + code;
        return PairingLink::parse (link, &error);
    }

    error = "give the pairing link, or the host and the code";
    return std::nullopt;
}

PhoneLink::PhoneLink (Options o)
    : options (std::move (o)), client (options.bindAddress)
{
    client.setTarget (options.target.host, options.target.port);
}

std::string PhoneLink::firewallHint() const
{
    const auto& t = options.target;
    const auto port = std::to_string (t.port);
    return "no answer from " + t.host + ":" + port
        + ". Is Tessivo loaded in the host, and are this device and the computer on the same network?"
          " The computer's firewall must let the DAW receive UDP on port "
        + port
        + " (on Windows: allow the DAW/Tessivo through Windows Firewall on Private/Public networks).";
}

PhoneLink::Pairing PhoneLink::pair()
{
    Pairing result;

    if (! client.isBound())
    {
        result.outcome = Outcome::noSocket;
        result.message = "cannot open a UDP socket" + (options.bindAddress.empty() ? std::string() : " on " + options.bindAddress);
        return result;
    }

    const auto& t = options.target;
    std::optional<bool> paired;

    // The answers to the InfoRequest and to the Hellos, in whatever order they come; audio goes
    // to the client's onAudio.
    const auto takeAnswersUntil = [&] (double untilMs, bool untilInfo) {
        for (auto left = untilMs - PhoneClient::nowMs(); left > 0.0 && ! paired.has_value() && ! (untilInfo && result.haveInfo);
             left = untilMs - PhoneClient::nowMs())
        {
            const auto d = client.receive ((int) std::ceil (left));

            if (! d.has_value())
                return;

            if (PhoneClient::isAudio (d->bytes))
            {
                if (client.onAudio)
                    client.onAudio (*d);
            }
            else if (d->bytes[0] == (uint8_t) Protocol::MessageType::HelloReply && d->bytes.size() == 2)
            {
                paired = d->bytes[1] == 1;
            }
            else if (d->bytes[0] == (uint8_t) Protocol::MessageType::InfoReply && ! result.haveInfo)
            {
                if (auto info = Protocol::parseInfoReply (d->bytes.data(), (int) d->bytes.size()))
                {
                    result.info = *info;
                    result.haveInfo = true;
                }
            }
        }
    };

    // Who is there: optional, the Hello alone pairs (an answer that comes late is taken too).
    client.send (Protocol::makeSingleByte (Protocol::MessageType::InfoRequest));
    takeAnswersUntil (PhoneClient::nowMs() + infoWaitMs, true);

    // The Hello again and again until it is answered, as a phone does: while strangers flood the
    // plug-in, it judges a few codes a second, in turn.
    const auto giveUpMs = PhoneClient::nowMs() + helloGiveUpMs;

    while (! paired.has_value() && PhoneClient::nowMs() < giveUpMs)
    {
        client.send (Protocol::makeHello ((uint16_t) t.session, t.token));
        takeAnswersUntil (std::min (giveUpMs, PhoneClient::nowMs() + helloRepeatMs), false);
    }

    if (! paired.has_value())
    {
        result.message = firewallHint();
        return result;
    }

    if (! *paired)
    {
        result.outcome = Outcome::refused;
        result.message = "pairing refused: wrong code?";
        return result;
    }

    if (options.protocol == 2 && options.redundancy > 0)
    {
        // The redundant layout first: a plug-in that has it answers at once; one that doesn't
        // drops the request unanswered, and layout 2 is asked for after all.
        for (uint32_t attempt = 1; attempt <= (uint32_t) redundantAttempts && ! result.config.has_value(); ++attempt)
            result.config = client.configure ((uint16_t) t.session, attempt, (int) options.quality, t.token, redundantWaitMs,
                                              options.redundancy);

        if (result.config.has_value() && result.config->accepted && result.config->version == 3)
        {
            result.copies = result.config->copies;
            result.outcome = Outcome::paired;
            return result;
        }

        result.config.reset();
    }

    if (options.protocol == 2)
    {
        for (uint32_t attempt = 1; attempt <= (uint32_t) pairingAttempts && ! result.config.has_value(); ++attempt)
            result.config = client.configure ((uint16_t) t.session, attempt, (int) options.quality, t.token, configWaitMs);

        if (! result.config.has_value())
        {
            result.message = firewallHint();
            return result;
        }

        if (! result.config->accepted)
        {
            result.outcome = Outcome::configRefused;
            result.message = "protocol 2 refused (status " + std::to_string ((int) result.config->status) + ")";
            return result;
        }
    }

    result.outcome = Outcome::paired;
    return result;
}

void PhoneLink::startStream (double nowMs)
{
    client.startStream();
    streamStartedMs = lastKeepAliveMs = nowMs;
}

std::optional<PhoneClient::Datagram> PhoneLink::poll (double nowMs, double lastAudioMs)
{
    if (nowMs - lastKeepAliveMs >= keepAliveMs)
    {
        // StartStream again while no audio comes (it may have been lost), else Ping; a Ping also
        // asks whether the plug-in is there at all.
        const auto quiet = nowMs - std::max (lastAudioMs, streamStartedMs) > audioQuietMs;

        if (quiet)
            client.send (Protocol::makeSingleByte (Protocol::MessageType::StartStream));

        client.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
        lastKeepAliveMs = nowMs;
    }

    return client.receive (pollMs);
}

void PhoneLink::helloAgain()
{
    client.send (Protocol::makeHello ((uint16_t) options.target.session, options.target.token));
}

void PhoneLink::disconnect()
{
    client.disconnect();
}

bool PhoneLink::isFromPlugin (const PhoneClient::Datagram& d) const
{
    const auto& t = options.target;
    return d.port == t.port && (d.sender == t.host || t.host == "localhost");
}
