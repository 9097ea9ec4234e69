#pragma once

#include "ArrivalClock.h"
#include "ClockFollower.h"
#include "DeviceClock.h"
#include "LatenessJudge.h"
#include "PacketQueue.h"
#include "PacketStager.h"
#include "PlaybackFigures.h"
#include "PlaybackStats.h"
#include "PlayerSettings.h"
#include "StallHandler.h"
#include "StreamResampler.h"
#include "TargetPolicy.h"

#include <vector>

/** The audio thread's half of the player for one pair of rates (the stream's and the
    device's): it numbers the packets taken, starts and stops playing, and at each callback
    hands the parts their turn. Built and destroyed elsewhere; take and render allocate
    nothing, lock nothing and make no system call.

    The arrival clock says how far the stream has nominally arrived at any instant; what the
    resampler has read (through the stager) tells how far playback is. Their distance is the
    buffer delay, which the clock follower holds at the target policy's aim. Arrivals are placed on
    the device's own time line (DeviceClock): the buffer is what the device will play, however
    that device's pace wanders against this machine's clock. Each packet's lateness is judged
    (LatenessJudge) for the target; stalls of the device and steps of the sender's clock are
    the stall handler's, which also says what to splice out.
*/
class PlaybackEngine
{
public:
    using Settings = PlayerSettings;

    PlaybackEngine (double streamRate, double deviceRate, int maxBlock, double outputLatencySeconds,
                    const Settings& settings, PlaybackStats& stats);

    /** False when the resampler cannot convert between the two rates (they are too far
        apart): such an engine renders silence.
    */
    bool isPlayable() const noexcept { return resampler.isPlayable(); }

    double getStreamRate() const noexcept { return streamRate; }
    double getDeviceRate() const noexcept { return deviceRate; }
    int getMaxBlock() const noexcept { return maxBlock; }

    /** A packet from the queue. */
    void take (const QueuedPacket& packet) noexcept;

    /** Fills the device's block (stereo, planar). nowSeconds: on the same clock as arrivals. */
    void render (float* left, float* right, int numFrames, double nowSeconds) noexcept;

private:
    enum class State
    {
        priming,
        playing
    };

    void startEpoch (const QueuedPacket& packet) noexcept;
    void senderStepped (double step) noexcept;
    bool tryStart (double nowSeconds) noexcept;
    bool stageNext (double nowSeconds) noexcept;
    double bufferDelay() const noexcept;
    double bufferDelayAt (double position) const noexcept;
    void updateTarget (double nowSeconds, int numFrames) noexcept;
    void publish (double delay) noexcept;

    const double streamRate, deviceRate, outputLatency;
    const int maxBlock;
    const Settings settings;
    PlaybackStats& stats;

    StreamResampler resampler;
    PacketStager stager;
    ArrivalClock clock;   // on the device's time line
    DeviceClock deviceClock;
    LatenessJudge lateness;
    TargetPolicy target;
    StallHandler stalls;
    ClockFollower clockFollower;
    PlaybackFigures figures;

    State state = State::priming;
    bool haveEpoch = false, haveCallback = false;
    uint32_t epoch = 0, lastSequence = 0;
    int64_t lastNumber = 0, firstNumber = 0;
    double callbackTime = 0.0, blockSeconds = 0.0;
    int producedInCallback = 0;
    int layoutCopies = 0;   // the most copies a packet of this epoch carried

    std::vector<float> mix;
};
