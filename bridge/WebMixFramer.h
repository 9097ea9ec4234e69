#pragma once

#include "WebAudioMessage.h"

#include "protocol/Protocol.h"

#include <functional>
#include <string>
#include <vector>

/** Cuts the mix, as one thread hands it over in blocks of any length, into the page's audio
    messages (WebAudioMessage) of one fixed length, and publishes each as it fills.

    The page places audio by its position and needs every message of an epoch to be the same
    length: the first message after a start, or after the rate or the channel count changed,
    begins a new epoch at position 0.

    A framer that takes over from another (the same page may still be listening) begins at the
    epoch after the other's last one, so that the page never takes its positions for old ones.

    The listeners' choice goes with the mix: in mono, a stereo mix is folded here into one
    channel, (left + right) x monoFoldGain; the quality is handed on with each message for the
    web side to encode (WebAudioEncoder). A new choice begins a new epoch.
*/
class WebMixFramer
{
public:
    using Publish = std::function<void (std::string message, double audioSeconds, QualityMode pageQuality)>;

    /** How browsers are to hear the mix. */
    struct Choice
    {
        QualityMode quality = QualityMode::Normal;
        bool mono = false;

        bool operator== (const Choice& o) const noexcept { return quality == o.quality && mono == o.mono; }
        bool operator!= (const Choice& o) const noexcept { return ! operator== (o); }
    };

    /** A centred source (the same in both channels) keeps its level in the fold. */
    static constexpr float monoFoldGain = 0.5f;

    explicit WebMixFramer (Publish publishMessage, uint32_t firstEpoch = 0);

    /** Interleaved frames from the one thread that hands the mix over. nowMs: when they were had, on the
        monotonic clock the page's messages carry.
    */
    void push (const float* interleaved, int frames, int channels, double sampleRate, double nowMs);

    /** From the next push on; a change begins a new epoch. */
    void setChoice (Choice newChoice) noexcept { choice = newChoice; }

    /** What comes next does not follow on from what came before: a new epoch. */
    void restart() noexcept { started = false; }

    /** About 5 ms at any rate, a whole power of two: 256 frames at 44.1 and 48 kHz. */
    static int framesPerMessage (double sampleRate) noexcept;

    uint32_t getEpoch() const noexcept { return epoch; }

    /** Where a framer that takes over from this one begins. */
    uint32_t getNextEpoch() const noexcept { return everStarted ? epoch + 1 : epoch; }

private:
    void begin (int channels, uint32_t rate);

    Publish publish;
    Choice choice, epochChoice;
    std::vector<float> folded;
    std::vector<float> pending;
    WebAudioMessage::Header header;
    int pendingFrames = 0;
    uint32_t epoch = 0;
    bool started = false, everStarted = false;
};
