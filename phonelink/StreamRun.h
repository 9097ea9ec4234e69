#pragma once

#include "PhoneLink.h"
#include "ProgramExit.h"
#include "StreamRecorder.h"

#include <atomic>
#include <functional>

/** The loop a listening program runs once paired: starts the stream, then each turn keeps it
    alive and hands on the next datagram, until the run's time is up, the user interrupts or,
    for a program that stops with the stream, no audio has come for streamStoppedAfterMs.
*/
class StreamRun
{
public:
    using Take = std::function<void (const PhoneClient::Datagram&)>;

    /** seconds: how long to run, 0 until interrupted. stopWhenSilent: where to say that the
        stream stopped, or nullptr for a program that waits for the plug-in to come back.
    */
    StreamRun (PhoneLink&, const StreamRecorder&, double seconds, Take, const ProgramExit* stopWhenSilent);

    /** One turn: waits at most PhoneLink::pollMs for a datagram and takes it. False when the
        run is over.
    */
    bool next (const std::atomic<bool>& interrupted);

    /** ok, or streamStopped once the stream stopped the run. */
    int getExitCode() const noexcept { return exitCode; }

    /** When the last audio came (0 before any), for the program's own checks. */
    double lastAudioMs() const noexcept;

    double getStartMs() const noexcept { return started; }
    double getNowMs() const noexcept { return now; }

private:
    PhoneLink& link;
    const StreamRecorder& recorder;
    const double seconds;
    const Take take;
    const ProgramExit* const stopWhenSilent;
    const double started;
    double now;
    int exitCode = ProgramExit::ok;
};
