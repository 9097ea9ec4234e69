#pragma once

#include <juce_core/juce_core.h>

#include "protocol/TokenBucket.h"

#include <array>
#include <vector>

/** How much a plug-in does for devices that are not its paired phone.

    Pairing codes are judged at most helloPerSecond times a second in all, and answers to such
    devices (information replies, refusals) add up to at most replyBytesPerSecond; on top, each
    sender address gets at most senderPerSecond requests a second. Forged senders are cheap, so
    the totals are what bound guessing and reflection.

    The codes judged are shared out in turn, not first come first served: a Hello waits as its
    sender's one pending request (a newer one from the same sender takes its place) and pending
    senders are judged one after the other, the one waiting longest first, as the total allows.
    A Hello whose sender stopped asking for it is dropped unanswered. A sender that sent the
    same Hello again while it waited goes before those that sent it once:
    that is what a phone does (it repeats its Hello until it is answered), while a guesser that
    sends each guess once gains nothing from it. However many senders flood, a phone is judged
    within its turn among the senders that repeat, at the latest.

    Senders are remembered in a fixed table of sets chosen by a keyed hash of the address, so
    that nobody outside can aim at one sender's set. A sender new to the table starts with a
    full share only in a place nobody used for as long as a share takes to refill; one that takes
    the place of a sender heard from more recently starts with an empty share (its Hello waits
    until the share has one request), so forging more addresses than the table holds creates
    no requests.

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
    static constexpr size_t sendersRemembered = 4096;
    static constexpr size_t sendersPerSet = 8;

    /** What decides a Hello, packed by the caller; two Hellos are the same when these are. */
    using Code = std::array<uint8_t, 11>;

    struct Hello
    {
        juce::String sender;
        int port = 0;
        Code code {};
    };

    /** addressKey: secret random bits that decide which senders share a set. */
    explicit RequestBudget (uint64_t addressKey);

    /** Whether the sender's own share has a request left, taking nothing: checked first,
        before anything is built.
    */
    bool mayAsk (const juce::String& sender, double nowMs);

    /** Takes one request from the sender's share and the answer's bytes from the total, both
        or neither: a request that the total refuses costs its sender nothing.
    */
    bool takeAnswer (const juce::String& sender, int bytes, double nowMs);

    /** A Hello arrived: it waits as the sender's pending one, judged when its turn comes. */
    void offerHello (const juce::String& sender, int port, const Code&, double nowMs);

    /** The Hello whose turn it is, if the total and its sender's share allow one to be judged
        now; it is no longer pending afterwards. Call it until it gives nothing.
    */
    bool nextHelloToJudge (double nowMs, Hello& next);

private:
    struct Sender
    {
        juce::String address;
        bool used = false;
        double lastSeenMs = 0.0;
        TokenBucket share { senderPerSecond, senderBurst };

        // The Hello that waits, if copies > 0: how often it came, when last, and its place in
        // the queue.
        int copies = 0;
        int port = 0;
        Code code {};
        double helloMs = 0.0;
        uint64_t ticket = 0;

        int rank() const noexcept { return ! used ? 0 : copies == 0 ? 1
                                        : copies == 1               ? 2
                                                                    : 3; }
    };

    Sender& senderFor (const juce::String& address, double nowMs);

    TokenBucket hellos { helloPerSecond, helloBurst };
    TokenBucket replies { replyBytesPerSecond, replyBytesBurst };
    std::vector<Sender> senders;
    const uint64_t hashKey;
    size_t pending = 0;
    uint64_t nextTicket = 0;
    double earliestJudgeMs = 0.0;   // no pending Hello's sender has a share before then
};
