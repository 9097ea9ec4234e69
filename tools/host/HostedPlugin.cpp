#include "HostedPlugin.h"

#include "FactoryProbe.h"

// The SDK's own headers shadow a member in a constructor.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;

   #if JUCE_WINDOWS
    // The framework's Windows hosting opens the module file itself, not the bundle around it.
    format.findAllTypesForFile (types, FactoryProbe::findModuleBinary (bundle).getFullPathName());
   #else
    format.findAllTypesForFile (types, bundle.getFullPathName());
   #endif

    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return {};
    }

    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        return {};

    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (instance)));
}

bool HostedPlugin::acceptsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    auto layout = instance->getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;
    return instance->checkBusesLayoutSupported (layout);
}

bool HostedPlugin::setChannels (int channels)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    auto layout = instance->getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    return instance->setBusesLayout (layout);
}

juce::int64 HostedPlugin::getPluginStateSize()
{
    juce::MemoryBlock block;
    instance->getStateInformation (block);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
        return -1;

    auto* component = xml->getChildByName ("IComponent");

    if (component == nullptr)
        return -1;

    juce::MemoryBlock state;

    if (! state.fromBase64Encoding (component->getAllSubText()))
        return -1;

    // The framework's client appends its own private data after the plug-in's state:
    // [plug-in state][int64 0][private data][int64 private size]["JUCEPrivateData"].
    const juce::String magic ("JUCEPrivateData");
    const auto total = (juce::int64) state.getSize();
    const auto magicSize = (juce::int64) magic.getNumBytesAsUTF8();

    if (total < 16 + magicSize)
        return total;

    const auto* bytes = static_cast<const char*> (state.getData());

    if (juce::String::fromUTF8 (bytes + total - magicSize, (int) magicSize) != magic)
        return total;

    const auto privateSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + total - magicSize - 8);
    return total - magicSize - 8 - privateSize - 8;
}

juce::String HostedPlugin::describe() const
{
    juce::String s;
    s << "name=\"" << instance->getName() << "\""
      << " inputs=" << instance->getTotalNumInputChannels()
      << " outputs=" << instance->getTotalNumOutputChannels()
      << " latency=" << instance->getLatencySamples()
      << " tail=" << instance->getTailLengthSeconds()
      << " midiIn=" << (instance->acceptsMidi() ? "yes" : "no")
      << " midiOut=" << (instance->producesMidi() ? "yes" : "no")
      << " " << describePrograms()
      << " editor=" << (instance->hasEditor() ? "yes" : "no");
    return s;
}

juce::String HostedPlugin::describePrograms() const
{
    // The program list lives on the component's unit information, which the framework's host
    // only surfaces when there is more than one program.
    using namespace Steinberg;

    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override   { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    };

    ComponentOf visitor;
    instance->getExtensions (visitor);
    auto* component = visitor.component;
    Vst::IUnitInfo* units = nullptr;

    if (component == nullptr || component->queryInterface (Vst::IUnitInfo_iid, (void**) &units) != kResultOk || units == nullptr)
        return "programLists=unknown";

    juce::String s;
    s << "programLists=" << units->getProgramListCount();

    Vst::ProgramListInfo list;

    if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == kResultTrue)
    {
        s << " programs=" << list.programCount;

        for (int32 i = 0; i < list.programCount; ++i)
        {
            Vst::String128 name {};
            units->getProgramName (list.id, i, name);
            s << " program" << i << "=\"" << FactoryProbe::fromUtf16 (name) << "\"";
        }
    }

    units->release();
    return s;
}
