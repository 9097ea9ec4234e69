#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

/** What tessivo-host inspect must print about Tessivo, on every platform: the factory, its
    three classes, the compatibility answer, the plug-in, its layouts and its state. The version
    is the project's own (the build gives it to every target that compiles the plug-in's code).
*/
inline juce::StringArray expectedInspectionLines()
{
    return {
        "factory: vendor=\"Tessivo\" url=\"\" email=\"\" flags=16",
        "class 0: category=\"Audio Module Class\" name=\"Tessivo\" subCategories=\"Fx\" vendor=\"Tessivo\" version=\"" JucePlugin_VersionString "\" sdk=\"VST 3.7.11\" flags=0 cardinality=2147483647 cid=ABCDEF019182FAEB5473766F54737670",
        "class 1: category=\"Component Controller Class\" name=\"Tessivo\" subCategories=\"Fx\" vendor=\"Tessivo\" version=\"" JucePlugin_VersionString "\" sdk=\"VST 3.7.11\" flags=0 cardinality=2147483647 cid=ABCDEF011234ABCD5473766F54737670",
        "class 2: category=\"Plugin Compatibility Class\" name=\"Tessivo\" subCategories=\"\" vendor=\"Tessivo\" version=\"" JucePlugin_VersionString "\" sdk=\"VST 3.7.11\" flags=0 cardinality=2147483647 cid=ABCDEF01C0DEF00D5473766F54737670",
        "compatibility: json=[]",
        "plugin: name=\"Tessivo\" inputs=2 outputs=2 latency=0 tail=0 midiIn=no midiOut=no programLists=1 programs=1 program0=\"Default\" editor=yes",
        "layout mono->mono: accepted",
        "layout stereo->stereo: accepted",
        "layout mono->stereo: refused",
        "layout stereo->mono: refused",
        "layout 5.1->5.1: refused",
        "layout quad->quad: refused",
        "state: plugin bytes=8",
        "pass-through 2ch: ",
        "pass-through 1ch: ",
    };
}

/** True when an inspection printed all of it, and the extra lines, with exactly three classes
    and nothing but bit-exact audio.
*/
inline ::testing::AssertionResult showsTessivoInspection (const juce::String& output, const juce::StringArray& extra)
{
    auto expected = expectedInspectionLines();
    expected.addArray (extra);

    for (const auto& line : expected)
        if (! output.contains (line))
            return ::testing::AssertionFailure() << "missing: " << line << "\n--- output:\n"
                                                 << output;

    if (output.contains ("class 3:") || output.contains ("bit-exact=no"))
        return ::testing::AssertionFailure() << "a fourth class, or audio changed:\n"
                                             << output;

    return ::testing::AssertionSuccess();
}
