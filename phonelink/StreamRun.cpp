#include "StreamRun.h"

#include <algorithm>

StreamRun::StreamRun (PhoneLink& l, const StreamRecorder& r, double s, Take t, const ProgramExit* silentStops)
    : link (l), recorder (r), seconds (s), take (std::move (t)), stopWhenSilent (silentStops),
      started (PhoneClient::nowMs()), now (started)
{
    link.startStream (started);
}

bool StreamRun::next (const std::atomic<bool>& interrupted)
{
    if (interrupted.load() || exitCode != ProgramExit::ok)
        return false;

    now = PhoneClient::nowMs();

    if (seconds > 0.0 && now - started >= seconds * 1000.0)
        return false;

    if (auto d = link.poll (now, lastAudioMs()))
        take (*d);

    if (stopWhenSilent != nullptr && now - std::max (lastAudioMs(), started) > ProgramExit::streamStoppedAfterMs)
    {
        exitCode = stopWhenSilent->fail (ProgramExit::streamStopped,
                                         ProgramExit::streamStoppedMessage (recorder.getStats().packets > 0));
        return false;
    }

    return true;
}

double StreamRun::lastAudioMs() const noexcept
{
    return recorder.getStats().packets > 0 ? recorder.getLastArrivalMs() : 0.0;
}
