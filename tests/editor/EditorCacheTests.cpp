#include "EditorWindowFixture.h"

#include "testkit/RenderProbe.h"
#include "testkit/LoopbackHttpServer.h"

#include <functional>
#include <sstream>

namespace
{
    /** Where two pictures of the same size differ: how many pixels, and the first of them. */
    std::string differences (const juce::Image& actual, const juce::Image& expected)
    {
        if (actual.getBounds() != expected.getBounds())
            return "sizes differ";

        const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
        int count = 0;
        std::ostringstream first;

        for (int y = 0; y < a.height; ++y)
        {
            for (int x = 0; x < a.width; ++x)
            {
                if (a.getPixelColour (x, y) == e.getPixelColour (x, y))
                    continue;

                if (count++ == 0)
                    first << " first at (" << x << ", " << y << "): " << RenderProbe::describe (a.getPixelColour (x, y))
                          << " instead of " << RenderProbe::describe (e.getPixelColour (x, y));
            }
        }

        return count == 0 ? std::string() : std::to_string (count) + " pixels differ;" + first.str();
    }

    /** Notes every area the editor asks to have repainted, as a window's peer would. */
    class RepaintRecorder final : public juce::CachedComponentImage
    {
    public:
        explicit RepaintRecorder (juce::Component& c) : owner (c) {}

        juce::RectangleList<int> takeAreas()
        {
            auto taken = areas;
            areas.clear();
            return taken;
        }

        void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
        bool invalidateAll() override
        {
            areas.add (owner.getLocalBounds());
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return true;
        }
        void releaseResources() override {}

    private:
        juce::Component& owner;
        juce::RectangleList<int> areas;
    };
}

/** The window drawn from its cached pictures against the same window drawn from scratch, through
    every state, with the pictures living on from one state to the next as they do on screen.
*/
class EditorCache : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        website = server.getBaseUrl();
        EditorWindowFixture::SetUp();

        // A window on screen: the editor shows, and its repaint requests are what reaches the screen.
        editor->setVisible (true);
        recorder = new RepaintRecorder (*editor);
        editor->setCachedComponentImage (recorder);

        tick();
        screen = render();
        recorder->takeAreas();
    }

    juce::Image renderFromScratch()
    {
        editor->setDrawingFromCache (false);
        auto image = render();
        editor->setDrawingFromCache (true);
        return image;
    }

    /** Brings the screen up to date the way the window's peer does: only the areas asked for
        are painted again, over what they showed before.
    */
    void updateScreen()
    {
        const auto areas = recorder->takeAreas();

        if (areas.isEmpty())
            return;

        juce::Graphics g (screen);
        g.reduceClipRegion (areas);
        g.fillAll (juce::Colours::black);
        editor->paintEntireComponent (g, false);
    }

    /** The whole window from the cached pictures (drawing the stale ones again, then using them
        as they are) shows exactly what drawing from scratch shows; so does the screen kept up to
        date by partial repaints, once a poll has followed the last change of state.
    */
    void expectSamePictures (const std::string& what, bool polledSinceStateChanged = true)
    {
        SCOPED_TRACE (what);
        updateScreen();

        const auto cached = render();
        const auto cachedAgain = render();
        const auto reference = renderFromScratch();

        EXPECT_EQ (differences (cached, reference), "") << "drawn from the pictures";
        EXPECT_EQ (differences (cachedAgain, reference), "") << "drawn again from the same pictures";
        if (polledSinceStateChanged)
        {
            EXPECT_EQ (differences (screen, reference), "") << "the screen after partial repaints";
        }
    }

    void hoverAndPress (const juce::String& name)
    {
        auto& b = button (name);

        b.setState (juce::Button::buttonOver);
        expectSamePictures (name.toStdString() + " hovered");
        b.setState (juce::Button::buttonDown);
        expectSamePictures (name.toStdString() + " pressed");
        b.setState (juce::Button::buttonNormal);
        expectSamePictures (name.toStdString() + " let go");
    }

    LoopbackHttpServer server;
    RepaintRecorder* recorder = nullptr;   // owned by the editor
    juce::Image screen;
};

TEST_F (EditorCache, EveryStateLooksTheSameAsDrawnFromScratch)
{
    expectSamePictures ("waiting");
    hoverAndPress ("Start");
    hoverAndPress ("Check Update");

    reach (ConnectionState::Ready);
    ASSERT_FALSE (HasFatalFailure());
    tick();
    expectSamePictures ("ready");

    phone.startStream();
    ASSERT_TRUE (waitForState (ConnectionState::Streaming));

    for (int step = 1; step <= 64; ++step)
    {
        tick();

        // The bars at every step for a while, then now and then.
        if (step <= 8 || step % 4 == 0)
            expectSamePictures ("streaming, meter step " + std::to_string (step));
    }

    hoverAndPress ("Start");

    RenderProbe::click (selector ("Quality"), { 200, 30 });   // "Lossless"
    expectSamePictures ("quality clicked, before the next poll");
    RenderProbe::click (selector ("Mode"), { 180, 30 });   // "Mono"
    tick();
    expectSamePictures ("selectors clicked");

    RenderProbe::click (button ("Start"), { 60, 20 });
    ASSERT_EQ (processor->getConnectionState(), ConnectionState::Ready);
    // Like the status pill, the screen follows at the next poll.
    expectSamePictures ("stopped by a click, before the next poll", false);
    tick();
    expectSamePictures ("stopped by a click");

    // A check that never ends: the button reads "Checking...".
    server.serve ("/plugin-version.json", LoopbackHttpServer::neverAnswer());
    RenderProbe::click (button ("Check Update"), { 60, 11 });
    ASSERT_EQ (button ("Check Update").getButtonText(), "Checking...");
    tick();
    expectSamePictures ("checking");
}

TEST_F (EditorCache, TheBannerLooksTheSameAsDrawnFromScratch)
{
    server.serve ("/plugin-version.json", LoopbackHttpServer::ok (R"({"latestVersion":"2.1.0"})"));
    RenderProbe::click (button ("Check Update"), { 60, 11 });

    for (int i = 0; i < 500 && ! button ("Dismiss").isVisible(); ++i)
    {
        juce::Thread::sleep (10);
        tick();
    }

    ASSERT_TRUE (button ("Dismiss").isVisible());
    ASSERT_EQ (button ("Start").getY(), 326);
    expectSamePictures ("banner");
    hoverAndPress ("Open Website");
    hoverAndPress ("Dismiss");

    // Streaming under the banner: the meter moved up with the Start/Stop button.
    reach (ConnectionState::Streaming);
    ASSERT_FALSE (HasFatalFailure());

    for (int step = 1; step <= 3; ++step)
    {
        tick();
        expectSamePictures ("banner, streaming, meter step " + std::to_string (step));
    }

    RenderProbe::click (button ("Dismiss"), { 29, 12 });
    ASSERT_EQ (button ("Start").getY(), 340);
    expectSamePictures ("dismissed, before the next poll");

    for (int step = 1; step <= 3; ++step)
    {
        tick();
        expectSamePictures ("dismissed, streaming, meter step " + std::to_string (step));
    }

    phone.disconnect();
    ASSERT_TRUE (waitForState (ConnectionState::Waiting));
    tick();
    expectSamePictures ("the phone gone");
}

TEST_F (EditorCache, PortInUseLooksTheSameAsDrawnFromScratch)
{
    // The fixture's processor holds the port, so this one cannot bind it.
    TessivoProcessor second (processor->getUdpPort());
    ASSERT_FALSE (second.isSocketBound());
    TessivoEditor secondEditor (second, closedWebsite);
    secondEditor.timerCallback();

    const auto cached = RenderProbe::render (secondEditor);
    secondEditor.setDrawingFromCache (false);
    const auto reference = RenderProbe::render (secondEditor);

    EXPECT_EQ (differences (cached, reference), "");
}

TEST_F (EditorCache, OnScaledDisplaysTheWindowLooksTheSameAsDrawnFromScratch)
{
    reach (ConnectionState::Streaming);
    ASSERT_FALSE (HasFatalFailure());
    tick (5);

    for (const auto scale : { 1.25f, 1.5f, 2.0f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));

        const auto renderScaled = [&] {
            juce::Image image (juce::Image::ARGB, juce::roundToInt (520 * scale), juce::roundToInt (420 * scale), true);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            g.addTransform (juce::AffineTransform::scale (scale));
            editor->paintEntireComponent (g, false);
            return image;
        };

        const auto cached = renderScaled();
        const auto cachedAgain = renderScaled();
        editor->setDrawingFromCache (false);
        const auto reference = renderScaled();
        editor->setDrawingFromCache (true);

        EXPECT_EQ (differences (cached, reference), "");
        EXPECT_EQ (differences (cachedAgain, reference), "");
    }
}
