#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/** The streaming server's source password, kept for this user of this computer, with the
    operating system's protection where there is one, and never beside the host's project:

    - Windows: encrypted with the user's own key (the system's data protection, DPAPI) into the
      per-user settings folder; only this user on this computer can decrypt it.
    - Linux with a desktop keyring running (a Secret Service on the session bus, as GNOME's and
      KDE's are): in the keyring, through libsecret, loaded at run time.
    - Linux without one: a file in the per-user settings folder that only the user may read
      (mode 600, in a folder of mode 700); the password is in it as it is.

    One password per server address (the account): another address finds none. Calls may block
    while a keyring asks the user to unlock it, so they are made on the message thread in
    answer to a click, never on the audio or network thread.
*/
class SecretStore
{
public:
    enum class Where
    {
        none,
        windowsDataProtection,
        desktopKeyring,
        privateFile
    };

    /** folder: where the files go (the per-user settings folder unless a test gives another). */
    explicit SecretStore (const juce::File& folder = defaultFolder());

    /** Keeps secret for account, in the best place there is; where it went (none: it could not). */
    Where save (const juce::String& account, const juce::String& secret);

    /** The secret kept for account, if any. */
    std::optional<juce::String> load (const juce::String& account);

    /** Forgets whatever is kept for account. */
    void forget (const juce::String& account);

    /** Where save would keep a secret now. */
    Where getBestPlace() const;

    static juce::String describe (Where);

    /** The per-user settings folder: %APPDATA%\Tessivo, ~/.config/Tessivo. */
    static juce::File defaultFolder();

    juce::File getPrivateFile() const { return folder.getChildFile ("TessivoServer.secret"); }

private:
    const juce::File folder;
};
