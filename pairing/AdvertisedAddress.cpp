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
    advertisedHost = "Port in use!";
}

juce::String AdvertisedAddress::get() const
{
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
