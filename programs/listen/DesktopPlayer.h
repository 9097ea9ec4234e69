#pragma once

#include "DevicePlayback.h"
#include "PlayerCommand.h"
#include "StatsLog.h"

#include "phonelink/PhoneLink.h"
#include "phonelink/StreamRecorder.h"
#include "receiver/StreamPlayer.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class StreamRun;

/** tessivo-listen's run: pairs with the plug-in as the phone app does and plays its stream on
    this computer's audio device through the player a phone app embeds, with a live line and
    the player's state logged, until the run's time is up, the user interrupts, the stream stops
    or the device does; then the summary for scripts.
*/
class DesktopPlayer
{
public:
    explicit DesktopPlayer (const PlayerCommand&);

    /** The program's exit code. */
    int run (const std::atomic<bool>& interrupted);

private:
    void take (const PhoneClient::Datagram&);
    std::optional<int> pair();
    std::optional<int> openDevice();
    std::optional<int> deviceStopped (double nowMs);
    void tellOnce();
    void showStatus (double nowMs);
    void printSummary (double startedMs);

    const PlayerCommand& command;
    StreamPlayer player;
    StreamRecorder recorder;
    PhoneLink link;
    std::unique_ptr<DevicePlayback> device;   // made on the thread that is the message thread
    StatsLog statsLog;
    long long foreignDatagrams = 0;

    // The device's callbacks are its pulse: when they stop, so has the device.
    long long lastCallbacks = -1;
    double callbacksMovedAtMs = 0.0, lastLineMs = 0.0;
    bool toldLeastBuffer = false;
    std::string toldRefusal;

    static constexpr double deviceStoppedAfterMs = 2000.0;   // no device callback for that long: the device stopped
    static constexpr double statusLineMs = 500.0;
};
