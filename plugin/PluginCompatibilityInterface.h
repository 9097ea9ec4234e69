#pragma once

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

/** The VST3 plug-in compatibility interface, declared from its published identifier and
    method: the object writes a UTF-8 JSON array describing which older classes the module's
    classes can replace. Declared outside any anonymous namespace on purpose: the object
    behind it always comes from another binary.
*/
namespace TessivoVst3
{
    class IPluginCompatibility : public Steinberg::FUnknown
    {
    public:
        virtual Steinberg::tresult PLUGIN_API getCompatibilityJSON (Steinberg::IBStream* stream) = 0;
    };

    inline const Steinberg::TUID pluginCompatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

    constexpr const char* pluginCompatibilityCategory = "Plugin Compatibility Class";
}
