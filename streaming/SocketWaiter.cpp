#include "SocketWaiter.h"

#include <cmath>

#if JUCE_WINDOWS
 #include <winsock2.h>
 #include <windows.h>
 #include <mmsystem.h>
#else
 #include <poll.h>
 #include <sys/prctl.h>
 #include <time.h>
#endif

#if defined (__x86_64__) || defined (_M_X64) || defined (__i386__)
 #include <immintrin.h>
#endif

/*  Windows. A time-out given to select, Sleep or WaitForSingleObject ends on the system's timer
    tick: "If dwMilliseconds is greater than one tick but less than two, the wait can be anywhere
    between one and two ticks" (Sleep, learn.microsoft.com/windows/win32/api/synchapi/nf-synchapi-sleep),
    and the tick is 15.6 ms unless a process raised the timer resolution. What a DAW does there
    is its own business; since Windows 10 2004 a raised resolution no longer applies to other
    processes either, and since Windows 11 not even to a process whose windows are hidden and
    which is "inaudible to the end user" (timeBeginPeriod,
    learn.microsoft.com/windows/win32/api/timeapi/nf-timeapi-timebeginperiod): a DAW whose mix
    goes only to the phone may be just that.

    So the fine waits wait on a waitable timer created with CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
    "for time-critical situations when short expiration delays on the order of a few
    milliseconds are unacceptable", from Windows 10 1803 on (CreateWaitableTimerExW,
    learn.microsoft.com/windows/win32/api/synchapi/nf-synchapi-createwaitabletimerexw), together
    with an event that the socket signals when a datagram arrives (WSAEventSelect with FD_READ),
    in one WaitForMultipleObjects. Older systems refuse the flag: there an ordinary waitable
    timer is used, and the timer resolution is raised to 1 ms with timeBeginPeriod, only while a
    stream needs the fine waits, and given back with timeEndPeriod as the documentation asks.

    WSAEventSelect makes the socket non-blocking, which it already is: the framework's reads
    without blocking set that mode on every call. The socket's event is recorded once, then not
    again until a receive function is called ("any call to the reenabling routine, even one that
    fails, results in reenabling", WSAEventSelect,
    learn.microsoft.com/windows/win32/api/winsock2/nf-winsock2-wsaeventselect): after each wake
    by the socket the event is reset and a receive that only peeks re-enables it, so that no
    datagram can arrive unannounced, whatever the caller then reads.

    The stamps' clock, QueryPerformanceCounter, reads the processor's time stamp counter in user
    mode on systems with an invariant one, which is most since Windows 7 ("Acquiring
    high-resolution time stamps", learn.microsoft.com/windows/win32/sysinfo/acquiring-high-resolution-time-stamps).

    Wine cannot show any of Windows' timing: this path is built and run by the Windows tests for
    what it does, not for how precisely.
*/

#if JUCE_WINDOWS
 #ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
  #define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002   // MinGW-w64's headers lack it; the value is the system's
 #endif

namespace
{
    constexpr UINT raisedTimerPeriodMs = 1;
    constexpr DWORD waitSafetyMarginMs = 20;   // a timer that failed to fire can't hold the thread for long
    constexpr double hundredNanosecondsPerMs = 10000.0;
}

SocketWaiter::SocketWaiter (juce::DatagramSocket& s)
    : socket (s)
{
    timer = CreateWaitableTimerExW (nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    highResolutionTimer = timer != nullptr;

    if (timer == nullptr)
        timer = CreateWaitableTimerExW (nullptr, nullptr, 0, TIMER_ALL_ACCESS);

    const auto event = WSACreateEvent();

    if (event != WSA_INVALID_EVENT)
    {
        if (WSAEventSelect ((SOCKET) socket.getRawSocketHandle(), event, FD_READ) == 0)
            socketEvent = event;
        else
            WSACloseEvent (event);
    }
}

SocketWaiter::~SocketWaiter()
{
    setFineWaitsWanted (false);

    if (socketEvent != nullptr)
    {
        WSAEventSelect ((SOCKET) socket.getRawSocketHandle(), nullptr, 0);
        WSACloseEvent ((WSAEVENT) socketEvent);
    }

    if (timer != nullptr)
        CloseHandle ((HANDLE) timer);
}

bool SocketWaiter::waitUntil (double untilMs)
{
    const auto leftMs = untilMs - juce::Time::getMillisecondCounterHiRes();

    if (leftMs <= 0.0)
        return false;

    LARGE_INTEGER due;
    due.QuadPart = -juce::jmax ((LONGLONG) 1, (LONGLONG) (leftMs * hundredNanosecondsPerMs));   // negative: relative

    if (socketEvent == nullptr || timer == nullptr || ! SetWaitableTimer ((HANDLE) timer, &due, 0, nullptr, nullptr, FALSE))
        return socket.waitUntilReady (true, (int) std::ceil (leftMs)) != 0;

    HANDLE handles[] = { (HANDLE) socketEvent, (HANDLE) timer };
    const auto result = WaitForMultipleObjects (2, handles, FALSE, (DWORD) std::ceil (leftMs) + waitSafetyMarginMs);

    if (result != WAIT_OBJECT_0)
        return false;

    CancelWaitableTimer ((HANDLE) timer);
    WSAResetEvent ((WSAEVENT) socketEvent);

    char peeked;
    recv ((SOCKET) socket.getRawSocketHandle(), &peeked, 1, MSG_PEEK);
    return true;
}

void SocketWaiter::setFineWaitsWanted (bool wanted)
{
    if (highResolutionTimer || wanted == timerPeriodRaised)
        return;

    if (wanted)
        timerPeriodRaised = timeBeginPeriod (raisedTimerPeriodMs) == TIMERR_NOERROR;
    else
    {
        timeEndPeriod (raisedTimerPeriodMs);
        timerPeriodRaised = false;
    }
}

#else
namespace
{
    // The kernel lets a timed wait of an ordinary thread end up to 50 us late, to gather
    // wake-ups; this thread's wake-ups are few and each is meant for its moment.
    constexpr unsigned long timerSlackNs = 1000;
}

SocketWaiter::SocketWaiter (juce::DatagramSocket& s)
    : socket (s)
{
    prctl (PR_SET_TIMERSLACK, timerSlackNs, 0, 0, 0);
}

SocketWaiter::~SocketWaiter() = default;

bool SocketWaiter::waitUntil (double untilMs)
{
    const auto leftMs = untilMs - juce::Time::getMillisecondCounterHiRes();

    if (leftMs <= 0.0)
        return false;

    const auto wholeSeconds = std::floor (leftMs / 1000.0);
    timespec timeout;
    timeout.tv_sec = (time_t) wholeSeconds;
    timeout.tv_nsec = (long) ((leftMs - wholeSeconds * 1000.0) * 1.0e6);

    pollfd readable { socket.getRawSocketHandle(), POLLIN, 0 };

    // An error (an interrupted wait too) counts as ready: the read that follows finds nothing.
    return ppoll (&readable, 1, &timeout, nullptr) != 0;
}

void SocketWaiter::setFineWaitsWanted (bool) {}
#endif

void SocketWaiter::relax() noexcept
{
   #if defined (__x86_64__) || defined (_M_X64) || defined (__i386__)
    _mm_pause();
   #elif defined (__aarch64__)
    asm volatile ("yield");
   #endif
}
