#include "AdvertisedAddress.h"

#include "AddressSelection.h"

AdvertisedAddress::AdvertisedAddress() = default;
AdvertisedAddress::~AdvertisedAddress() = default;

void AdvertisedAddress::choose()
{
    advertisedHost = AddressSelection::selectLocalAddress ({}, {});
    chosen = true;
}

void AdvertisedAddress::markPortInUse()
{
    portInUse = true;
}

juce::String AdvertisedAddress::get() const
{
    if (portInUse)
        return "Port in use!";

    const juce::ScopedLock sl (pairingLock);
    return advertisedHost;
}

juce::String AdvertisedAddress::getForBrowsers()
{
    // Another instance has the app's port; browsers are served on a port of their own, so
    // they still need an address. Whoever asks at the same time waits for the one choice.
    if (portInUse)
        std::call_once (choiceForBrowsers, [this] {
            const auto selected = AddressSelection::selectLocalAddress ({}, {});
            const juce::ScopedLock sl (pairingLock);
            advertisedHost = selected;
            lastHostRefreshMs = juce::Time::getMillisecondCounterHiRes();
            chosen = true;
        });

    refresh();
    const juce::ScopedLock sl (pairingLock);
    return advertisedHost;
}

void AdvertisedAddress::refresh()
{
    if (! chosen)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    juce::String hint, previous;

    {
        const juce::ScopedLock sl (pairingLock);

        if (now - lastHostRefreshMs <= refreshIntervalMs)
            return;

        lastHostRefreshMs = now;
        hint = phoneSubnetHint;
        previous = advertisedHost;
    }

    const auto selected = AddressSelection::selectLocalAddress (hint, previous);

    const juce::ScopedLock sl (pairingLock);
    advertisedHost = selected;
}

juce::String AdvertisedAddress::noteInfoRequestFrom (const juce::String& sender)
{
    const juce::ScopedLock sl (pairingLock);
    phoneSubnetHint = sender;
    return advertisedHost;
}
