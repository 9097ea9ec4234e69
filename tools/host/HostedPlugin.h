#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** One Tessivo instance loaded through the framework's VST3 hosting, as a DAW would load it. */
class HostedPlugin
{
public:
    /** Loads the bundle's audio effect; on failure, error says why. */
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    juce::AudioPluginInstance& getInstance() { return *instance; }

    /** Asks the plug-in whether it takes a layout (while it is not processing). */
    bool acceptsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    /** Switches to mono or stereo in and out; false when the plug-in refuses. */
    bool setChannels (int channels);

    /** The plug-in's own part of the component state, without the framework's trailer; -1 when
        the state can't be read or has an unexpected shape.
    */
    juce::int64 getPluginStateSize();

    /** That part itself; nothing when the state can't be read. */
    std::optional<juce::MemoryBlock> getPluginState();

    /** Restores the instance's state as it is with its own part replaced by bytes, the
        framework's trailer kept, as a project saved with those bytes would restore it.
    */
    bool setPluginState (const juce::MemoryBlock& bytes);

    juce::String describe() const;

private:
    juce::String describePrograms() const;

    /** The host's state, its component part, and where in that the framework's trailer begins. */
    struct ComponentState
    {
        std::unique_ptr<juce::XmlElement> xml;
        juce::MemoryBlock component;
        size_t pluginBytes = 0;
    };

    std::optional<ComponentState> readComponentState();

    explicit HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> i) : instance (std::move (i)) {}

    std::unique_ptr<juce::AudioPluginInstance> instance;
};
