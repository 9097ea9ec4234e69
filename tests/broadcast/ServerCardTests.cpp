// Sending to a streaming server from the plug-in's window, in-process: the card's third choice,
// what it shows in each state against a real icecast2 on loopback, and where the password goes
// (and where it never does: the project, the logs, the window once given).

#include "broadcast/SecretStore.h"
#include "editor/CherryButton.h"
#include "editor/EditorLayout.h"
#include "editor/ListenModeSwitch.h"
#include "editor/Palette.h"
#include "editor/TessivoEditor.h"
#include "plugin/PluginState.h"
#include "testkit/IcecastServer.h"
#include "testkit/Mp3Decoder.h"
#include "testkit/PrivateSettingsFolder.h"
#include "testkit/QrDecoder.h"
#include "testkit/RenderProbe.h"
#include "testkit/StreamListeners.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    /** Every line the plug-in logs while it lives. */
    class CapturingLogger final : public juce::Logger
    {
    public:
        CapturingLogger() { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            const std::scoped_lock sl (lock);
            lines.add (message);
        }

        bool contains (const juce::String& text)
        {
            const std::scoped_lock sl (lock);
            return lines.joinIntoString ("\n").contains (text);
        }

    private:
        std::mutex lock;
        juce::StringArray lines;
    };

    int modeOf (const juce::File& f)
    {
        struct stat info
        {};
        return stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    }

    class ServerCard : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! IcecastServer::isInstalled())
                GTEST_FAIL() << "icecast2 is not installed (scripts/packages-test.txt)";

            std::string why;
            ASSERT_TRUE (icecast.start (why)) << why;
            url = "http://127.0.0.1:" + juce::String (icecast.getPort()) + "/mix.mp3";
            processor = std::make_unique<TessivoProcessor> (0);
            processor->prepareToPlay (48000.0, 512);
            openEditor();
        }

        void openEditor()
        {
            editor.reset();
            editor = std::make_unique<TessivoEditor> (*processor, "http://127.0.0.1:9");
            editor->timerCallback();
            listenSwitch = RenderProbe::findChild<ListenModeSwitch> (*editor, [] (ListenModeSwitch&) { return true; });
            address = RenderProbe::findChild<juce::TextEditor> (*editor, [] (juce::TextEditor& t) { return t.getPasswordCharacter() == 0; });
            password = RenderProbe::findChild<juce::TextEditor> (*editor, [] (juce::TextEditor& t) { return t.getPasswordCharacter() != 0; });
            start = RenderProbe::findChild<CherryButton> (*editor, [] (CherryButton& b) { return b.getName() == "Start"; });
        }

        juce::Image render()
        {
            editor->timerCallback();
            return RenderProbe::render (*editor);
        }

        /** Feeds the mix as a host does, and lets the window poll, until the sender is in state. */
        bool feedUntil (SendState state)
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            block.clear();
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;

            while (juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                processor->processBlock (block, midi);
                editor->timerCallback();

                if (processor->getServer().getStatus().state == state)
                    return true;

                juce::Thread::sleep (10);
            }

            return false;
        }

        /** The card's main line reads text, in white or (for trouble) in amber. */
        bool cardSays (const juce::Image& picture, const juce::String& text, bool amber)
        {
            const auto card = EditorLayout::pairingCard (editor->getWidth());
            const juce::Rectangle<int> line (card.getX() + 190, card.getY() + 40, 260, 20);
            const auto font = juce::Font (text.length() > 30 ? 13.0f : 16.0f);

            if (! amber)
                return RenderProbe::compareText (picture, line, text, font, line, juce::Justification::centredLeft, Palette::text).matches();

            // Amber has no blue: its ink is where red and green stand far above blue.
            juce::Image reference (juce::Image::RGB, picture.getWidth(), picture.getHeight(), true);
            {
                juce::Graphics g (reference);
                g.setColour (Palette::amber);
                g.setFont (font);
                g.drawText (text, line, juce::Justification::centredLeft, true);
            }

            const auto ink = [] (juce::Colour c) { return c.getRed() - c.getBlue() > 120 && c.getGreen() - c.getBlue() > 80; };
            int expected = 0, mismatches = 0;

            for (int y = line.getY(); y < line.getBottom(); ++y)
                for (int x = line.getX(); x < line.getRight(); ++x)
                {
                    const auto want = ink (reference.getPixelAt (x, y));
                    expected += want ? 1 : 0;
                    mismatches += want != ink (picture.getPixelAt (x, y)) ? 1 : 0;
                }

            return expected > 0 && mismatches * 6 <= expected;
        }

        void chooseServer()
        {
            RenderProbe::hover (*listenSwitch, { 100, 100 });
            RenderProbe::click (*listenSwitch, ListenModeSwitch::segmentBounds (2, listenSwitch->getWidth()).getCentre());
            RenderProbe::leave (*listenSwitch);
        }

        PrivateSettingsFolder settings;
        CapturingLogger log;
        IcecastServer icecast { {} };
        juce::String url;
        std::unique_ptr<TessivoProcessor> processor;
        std::unique_ptr<TessivoEditor> editor;
        ListenModeSwitch* listenSwitch = nullptr;
        juce::TextEditor* address = nullptr;
        juce::TextEditor* password = nullptr;
        CherryButton* start = nullptr;
    };
}

TEST_F (ServerCard, TheCardShowsEachStateAndTheListenersLinkButNeverThePassword)
{
    const auto appCard = render();
    ASSERT_FALSE (address->isVisible()) << "the default window has no fields";

    chooseServer();
    ASSERT_TRUE (processor->isServerMode());
    ASSERT_TRUE (address->isVisible() && password->isVisible());

    // A wrong password: refused, shown, not tried again.
    address->setText (url);
    password->setText ("not-the-password");
    RenderProbe::click (*start, { 10, 10 });
    EXPECT_TRUE (password->isEmpty()) << "out of the window once handed over";
    ASSERT_TRUE (feedUntil (SendState::wrongPassword));
    auto picture = render();
    EXPECT_TRUE (cardSays (picture, "Wrong password", true));
    EXPECT_FALSE (processor->getServer().hasSavedPassword (url)) << "a refused password is not kept";
    EXPECT_FALSE (cardSays (picture, "Server unreachable, retrying", true)) << "the comparison tells texts apart";

    // The listeners' link in the QR code.
    const auto found = QrDecoder::decodeImage (picture);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (juce::String (found[0]), url);

    // The right one: sending.
    RenderProbe::click (*start, { 10, 10 });   // Stop
    password->setText (juce::String (icecast.getOptions().sourcePassword));
    RenderProbe::click (*start, { 10, 10 });
    ASSERT_TRUE (feedUntil (SendState::sending));
    EXPECT_EQ (start->getButtonText(), "Stop");
    EXPECT_TRUE (cardSays (render(), "Sending to 127.0.0.1:" + juce::String (icecast.getPort()) + "/mix.mp3", false));

    // The server gone: retrying, and back by itself.
    icecast.stop();
    ASSERT_TRUE (feedUntil (SendState::unreachable));
    EXPECT_TRUE (cardSays (render(), "Server unreachable, retrying", true));
    std::string why;
    ASSERT_TRUE (icecast.start (why)) << why;
    ASSERT_TRUE (feedUntil (SendState::sending));

    // Switching back to the app stops sending, and the window is as it always was.
    RenderProbe::click (*listenSwitch, ListenModeSwitch::segmentBounds (0, listenSwitch->getWidth()).getCentre());
    RenderProbe::leave (*listenSwitch);
    EXPECT_FALSE (processor->getServer().isStarted());
    EXPECT_FALSE (address->isVisible());
}

TEST_F (ServerCard, AnInstanceWhoseAppPortAnotherHoldsSendsAllTheSame)
{
    // A second instance on one computer: the app's port is taken, so it has no phone of its own.
    juce::DatagramSocket holder (false);
    ASSERT_TRUE (holder.bindToPort (0, "0.0.0.0"));
    editor.reset();
    processor = std::make_unique<TessivoProcessor> (holder.getBoundPort());
    processor->prepareToPlay (48000.0, 512);
    ASSERT_EQ (processor->getAdvertisedHost(), "Port in use!");
    openEditor();

    chooseServer();
    address->setText (url);
    password->setText (juce::String (icecast.getOptions().sourcePassword));
    RenderProbe::click (*start, { 10, 10 });
    ASSERT_TRUE (feedUntil (SendState::sending)) << SendStates::describe (processor->getServer().getStatus().state, {});

    // The mix itself goes out, not only the silence that keeps a stream up while none comes.
    StreamListeners listener (icecast.getPort(), "/mix.mp3", 1);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    constexpr uint64_t bytesWanted = 24000 * 2;   // two seconds at 192 kbit/s
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    int64_t frame = 0;

    while (listener.getTotalBytes() < bytesWanted && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        for (int i = 0; i < block.getNumSamples(); ++i, ++frame)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) frame / 48000.0));

        processor->processBlock (block, midi);
        juce::Thread::sleep (10);
    }

    Mp3Decoder decoder;
    std::vector<float> decoded;
    decoder.feed (listener.body (0), decoded);
    double power = 0.0;
    const size_t skipped = 8192;   // the codec's start, and silence from before the tone

    for (size_t i = skipped; i < decoded.size(); ++i)
        power += decoded[i] * decoded[i];

    ASSERT_GT (decoded.size(), skipped * 2) << listener.getTotalBytes() << " bytes";
    EXPECT_GT (std::sqrt (power / (double) (decoded.size() - skipped)), 0.1) << "the tone at its level (0.177 RMS)";
}

TEST_F (ServerCard, ThePasswordIsKeptForTheUserAloneAndNeverInTheProjectOrTheLog)
{
    chooseServer();
    const auto secret = juce::String (icecast.getOptions().sourcePassword);
    address->setText (url);
    password->setText (secret);
    RenderProbe::click (*start, { 10, 10 });
    ASSERT_TRUE (feedUntil (SendState::sending));

    // The project holds how phones listen, no more: a server chosen, no address, no password.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    EXPECT_EQ (state, PluginState::write ({ PluginState::Listening::server }));

    // The project opened again: Server chosen, nothing sent until Start.
    {
        TessivoProcessor restored (0);
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (restored.isServerMode());
        EXPECT_FALSE (restored.isBrowserMode());
        EXPECT_FALSE (restored.getServer().isStarted());
    }

    // Per user: the address in the settings, the password in a file of the user's alone (no
    // keyring runs here).
    const auto folder = SecretStore::defaultFolder();
    const auto settingsText = processor->getServer().getSettingsFile().loadFileAsString();
    EXPECT_TRUE (settingsText.contains (url));
    EXPECT_FALSE (settingsText.contains (secret));
    EXPECT_EQ (processor->getServer().getPasswordPlace(), SecretStore::Where::privateFile);
    EXPECT_EQ (modeOf (folder.getChildFile ("TessivoServer.secret")), 0600);
    EXPECT_EQ (modeOf (folder), 0700);

    // A window opened anew has the address back, and the password only as "kept": Start sends.
    RenderProbe::click (*start, { 10, 10 });
    openEditor();
    EXPECT_EQ (address->getText(), url);
    EXPECT_TRUE (password->isEmpty());
    EXPECT_EQ (password->getTextToShowWhenEmpty(), "kept (type to change)");
    RenderProbe::click (*start, { 10, 10 });
    ASSERT_TRUE (feedUntil (SendState::sending));

    processor.reset();
    EXPECT_FALSE (log.contains (secret));
}

TEST (SecretStore, KeepsOnePasswordPerServerInAFileOnlyTheUserReadsWhereNoKeyringRuns)
{
    PrivateSettingsFolder settings;
    const auto folder = settings.getRoot().getChildFile ("store");
    SecretStore store (folder);
    ASSERT_EQ (store.getBestPlace(), SecretStore::Where::privateFile);

    EXPECT_EQ (store.save ("https://a.example:443/m", "first"), SecretStore::Where::privateFile);
    EXPECT_EQ (store.load ("https://a.example:443/m"), std::optional<juce::String> ("first"));
    EXPECT_EQ (store.load ("https://b.example:443/m"), std::nullopt) << "another server finds none";
    EXPECT_EQ (modeOf (store.getPrivateFile()), 0600);
    EXPECT_EQ (modeOf (folder), 0700);

    store.forget ("https://a.example:443/m");
    EXPECT_EQ (store.load ("https://a.example:443/m"), std::nullopt);
    EXPECT_FALSE (store.getPrivateFile().exists());
}

// Run by ctest inside a session bus of its own with GNOME's keyring started and unlocked
// (broadcast_SecretInTheKeyring); skipped elsewhere.
TEST (SecretStoreKeyring, KeepsThePasswordInTheDesktopKeyringAndInNoFile)
{
    const auto* bus = std::getenv ("DBUS_SESSION_BUS_ADDRESS");

    if (std::getenv ("TESSIVO_KEYRING_TEST") == nullptr || bus == nullptr)
        GTEST_SKIP() << "needs a keyring of its own (ctest -R broadcast_SecretInTheKeyring)";

    const std::string keepBus (bus);
    PrivateSettingsFolder settings;
    setenv ("DBUS_SESSION_BUS_ADDRESS", keepBus.c_str(), 1);

    SecretStore store (settings.getRoot().getChildFile ("store"));
    ASSERT_EQ (store.getBestPlace(), SecretStore::Where::desktopKeyring);
    ASSERT_EQ (store.save ("http://127.0.0.1:8000/m", "in-the-keyring"), SecretStore::Where::desktopKeyring);
    EXPECT_FALSE (store.getPrivateFile().exists());
    EXPECT_EQ (store.load ("http://127.0.0.1:8000/m"), std::optional<juce::String> ("in-the-keyring"));

    // As the desktop's own tool finds it.
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { "secret-tool", "lookup", "server", "http://127.0.0.1:8000/m" }));
    EXPECT_EQ (tool.readAllProcessOutput().trim(), "in-the-keyring");

    store.forget ("http://127.0.0.1:8000/m");
    EXPECT_EQ (store.load ("http://127.0.0.1:8000/m"), std::nullopt);
}
