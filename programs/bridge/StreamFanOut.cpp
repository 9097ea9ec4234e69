#include "StreamFanOut.h"

#include "bridge/WebBridge.h"
#include "broadcast/IcecastSender.h"

bool StreamFanOut::take (const uint8_t* data, int size, double arrivalMs)
{
    if (bridge == nullptr && ! sender.isStarted())
        return false;

    auto message = framer.frame (data, size, arrivalMs);

    if (! message.has_value())
        return false;

    const auto header = WebAudioMessage::read (*message);

    if (sender.isStarted())
    {
        samples.resize ((size_t) header->frames * (size_t) header->channels);
        WebAudioMessage::readFloats (*message, *header, samples.data());
        sender.push (samples.data(), header->frames, header->channels, (int) header->sampleRate);
    }

    if (bridge == nullptr)
        return false;

    bridge->publishAudio (std::move (*message), header->seconds());
    return true;
}
