#include "EditorWindowFixture.h"

#include "testkit/RenderProbe.h"
#include "support/StreamingFixture.h"

void EditorWindowFixture::SetUp()
{
    ASSERT_TRUE (settings.isReady());
    processor = std::make_unique<TessivoProcessor> (0);
    ASSERT_TRUE (processor->isSocketBound()) << "no UDP port could be bound";
    ASSERT_TRUE (phone.isBound());
    phone.setTarget ("127.0.0.1", processor->getUdpPort());
    editorCreatedMs = juce::Time::getMillisecondCounterHiRes();
    editor = std::make_unique<TessivoEditor> (*processor, website);
}

void EditorWindowFixture::TearDown()
{
    editor.reset();
    processor.reset();
}

bool EditorWindowFixture::waitForState (ConnectionState state, int timeoutMs)
{
    return waitForConnectionState (*processor, state, timeoutMs);
}

void EditorWindowFixture::reach (ConnectionState state)
{
    if (state != ConnectionState::Waiting)
    {
        ASSERT_EQ (phone.hello (processor->getSessionId(), processor->getToken().toStdString(), 5000), std::optional<bool> (true));
        ASSERT_TRUE (waitForState (ConnectionState::Ready));
    }

    if (state == ConnectionState::Streaming)
    {
        phone.startStream();
        ASSERT_TRUE (waitForState (ConnectionState::Streaming));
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
