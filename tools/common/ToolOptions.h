#pragma once

#include <juce_core/juce_core.h>

/** The value of a "--name=value" option, or fallback when the option is not given. */
inline juce::String optionValue (const juce::ArgumentList& args, juce::StringRef option, const juce::String& fallback = {})
{
    return args.containsOption (option) ? args.getValueForOption (option) : fallback;
}
