#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The pairing card: the link a phone scans as a QR symbol on a white plate, and the details
    the user may compare or type. With the app: the pairing link, and the IP, port and code. In a
    browser: the browser link, what to do, and the IP, the web port and how many browsers listen.

    The symbol is rendered once per link text into a cached image; painting only scales it.
*/
class PairingCard final
{
public:
    PairingCard();
    ~PairingCard();

    /** Renders the symbol for link unless the cached one already encodes exactly this text.
        Returns true when it rendered.
    */
    bool update (const juce::String& link);

    /** Paints the card into the rectangle card (the editor's (20, 60, w - 40, 190)); a note, when
        given, stands where the placement hint does.
    */
    void paint (juce::Graphics& g, juce::Rectangle<int> card, const juce::String& host, const juce::String& token,
                const juce::String& note = {}) const;

    /** The note after a click on Quality or Mode while the app listens. */
    static constexpr const char* appSelectorsNote = "For browsers only: the app chooses its own.";

    /** What the card shows while phones listen in a browser. */
    struct BrowserDetails
    {
        juce::String host;
        int port = 0;
        int listeners = 0;
        juce::String problem;   // why browsers can't be served, when they can't
    };

    /** Paints the card for listening in a browser. */
    void paintForBrowsers (juce::Graphics& g, juce::Rectangle<int> card, const BrowserDetails& details) const;

    /** What the card shows while the mix goes to a streaming server. The server's address and
        password are typed into fields the editor lays over the first two rows (fieldBounds).
    */
    struct ServerDetails
    {
        juce::String status;    // "Sending to ...", "Wrong password", ...
        bool problem = false;   // the status is trouble (amber)
        juce::String sent;      // what went, for the third row
        juce::String hint;      // the line at the bottom
    };

    /** Paints the card for a streaming server; the QR symbol holds the listeners' link. */
    void paintForServer (juce::Graphics& g, juce::Rectangle<int> card, const ServerDetails& details) const;

    /** Where the editor puts the server's field (row 0) and the password's (row 1) on a card. */
    static juce::Rectangle<int> fieldBounds (juce::Rectangle<int> card, int row) noexcept;

    /** "none yet", "1 browser", "2 browsers". */
    static juce::String listenersText (int listeners);

    const juce::Image& getQrImage() const noexcept { return qrImage; }
    const juce::String& getQrText() const noexcept { return qrText; }

    /** The QR symbol (level M) for text: 4 x 4 pixel black modules on white, with a two-module
        white margin, so 4 * modules + 16 pixels a side. A null image if the text cannot be encoded.
    */
    static juce::Image renderQrCode (const juce::String& text);

    static constexpr int moduleSize = 4;
    static constexpr int statusWidth = 122;   // the words at the top, left of the switch
    static constexpr int margin = 8;

private:
    void paintPlate (juce::Graphics& g, juce::Rectangle<int> card, bool showSymbol = true) const;
    static void paintHint (juce::Graphics& g, juce::Rectangle<int> card, const juce::String& note = {});
    static void drawDetailRow (juce::Graphics& g, int x, int y, const juce::String& label, const juce::String& value);

    juce::Image qrImage;
    juce::String qrText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PairingCard)
};
