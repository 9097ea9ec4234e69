#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** The binary message that carries audio to the page, little-endian. Every layout has the same
    32-byte header; byte 1 says how the samples after it are written:

        offset  type  field
        0       u8    1: audio
        1       u8    layout: 1 float, 2 int16, 3 Opus (Layout)
        2       u16   channels, 1 or 2
        4       u32   sample rate of the samples as the page decodes them, Hz (Opus: 48000)
        8       u32   frames the message decodes to (the same for every message of an epoch)
        12      u32   epoch: a new one whenever the stream starts again or changes its form
        16      f64   position of the first frame within the epoch, in frames (a multiple of
                      frames)
        24      f64   when the server had the audio, monotonic ms
        32            layout 1: frames x channels f32, interleaved (the mix bit for bit)
                      layout 2: frames x channels s16, interleaved; sample = s16 / 32768
                      layout 3: one Opus packet (RFC 6716) of the given frames at 48 kHz, as
                                libopus writes it; its length is the rest of the message

    The page places audio by its position, so order of arrival does not matter; a new epoch
    means the stream started again (or changed its format). Layout 1 is what the plug-in's WebMixFramer
    and tessivo-bridge make and what the live MP3 stream reads; layouts 2 and 3 are the page's
    only (WebAudioEncoder).
*/
namespace WebAudioMessage
{
    constexpr int headerSize = 32;

    /** Where each field of the header begins (the table above; the page reads by the same). */
    namespace Offset
    {
        constexpr int type = 0, layout = 1, channels = 2, sampleRate = 4, frames = 8, epoch = 12,
                      position = 16, serverMs = 24;
    }

    /** Byte 0 of every audio message. */
    constexpr uint8_t audioType = 1;

    enum class Layout : uint8_t
    {
        float32 = 1,
        int16 = 2,
        opus = 3
    };

    struct Header
    {
        Layout layout = Layout::float32;
        int channels = 0, frames = 0;
        uint32_t sampleRate = 0, epoch = 0;
        double position = 0.0, serverMs = 0.0;

        double seconds() const noexcept { return sampleRate > 0 ? frames / (double) sampleRate : 0.0; }
    };

    /** Layout 1, with the samples as little-endian 32-bit floats already (an audio packet's payload). */
    std::string make (const Header&, const uint8_t* littleEndianSamples);

    /** Layout 1, with frames x channels interleaved samples. */
    std::string make (const Header&, const float* samples);

    /** Layout 2, with frames x channels interleaved 16-bit samples. */
    std::string makeInt16 (const Header&, const int16_t* samples);

    /** Layout 3, with one Opus packet. */
    std::string makeOpus (const Header&, const uint8_t* packet, int packetBytes);

    /** A message's header, or nothing when it is not an audio message of a known layout and
        the right length.
    */
    std::optional<Header> read (const std::string& message);

    /** The samples of a layout 1 message as floats (the message must be one, as read says). */
    void readFloats (const std::string& message, const Header&, float* destination);
}
