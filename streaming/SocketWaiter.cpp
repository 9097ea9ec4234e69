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

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

/*  Windows. A time-out of select, Sleep or WaitForSingleObject ends on the system's timer tick
    ("If dwMilliseconds is greater than one tick but less than two, the wait can be anywhere
    between one and two ticks", learn.microsoft.com/windows/win32/api/synchapi/nf-synchapi-sleep),
    15.6 ms unless the process raised the timer resolution. The host's resolution is not ours to
    count on: since Windows 10 2004 a raise by another process no longer applies here, and since
    Windows 11 not even one's own in a process whose windows are hidden and which is "inaudible
    to the end user" (learn.microsoft.com/windows/win32/api/timeapi/nf-timeapi-timebeginperiod),
    as a DAW whose mix goes only to the phone may be.

    So the fine waits are one WaitForMultipleObjects on the socket's event (WSAEventSelect,
    FD_READ) and a waitable timer made with CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, "for
    time-critical situations when short expiration delays on the order of a few milliseconds are
    unacceptable", Windows 10 1803 and later
    (learn.microsoft.com/windows/win32/api/synchapi/nf-synchapi-createwaitabletimerexw). Where
    the system refuses the flag, an ordinary timer with the resolution raised to 1 ms by
    timeBeginPeriod, held only while a stream needs it, as that page asks.

    WSAEventSelect makes the socket non-blocking, which the framework's reads without blocking
    already do on every call. The socket's event is recorded once and then not again until a
    receive function is called, "even one that fails"
    (learn.microsoft.com/windows/win32/api/winsock2/nf-winsock2-wsaeventselect): after each wake
    by the socket the event is reset and a peek re-enables it, so that no datagram can arrive
    unannounced whatever the caller then reads.

    The stamps' clock, QueryPerformanceCounter, reads the invariant time stamp counter in user
    mode on most systems since Windows 7 (learn.microsoft.com/windows/win32/sysinfo/acquiring-high-resolution-time-stamps).
    Wine cannot show Windows' timing: the Windows tests run this path for what it does, not how
    precisely.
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
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
