#include "BrowserSession.h"

#include "WebAccess.h"
#include "WebPage.h"
#include "WebTextMessage.h"
#include "pairing/SecureRandom.h"

namespace
{
    constexpr const char* noKeyProblem = "No secure random source for the browsers' key";

    bool systemSource (void* buffer, size_t size) { return SecureRandom::fill (buffer, size); }

    /** Empty when the source fails: a key anyone could guess would let anyone on the network in. */
    std::string drawKey (BrowserSession::RandomSource source)
    {
        uint8_t bytes[16] {};

        if (! source (bytes, sizeof (bytes)))
            return {};

        return WebAccess::keyFromBytes (bytes);
    }
}

BrowserSession::BrowserSession (RandomSource keySource)
    : key (drawKey (keySource != nullptr ? keySource : systemSource))
{
}

BrowserSession::~BrowserSession()
{
    setEnabled (false, {});
}

//==============================================================================
bool BrowserSession::setEnabled (bool shouldServe, const juce::String& newAddress)
{
    const std::scoped_lock sl (controlLock);
    enabled = shouldServe;

    if (! shouldServe)
    {
        stopServing();
        problem = {};
        return true;
    }

    if (bridge != nullptr && newAddress == address)
        return true;

    return serveOn (newAddress);
}

void BrowserSession::follow (const juce::String& newAddress)
{
    const std::scoped_lock sl (controlLock);

    if (enabled && newAddress != address)
        serveOn (newAddress);
}

bool BrowserSession::serveOn (const juce::String& newAddress)
{
    stopServing();
    address = newAddress;

    if (key.empty())
    {
        problem = noKeyProblem;
        return false;
    }

    if (! WebAccess::isLocalNetworkAddress (address.toStdString()))
    {
        problem = "No local network to serve browsers on";
        return false;
    }

    // The same port as before where it is still free, so a page already open finds us again.
    const auto first = port.load() > 0 ? port.load() : WebAddress::defaultPort;

    for (int i = 0; i < portsToTry; ++i)
    {
        WebBridge::Options options;
        options.address = address.toStdString();
        options.port = WebAddress::defaultPort + (first - WebAddress::defaultPort + i) % portsToTry;

        auto fresh = std::make_unique<WebBridge> (options, key, WebPage::html());

        if (fresh->start().empty())
        {
            auto* published = fresh.get();
            auto freshFramer = std::make_unique<WebMixFramer> ([published] (std::string message, double seconds, QualityMode pageQuality) {
                published->publishAudio (std::move (message), seconds, pageQuality);
            },
                                                               nextEpoch);

            const std::scoped_lock sl (webLock);
            port = fresh->getPort();
            bridge = std::move (fresh);
            framer = std::move (freshFramer);
            wasFeeding = false;
            publishedState = nullptr;
            problem = {};
            active = true;
            return true;
        }
    }

    problem = "Ports " + juce::String (WebAddress::defaultPort) + " to " + juce::String (WebAddress::defaultPort + portsToTry - 1) + " are all in use";
    return false;
}

void BrowserSession::stopServing()
{
    std::unique_ptr<WebBridge> stopping;

    {
        const std::scoped_lock sl (webLock);
        active = false;
        feeding = false;
        stopping = std::move (bridge);

        // A page still open finds us again on the same port with the same key: what comes
        // next must not look like the stream it had.
        if (framer != nullptr)
            nextEpoch = framer->getNextEpoch();

        framer.reset();
    }

    // Every connection closes, and the web side's thread is joined, before we go on.
    if (stopping != nullptr)
        stopping->stop();
}

void BrowserSession::setAudioOn (bool on)
{
    audioOn = on;
}

juce::String BrowserSession::getLink() const
{
    const std::scoped_lock sl (controlLock);

    if (bridge == nullptr)
        return {};

    return juce::String (bridge->getUrl());
}

juce::String BrowserSession::getProblem() const
{
    const std::scoped_lock sl (controlLock);
    return problem;
}

int BrowserSession::getListenerCount() const
{
    const std::scoped_lock sl (controlLock);
    return bridge != nullptr ? bridge->getListenerCount() : 0;
}

//==============================================================================
bool BrowserSession::wantsAudio (double nowMs)
{
    std::unique_lock<std::mutex> sl (webLock, std::try_to_lock);

    // The message thread is replacing the web side: this cycle goes without.
    if (! sl.owns_lock() || bridge == nullptr)
        return false;

    // The page's own player, or the MP3 stream that a phone plays on with its screen locked,
    // its page's socket long gone: the mix flows while either listens.
    const auto listening = bridge->getListenerCount() > 0 || bridge->getStats().liveListeners.load() > 0;
    const auto wanted = audioOn.load() && listening;

    if (wanted && ! wasFeeding)
    {
        // A stream that stopped starts again as a new one.
        framer->restart();
        lastAudioMs = nowMs;
    }

    wasFeeding = wanted;
    feeding = wanted && nowMs - lastAudioMs <= silentAfterMs;

    publishState (! audioOn.load() ? "stopped" : (feeding ? "streaming" : "silent"));
    return wanted;
}

void BrowserSession::takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double nowMs)
{
    std::unique_lock<std::mutex> sl (webLock, std::try_to_lock);

    if (! sl.owns_lock() || framer == nullptr)
        return;

    lastAudioMs = nowMs;
    framer->setChoice ({ quality.load(), mono.load() });
    framer->push (interleaved, frames, channels, sampleRate, WebBridge::monotonicMs());
}

void BrowserSession::publishState (const char* state)
{
    // Pages joining later hear the latest state from the bridge itself: sent only on change.
    if (state == publishedState)
        return;

    publishedState = state;
    bridge->publishState (WebTextMessage::state (state));
}
