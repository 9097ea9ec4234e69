#include "SecretStore.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <libsecret/secret.h>
#endif

namespace
{
    constexpr const char* accountKey = "account";
    constexpr const char* secretKey = "secret";

    /** One small XML file: which account, and the secret in the form the platform keeps it. */
    juce::StringPairArray readFile (const juce::File& file)
    {
        juce::StringPairArray values;

        if (auto xml = juce::parseXML (file))
            for (auto* e : xml->getChildIterator())
                values.set (e->getStringAttribute ("name"), e->getStringAttribute ("val"));

        return values;
    }

    bool writePrivately (const juce::File& file, const juce::String& account, const juce::String& secret)
    {
        juce::XmlElement xml ("TESSIVOSECRET");

        for (const auto& [key, value] : { std::pair { accountKey, account }, std::pair { secretKey, secret } })
        {
            auto* e = xml.createNewChildElement ("VALUE");
            e->setAttribute ("name", key);
            e->setAttribute ("val", value);
        }

        const auto folder = file.getParentDirectory();

        if (! folder.createDirectory())
            return false;

#if ! JUCE_WINDOWS
        // Made private before anything is written into it.
        chmod (folder.getFullPathName().toRawUTF8(), 0700);
        const auto fresh = file.getSiblingFile (file.getFileName() + ".new");
        fresh.deleteFile();

        if (! fresh.create())
            return false;

        chmod (fresh.getFullPathName().toRawUTF8(), 0600);

        if (! fresh.replaceWithText (xml.toString()) || chmod (fresh.getFullPathName().toRawUTF8(), 0600) != 0)
            return false;

        return fresh.moveFileTo (file);
#else
        return file.replaceWithText (xml.toString());
#endif
    }

#if ! JUCE_WINDOWS
    /** libsecret's entry points, from the library loaded once, where it is installed. */
    struct Keyring
    {
        decltype (&::secret_password_store_sync) store = nullptr;
        decltype (&::secret_password_lookup_sync) lookup = nullptr;
        decltype (&::secret_password_clear_sync) clear = nullptr;
        decltype (&::secret_password_free) freePassword = nullptr;
        void (*freeError) (GError*) = nullptr;
        bool loaded = false;

        static const Keyring& get()
        {
            static const Keyring keyring;
            return keyring;
        }

        /** A keyring runs where the session has a bus to reach it on; without one, libsecret
            would try to start a bus of its own, which is no keyring. */
        static bool sessionHasBus()
        {
            if (const auto* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
                return true;

            const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
            return runtime != nullptr && juce::File (juce::String (runtime) + "/bus").exists();
        }

        static const SecretSchema* schema()
        {
            static const SecretSchema s = { "app.tessivo.ServerPassword", SECRET_SCHEMA_NONE, { { "server", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } }, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
            return &s;
        }

        void dropError (GError* error) const
        {
            if (error != nullptr)
                freeError (error);
        }

    private:
        Keyring()
        {
            auto* handle = dlopen ("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
                return;

            const auto take = [handle] (auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
                return function != nullptr;
            };

            loaded = take (store, "secret_password_store_sync") && take (lookup, "secret_password_lookup_sync")
                && take (clear, "secret_password_clear_sync") && take (freePassword, "secret_password_free")
                && take (freeError, "g_error_free");
        }
    };

    bool keyringUsable()
    {
        return Keyring::get().loaded && Keyring::sessionHasBus();
    }
#endif

#if JUCE_WINDOWS
    /** The user's own key, with the account as extra entropy: a blob moved to another account's
        slot does not open. */
    juce::String protect (const juce::String& account, const juce::String& secret)
    {
        const auto plain = secret.toStdString();
        const auto extra = account.toStdString();
        DATA_BLOB in { (DWORD) plain.size(), (BYTE*) plain.data() }, entropy { (DWORD) extra.size(), (BYTE*) extra.data() }, out {};

        if (! CryptProtectData (&in, L"Tessivo server password", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return {};

        const auto text = juce::Base64::toBase64 (out.pbData, out.cbData);
        LocalFree (out.pbData);
        return text;
    }

    std::optional<juce::String> unprotect (const juce::String& account, const juce::String& blob)
    {
        juce::MemoryOutputStream bytes;

        if (! juce::Base64::convertFromBase64 (bytes, blob))
            return std::nullopt;

        const auto extra = account.toStdString();
        DATA_BLOB in { (DWORD) bytes.getDataSize(), (BYTE*) bytes.getData() }, entropy { (DWORD) extra.size(), (BYTE*) extra.data() }, out {};

        if (! CryptUnprotectData (&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;

        const auto secret = juce::String::fromUTF8 ((const char*) out.pbData, (int) out.cbData);
        SecureZeroMemory (out.pbData, out.cbData);
        LocalFree (out.pbData);
        return secret;
    }
#endif
}

SecretStore::SecretStore (const juce::File& f) : folder (f)
{
}

juce::File SecretStore::defaultFolder()
{
    // Where the framework's per-user properties files go on each system.
    juce::PropertiesFile::Options options;
    options.applicationName = "TessivoServer";
    options.filenameSuffix = "settings";
    options.folderName = "Tessivo";
    options.osxLibrarySubFolder = "Application Support";
    return options.getDefaultFile().getParentDirectory();
}

SecretStore::Where SecretStore::getBestPlace() const
{
#if JUCE_WINDOWS
    return Where::windowsDataProtection;
#else
    return keyringUsable() ? Where::desktopKeyring : Where::privateFile;
#endif
}

juce::String SecretStore::describe (Where where)
{
    switch (where)
    {
        case Where::windowsDataProtection: return "Windows' data protection";
        case Where::desktopKeyring: return "the desktop keyring";
        case Where::privateFile: return "a file only you can read";
        case Where::none: break;
    }

    return "nowhere";
}

SecretStore::Where SecretStore::save (const juce::String& account, const juce::String& secret)
{
#if JUCE_WINDOWS
    const auto blob = protect (account, secret);
    return blob.isNotEmpty() && writePrivately (getPrivateFile(), account, blob) ? Where::windowsDataProtection : Where::none;
#else
    if (keyringUsable())
    {
        const auto& k = Keyring::get();
        GError* error = nullptr;
        const auto stored = k.store (Keyring::schema(), SECRET_COLLECTION_DEFAULT, "Tessivo: streaming server password",
                                     secret.toRawUTF8(), nullptr, &error, "server", account.toRawUTF8(), nullptr);
        k.dropError (error);

        if (stored)
        {
            // Only one place holds it.
            getPrivateFile().deleteFile();
            return Where::desktopKeyring;
        }
    }

    return writePrivately (getPrivateFile(), account, secret) ? Where::privateFile : Where::none;
#endif
}

std::optional<juce::String> SecretStore::load (const juce::String& account)
{
#if ! JUCE_WINDOWS
    if (keyringUsable())
    {
        const auto& k = Keyring::get();
        GError* error = nullptr;
        auto* found = k.lookup (Keyring::schema(), nullptr, &error, "server", account.toRawUTF8(), nullptr);
        k.dropError (error);

        if (found != nullptr)
        {
            const auto secret = juce::String::fromUTF8 (found);
            k.freePassword (found);
            return secret;
        }
    }
#endif

    const auto values = readFile (getPrivateFile());

    if (values[accountKey] != account || values[secretKey].isEmpty())
        return std::nullopt;

#if JUCE_WINDOWS
    return unprotect (account, values[secretKey]);
#else
    return values[secretKey];
#endif
}

void SecretStore::forget (const juce::String& account)
{
#if ! JUCE_WINDOWS
    if (keyringUsable())
    {
        const auto& k = Keyring::get();
        GError* error = nullptr;
        k.clear (Keyring::schema(), nullptr, &error, "server", account.toRawUTF8(), nullptr);
        k.dropError (error);
    }
#endif

    if (readFile (getPrivateFile())[accountKey] == account)
        getPrivateFile().deleteFile();
}
