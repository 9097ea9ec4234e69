#pragma once

#include <juce_core/juce_core.h>

/** The tools' command-line arguments: "--name value" pairs and plain "--flag"s. */
struct CommandLine
{
    juce::StringArray args;

    juce::String value (const juce::String& name, const juce::String& fallback = {}) const
    {
        const auto i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    }

    bool has (const juce::String& name) const   { return args.contains (name); }
};
