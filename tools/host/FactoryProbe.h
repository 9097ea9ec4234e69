#pragma once

#include <juce_core/juce_core.h>

/** Opens a VST3 module the way a host does (entry function, then GetPluginFactory) and reports
    its factory: vendor and flags, every class with its identity, and the compatibility class's
    answer. Speaks the module's binary interface directly, so it sees exactly what hosts see.
*/
class FactoryProbe
{
public:
    struct ClassInfo
    {
        int index = 0;
        juce::String category, name, subCategories, vendor, version, sdkVersion, classId;
        int cardinality = 0;
        juce::uint32 classFlags = 0;
    };

    struct Report
    {
        bool loaded = false;
        juce::String error;
        juce::String vendor, url, email;
        int flags = 0;
        juce::Array<ClassInfo> classes;

        bool compatibilityQueried = false;
        juce::String compatibilityJson;
        int processorsDuringQuery = -1;   // counted from the plug-in's log lines, where available

        juce::StringPairArray versionResource;   // the module's version strings (Windows)
        juce::String moduleExit;                 // what ExitDll answered (Windows)
    };

    /** The module binary inside a .vst3 bundle for this platform. */
    static juce::File findModuleBinary (const juce::File& bundle);

    static Report probe (const juce::File& bundle);

    /** A zero-terminated UTF-16 text of the SDK's (class names, program names); its character
        type is char16_t or, on Windows, wchar_t.
    */
    template <typename Char16>
    static juce::String fromUtf16 (const Char16* text)
    {
        static_assert (sizeof (Char16) == 2);
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

private:
    /** The version strings that Windows shows for a file (CompanyName, ProductVersion ...), read
        through the system's own version API; empty elsewhere or when the file has none.
    */
    static juce::StringPairArray readVersionResource (const juce::File& binary);
};
