// Every datagram handler's decision, fed arbitrary bytes: nothing may crash, read out of bounds
// or hang, and whatever is accepted must produce a well-formed answer.
#include "protocol/Protocol.h"

#include <cstdlib>

using namespace Protocol;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto length = (int) std::min (size, (size_t) 4096);
    const std::string token ("0a1b2c3d");
    const uint16_t sessionId = 4242;

    if (const auto type = classifyIncoming (data, length))
    {
        switch (*type)
        {
            case MessageType::Hello:
                if (const auto hello = parseHello (data, length))
                {
                    // Whatever the session number, nothing but the code opens the pairing.
                    const auto accepted = isHelloAccepted (*hello, sessionId, token);

                    if (accepted && hello->token != token)
                        std::abort();

                    if (makeHelloReply (accepted)[1] != (accepted ? 1 : 0))
                        std::abort();
                }
                break;

            case MessageType::ConfigRequest:
                if (const auto request = parseConfigRequest (data, length))
                {
                    for (const auto paired : { false, true })
                    {
                        ConfigReply reply;
                        reply.status = judgeConfigRequest (*request, paired, sessionId, token);
                        reply.accepted = reply.status == ConfigStatus::Accepted;
                        reply.quality = (QualityMode) request->quality;
                        reply.numChannels = data[0];

                        if (! paired && reply.accepted)
                            std::abort();

                        makeConfigReply (reply);
                    }
                }
                break;

            default:
                break;
        }
    }

    // What a phone reads back must survive anything too.
    parseInfoReply (data, length);
    parseConfigReply (data, length);

    if (const auto packet = parseAudioPacket (data, length))
    {
        std::vector<float> samples (packet->payloadSize / 4);
        readSamples (packet->payload, samples.size(), samples.data());
    }

    return 0;
}
