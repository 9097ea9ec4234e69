// Writes the plug-in window's pictures: waiting for a phone, with a phone connected, streaming
// (with the meter), the selectors after a click, the choice between the app and a browser, the
// card for browsers, the card for a streaming server in its states, and the update banner.
//
// A phone on loopback moves the processor between its states over real UDP, and the update is
// served from a web server on loopback: nothing leaves the machine. The settings file goes to
// a temporary folder, so the user's own update settings are neither read nor changed.

#include "cli/CommandLine.h"
#include "editor/CherryButton.h"
#include "editor/ListenModeSwitch.h"
#include "editor/SegmentedControl.h"
#include "editor/TessivoEditor.h"
#include "phonelink/PhoneClient.h"
#include "testkit/IcecastServer.h"
#include "testkit/LoopbackHttpServer.h"
#include "testkit/PrivateSettingsFolder.h"
#include "testkit/RenderProbe.h"

#include <cstdlib>
#include <functional>
#include <iostream>

namespace
{
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (2);
        }

        return true;
    }

    CherryButton& button (TessivoEditor& editor, const juce::String& name)
    {
        return *RenderProbe::findChild<CherryButton> (editor, [&] (CherryButton& b) { return b.getName() == name; });
    }

    SegmentedControl& selector (TessivoEditor& editor, const juce::String& title)
    {
        return *RenderProbe::findChild<SegmentedControl> (editor, [&] (SegmentedControl& s) { return s.getTitle() == title; });
    }

    class Snapshots
    {
    public:
        Snapshots (TessivoEditor& e, const juce::File& f) : editor (e), folder (f) {}

        bool write (const juce::String& name)
        {
            const auto file = folder.getChildFile (name + ".png");

            if (! RenderProbe::writePng (RenderProbe::render (editor), file))
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                return false;
            }

            std::cout << file.getFullPathName() << "\n";
            return true;
        }

        void tick (int times = 1)
        {
            for (int i = 0; i < times; ++i)
                editor.timerCallback();
        }

    private:
        TessivoEditor& editor;
        juce::File folder;
    };

    /** The card for a streaming server in each state a user meets: before anything is given,
        the password being typed, sending, a wrong password, the server gone. A real icecast2
        on loopback answers. */
    bool serverShots (TessivoEditor& editor, TessivoProcessor& processor, ListenModeSwitch& listenSwitch, Snapshots& shots)
    {
        IcecastServer icecast ({});
        std::string why;

        if (! icecast.start (why))
        {
            std::cerr << "no streaming server for the server's pictures: " << why << "\n";
            return false;
        }

        RenderProbe::click (listenSwitch, ListenModeSwitch::segmentBounds (2, listenSwitch.getWidth()).getCentre());   // "Server"
        RenderProbe::leave (listenSwitch);
        shots.tick();
        bool ok = shots.write ("server");

        auto& fields = editor;
        auto* address = RenderProbe::findChild<juce::TextEditor> (fields, [] (juce::TextEditor& t) { return t.getPasswordCharacter() == 0; });
        auto* password = RenderProbe::findChild<juce::TextEditor> (fields, [] (juce::TextEditor& t) { return t.getPasswordCharacter() != 0; });
        const auto url = "http://127.0.0.1:" + juce::String (icecast.getPort()) + "/mix.mp3";
        address->setText (url);
        password->setText ("not-the-password");
        shots.tick();
        ok = shots.write ("server-typed") && ok;

        const auto startAndWait = [&] (SendState wanted) {
            RenderProbe::click (button (editor, "Start"), { 60, 20 });
            return waitUntil ([&] { shots.tick(); return processor.getServer().getStatus().state == wanted; }, 20000);
        };

        if (! startAndWait (SendState::wrongPassword))
        {
            std::cerr << "the server did not refuse the wrong password\n";
            return false;
        }

        shots.tick();
        ok = shots.write ("server-wrong-password") && ok;
        RenderProbe::click (button (editor, "Start"), { 60, 20 });   // now "Stop"

        password->setText (juce::String (icecast.getOptions().sourcePassword));

        if (! startAndWait (SendState::sending))
        {
            std::cerr << "the server did not take the stream\n";
            return false;
        }

        // Some of the mix on its way.
        waitUntil ([&] { shots.tick(); return processor.getServer().getStatus().bytesSent > 48000; }, 20000);
        shots.tick (12);
        ok = shots.write ("server-sending") && ok;

        icecast.stop();

        if (! waitUntil ([&] { shots.tick(); return processor.getServer().getStatus().state == SendState::unreachable; }, 20000))
        {
            std::cerr << "the sender did not notice the server go\n";
            return false;
        }

        shots.tick();
        ok = shots.write ("server-unreachable") && ok;

        RenderProbe::click (button (editor, "Start"), { 60, 20 });                                                     // now "Stop"
        RenderProbe::click (listenSwitch, ListenModeSwitch::segmentBounds (0, listenSwitch.getWidth()).getCentre());   // "App" again
        RenderProbe::leave (listenSwitch);
        shots.tick();
        return ok;
    }

    int run (const juce::File& folder)
    {
        if (! folder.createDirectory())
        {
            std::cerr << "cannot create " << folder.getFullPathName() << "\n";
            return 1;
        }

        LoopbackHttpServer server;
        TessivoProcessor processor { 0 };   // a port of its own

        if (! processor.isSocketBound())
            std::cerr << "no UDP port could be bound: only the waiting picture can be drawn\n";

        TessivoEditor editor (processor, juce::String (server.getBaseUrl()));
        Snapshots shots (editor, folder);
        bool ok = true;

        shots.tick();
        ok = shots.write ("waiting") && ok;

        if (! processor.isSocketBound())
            return 1;

        PhoneClient phone ("127.0.0.1");
        phone.setTarget ("127.0.0.1", processor.getUdpPort());

        if (phone.hello (processor.getSessionId(), processor.getToken().toStdString(), 2000) != std::optional<bool> (true)
            || ! waitUntil ([&] { return processor.getConnectionState() == ConnectionState::Ready; }, 2000))
        {
            std::cerr << "the phone could not pair\n";
            return 1;
        }

        shots.tick();
        ok = shots.write ("ready") && ok;

        phone.startStream();

        if (! waitUntil ([&] { return processor.getConnectionState() == ConnectionState::Streaming; }, 2000))
        {
            std::cerr << "the stream did not start\n";
            return 1;
        }

        shots.tick (12);
        ok = shots.write ("streaming") && ok;

        RenderProbe::click (selector (editor, "Quality"), { 200, 30 });   // "Lossless"
        RenderProbe::click (selector (editor, "Mode"), { 180, 30 });      // "Mono"
        shots.tick();
        ok = shots.write ("selectors") && ok;

        // The App/Browser switch shows when the pointer comes over the card.
        auto& listenSwitch = *RenderProbe::findChild<ListenModeSwitch> (editor, [] (ListenModeSwitch&) { return true; });
        const auto pill = ListenModeSwitch::pillBounds (listenSwitch.getWidth());
        RenderProbe::hover (listenSwitch, pill.getCentre());
        shots.tick();
        ok = shots.write ("listen-choice") && ok;

        RenderProbe::click (listenSwitch, ListenModeSwitch::segmentBounds (1, listenSwitch.getWidth()).getCentre());   // "Browser"
        shots.tick();
        RenderProbe::leave (listenSwitch);
        ok = shots.write ("browser") && ok;

        RenderProbe::click (listenSwitch, ListenModeSwitch::segmentBounds (0, listenSwitch.getWidth()).getCentre());   // "App" again
        RenderProbe::leave (listenSwitch);
        shots.tick();

        ok = serverShots (editor, processor, listenSwitch, shots) && ok;

        server.serve ("/plugin-version.json", LoopbackHttpServer::ok (R"({"latestVersion":"2.1.0"})"));
        RenderProbe::click (button (editor, "Check Update"), { 60, 11 });

        if (! waitUntil ([&] { shots.tick(); return button (editor, "Dismiss").isVisible(); }, 5000))
        {
            std::cerr << "the update banner did not appear\n";
            return 1;
        }

        ok = shots.write ("banner") && ok;

        phone.disconnect();
        return ok ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    CommandLine line ({}, 1);
    const auto problem = line.parse (argc, argv);

    if (! problem.empty() || line.positionals().empty())
    {
        std::cerr << "tessivo-snapshots: " << (problem.empty() ? std::string ("needs the folder") : problem)
                  << "\nusage: tessivo-snapshots FOLDER\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI libraryInitialiser;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.positionals().front()));
    const PrivateSettingsFolder settings;
    return run (folder);
}
