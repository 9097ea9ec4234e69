#include "EditorWindowFixture.h"

#include "editor/PairingCard.h"
#include "editor/Palette.h"
#include "testkit/QrDecoder.h"
#include "testkit/RenderProbe.h"
#include "protocol/PairingLink.h"

#include <cmath>

namespace
{
    const juce::Rectangle<int> pillTextBounds { 385, 20, 115, 24 };
    const juce::Rectangle<int> startBounds { 20, 340, 120, 40 };
    const juce::StringArray pillTexts { "Waiting for phone", "Phone connected", "Streaming" };

    RenderProbe::TextMatch pillShows (const juce::Image& image, const juce::String& text)
    {
        return RenderProbe::compareText (image, pillTextBounds, text, juce::Font (12.0f), pillTextBounds,
                                         juce::Justification::centredLeft, Palette::text);
    }

    RenderProbe::TextMatch buttonShows (const juce::Image& image, juce::Rectangle<int> bounds, const juce::String& text)
    {
        return RenderProbe::compareText (image, bounds, text, juce::Font (14.0f), bounds,
                                         juce::Justification::centred, Palette::text);
    }

    /** The meter's bar colours, bottom of the range first. */
    const juce::Colour barColours[] { Palette::green, Palette::amber, Palette::accent };

    struct MeterReading
    {
        int green = 0, amber = 0, red = 0;
        std::vector<int> heights;
    };

    /** Reads the 28 bars in the meter beside a Start/Stop button at startBounds in a 520-wide editor. */
    MeterReading readMeter (const juce::Image& image, juce::Rectangle<int> start)
    {
        const auto panelX = (float) (start.getRight() + 12);
        const auto panelWidth = (float) ((520 - start.getRight()) - 32);
        const auto step = ((panelWidth - 20.0f) - 84.0f) / 27.0f + 3.0f;
        const auto middle = start.getY() + 20;

        MeterReading reading;

        for (int i = 0; i < 28; ++i)
        {
            // A column wholly inside the 3-pixel bar.
            const auto column = (int) std::ceil (panelX + 10.0f + (float) i * step);
            const auto centre = image.getPixelAt (column, middle);

            for (const auto& colour : barColours)
            {
                if (! RenderProbe::isNear (centre, colour, 8))
                    continue;

                reading.green += colour == Palette::green ? 1 : 0;
                reading.amber += colour == Palette::amber ? 1 : 0;
                reading.red += colour == Palette::accent ? 1 : 0;

                int height = 0;

                for (int y = start.getY(); y < start.getY() + 40; ++y)
                    height += RenderProbe::isNear (image.getPixelAt (column, y), colour, 100) ? 1 : 0;

                reading.heights.push_back (height);
            }
        }

        return reading;
    }

    int barColouredPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                for (const auto& colour : barColours)
                    count += RenderProbe::isNear (image.getPixelAt (x, y), colour, 100) ? 1 : 0;

        return count;
    }

    /** Colour of the primary gradient at a proportion of its height. */
    juce::Colour primaryAt (float proportion)
    {
        return proportion < 0.45f ? Palette::accent.interpolatedWith (Palette::cherry, proportion / 0.45f)
                                  : Palette::cherry.interpolatedWith (Palette::cherryDark, (proportion - 0.45f) / 0.55f);
    }
}

//==============================================================================
struct StateLook
{
    ConnectionState state;
    juce::Colour dot;
    const char* buttonText;

    friend void PrintTo (const StateLook& look, std::ostream* out) { *out << "state " << (int) look.state; }
};

class EditorPictures : public EditorWindowFixture,
                       public ::testing::WithParamInterface<StateLook>
{
};

TEST_P (EditorPictures, ShowTheConnectionState)
{
    const auto look = GetParam();
    reach (look.state);
    ASSERT_FALSE (HasFatalFailure());

    constexpr int ticks = 9;
    tick (ticks);
    const auto image = render();

    // Status pill: the right words in the right place, and only those.
    for (int i = 0; i < pillTexts.size(); ++i)
    {
        const auto match = pillShows (image, pillTexts[i]);
        EXPECT_EQ (match.matches(), i == (int) look.state) << pillTexts[i] << ": " << match.mismatches << " of " << match.expectedInk;
    }

    for (auto p : { juce::Point<int> (375, 31), juce::Point<int> (376, 32) })
        EXPECT_TRUE (RenderProbe::isNear (image.getPixelAt (p.x, p.y), look.dot, 3))
            << "dot " << RenderProbe::describe (image.getPixelAt (p.x, p.y));

    // Start/Stop: its text, on the primary gradient.
    EXPECT_EQ (button ("Start").getButtonText(), look.buttonText);
    EXPECT_TRUE (buttonShows (image, startBounds, look.buttonText).matches());
    EXPECT_FALSE (buttonShows (image, startBounds, look.state == ConnectionState::Streaming ? "Start" : "Stop").matches());

    for (int y : { 2, 18, 37 })
        EXPECT_TRUE (RenderProbe::isNear (image.getPixelAt (120, 340 + y), primaryAt (((float) y + 0.5f) / 40.0f), 3))
            << "gradient at y " << y << ": " << RenderProbe::describe (image.getPixelAt (120, 340 + y));

    // Pairing details.
    const struct
    {
        int y;
        juce::String label, value;
    } rows[] = {
        { 130, "IP", processor->getAdvertisedHost() },
        { 165, "Port", "49320" },
        { 200, "Code", processor->getToken() },
    };

    for (const auto& row : rows)
    {
        const auto value = RenderProbe::compareText (image, { 300, row.y, 170, 28 }, row.value, juce::Font (13.0f),
                                                     { 210, row.y, 250, 28 }, juce::Justification::centredRight, Palette::text);
        EXPECT_TRUE (value.matches()) << row.label << " " << row.value << ": " << value.mismatches << " of " << value.expectedInk;

        const auto label = RenderProbe::compareText (image, { 215, row.y, 60, 28 }, row.label, juce::Font (12.0f),
                                                     { 220, row.y, 250, 28 }, juce::Justification::centredLeft, Palette::textMuted);
        EXPECT_TRUE (label.matches()) << row.label << ": " << label.mismatches << " of " << label.expectedInk;
    }

    // The meter: 28 animated bars while streaming, an empty panel otherwise.
    const auto meterInside = juce::Rectangle<int> (153, 341, 346, 38);

    if (look.state == ConnectionState::Streaming)
    {
        const auto meter = readMeter (image, startBounds);
        EXPECT_EQ (meter.green, 16);
        EXPECT_EQ (meter.amber, 7);
        EXPECT_EQ (meter.red, 5);
        ASSERT_EQ (meter.heights.size(), 28u);

        for (size_t i = 0; i < meter.heights.size(); ++i)
        {
            // After `ticks` polls while streaming, the animation has advanced by that many steps.
            const auto expected = std::abs (std::sin ((double) (ticks + 5 * (int) i) * 0.1)) * 16.0 + 12.0;
            EXPECT_NEAR (meter.heights[i], expected, 2.0) << "bar " << i;
        }
    }
    else
    {
        EXPECT_EQ (barColouredPixels (image, meterInside), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (States, EditorPictures,
                          ::testing::Values (StateLook { ConnectionState::Waiting, Palette::amber, "Start" },
                                             StateLook { ConnectionState::Ready, Palette::green, "Start" },
                                             StateLook { ConnectionState::Streaming, Palette::accent, "Stop" }),
                          [] (const ::testing::TestParamInfo<StateLook>& p) { return pillTexts[(int) p.param.state].removeCharacters (" ").toStdString(); });

//==============================================================================
TEST_F (EditorWindowFixture, OpensAtItsFixedSizeWithTheTitleAndControls)
{
    EXPECT_EQ (editor->getWidth(), 520);
    EXPECT_EQ (editor->getHeight(), 420);
    EXPECT_FALSE (editor->isResizable());

    EXPECT_EQ (selector ("Quality").getBounds(), juce::Rectangle<int> (20, 260, 234, 60));
    EXPECT_EQ (selector ("Mode").getBounds(), juce::Rectangle<int> (266, 260, 234, 60));
    EXPECT_EQ (button ("Start").getBounds(), startBounds);
    EXPECT_EQ (button ("Check Update").getBounds(), juce::Rectangle<int> (20, 388, 120, 22));
    EXPECT_EQ (button ("Open Website").getBounds(), juce::Rectangle<int> (326, 378, 92, 24));
    EXPECT_EQ (button ("Dismiss").getBounds(), juce::Rectangle<int> (428, 378, 58, 24));

    EXPECT_TRUE (button ("Check Update").isVisible());
    EXPECT_FALSE (button ("Open Website").isVisible());
    EXPECT_FALSE (button ("Dismiss").isVisible());
    EXPECT_FALSE (button ("Start").isSecondary());
    EXPECT_TRUE (button ("Check Update").isSecondary());

    tick();
    const auto image = render();

    EXPECT_TRUE (RenderProbe::compareText (image, { 20, 15, 200, 24 }, "Tessivo", juce::Font (18.0f), { 20, 15, 200, 24 },
                                           juce::Justification::centredLeft, Palette::text)
                     .matches());
    EXPECT_TRUE (RenderProbe::compareText (image, { 20, 35, 200, 14 }, "Real phone monitoring", juce::Font (12.0f), { 20, 35, 200, 14 },
                                           juce::Justification::centredLeft, Palette::textMuted)
                     .matches());
    EXPECT_TRUE (buttonShows (image, { 20, 388, 120, 22 }, "Check Update").matches());

    // No banner: its area shows only the background.
    EXPECT_FALSE (RenderProbe::compareText (image, { 34, 372, 288, 18 }, "New version available", juce::Font (13.0f, juce::Font::bold),
                                            { 34, 372, 288, 18 }, juce::Justification::centredLeft, Palette::text)
                      .matches());
    EXPECT_EQ (barColouredPixels (image, { 150, 372, 350, 40 }), 0);
}

TEST_F (EditorWindowFixture, QrCodeScansToThePairingLinkAndPairsThePhone)
{
    tick();
    const auto decoded = QrDecoder::decodeImage (render());
    const auto link = processor->getPairingLink();
    ASSERT_EQ (decoded, std::vector<std::string> { link.toStdString() });

    // The phone scans it and pairs with what it read; the window shows the phone at the next poll.
    const auto target = PairingLink::parse (decoded.front());
    ASSERT_TRUE (target.has_value());
    EXPECT_EQ (target->host, processor->getAdvertisedHost().toStdString());
    EXPECT_EQ (phone.hello ((uint16_t) target->session, target->token, 5000), std::optional<bool> (true));
    ASSERT_TRUE (waitForState (ConnectionState::Ready));

    tick();
    EXPECT_TRUE (pillShows (render(), "Phone connected").matches());
}

TEST_F (EditorWindowFixture, StartStopFollowsTheClickAndThePhone)
{
    auto& start = button ("Start");
    const auto clickStart = [&] { RenderProbe::click (start, { 60, 20 }); };

    // No phone: nothing happens.
    clickStart();
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Waiting);
    EXPECT_FALSE (processor->isStreamingEnabled());
    EXPECT_EQ (start.getButtonText(), "Start");

    reach (ConnectionState::Ready);
    ASSERT_FALSE (HasFatalFailure());
    tick();

    // The text changes at the click, before any poll.
    clickStart();
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Streaming);
    EXPECT_TRUE (processor->isStreamingEnabled());
    EXPECT_EQ (start.getButtonText(), "Stop");

    clickStart();
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
    EXPECT_FALSE (processor->isStreamingEnabled());
    EXPECT_EQ (start.getButtonText(), "Start");

    // The phone starts and ends the stream: the text follows at the next poll.
    phone.startStream();
    ASSERT_TRUE (waitForState (ConnectionState::Streaming));
    tick();
    EXPECT_EQ (start.getButtonText(), "Stop");

    phone.disconnect();
    ASSERT_TRUE (waitForState (ConnectionState::Waiting));
    tick();
    EXPECT_EQ (start.getButtonText(), "Start");

    const auto image = render();
    EXPECT_TRUE (pillShows (image, "Waiting for phone").matches());
    EXPECT_EQ (barColouredPixels (image, { 153, 341, 346, 38 }), 0);
}

namespace
{
    struct Segment
    {
        int x;
        bool selected;
        const char* label;
        int width;
    };

    /** Each segment filled in cherry red and labelled in white when selected, else bare and muted. */
    void expectSegments (const juce::Image& image, std::initializer_list<Segment> segments)
    {
        for (const auto& s : segments)
        {
            const auto fill = image.getPixelAt (s.x + s.width / 2, 272);
            EXPECT_EQ (RenderProbe::isNear (fill, Palette::cherry, 3), s.selected) << s.label << " " << RenderProbe::describe (fill);

            const auto bounds = juce::Rectangle<int> (s.x, 268, s.width, 44);
            const auto text = RenderProbe::compareText (image, bounds, s.label, juce::Font (12.0f), bounds, juce::Justification::centred,
                                                        s.selected ? Palette::text : Palette::textMuted);
            EXPECT_TRUE (text.matches()) << s.label << ": " << text.mismatches << " of " << text.expectedInk;
        }
    }

    /** The line at the foot of the card's details: the placement hint, or the note in its place. */
    bool cardSays (const juce::Image& image, const juce::String& line, juce::Colour colour)
    {
        const juce::Rectangle<int> area (210, 236, 260, 30);
        return RenderProbe::compareText (image, area, line, juce::Font (11.0f), area, juce::Justification::topLeft, colour).matches();
    }
}

TEST_F (EditorWindowFixture, InBrowserModeTheSelectorsChooseHowBrowsersHear)
{
    processor->setBrowserMode (true);
    tick();

    // Quality: 52-pixel segments from x 90 in the editor; Mode: 78-pixel segments from x 336.
    RenderProbe::click (selector ("Quality"), { 100, 30 });
    RenderProbe::click (selector ("Mode"), { 180, 30 });
    EXPECT_EQ (selector ("Quality").getSelectedIndex(), 0);
    EXPECT_EQ (selector ("Mode").getSelectedIndex(), 1);
    EXPECT_EQ (processor->getBrowserQuality(), QualityMode::Low);
    EXPECT_TRUE (processor->isBrowserMono());

    tick();
    expectSegments (render(), { { 90, true, "Low", 52 }, { 142, false, "Normal", 52 }, { 194, false, "Lossless", 52 }, { 336, false, "Stereo", 78 }, { 414, true, "Mono", 78 } });

    // A project restored meanwhile shows its choices.
    processor->setBrowserQuality (QualityMode::Lossless);
    processor->setBrowserMono (false);
    tick();
    EXPECT_EQ (selector ("Quality").getSelectedIndex(), 2);
    EXPECT_EQ (selector ("Mode").getSelectedIndex(), 0);
}

TEST_F (EditorWindowFixture, WithTheAppAClickChangesNothingItReceivesAndTheCardSaysSo)
{
    tick();
    EXPECT_TRUE (cardSays (render(), "Place last on the master chain to hear your full mix.", Palette::textMuted));

    RenderProbe::click (selector ("Quality"), { 200, 30 });
    RenderProbe::click (selector ("Mode"), { 180, 30 });
    tick();

    // Back to what the app gets (Normal until a phone chooses, stereo), browsers' choices untouched.
    EXPECT_EQ (selector ("Quality").getSelectedIndex(), 1);
    EXPECT_EQ (selector ("Mode").getSelectedIndex(), 0);
    EXPECT_EQ (processor->getBrowserQuality(), QualityMode::Normal);
    EXPECT_FALSE (processor->isBrowserMono());

    const auto image = render();
    EXPECT_TRUE (cardSays (image, PairingCard::appSelectorsNote, Palette::text));
    expectSegments (image, { { 142, true, "Normal", 52 }, { 336, true, "Stereo", 78 } });
}

TEST_F (EditorWindowFixture, WithTheAppTheSelectorsShowWhatThePhoneChoseOnceItHasConfigured)
{
    reach (ConnectionState::Ready);
    tick();
    EXPECT_EQ (selector ("Quality").getSelectedIndex(), 1);

    for (const auto quality : { QualityMode::Lossless, QualityMode::Low })
    {
        const auto reply = phone.configure (processor->getSessionId(), 1, (int) quality, processor->getToken().toStdString(), 5000);
        ASSERT_TRUE (reply.has_value());
        tick();
        EXPECT_EQ (selector ("Quality").getSelectedIndex(), (int) quality);
        EXPECT_EQ (selector ("Mode").getSelectedIndex(), 0);   // the bus is stereo
    }
}

TEST_F (EditorWindowFixture, APortInUseIsShownAndEncodedAsTheAddress)
{
    // The fixture's processor holds the port, so this one cannot bind it.
    TessivoProcessor second (processor->getUdpPort());
    ASSERT_FALSE (second.isSocketBound());
    TessivoEditor secondEditor (second, closedWebsite);
    secondEditor.timerCallback();

    auto& start = button (secondEditor, "Start");

    RenderProbe::click (start, { 60, 20 });
    EXPECT_EQ (second.getConnectionState(), ConnectionState::Waiting);
    EXPECT_EQ (start.getButtonText(), "Start");

    const auto image = RenderProbe::render (secondEditor);
    EXPECT_TRUE (pillShows (image, "Waiting for phone").matches());
    EXPECT_TRUE (RenderProbe::compareText (image, { 300, 130, 170, 28 }, "Port in use!", juce::Font (13.0f), { 210, 130, 250, 28 },
                                           juce::Justification::centredRight, Palette::text)
                     .matches());

    const auto decoded = QrDecoder::decodeImage (image);
    ASSERT_EQ (decoded, std::vector<std::string> { second.getPairingLink().toStdString() });
    EXPECT_NE (decoded.front().find ("host=Port in use!&port=49320"), std::string::npos);
}
