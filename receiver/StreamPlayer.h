#pragma once

#include "PacketQueue.h"
#include "PlaybackEngine.h"
#include "PlaybackStats.h"

#include "protocol/AudioStreamReader.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

/** Plays a Tessivo audio stream on a device: what a phone app embeds. It has three sides:

    - the network side (one thread) hands in every datagram with its arrival time; packets are
      checked, widened to stereo and queued for the audio thread;
    - the device side tells it the device's rate and block size whenever the device (re)starts;
    - the audio side renders each device block, taking no lock and allocating nothing.

    Whenever the stream's sample rate or the device's changes, a new engine is built off the
    audio thread and handed over through an atomic pointer.
*/
class StreamPlayer
{
public:
    using Settings = PlaybackEngine::Settings;

    explicit StreamPlayer (const Settings& settings = {});
    ~StreamPlayer();

    //==============================================================================
    // Network side.
    enum class Verdict
    {
        queued,
        malformed,
        unsupported,
        flooded
    };

    Verdict addDatagram (const uint8_t* data, int size, double arrivalSeconds);

    struct StreamInfo
    {
        int protocol = 0, channels = 0, frames = 0;
        std::optional<QualityMode> quality;   // none in protocol 1
        double sampleRate = 0.0;
        uint16_t sessionId = 0;
        long long malformed = 0, unsupported = 0, flooded = 0, formatChanges = 0;
        long long recovered = 0;   // packets whose frames came first as a copy in a later one
        SequenceTracker::Counts sequence;
    };

    /** The network side's view (call from the network thread, or after it stopped). */
    StreamInfo getStreamInfo() const;

    /** Counts the packets still missing as lost: the stream has ended. */
    void finishStream();

    //==============================================================================
    // Device side: before the first render and after each restart of the device.
    void prepare (double deviceRate, int maxBlock, double outputLatencySeconds);

    /** Why the stream is not played on this device (its rate and the device's are too far apart
        to convert), or empty. Any thread but the audio thread.
    */
    std::string getRefusal() const;

    //==============================================================================
    // Audio side.
    void render (float* const* outputs, int numOutputs, int numFrames, double nowSeconds) noexcept;

    const PlaybackStats& getStats() const noexcept { return stats; }

private:
    Verdict enqueue (const AudioStreamReader::Packet&, double arrival);
    void rebuildEngine();   // with builder held
    void collectRetired();

    const Settings settings;
    PlaybackStats stats;
    PacketQueue queue;

    // Network side only.
    StreamInfo info;
    AudioStreamReader reader;
    long long flooded = 0;
    std::vector<float> scratch;

    // Builders: the network thread and the device side.
    mutable std::mutex builder;
    double streamRate = 0.0, deviceRate = 0.0, outputLatency = 0.0;
    int maxBlock = 0;
    std::string refusal;

    std::atomic<PlaybackEngine*> pending { nullptr }, retired { nullptr };

    // Audio side only.
    PlaybackEngine* engine = nullptr;
    std::unique_ptr<float[]> left, right;
};
