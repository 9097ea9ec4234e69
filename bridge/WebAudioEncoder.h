#pragma once

#include "OpusPacketEncoder.h"
#include "WebAudioMessage.h"

#include "protocol/Protocol.h"

#include <memory>
#include <string>
#include <vector>

/** The mix's messages (layout 1, as the feed makes them) in the form the page's listeners are
    to get, once for all of them:

    | Quality    | Layout      | What the page decodes                                        |
    |------------|-------------|--------------------------------------------------------------|
    | `Lossless` | 1, float    | the mix bit for bit (the message itself, not a copy)         |
    | `Normal`   | 2, int16    | each sample rounded to 16 bits after TPDF dither of ±1 step  |
    | `Low`      | 3, Opus     | 10 ms packets at 48 kHz, 128 kbit/s stereo, 64 kbit/s mono   |

    A new epoch, rate, channel count, quality or a position that does not follow on starts the
    form afresh (the Opus stream with its packets counted from there). One thread (the web
    bridge's), pure: no socket, no clock.
*/
class WebAudioEncoder
{
public:
    using Message = std::shared_ptr<const std::string>;

    /** Appends to out the page's messages that mix completes in the given quality (Low may
        complete none). A message that is not layout 1 audio gives nothing.
    */
    void encode (const Message& mix, QualityMode quality, std::vector<Message>& out);

    /** 16-bit steps in a full scale of ±1: sample = s16 / int16Scale. */
    static constexpr float int16Scale = 32768.0f;

    /** The 16-bit sample for x with dither d (in steps, from -1 to 1), clipped. */
    static int16_t toInt16 (float x, float ditherSteps) noexcept;

private:
    bool follows (const WebAudioMessage::Header&, QualityMode) const noexcept;
    void encodeInt16 (const WebAudioMessage::Header&, std::vector<Message>& out);
    void encodeOpus (const WebAudioMessage::Header&, std::vector<Message>& out);
    float nextDither() noexcept;

    // What the last message was, to tell whether the next one follows on.
    bool started = false;
    QualityMode lastQuality = QualityMode::Lossless;
    WebAudioMessage::Header last;

    std::vector<float> samples;
    std::vector<int16_t> quantised;
    uint64_t noise = 0x9e3779b97f4a7c15ull;   // xorshift state for the dither

    OpusPacketEncoder opus;
    std::vector<std::string> packets;   // completed by the message at hand
    double opusPosition = 0.0;          // of the next packet, in frames at 48 kHz
};
