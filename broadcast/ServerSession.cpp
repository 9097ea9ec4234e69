#include "ServerSession.h"

namespace
{
    constexpr const char* addressKey = "serverAddress";
    constexpr const char* passwordForKey = "passwordKeptFor";
    constexpr const char* certificateKey = "trustCertificateFile";
}

ServerSession::ServerSession (const juce::File& folder)
    : settingsFile (folder.getChildFile ("TessivoServer.settings")), store (folder)
{
    savedAddress = openSettings()->getValue (addressKey);
}

ServerSession::~ServerSession()
{
    sender.stop();
}

std::unique_ptr<juce::PropertiesFile> ServerSession::openSettings() const
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (settingsFile, options);
}

juce::String ServerSession::start (const juce::String& typed, const juce::String& password)
{
    const std::scoped_lock sl (controlLock);
    std::string problem;
    const auto address = ServerAddress::parse (typed.toStdString(), &problem);

    if (! address.has_value())
        return problem;

    const auto account = juce::String (address->url());
    std::unique_lock storing (storeLock);
    auto secret = password;

    if (secret.isEmpty())
    {
        if (const auto kept = store.load (account))
            secret = *kept;
        else
            return "Enter the mount's source password";
    }

    auto settings = openSettings();
    settings->setValue (addressKey, typed.trim());

    IcecastSender::Settings s;
    s.server = *address;
    s.password = secret.toStdString();
    s.caFile = settings->getValue (certificateKey).toStdString();
    settings->saveIfNeeded();

    if (password.isNotEmpty())
    {
        // Kept only once the server took it: a mistyped password is not kept.
        s.onAccepted = [this, account, password] {
            const std::scoped_lock keeping (storeLock);
            const auto place = store.save (account, password);
            auto kept = openSettings();
            kept->setValue (passwordForKey, place != SecretStore::Where::none ? account : juce::String());
            kept->saveIfNeeded();
            passwordPlace = place;
        };
    }

    savedAddress = typed.trim();
    storing.unlock();   // the sender's thread takes it once the server accepts

    current = address;
    sender.start (std::move (s));
    return {};
}

void ServerSession::stop()
{
    const std::scoped_lock sl (controlLock);
    sender.stop();
}

juce::String ServerSession::getSavedAddress() const
{
    const std::scoped_lock sl (storeLock);
    return savedAddress;
}

bool ServerSession::hasSavedPassword (const juce::String& typed) const
{
    const auto address = ServerAddress::parse (typed.toStdString());
    const std::scoped_lock sl (storeLock);
    return address.has_value() && openSettings()->getValue (passwordForKey) == juce::String (address->url());
}

juce::String ServerSession::getListenerLink() const
{
    const std::scoped_lock sl (controlLock);

    if (current.has_value())
        return current->url();

    const auto saved = ServerAddress::parse (getSavedAddress().toStdString());
    return saved.has_value() ? juce::String (saved->url()) : juce::String();
}

bool ServerSession::isUnencrypted() const
{
    const std::scoped_lock sl (controlLock);
    return current.has_value() && ! current->secure && ! current->isLoopback();
}

bool ServerSession::wantsAudio (double)
{
    return sender.getState() == SendState::sending;
}

void ServerSession::takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double)
{
    sender.push (interleaved, frames, channels, (int) sampleRate);
}
