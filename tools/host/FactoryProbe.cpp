#include "FactoryProbe.h"

// The SDK's own headers shadow a member in a constructor.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ipluginbase.h>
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

#include <atomic>
#include <cstring>

using namespace Steinberg;

namespace
{
    using TessivoVst3::IPluginCompatibility;
    using TessivoVst3::pluginCompatibilityIid;

    /** The class ID as the SDK's four 32-bit words, the same text on every platform. */
    juce::String classIdToString (const TUID id)
    {
        const auto* b = reinterpret_cast<const uint8*> (id);
        uint32 words[4];

       #if COM_COMPATIBLE
        words[0] = (uint32) b[0] | ((uint32) b[1] << 8) | ((uint32) b[2] << 16) | ((uint32) b[3] << 24);
        words[1] = ((uint32) b[4] << 16) | ((uint32) b[5] << 24) | (uint32) b[6] | ((uint32) b[7] << 8);
        words[2] = ((uint32) b[8] << 24) | ((uint32) b[9] << 16) | ((uint32) b[10] << 8) | (uint32) b[11];
        words[3] = ((uint32) b[12] << 24) | ((uint32) b[13] << 16) | ((uint32) b[14] << 8) | (uint32) b[15];
       #else
        for (int w = 0; w < 4; ++w)
            words[w] = ((uint32) b[4 * w] << 24) | ((uint32) b[4 * w + 1] << 16) | ((uint32) b[4 * w + 2] << 8) | (uint32) b[4 * w + 3];
       #endif

        juce::String s;

        for (auto w : words)
            s << juce::String::toHexString ((juce::int64) w).paddedLeft ('0', 8).toUpperCase();

        return s;
    }

    juce::String fromChar16 (const char16* text)
    {
        juce::String s;

        for (int i = 0; text[i] != 0; ++i)
            s += juce::String::charToString ((juce::juce_wchar) text[i]);

        return s;
    }

    /** A growing memory stream for the compatibility answer. */
    class MemoryStream final : public IBStream
    {
    public:
        virtual ~MemoryStream() = default;

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (queried, FUnknown_iid) || FUnknownPrivate::iidEqual (queried, IBStream_iid))
            {
                addRef();
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return (uint32) ++refCount; }
        uint32 PLUGIN_API release() override  { return (uint32) --refCount; }   // lives on the stack

        tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
        {
            if (numBytesRead != nullptr)
                *numBytesRead = 0;

            return kResultFalse;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (buffer == nullptr || numBytes < 0)
                return kInvalidArgument;

            data.append (buffer, (size_t) numBytes);

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64, int32, int64*) override   { return kNotImplemented; }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos != nullptr)
                *pos = (int64) data.getSize();

            return kResultOk;
        }

        juce::MemoryBlock data;

    private:
        std::atomic<int> refCount { 1 };
    };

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

        bool isSupported() const   { return file != nullptr; }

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

    struct Translation { WORD language, codePage; };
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
    using EntryFn = bool (PLUGIN_API*) ();
    auto entry = (EntryFn) library.getFunction ("InitDll");
    auto exit = (EntryFn) library.getFunction ("ExitDll");
    const auto entered = entry == nullptr || entry();
   #else
    using EntryFn = bool (PLUGIN_API*) (void*);
    using ExitFn = bool (PLUGIN_API*) ();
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
        c.classId = classIdToString (basic.cid);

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

            if (factory3->getClassInfoUnicode (i, &infoW) == kResultOk && fromChar16 (infoW.name) != c.name)
                c.name << " (unicode name differs: " << fromChar16 (infoW.name) << ")";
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
            MemoryStream stream;
            StderrCapture capture;
            const auto canCount = capture.isSupported();
            const auto result = compatibility->getCompatibilityJSON (&stream);
            const auto written = capture.finish();

            report.compatibilityQueried = result == kResultOk;
            report.compatibilityJson = stream.data.toString();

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

    if (factory3 != nullptr)  factory3->release();
    if (factory2 != nullptr)  factory2->release();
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
