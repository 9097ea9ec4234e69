#include <gtest/gtest.h>

#include "editor/PairingCard.h"
#include "editor/Palette.h"
#include "testkit/QrDecoder.h"
#include "testkit/RenderProbe.h"

#include <qrcodegen/qrcodegen.hpp>

namespace
{
    const juce::String typicalLink = "tessivo://pair?v=1&host=192.168.1.20&port=49320&session=65534&token=0a1b2c3d";
    const juce::String portInUseLink = "tessivo://pair?v=1&host=Port in use!&port=49320&session=0&token=00000000";

    int modulesFor (const juce::String& text)
    {
        return qrcodegen::QrCode::encodeText (text.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM).getSize();
    }

    bool hasWhiteMargin (const juce::Image& image, int margin)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (! juce::Rectangle<int> (margin, margin, image.getWidth() - 2 * margin, image.getHeight() - 2 * margin).contains (x, y))
                    if (image.getPixelAt (x, y).getARGB() != 0xffffffffu)
                        return false;

        return true;
    }
}

TEST (PairingCard, SymbolScansBackToTheExactText)
{
    for (const auto& link : { typicalLink, portInUseLink, juce::String ("tessivo://pair?v=1&host=10.0.0.7&port=49320&session=0&token=00000000") })
    {
        const auto image = PairingCard::renderQrCode (link);
        ASSERT_TRUE (image.isValid());

        const auto n = modulesFor (link);
        EXPECT_EQ (image.getWidth(), 4 * n + 16) << link;
        EXPECT_EQ (image.getHeight(), 4 * n + 16) << link;
        EXPECT_TRUE (hasWhiteMargin (image, 8)) << link;

        EXPECT_EQ (QrDecoder::decodeImage (image), std::vector<std::string> { link.toStdString() });
    }
}

TEST (PairingCard, ATypicalLinkNeeds37ModulesAnd164Pixels)
{
    EXPECT_EQ (modulesFor (typicalLink), 37);
    EXPECT_EQ (PairingCard::renderQrCode (typicalLink).getWidth(), 164);
}

TEST (PairingCard, RendersOnlyWhenTheLinkTextChanges)
{
    PairingCard card;
    EXPECT_FALSE (card.getQrImage().isValid());

    EXPECT_TRUE (card.update (typicalLink));
    const auto* firstPixels = card.getQrImage().getPixelData();
    ASSERT_NE (firstPixels, nullptr);

    EXPECT_FALSE (card.update (typicalLink));
    EXPECT_EQ (card.getQrImage().getPixelData(), firstPixels);
    EXPECT_EQ (card.getQrText(), typicalLink);

    const auto moved = typicalLink.replace ("192.168.1.20", "192.168.1.21");
    EXPECT_TRUE (card.update (moved));
    EXPECT_NE (card.getQrImage().getPixelData(), firstPixels);
    EXPECT_EQ (card.getQrText(), moved);
    EXPECT_EQ (QrDecoder::decodeImage (card.getQrImage()), std::vector<std::string> { moved.toStdString() });
}

TEST (PairingCard, PaintedCardScansAndShowsTheDetails)
{
    PairingCard card;
    card.update (typicalLink);

    juce::Image image (juce::Image::ARGB, 520, 420, true);
    {
        juce::Graphics g (image);
        g.fillAll (Palette::backgroundCentre);
        card.paint (g, { 20, 60, 480, 190 }, "192.168.1.20", "0a1b2c3d");
    }

    // The 164-pixel symbol is scaled into the 134-pixel square inside the white plate.
    EXPECT_EQ (QrDecoder::decodeImage (image.getClippedImage ({ 40, 80, 150, 150 })), std::vector<std::string> { typicalLink.toStdString() });
    EXPECT_EQ (QrDecoder::decodeImage (image), std::vector<std::string> { typicalLink.toStdString() });

    for (auto corner : { juce::Point<int> (42, 100), juce::Point<int> (187, 100), juce::Point<int> (100, 82), juce::Point<int> (100, 227) })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getARGB(), 0xffffffffu) << corner.toString();

    const struct
    {
        int y;
        const char* label;
        const char* value;
    } rows[] = {
        { 130, "IP", "192.168.1.20" },
        { 165, "Port", "49320" },
        { 200, "Code", "0a1b2c3d" },
    };

    for (const auto& row : rows)
    {
        const auto value = RenderProbe::compareText (image, { 330, row.y, 140, 28 }, row.value, juce::Font (13.0f),
                                                     { 210, row.y, 250, 28 }, juce::Justification::centredRight, Palette::text);
        EXPECT_TRUE (value.matches()) << row.value << ": " << value.mismatches << " of " << value.expectedInk;

        const auto label = RenderProbe::compareText (image, { 215, row.y, 60, 28 }, row.label, juce::Font (12.0f),
                                                     { 220, row.y, 250, 28 }, juce::Justification::centredLeft, Palette::textMuted);
        EXPECT_TRUE (label.matches()) << row.label << ": " << label.mismatches << " of " << label.expectedInk;
    }

    const struct
    {
        const char* text;
        float height;
        juce::Rectangle<int> bounds;
        juce::Colour colour;
        juce::Justification just;
    } texts[] = {
        { "Scan in the Tessivo app", 12.0f, { 210, 80, 260, 16 }, Palette::textMuted, juce::Justification::centredLeft },
        { "Pairing details", 16.0f, { 210, 100, 260, 20 }, Palette::text, juce::Justification::centredLeft },
        { "Place last on the master chain to hear your full mix.", 11.0f, { 210, 236, 260, 30 }, Palette::textMuted, juce::Justification::topLeft },
    };

    for (const auto& t : texts)
    {
        const auto match = RenderProbe::compareText (image, t.bounds, t.text, juce::Font (t.height), t.bounds, t.just, t.colour);
        EXPECT_TRUE (match.matches()) << t.text << ": " << match.mismatches << " of " << match.expectedInk;
    }
}

TEST (PairingCard, WithoutASymbolThePlateStaysEmpty)
{
    // Beyond the largest symbol's capacity at level M.
    const auto tooLong = juce::String::repeatedString ("x", 3000);
    EXPECT_FALSE (PairingCard::renderQrCode (tooLong).isValid());

    PairingCard card;
    card.update (tooLong);

    juce::Image image (juce::Image::ARGB, 520, 420, true);
    {
        juce::Graphics g (image);
        card.paint (g, { 20, 60, 480, 190 }, "host", "token");
    }

    for (int y = 90; y < 220; ++y)
        for (int x = 50; x < 180; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0xffffffffu) << x << ", " << y;
}
