#pragma once

#include "ArrivalClock.h"
#include "Concealer.h"
#include "DeviceClock.h"
#include "JitterEstimator.h"
#include "PacketQueue.h"
#include "PacketSlots.h"
#include "PlaybackStats.h"
#include "PlayoutController.h"

#include <zita-resampler/vresampler.h>

#include <array>
#include <vector>

/** The audio thread's half of the player for one pair of rates (the stream's and the
    device's): the jitter buffer, the clock follower and the concealment. Built and destroyed
    elsewhere; take and render allocate nothing, lock nothing and make no system call.

    The input is one continuous stream of frames, packet k holding frames [kF, (k+1)F). The
    arrival clock says how far that stream has nominally arrived at any instant; what the
    resampler has read tells how far playback is. Their distance is the buffer delay, which the
    controller holds at a target that follows the measured jitter. Arrivals are placed on the
    device's own time line (DeviceClock): the buffer is what the device will play, however that
    device's pace wanders against this machine's clock.

    The target is what the packets of the last half minute needed: each packet's lateness is
    judged at the last callback before it came (the device asks for it no sooner), plus a
    packet, the resampler's read-ahead and a device block. Lateness waits a moment before it
    counts, so that a step of the arrival clock can correct it first. Playback starts at what
    the lateness at arrival asks for (which holds whatever the phase of the device's callbacks
    against the packets' arrivals) and comes down slowly from there, as the phases that the
    clocks' drift brings round are seen.
*/
class PlaybackEngine
{
public:
    struct Settings
    {
        double fixedTargetMs = 0.0;     // 0: adapt to the jitter
        double jitterShare = 0.999;     // share of packets the adaptive target must catch
        double marginMs = 1.0;
    };

    PlaybackEngine (double streamRate, double deviceRate, int maxBlock, double outputLatencySeconds,
                    const Settings& settings, PlaybackStats& stats);

    /** False when the resampler cannot convert between the two rates (they are too far
        apart): such an engine renders silence.
    */
    bool isPlayable() const noexcept         { return playable; }

    double getStreamRate() const noexcept    { return streamRate; }
    double getDeviceRate() const noexcept    { return deviceRate; }
    int getMaxBlock() const noexcept         { return maxBlock; }

    /** A packet from the queue. */
    void take (const QueuedPacket& packet) noexcept;

    /** Fills the device's block (stereo, planar). now: seconds on the same clock as arrivals. */
    void render (float* left, float* right, int numFrames, double now) noexcept;

private:
    enum class State { priming, playing };

    void startEpoch (const QueuedPacket& packet) noexcept;
    void senderStepped (double step) noexcept;
    bool tryStart (double now) noexcept;
    bool stageNext (double callbackTime) noexcept;
    double bufferDelay() const noexcept;
    double readPosition() const noexcept;
    void updateTarget (double now, int numFrames) noexcept;
    void followTarget (double dt) noexcept;
    void judgeLateness (double now) noexcept;
    void publish (double delay) noexcept;

    const double streamRate, deviceRate, outputLatency;
    const int maxBlock;
    const Settings settings;
    PlaybackStats& stats;

    VResampler resampler;
    const bool playable;
    PacketSlots slots;
    ArrivalClock clock;   // on the device's time line
    DeviceClock deviceClock;
    JitterEstimator jitter, arrivalJitter;   // lateness at the device's callbacks, and at arrival
    PlayoutController controller;
    Concealer concealer;

    // Lateness of recent packets (as the device saw it, and against the arrival clock), not yet
    // in the histogram.
    struct Pending { double lateness, raw, arrival; };
    static constexpr int maxPending = 256;
    std::array<Pending, maxPending> pending {};
    int pendingStart = 0, pendingCount = 0;

    State state = State::priming;
    bool haveEpoch = false, synthetic = true, haveCallback = false, waiting = false;
    uint32_t epoch = 0, lastSequence = 0;
    int64_t lastNumber = 0;
    int frames = 256, overlap = 64;
    int64_t chunk = 0, stageStart = 0;
    int stagePos = 0, stageLen = 0, cutPending = 0;   // frames to splice out
    double target = 0.02, aim = 0.02, aimSlew = 0.0;   // aim: where the loop holds the buffer now
    double lastAged = 0.0, lastSkip = -10.0, playingSince = 0.0, smoothedDelay = 0.0;
    double callbackTime = 0.0, lastOutlier = -1.0e9, blockSeconds = 0.0, learnAfter = 0.0;
    double uncertainUntil = 0.0, heldError = 0.0;
    double stallLost = 0.0;   // how much the device may have lost in stalls not yet judged
    double waitRise = 0.0, lastWait = -1.0e9;   // what the latest waits for late packets added to the target
    int outlierEvents = 0;
    int producedInCallback = 0;

    std::vector<float> stage, tail, synth, mix;
};
