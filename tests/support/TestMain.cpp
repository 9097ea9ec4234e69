#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Editors, timers and images need the framework's message manager; nothing here needs a display.
    juce::ScopedJuceInitialiser_GUI libraryInitialiser;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
