#pragma once

class ArrivalClock;

/** What stalls leave behind, and what piled up in the buffer.

    A stall of the device (its callbacks stopped for a while) leaves an error of the buffer
    that is no drift, and for a moment it is not even known: if the sender stalled too (both
    run off one clock) its packets come late from nowSeconds on, and the arrival clock has yet to step.
    So for a moment the error held before the stall stands in for it, and for a while the clock
    follower learns no drift. Then packets still late say how much of the stall the sender lost
    too: the arrival clock steps by that at once, where jitter could hide a step of a few
    milliseconds from its own test for seconds. The rest of what the device lost piled up and
    is spliced out when it is more than a little, never more than the stall lasted. A step of
    the sender's clock, too, is a while in which no drift is learnt.

    Apart from stalls, a backlog well beyond what the jitter asks for (a burst after a stall)
    would take seconds to play down at an inaudible pitch: it is spliced out, at most once a
    second.
*/
class StallHandler
{
public:
    /** The device stalled before the callback at nowSeconds, for that many seconds. */
    void deviceStalled (double nowSeconds, double stallSeconds) noexcept;

    /** The arrival clock stepped by that many seconds (later positive). */
    void senderStepped (double stepSeconds, double nowSeconds) noexcept;

    /** Whether the buffer's error is not known at nowSeconds (just after a stall of the device). */
    bool isUncertain (double nowSeconds) const noexcept { return nowSeconds < uncertainUntil; }

    /** The error known last, to stand in while it is not. */
    double getHeldError() const noexcept { return heldError; }

    /** Whether the clock follower may learn drift at nowSeconds. */
    bool mayLearn (double nowSeconds) const noexcept { return nowSeconds >= learnAfter; }

    /** After a stall of the device, how much the sender lost of it too, as its packets still
        come late: the arrival clock's step to make, or 0.
    */
    double senderLoss (const ArrivalClock& clock) const noexcept;

    /** Takes the buffer's error (seconds beyond the target) while it is known, and returns how
        many seconds to splice out nowSeconds (0: none).
    */
    double cut (double error, double target, double nowSeconds, const ArrivalClock& clock) noexcept;

private:
    double learnAfter = 0.0, uncertainUntil = 0.0, heldError = 0.0;
    double stallLost = 0.0;   // how much the device may have lost in stalls not yet judged
    double lastCut = -10.0;
};
