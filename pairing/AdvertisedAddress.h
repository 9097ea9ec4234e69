#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

/** The local address the phone is told to send to, and the phone's own address as a hint for
    choosing it.

    The message thread asks for it (and may re-select it) through the pairing link; the network
    thread records the hint and copies the address for its information replies. Both go through
    pairingLock, which is held only to copy or store a text, never while the adapters are listed.
*/
class AdvertisedAddress
{
public:
    AdvertisedAddress();
    ~AdvertisedAddress();

    /** The first choice, made once the port is bound and before any other thread looks. */
    void choose();

    /** Shown instead of an address when the port could not be bound; never re-selected. */
    void markPortInUse();

    /** The address text as it stands ("Port in use!" when the port could not be bound). */
    juce::String get() const;

    /** The address browsers are served on, re-selected as refresh does: the advertised one; or,
        when the port could not be bound (the app is still told "Port in use!"), one chosen for
        browsers alone when they are first asked for. Any thread.
    */
    juce::String getForBrowsers();

    /** Re-selects the address, at most every 2000 ms (listing the adapters can be slow). */
    void refresh();

    /** Records an information request's sender as the hint and returns the address to tell it. */
    juce::String noteInfoRequestFrom (const juce::String& sender);

    static constexpr double refreshIntervalMs = 2000.0;

private:
    juce::String advertisedHost;
    juce::String phoneSubnetHint;
    double lastHostRefreshMs = 0.0;
    std::atomic<bool> chosen { false };   // set before other threads start, or once for browsers
    bool portInUse = false;               // set before other threads start, read-only afterwards
    std::once_flag choiceForBrowsers;
    juce::CriticalSection pairingLock;

    JUCE_DECLARE_NON_COPYABLE (AdvertisedAddress)
};
