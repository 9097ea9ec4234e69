/*  The module's VST3 entry point.

    The framework's factory lists the audio module and the edit controller. This thin layer
    wraps it and adds a third class, the plug-in compatibility class, whose object answers that
    Tessivo replaces no other plug-in. The framework's own entry point is compiled under another
    name; everything except the third class is forwarded to it unchanged.
*/

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>

#include "BlockSplittingComponent.h"
#include "PluginCompatibilityInterface.h"

#include <cstring>

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
    const TUID componentClassId = INLINE_UID (0xABCDEF01, 0x9182FAEB,
                                              JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

    const TUID compatibilityClassId = INLINE_UID (0xABCDEF01, 0xC0DEF00D,
                                                  JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

    using TessivoVst3::IPluginCompatibility;
    using TessivoVst3::pluginCompatibilityIid;
    constexpr auto compatibilityCategory = TessivoVst3::pluginCompatibilityCategory;
    using FUnknownPrivate::iidEqual;

    //==============================================================================
    class PluginCompatibility final : public IPluginCompatibility
    {
    public:
        PluginCompatibility() {
            FUNKNOWN_CTOR
        }

        DECLARE_FUNKNOWN_METHODS

            tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
        {
            if (stream == nullptr)
                return kInvalidArgument;

            // Asked of a real instance, as for every other class: Tessivo replaces nothing.
            delete createPluginFilter();

            const char json[] = "[]";
            int32 written = 0;
            return stream->write ((void*) json, (int32) std::strlen (json), &written) == kResultOk
                    && written == (int32) std::strlen (json)
                ? kResultOk
                : kResultFalse;
        }

    private:
        juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    };

    IMPLEMENT_FUNKNOWN_METHODS (PluginCompatibility, IPluginCompatibility, pluginCompatibilityIid)

    //==============================================================================
    void copyAscii (char16* dest, const char* source, size_t capacity)
    {
        size_t i = 0;

        for (; i + 1 < capacity && source[i] != 0; ++i)
            dest[i] = (char16) source[i];

        dest[i] = 0;
    }

    class CompatibilityFactory final : public IPluginFactory3
    {
    public:
        /** Takes over the caller's reference to the framework's factory. */
        explicit CompatibilityFactory (IPluginFactory* frameworkFactory)
            : inner (owned (frameworkFactory)), inner2 (inner), inner3 (inner)
        {
            FUNKNOWN_CTOR
        }

        ~CompatibilityFactory()
        {
            if (instance == this)
                instance = nullptr;
        }

        static CompatibilityFactory* instance;

        DECLARE_FUNKNOWN_METHODS

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
        {
            return inner->getFactoryInfo (info);
        }

        int32 PLUGIN_API countClasses() override
        {
            return inner->countClasses() + 1;
        }

        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
        {
            if (index != compatibilityIndex())
                return inner->getClassInfo (index, info);

            if (info == nullptr)
                return kInvalidArgument;

            *info = PClassInfo (compatibilityClassId, PClassInfo::kManyInstances,
                                compatibilityCategory, JucePlugin_Name);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString queried, void** obj) override
        {
            if (cid != nullptr && iidEqual (cid, componentClassId))
                return createGuardedComponent (cid, queried, obj);

            if (cid == nullptr || ! iidEqual (cid, compatibilityClassId))
                return inner->createInstance (cid, queried, obj);

            if (obj == nullptr)
                return kInvalidArgument;

            return owned (new PluginCompatibility())->queryInterface (queried, obj);
        }

        tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
        {
            if (index != compatibilityIndex())
                return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;

            if (info == nullptr)
                return kInvalidArgument;

            *info = PClassInfo2 (compatibilityClassId, PClassInfo::kManyInstances, compatibilityCategory,
                                 JucePlugin_Name, 0, "", JucePlugin_Manufacturer,
                                 JucePlugin_VersionString, kVstVersionString);
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
        {
            if (index != compatibilityIndex())
                return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;

            if (info == nullptr)
                return kInvalidArgument;

            *info = PClassInfoW();
            std::memcpy (info->cid, compatibilityClassId, sizeof (TUID));
            info->cardinality = PClassInfo::kManyInstances;
            std::strncpy (info->category, compatibilityCategory, PClassInfo::kCategorySize - 1);
            copyAscii (info->name, JucePlugin_Name, PClassInfo::kNameSize);
            info->classFlags = 0;
            info->subCategories[0] = 0;
            copyAscii (info->vendor, JucePlugin_Manufacturer, PClassInfo2::kVendorSize);
            copyAscii (info->version, JucePlugin_VersionString, PClassInfo2::kVersionSize);
            copyAscii (info->sdkVersion, kVstVersionString, PClassInfo2::kVersionSize);
            return kResultOk;
        }

        tresult PLUGIN_API setHostContext (FUnknown* context) override
        {
            return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
        }

    private:
        /** The framework's audio component, behind a guard against oversized blocks. */
        tresult createGuardedComponent (FIDString cid, FIDString queried, void** obj)
        {
            if (obj == nullptr || queried == nullptr)
                return kInvalidArgument;

            Vst::IComponent* created = nullptr;
            const auto result = inner->createInstance (cid, Vst::IComponent_iid, (void**) &created);
            const auto component = owned (created);

            if (result != kResultOk || component == nullptr)
            {
                *obj = nullptr;
                return result != kResultOk ? result : kNoInterface;
            }

            const FUnknownPtr<Vst::IAudioProcessor> processor (component);

            if (processor == nullptr)
                return component->queryInterface (queried, obj);

            return owned (new BlockSplittingComponent (component, processor))->queryInterface (queried, obj);
        }

        int32 compatibilityIndex() { return inner->countClasses(); }

        // The framework's factory, and the same object's newer interfaces where it has them.
        const IPtr<IPluginFactory> inner;
        const FUnknownPtr<IPluginFactory2> inner2;
        const FUnknownPtr<IPluginFactory3> inner3;
    };

    tresult PLUGIN_API CompatibilityFactory::queryInterface (const TUID queried, void** obj)
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IPluginFactory3)
        QUERY_INTERFACE (queried, obj, IPluginFactory::iid, IPluginFactory3)

        // A host learns the newer interfaces only when the framework's factory has them too.
        if (inner2 != nullptr)
        {
            QUERY_INTERFACE (queried, obj, IPluginFactory2::iid, IPluginFactory3)
        }

        if (inner3 != nullptr)
        {
            QUERY_INTERFACE (queried, obj, IPluginFactory3::iid, IPluginFactory3)
        }

        *obj = nullptr;
        return kNoInterface;
    }

    IMPLEMENT_REFCOUNT (CompatibilityFactory)

    CompatibilityFactory* CompatibilityFactory::instance = nullptr;
}

//==============================================================================
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (CompatibilityFactory::instance == nullptr)
    {
        auto* frameworkFactory = juceGetPluginFactory();

        if (frameworkFactory == nullptr)
            return nullptr;

        CompatibilityFactory::instance = new CompatibilityFactory (frameworkFactory);
    }
    else
    {
        CompatibilityFactory::instance->addRef();
    }

    return CompatibilityFactory::instance;
}
