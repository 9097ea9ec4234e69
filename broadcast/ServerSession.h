#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "IcecastSender.h"
#include "SecretStore.h"

#include "streaming/AudioTap.h"

#include <atomic>
#include <memory>
#include <mutex>

/** The plug-in's side of sending to a streaming server: what the window starts and stops, what
    it shows, and the mix from the session's network thread (AudioTap) into the sender.

    Kept for this user, never in the host's project: the server's address (and, optionally, a
    certificate to trust for it, "trustCertificateFile") in TessivoServer.settings, and the
    password in the SecretStore, one per address.

    Threads: the message thread starts, stops and reads the status (controlLock); the network
    thread asks and hands over audio without waiting (the sender's fifo); the sender has its own.
*/
class ServerSession final : public AudioTap
{
public:
    explicit ServerSession (const juce::File& settingsFolder = SecretStore::defaultFolder());
    ~ServerSession() override;

    //==============================================================================
    // Message thread.

    /** Starts sending to address as typed, with password, or with the one kept for that address
        when password is empty. Empty on success, else what is wrong, in words. */
    juce::String start (const juce::String& address, const juce::String& password);

    /** Stops sending; what was kept stays kept. */
    void stop();

    bool isStarted() const noexcept { return sender.isStarted(); }
    IcecastSender::Status getStatus() const { return sender.getStatus(); }

    /** The address last sent to, as the user typed it (empty before the first time). */
    juce::String getSavedAddress() const;

    /** A password is kept for this address. */
    bool hasSavedPassword (const juce::String& address) const;

    /** Where the password was kept: a new one is kept once the server took it (a refused one
        never is); none until then. */
    SecretStore::Where getPasswordPlace() const noexcept { return passwordPlace.load(); }

    /** What listeners open: the server's mount, while sending or once one was given. */
    juce::String getListenerLink() const;

    /** The address is plain http to another computer: the password crosses the network as it is. */
    bool isUnencrypted() const;

    juce::File getSettingsFile() const { return settingsFile; }

    //==============================================================================
    // Network thread.
    bool isActive() const noexcept override { return sender.isStarted(); }
    bool wantsAudio (double nowMs) override;
    void takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double nowMs) override;

private:
    std::unique_ptr<juce::PropertiesFile> openSettings() const;

    const juce::File settingsFile;
    SecretStore store;
    IcecastSender sender;

    mutable std::mutex controlLock;
    std::optional<ServerAddress> current;

    // The store and the settings file: the message thread, and the sender's thread once the
    // server took a new password (a keyring may take its time: never the message thread's).
    mutable std::mutex storeLock;
    std::atomic<SecretStore::Where> passwordPlace { SecretStore::Where::none };
    juce::String savedAddress;   // under storeLock

    JUCE_DECLARE_NON_COPYABLE (ServerSession)
};
