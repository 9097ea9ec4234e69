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

std::optional<HostedPlugin::ComponentState> HostedPlugin::readComponentState()
{
    juce::MemoryBlock block;
    instance->getStateInformation (block);

    ComponentState state;
    state.xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (state.xml == nullptr)
        return std::nullopt;

    auto* component = state.xml->getChildByName ("IComponent");

    if (component == nullptr || ! state.component.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;

    // The framework's client appends its own private data after the plug-in's state:
    // [plug-in state][int64 0][private data][int64 private size]["JUCEPrivateData"].
    const juce::String magic ("JUCEPrivateData");
    const auto total = (juce::int64) state.component.getSize();
    const auto magicSize = (juce::int64) magic.getNumBytesAsUTF8();
    state.pluginBytes = (size_t) total;

    if (total < 16 + magicSize)
        return state;

    const auto* bytes = static_cast<const char*> (state.component.getData());

    if (juce::String::fromUTF8 (bytes + total - magicSize, (int) magicSize) != magic)
        return state;

    const auto privateSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + total - magicSize - 8);
    const auto pluginBytes = total - magicSize - 8 - privateSize - 8;

    if (pluginBytes < 0)
        return std::nullopt;

    state.pluginBytes = (size_t) pluginBytes;
    return state;
}

juce::int64 HostedPlugin::getPluginStateSize()
{
    const auto state = readComponentState();
    return state.has_value() ? (juce::int64) state->pluginBytes : -1;
}

std::optional<juce::MemoryBlock> HostedPlugin::getPluginState()
{
    const auto state = readComponentState();

    if (! state.has_value())
        return std::nullopt;

    return juce::MemoryBlock (state->component.getData(), state->pluginBytes);
}

bool HostedPlugin::setPluginState (const juce::MemoryBlock& bytes)
{
    auto state = readComponentState();

    if (! state.has_value())
        return false;

    juce::MemoryBlock component (bytes);
    component.append (static_cast<const char*> (state->component.getData()) + state->pluginBytes,
                      state->component.getSize() - state->pluginBytes);

    auto* element = state->xml->getChildByName ("IComponent");
    element->deleteAllTextElements();
    element->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state->xml, block);
    instance->setStateInformation (block.getData(), (int) block.getSize());
    return true;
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
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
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
