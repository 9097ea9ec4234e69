#include "EditorWindowFixture.h"

#include "editor/Palette.h"
#include "testkit/RenderProbe.h"
#include "testkit/LoopbackHttpServer.h"

#include <cstdlib>
#include <functional>

namespace
{
    const std::string documentPath = "/plugin-version.json";

    const juce::Rectangle<int> titleBounds { 34, 372, 288, 18 };
    const juce::Rectangle<int> messageBounds { 34, 390, 288, 18 };
    const juce::Rectangle<int> checkUpdateBounds { 20, 388, 120, 22 };

    /** A pixel inside the banner, clear of its texts and buttons. */
    const juce::Point<int> bannerSpot { 494, 390 };

    RenderProbe::TextMatch bannerTitle (const juce::Image& image)
    {
        return RenderProbe::compareText (image, titleBounds, "New version available", juce::Font (13.0f, juce::Font::bold),
                                         titleBounds, juce::Justification::centredLeft, Palette::text);
    }

    RenderProbe::TextMatch bannerMessage (const juce::Image& image, const juce::String& text)
    {
        return RenderProbe::compareInk (image, messageBounds, Palette::bannerText, [&] (juce::Graphics& g) {
            g.setFont (juce::Font (11.0f));
            g.drawFittedText (text, messageBounds, juce::Justification::centredLeft, 1, 0.0f);
        });
    }

    RenderProbe::TextMatch buttonLabel (const juce::Image& image, juce::Rectangle<int> bounds, const juce::String& text)
    {
        return RenderProbe::compareText (image, bounds, text, juce::Font (14.0f), bounds, juce::Justification::centred, Palette::text);
    }
}

/** The editor with its update checker pointed at a web server on loopback. */
class EditorBanner : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        website = server.getBaseUrl();
        EditorWindowFixture::SetUp();
    }

    /** Polls as the timer does until the condition holds; false after timeoutMs. */
    bool tickUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        for (;;)
        {
            tick();

            if (condition())
                return true;

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (5);
        }
    }

    void expectNoBannerLayout()
    {
        EXPECT_EQ (button ("Start").getBounds(), juce::Rectangle<int> (20, 340, 120, 40));
        EXPECT_TRUE (button ("Check Update").isVisible());
        EXPECT_EQ (button ("Check Update").getButtonText(), "Check Update");
        EXPECT_FALSE (button ("Open Website").isVisible());
        EXPECT_FALSE (button ("Dismiss").isVisible());
    }

    LoopbackHttpServer server;
};

TEST_F (EditorBanner, CheckUpdateShowsTheBannerAndDismissTakesItAway)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1.0","downloadUrl":"https://tessivo.app/download"})"));

    tick();
    expectNoBannerLayout();
    const auto before = render();
    EXPECT_FALSE (bannerTitle (before).matches());

    RenderProbe::click (button ("Check Update"), { 60, 11 });
    ASSERT_TRUE (tickUntil ([this] { return button ("Dismiss").isVisible(); }));
    EXPECT_EQ (server.getRequestCount (documentPath), 1);

    // Within the tick that saw the result: banner, buttons, and Start/Stop with its meter 14 up.
    EXPECT_EQ (button ("Start").getBounds(), juce::Rectangle<int> (20, 326, 120, 40));
    EXPECT_FALSE (button ("Check Update").isVisible());
    EXPECT_TRUE (button ("Open Website").isVisible());

    const auto shown = render();
    auto match = bannerTitle (shown);
    EXPECT_TRUE (match.matches()) << "title: " << match.mismatches << " of " << match.expectedInk;
    match = bannerMessage (shown, "Tessivo 2.1.0 is available. Visit tessivo.app to download.");
    EXPECT_TRUE (match.matches()) << "message: " << match.mismatches << " of " << match.expectedInk;
    const auto wrong = bannerMessage (shown, "Tessivo 2.2.0 is available. Visit tessivo.app to download.");
    // One digit apart: the wrong version leaves clearly more ink out of place.
    EXPECT_LT (match.mismatches * 2, wrong.mismatches) << match.mismatches << " against " << wrong.mismatches;

    EXPECT_TRUE (buttonLabel (shown, { 326, 378, 92, 24 }, "Open Website").matches());
    EXPECT_TRUE (buttonLabel (shown, { 428, 378, 58, 24 }, "Dismiss").matches());
    EXPECT_TRUE (buttonLabel (shown, { 20, 326, 120, 40 }, "Start").matches());
    EXPECT_FALSE (buttonLabel (shown, checkUpdateBounds, "Check Update").matches());

    // The banner's red tint, and the meter's top edge now at y 326.
    const auto tintBefore = before.getPixelAt (bannerSpot.x, bannerSpot.y);
    const auto tintShown = shown.getPixelAt (bannerSpot.x, bannerSpot.y);
    EXPECT_GT ((int) tintShown.getRed() - (int) tintBefore.getRed(), 15) << RenderProbe::describe (tintShown);
    EXPECT_LE (std::abs ((int) tintShown.getGreen() - (int) tintBefore.getGreen()), 6) << RenderProbe::describe (tintShown);
    EXPECT_GT ((int) shown.getPixelAt (300, 326).getGreen() - (int) before.getPixelAt (300, 326).getGreen(), 20);

    // Dismiss reverses all of it at once, without waiting for a tick.
    RenderProbe::click (button ("Dismiss"), { 29, 12 });
    expectNoBannerLayout();

    const auto dismissed = render();
    EXPECT_FALSE (bannerTitle (dismissed).matches());
    EXPECT_TRUE (RenderProbe::isNear (dismissed.getPixelAt (bannerSpot.x, bannerSpot.y), tintBefore, 1));
    EXPECT_TRUE (buttonLabel (dismissed, checkUpdateBounds, "Check Update").matches());

    tick (3);
    expectNoBannerLayout();
}

TEST_F (EditorBanner, ButtonReadsCheckingWhileACheckRuns)
{
    server.serve (documentPath, LoopbackHttpServer::neverAnswer());
    tick();

    auto& check = button ("Check Update");
    RenderProbe::click (check, { 60, 11 });
    EXPECT_EQ (check.getButtonText(), "Checking...");
    ASSERT_TRUE (server.waitForRequests (documentPath, 1, 5000));

    tick (3);
    EXPECT_EQ (check.getButtonText(), "Checking...");
    EXPECT_TRUE (check.isVisible());
    EXPECT_TRUE (buttonLabel (render(), checkUpdateBounds, "Checking...").matches());

    // Closing the window ends the held check rather than waiting out its time-out.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3500.0);
}

TEST_F (EditorBanner, AFailedCheckShowsNothingAndCanBeRetried)
{
    server.serve (documentPath, LoopbackHttpServer::withStatus (500, R"({"latestVersion":"9.0.0"})"));
    tick();

    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        RenderProbe::click (button ("Check Update"), { 60, 11 });
        ASSERT_TRUE (server.waitForRequests (documentPath, attempt, 5000));
        ASSERT_TRUE (tickUntil ([this] { return button ("Check Update").getButtonText() == "Check Update"; }));

        expectNoBannerLayout();
        EXPECT_FALSE (bannerTitle (render()).matches());
    }
}

TEST_F (EditorBanner, TheAutomaticCheckWaitsSevenSecondsAfterOpening)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1.0"})"));

    // Taken just before the editor was made, so the editor is never older than this says.
    const auto opened = editorCreatedMs;

    // Ticks a little slower than the timer would; only the time since opening matters.
    while (juce::Time::getMillisecondCounterHiRes() - opened < 6800.0)
    {
        tick();
        ASSERT_EQ (server.getRequestCount (documentPath), 0);
        juce::Thread::sleep (100);
    }

    ASSERT_TRUE (tickUntil ([this] { return button ("Dismiss").isVisible(); }, 3000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - opened, 7000.0);
    EXPECT_EQ (server.getRequestCount (documentPath), 1);
    EXPECT_EQ (button ("Start").getBounds().getY(), 326);

    tick (10);
    EXPECT_EQ (server.getRequestCount (documentPath), 1);
}
