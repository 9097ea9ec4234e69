#pragma once

#include <juce_core/juce_core.h>

#include "TokenBucket.h"

#include <array>

/** How much a plug-in does for devices that are not its paired phone.

    Pairing codes are judged at most helloPerSecond times a second in all, and answers to such
    devices (information replies, refusals) add up to at most replyBytesPerSecond; on top, each
    sender address gets at most senderPerSecond requests a second, so one loud device cannot use
    up what the others need. A request beyond any of these is dropped unanswered. Forged senders
    are cheap, so the totals are what bound guessing and reflection; the per-sender share keeps
    a phone that asks now and then answered while a single device floods.

    Plain bookkeeping with the time passed in: no clock, no socket, no allocation per request.
*/
class RequestBudget
{
public:
    static constexpr double helloPerSecond = 10.0;
    static constexpr double helloBurst = 5.0;
    static constexpr double replyBytesPerSecond = 20000.0;
    static constexpr double replyBytesBurst = 4000.0;
    static constexpr double senderPerSecond = 2.0;
    static constexpr double senderBurst = 6.0;
    static constexpr size_t sendersRemembered = 64;

    RequestBudget();

    /** Takes one request from the sender's own share; checked first, before anything is built. */
    bool admit (const juce::String& sender, double nowMs);

    /** Takes one pairing attempt from the total. */
    bool takeHello (double nowMs);

    /** Takes the bytes of one answer from the total. */
    bool takeReply (int bytes, double nowMs);

private:
    struct Sender
    {
        juce::String address;
        TokenBucket share { senderPerSecond, senderBurst };
        double lastSeenMs = 0.0;
    };

    TokenBucket hellos { helloPerSecond, helloBurst };
    TokenBucket replies { replyBytesPerSecond, replyBytesBurst };
    std::array<Sender, sendersRemembered> senders;
};
