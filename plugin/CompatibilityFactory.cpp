/*  The module's VST3 entry point.

    The framework's factory lists the audio module and the edit controller. This thin layer
    wraps it and adds a third class, the plug-in compatibility class, whose object answers that
    Tessivo replaces no other plug-in. The framework's own entry point is compiled under another
    name; everything except the third class is forwarded to it unchanged.
*/

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <pluginterfaces/base/ipluginbase.h>

#include "BlockSplittingComponent.h"
#include "PluginCompatibilityInterface.h"

#include <atomic>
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

    /** Reference counting shared by the two objects below. */
    template <typename Derived>
    struct RefCounted
    {
        uint32 PLUGIN_API addRefImpl()  { return (uint32) ++refCount; }

        uint32 PLUGIN_API releaseImpl()
        {
            const auto remaining = --refCount;

            if (remaining == 0)
                delete static_cast<Derived*> (this);

            return (uint32) remaining;
        }

        std::atomic<int> refCount { 1 };
    };

    //==============================================================================
    class PluginCompatibility final : public IPluginCompatibility,
                                      private RefCounted<PluginCompatibility>
    {
    public:
        virtual ~PluginCompatibility() = default;

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (iidEqual (queried, FUnknown_iid) || iidEqual (queried, pluginCompatibilityIid))
            {
                addRef();
                *obj = static_cast<IPluginCompatibility*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return addRefImpl(); }
        uint32 PLUGIN_API release() override  { return releaseImpl(); }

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
                 ? kResultOk : kResultFalse;
        }

    private:
        friend struct RefCounted<PluginCompatibility>;
        juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    };

    //==============================================================================
    void copyAscii (char16* dest, const char* source, size_t capacity)
    {
        size_t i = 0;

        for (; i + 1 < capacity && source[i] != 0; ++i)
            dest[i] = (char16) source[i];

        dest[i] = 0;
    }

    class CompatibilityFactory final : public IPluginFactory3,
                                       private RefCounted<CompatibilityFactory>
    {
    public:
        explicit CompatibilityFactory (IPluginFactory* frameworkFactory)
            : inner (frameworkFactory)
        {
            inner->queryInterface (IPluginFactory2_iid, (void**) &inner2);
            inner->queryInterface (IPluginFactory3_iid, (void**) &inner3);
        }

        virtual ~CompatibilityFactory()
        {
            if (inner3 != nullptr)  inner3->release();
            if (inner2 != nullptr)  inner2->release();
            inner->release();

            if (instance == this)
                instance = nullptr;
        }

        static CompatibilityFactory* instance;

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (iidEqual (queried, FUnknown_iid) || iidEqual (queried, IPluginFactory_iid)
                || (iidEqual (queried, IPluginFactory2_iid) && inner2 != nullptr)
                || (iidEqual (queried, IPluginFactory3_iid) && inner3 != nullptr))
            {
                addRef();
                *obj = static_cast<IPluginFactory3*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return addRefImpl(); }
        uint32 PLUGIN_API release() override  { return releaseImpl(); }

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

            auto* object = new PluginCompatibility();
            const auto result = object->queryInterface (queried, obj);
            object->release();
            return result;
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
        friend struct RefCounted<CompatibilityFactory>;

        /** The framework's audio component, behind a guard against oversized blocks. */
        tresult createGuardedComponent (FIDString cid, FIDString queried, void** obj)
        {
            if (obj == nullptr || queried == nullptr)
                return kInvalidArgument;

            Vst::IComponent* component = nullptr;
            const auto created = inner->createInstance (cid, Vst::IComponent_iid, (void**) &component);

            if (created != kResultOk || component == nullptr)
            {
                *obj = nullptr;
                return created != kResultOk ? created : kNoInterface;
            }

            Vst::IAudioProcessor* processor = nullptr;

            if (component->queryInterface (Vst::IAudioProcessor_iid, (void**) &processor) != kResultOk || processor == nullptr)
            {
                const auto result = component->queryInterface (queried, obj);
                component->release();
                return result;
            }

            auto* guard = new BlockSplittingComponent (component, processor);
            const auto result = guard->queryInterface (queried, obj);
            guard->release();
            return result;
        }

        int32 compatibilityIndex()   { return inner->countClasses(); }

        IPluginFactory* inner = nullptr;
        IPluginFactory2* inner2 = nullptr;
        IPluginFactory3* inner3 = nullptr;
    };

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
