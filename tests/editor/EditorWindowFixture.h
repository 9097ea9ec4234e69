#pragma once

#include <gtest/gtest.h>

#include "editor/CherryButton.h"
#include "editor/SegmentedControl.h"
#include "editor/TessivoEditor.h"
#include "testkit/PrivateSettingsFolder.h"
#include "phonelink/PhoneClient.h"

/** A processor with its editor, and a phone on loopback to move the processor between its
    states for real. The timer is driven by hand: tick() is one 33 ms poll.
*/
class EditorWindowFixture : public ::testing::Test
{
protected:
    /** The editor's update checker keeps its settings here, never in the user's own. */
    PrivateSettingsFolder settings;

    /** Nothing listens there, so an update check fails at once without leaving the machine. */
    static constexpr auto closedWebsite = "http://127.0.0.1:9";

    void SetUp() override;

    /** Where the editor's update checker looks; set before SetUp runs. */
    juce::String website { closedWebsite };
    void TearDown() override;

    /** Brings the processor to a connection state through the phone: 0 Waiting, 1 Ready, 2 Streaming. */
    void reach (ConnectionState state);

    bool waitForState (ConnectionState state, int timeoutMs = 5000);

    void tick (int times = 1);
    juce::Image render();

    /** The editor's button with that label; another editor's when a parent is given. */
    CherryButton& button (const juce::String& name) { return button (*editor, name); }
    static CherryButton& button (juce::Component& parent, const juce::String& name);

    SegmentedControl& selector (const juce::String& title);

    std::unique_ptr<TessivoProcessor> processor;
    std::unique_ptr<TessivoEditor> editor;
    double editorCreatedMs = 0.0;   // hi-res counter just before the editor was made
    PhoneClient phone { "127.0.0.1" };
};
