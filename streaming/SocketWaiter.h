#pragma once

#include <juce_core/juce_core.h>

/** Waits for a datagram on a socket, or until a moment to a small fraction of a millisecond,
    whichever comes first; and watches a condition for a short while without sleeping.

    Lives on the thread that waits, for as long as that thread runs, while the socket is open.
    On Linux the wait is ppoll with a time-out in nanoseconds. On Windows, where a time-out
    given to select or Sleep ends on the system's timer tick (up to 15.6 ms), it waits on the
    socket's event and a high-resolution waitable timer (see SocketWaiter.cpp).
*/
class SocketWaiter
{
public:
    explicit SocketWaiter (juce::DatagramSocket&);
    ~SocketWaiter();

    /** Returns true as soon as the socket has something to read (or is in error), false when
        untilMs (juce::Time::getMillisecondCounterHiRes) came first.
    */
    bool waitUntil (double untilMs);

    /** Looks at done, without sleeping, until it says true or untilMs has come; true if done. */
    template <typename Condition>
    bool watchUntil (double untilMs, Condition&& done)
    {
        for (;;)
        {
            if (done())
                return true;

            if (juce::Time::getMillisecondCounterHiRes() >= untilMs)
                return false;

            relax();
        }
    }

    /** Whether the fine waits are in use (a stream is on): only then is a raised timer
        resolution held, where one is needed at all.
    */
    void setFineWaitsWanted (bool wanted);

private:
    static void relax() noexcept;

    juce::DatagramSocket& socket;

#if JUCE_WINDOWS
    void* socketEvent = nullptr;
    void* timer = nullptr;
    bool highResolutionTimer = false;
    bool timerPeriodRaised = false;
#endif

    JUCE_DECLARE_NON_COPYABLE (SocketWaiter)
};
