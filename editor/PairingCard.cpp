#include "PairingCard.h"

#include "Palette.h"

#include "protocol/Protocol.h"

#include <qrcodegen/qrcodegen.hpp>

PairingCard::PairingCard() = default;
PairingCard::~PairingCard() = default;

juce::Image PairingCard::renderQrCode (const juce::String& text)
{
    try
    {
        const auto qr = qrcodegen::QrCode::encodeText (text.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM);
        const auto n = qr.getSize();
        const auto side = n * moduleSize + 2 * margin;

        juce::Image image (juce::Image::ARGB, side, side, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);

        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (qr.getModule (x, y))
                    g.fillRect (margin + moduleSize * x, margin + moduleSize * y, moduleSize, moduleSize);

        return image;
    }
    catch (const std::exception&)
    {
        // Only a text beyond the largest symbol's capacity gets here; the card then shows an
        // empty plate rather than letting the exception reach the host's message loop.
        return {};
    }
}

bool PairingCard::update (const juce::String& link)
{
    if (link == qrText && qrImage.isValid())
        return false;

    qrText = link;
    qrImage = renderQrCode (link);
    return true;
}

void PairingCard::drawDetailRow (juce::Graphics& g, int x, int y, const juce::String& label, const juce::String& value)
{
    g.setColour (juce::Colours::black.withAlpha (0.2f));
    g.fillRoundedRectangle ((float) x, (float) y, 260.0f, 28.0f, 10.0f);

    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (12.0f));
    g.drawText (label, juce::Rectangle<int> (x + 10, y, 250, 28), juce::Justification::centredLeft, true);

    g.setColour (Palette::text);
    g.setFont (juce::Font (13.0f));
    g.drawText (value, juce::Rectangle<int> (x, y, 250, 28), juce::Justification::centredRight, true);
}

void PairingCard::paintPlate (juce::Graphics& g, juce::Rectangle<int> card, bool showSymbol) const
{
    drawPanel (g, card.toFloat(), 20.0f, true);

    const auto plate = juce::Rectangle<int> (card.getX() + 20, card.getY() + 20, 150, 150);
    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (plate.toFloat(), 16.0f);

    if (qrImage.isValid() && showSymbol)
        g.drawImage (qrImage, plate.reduced (8).toFloat(), juce::RectanglePlacement::centred, false);
}

void PairingCard::paintHint (juce::Graphics& g, juce::Rectangle<int> card, const juce::String& note)
{
    g.setColour (note.isEmpty() ? Palette::textMuted : Palette::text);
    g.setFont (juce::Font (11.0f));
    g.drawText (note.isEmpty() ? juce::String ("Place last on the master chain to hear your full mix.") : note,
                juce::Rectangle<int> (card.getX() + 190, card.getY() + 176, 260, 30), juce::Justification::topLeft, true);
}

juce::Rectangle<int> PairingCard::fieldBounds (juce::Rectangle<int> card, int row) noexcept
{
    // Inside the detail row, right of its label, as long as the row's value would be.
    return { card.getX() + 190 + 66, card.getY() + 70 + 35 * row + 4, 186, 20 };
}

void PairingCard::paintForServer (juce::Graphics& g, juce::Rectangle<int> card, const ServerDetails& details) const
{
    // Without a server there is no link for listeners yet: an empty plate.
    paintPlate (g, card, qrText.isNotEmpty());

    const auto x = card.getX() + 190;
    const auto top = card.getY();

    // As the app's card has it: a muted line left of the switch, the main line below.
    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (12.0f));
    g.drawText ("Listeners anywhere", juce::Rectangle<int> (x, top + 20, statusWidth, 16), juce::Justification::centredLeft, true);

    g.setColour (details.problem ? Palette::amber : Palette::text);
    g.setFont (juce::Font (details.status.length() > 30 ? 13.0f : 16.0f));
    g.drawText (details.status, juce::Rectangle<int> (x, top + 40, 260, 20), juce::Justification::centredLeft, true);

    // The values are the fields the editor lays over these rows.
    drawDetailRow (g, x, top + 70, "Server", {});
    drawDetailRow (g, x, top + 105, "Password", {});
    drawDetailRow (g, x, top + 140, "Sent", details.sent);

    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (11.0f));
    g.drawText (details.hint, juce::Rectangle<int> (x, top + 176, 260, 30), juce::Justification::topLeft, true);
}

juce::String PairingCard::listenersText (int listeners)
{
    if (listeners <= 0)
        return "none yet";

    return juce::String (listeners) + (listeners == 1 ? " browser" : " browsers");
}

void PairingCard::paintForBrowsers (juce::Graphics& g, juce::Rectangle<int> card, const BrowserDetails& details) const
{
    paintPlate (g, card);

    const auto x = card.getX() + 190;
    const auto top = card.getY();
    const auto serving = details.problem.isEmpty();

    // Left of the App/Browser/Server switch, which sits at the top right of the card.
    g.setColour (serving ? Palette::text : Palette::amber);
    g.setFont (juce::Font (12.0f));
    g.drawFittedText (serving ? juce::String ("Scan with the phone's camera: the mix plays in its browser") : details.problem,
                      juce::Rectangle<int> (x, top + 16, statusWidth, 48), juce::Justification::topLeft, 3, 1.0f);

    drawDetailRow (g, x, top + 70, "IP", details.host);
    drawDetailRow (g, x, top + 105, "Port", serving ? juce::String (details.port) : juce::String ("-"));
    drawDetailRow (g, x, top + 140, "Listening", serving ? listenersText (details.listeners) : juce::String ("-"));

    paintHint (g, card);
}

void PairingCard::paint (juce::Graphics& g, juce::Rectangle<int> card, const juce::String& host,
                         const juce::String& token, const juce::String& note) const
{
    paintPlate (g, card);

    const auto x = card.getX() + 190;
    const auto top = card.getY();

    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (12.0f));
    g.drawText ("Scan in the Tessivo app", juce::Rectangle<int> (x, top + 20, 260, 16), juce::Justification::centredLeft, true);

    g.setColour (Palette::text);
    g.setFont (juce::Font (16.0f));
    g.drawText ("Pairing details", juce::Rectangle<int> (x, top + 40, 260, 20), juce::Justification::centredLeft, true);

    drawDetailRow (g, x, top + 70, "IP", host);
    drawDetailRow (g, x, top + 105, "Port", juce::String (Protocol::pluginPort));
    drawDetailRow (g, x, top + 140, "Code", token);

    paintHint (g, card, note);
}
