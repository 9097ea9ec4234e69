#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** The binary message that carries audio to the page, little-endian:

        0   u8   1 (audio)            1   u8   1 (layout version)
        2   u16  channels             4   u32  sample rate, Hz
        8   u32  frames               12  u32  epoch
        16  f64  position of the first frame within the epoch
        24  f64  when the server had the audio, monotonic ms
        32  f32  frames x channels samples, interleaved

    The page places audio by its position, so order of arrival does not matter; a new epoch
    means the stream started again (or changed its format).
*/
namespace WebAudioMessage
{
    constexpr int headerSize = 32;

    struct Header
    {
        int channels = 0, frames = 0;
        uint32_t sampleRate = 0, epoch = 0;
        double position = 0.0, serverMs = 0.0;

        double seconds() const noexcept   { return sampleRate > 0 ? frames / (double) sampleRate : 0.0; }
    };

    /** With the samples as little-endian 32-bit floats already (an audio packet's payload). */
    std::string make (const Header&, const uint8_t* littleEndianSamples);

    /** With frames x channels interleaved samples. */
    std::string make (const Header&, const float* samples);

    /** A message's header, or nothing when it is not an audio message of the right length. */
    std::optional<Header> read (const std::string& message);
}
