#include "FactoryProbe.h"

// The SDK's own headers shadow a member in a constructor.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ipluginbase.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include "plugin/PluginCompatibilityInterface.h"

#if JUCE_LINUX
#include <unistd.h>
#elif JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <cstring>

using namespace Steinberg;

namespace
{
    using TessivoVst3::IPluginCompatibility;
    using TessivoVst3::pluginCompatibilityIid;

    /** Counts the plug-in's address-selection log lines written to stderr while it is alive:
        every processor that binds its port writes exactly one when it is constructed.
    */
    class StderrCapture
    {
    public:
        StderrCapture()
        {
#if JUCE_LINUX
            std::fflush (stderr);
            file = std::tmpfile();

            if (file != nullptr)
            {
                saved = dup (2);
                dup2 (fileno (file), 2);
            }
#endif
        }

        /** Restores stderr and returns what was written meanwhile (empty where unsupported). */
        juce::String finish()
        {
            juce::String text;

#if JUCE_LINUX
            if (file != nullptr)
            {
                std::fflush (stderr);
                dup2 (saved, 2);
                close (saved);

                std::rewind (file);
                juce::MemoryOutputStream out;
                char buffer[4096];

                for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
                    out.write (buffer, n);

                std::fclose (file);
                file = nullptr;
                text = out.toString();
                std::fputs (text.toRawUTF8(), stderr);   // keep it visible
            }
#endif

            return text;
        }

        bool isSupported() const { return file != nullptr; }

    private:
        FILE* file = nullptr;
        int saved = -1;
    };
}

juce::File FactoryProbe::findModuleBinary (const juce::File& bundle)
{
#if JUCE_WINDOWS
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#else
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
#endif
}

juce::StringPairArray FactoryProbe::readVersionResource ([[maybe_unused]] const juce::File& binary)
{
    juce::StringPairArray values;

#if JUCE_WINDOWS
    const auto path = binary.getFullPathName().toWideCharPointer();
    DWORD ignored = 0;
    const auto size = GetFileVersionInfoSizeW (path, &ignored);

    if (size == 0)
        return values;

    juce::HeapBlock<char> data (size);

    if (! GetFileVersionInfoW (path, 0, size, data))
        return values;

    struct Translation
    {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;

    if (! VerQueryValueW (data, L"\\VarFileInfo\\Translation", (void**) &translations, &length)
        || length < sizeof (Translation))
        return values;

    const auto block = "\\StringFileInfo\\"
        + juce::String::toHexString ((int) translations[0].language).paddedLeft ('0', 4)
        + juce::String::toHexString ((int) translations[0].codePage).paddedLeft ('0', 4) + "\\";

    for (auto* key : { "CompanyName", "FileDescription", "ProductName", "FileVersion", "ProductVersion" })
    {
        wchar_t* text = nullptr;

        if (VerQueryValueW (data, (block + key).toWideCharPointer(), (void**) &text, &length) && text != nullptr)
            values.set (key, juce::String (text));
    }
#endif

    return values;
}

FactoryProbe::Report FactoryProbe::probe (const juce::File& bundle)
{
    Report report;
    const auto binary = findModuleBinary (bundle);
    report.versionResource = readVersionResource (binary);

    juce::DynamicLibrary library;

    if (! library.open (binary.getFullPathName()))
    {
        report.error = "cannot load " + binary.getFullPathName();
        return report;
    }

#if JUCE_WINDOWS
    using EntryFn = bool (PLUGIN_API*)();
    auto entry = (EntryFn) library.getFunction ("InitDll");
    auto exit = (EntryFn) library.getFunction ("ExitDll");
    const auto entered = entry == nullptr || entry();
#else
    using EntryFn = bool (PLUGIN_API*) (void*);
    using ExitFn = bool (PLUGIN_API*)();
    auto entry = (EntryFn) library.getFunction ("ModuleEntry");
    auto exit = (ExitFn) library.getFunction ("ModuleExit");
    const auto entered = entry != nullptr && entry (library.getNativeHandle());
#endif

    if (! entered)
    {
        report.error = "the module's entry function failed";
        return report;
    }

    auto getFactory = (GetFactoryProc) library.getFunction ("GetPluginFactory");
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;

    if (factory == nullptr)
    {
        report.error = "GetPluginFactory is missing or returned nothing";
        return report;
    }

    report.loaded = true;

    PFactoryInfo info;

    if (factory->getFactoryInfo (&info) == kResultOk)
    {
        report.vendor = info.vendor;
        report.url = info.url;
        report.email = info.email;
        report.flags = info.flags;
    }

    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    factory->queryInterface (IPluginFactory2_iid, (void**) &factory2);
    factory->queryInterface (IPluginFactory3_iid, (void**) &factory3);

    TUID compatibilityClass {};
    bool hasCompatibilityClass = false;

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        ClassInfo c;
        c.index = (int) i;

        PClassInfo basic;

        if (factory->getClassInfo (i, &basic) != kResultOk)
            continue;

        c.category = basic.category;
        c.name = basic.name;
        c.cardinality = basic.cardinality;
        char8 classId[33] {};
        FUID::fromTUID (basic.cid).toString (classId);
        c.classId = classId;

        if (factory2 != nullptr)
        {
            PClassInfo2 info2;

            if (factory2->getClassInfo2 (i, &info2) == kResultOk)
            {
                c.subCategories = info2.subCategories;
                c.vendor = info2.vendor;
                c.version = info2.version;
                c.sdkVersion = info2.sdkVersion;
                c.classFlags = info2.classFlags;
            }
        }

        if (factory3 != nullptr)
        {
            PClassInfoW infoW;

            if (factory3->getClassInfoUnicode (i, &infoW) == kResultOk && fromUtf16 (infoW.name) != c.name)
                c.name << " (unicode name differs: " << fromUtf16 (infoW.name) << ")";
        }

        if (c.category == TessivoVst3::pluginCompatibilityCategory)
        {
            std::memcpy (compatibilityClass, basic.cid, sizeof (TUID));
            hasCompatibilityClass = true;
        }

        report.classes.add (c);
    }

    if (hasCompatibilityClass)
    {
        IPluginCompatibility* compatibility = nullptr;

        if (factory->createInstance (compatibilityClass, pluginCompatibilityIid, (void**) &compatibility) == kResultOk
            && compatibility != nullptr)
        {
            Steinberg::MemoryStream stream;
            StderrCapture capture;
            const auto canCount = capture.isSupported();
            const auto result = compatibility->getCompatibilityJSON (&stream);
            const auto written = capture.finish();

            report.compatibilityQueried = result == kResultOk;
            report.compatibilityJson = juce::String::fromUTF8 (stream.getData(), (int) stream.getSize());

            if (canCount)
            {
                report.processorsDuringQuery = 0;

                for (const auto& line : juce::StringArray::fromLines (written))
                    if (line.startsWith ("Tessivo local IPv4 candidates:"))
                        ++report.processorsDuringQuery;
            }

            compatibility->release();
        }
    }

    if (factory3 != nullptr)
        factory3->release();
    if (factory2 != nullptr)
        factory2->release();
    factory->release();

    if (exit != nullptr)
    {
        [[maybe_unused]] const auto exited = exit();

#if JUCE_WINDOWS
        report.moduleExit = juce::String ("ExitDll returned ") + (exited ? "true" : "false");
#endif
    }

    return report;
}
