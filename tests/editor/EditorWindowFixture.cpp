#include "EditorWindowFixture.h"

#include "RenderProbe.h"
#include "support/StreamingFixture.h"

void EditorWindowFixture::SetUp()
{
    ASSERT_TRUE (settings.isReady());
    processor = std::make_unique<TessivoProcessor>();
    ASSERT_TRUE (processor->isSocketBound()) << "UDP port 49320 is taken";
    ASSERT_TRUE (phone.isBound());
    phone.setTarget ("127.0.0.1", TessivoProcessor::udpPort);
    editorCreatedMs = juce::Time::getMillisecondCounterHiRes();
    editor = std::make_unique<TessivoEditor> (*processor, website);
}

void EditorWindowFixture::TearDown()
{
    editor.reset();
    processor.reset();
}

bool EditorWindowFixture::waitForState (int state, int timeoutMs)
{
    return waitForConnectionState (*processor, state, timeoutMs);
}

void EditorWindowFixture::reach (int state)
{
    if (state >= 1)
    {
        ASSERT_EQ (phone.hello (processor->getSessionId(), processor->getToken(), 5000), std::optional<bool> (true));
        ASSERT_TRUE (waitForState (1));
    }

    if (state >= 2)
    {
        phone.startStream();
        ASSERT_TRUE (waitForState (2));
    }
}

void EditorWindowFixture::tick (int times)
{
    for (int i = 0; i < times; ++i)
        editor->timerCallback();
}

juce::Image EditorWindowFixture::render()
{
    return RenderProbe::render (*editor);
}

CherryButton& EditorWindowFixture::button (juce::Component& parent, const juce::String& name)
{
    if (auto* b = RenderProbe::findChild<CherryButton> (parent, [&] (CherryButton& c) { return c.getName() == name; }))
        return *b;

    throw std::runtime_error ("no button " + name.toStdString());
}

SegmentedControl& EditorWindowFixture::selector (const juce::String& title)
{
    if (auto* s = RenderProbe::findChild<SegmentedControl> (*editor, [&] (SegmentedControl& c) { return c.getTitle() == title; }))
        return *s;

    throw std::runtime_error ("no selector " + title.toStdString());
}
