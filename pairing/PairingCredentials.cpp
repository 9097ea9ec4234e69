#include "PairingCredentials.h"

namespace PairingCredentials
{

Credentials Credentials::draw()
{
    auto& random = juce::Random::getSystemRandom();
    Credentials c;
    c.sessionId = drawSessionId (random);
    c.token = drawToken (random);
    return c;
}

uint16_t drawSessionId (juce::Random& random)
{
    return (uint16_t) random.nextInt (0xffff);
}

juce::String drawToken (juce::Random& random)
{
    juce::String token;

    for (int i = 0; i < 8; ++i)
        token << juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);

    return token;
}

juce::String makePairingLink (const juce::String& host, uint16_t sessionId, const juce::String& token)
{
    return "tessivo://pair?v=1&host=" + host
         + "&port=" + juce::String (port)
         + "&session=" + juce::String ((int) sessionId)
         + "&token=" + token;
}

} // namespace PairingCredentials
