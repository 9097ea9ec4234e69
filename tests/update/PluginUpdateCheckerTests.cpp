#include <gtest/gtest.h>

#include "testkit/LoopbackHttpServer.h"
#include "testkit/PrivateSettingsFolder.h"
#include "update/PluginUpdateChecker.h"

#include <cstdlib>
#include <atomic>
#include <mutex>

namespace
{
    // The checker is given only a base address and adds the document name itself, so replies must
    // be scripted under exactly this path.
    const std::string documentPath = "/plugin-version.json";
    // Not a whole number of seconds, so a store that rounded the time would fail the equality
    // checks.
    const juce::int64 someTime = 1700000000123;   // milliseconds since 1970
    // Taken from the checker, so the boundary tests at day - 1 and day stay right if the interval
    // changes.
    const juce::int64 day = PluginUpdateChecker::checkIntervalMs;

    /** Collects the framework's log lines, such as the one it writes when it kills a thread. */
    class CapturingLogger final : public juce::Logger
    {
    public:
        CapturingLogger() { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        // Returns a copy made under the lock, so a test can walk the lines while other threads go
        // on logging.
        juce::StringArray getLines() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return lines;
        }

    private:
        void logMessage (const juce::String& line) override
        {
            // Log lines can come from any thread, including a checker's worker, so the list is
            // changed only under the lock.
            const std::lock_guard<std::mutex> lock (mutex);
            lines.add (line);
        }

        // Mutable so that the const getLines can lock it.
        mutable std::mutex mutex;
        juce::StringArray lines;
    };

    /** Every test gets its own home and settings folders, and a web server on loopback. */
    class UpdateCheckerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs
            // without its private folders.
            ASSERT_TRUE (settings.isReady());
        }

        juce::File settingsFile() const
        {
            return settings.getSettingsFile();
        }

        // Fixes the running version at 2.0.0: in the replies below "2.0" counts as equal and "2.1"
        // as newer. No settings path is passed; the checker finds the file through its default
        // location, which the fixture redirects.
        std::unique_ptr<PluginUpdateChecker> makeChecker() const
        {
            return std::make_unique<PluginUpdateChecker> ("2.0.0", juce::String (server.getBaseUrl()));
        }

        /** Waits for the published result; the limit only keeps a broken build from hanging. */
        static UpdateStatus waitForResult (const PluginUpdateChecker& checker, int limitMs = 30000)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();

            while (checker.getStatus().state == UpdateState::Checking
                   && juce::Time::getMillisecondCounterHiRes() - start < limitMs)
                juce::Thread::sleep (2);

            return checker.getStatus();
        }

        // Builds a new checker for each reply, so no result carries over from an earlier call.
        // What is in the settings file does carry over. The status is copied out before the
        // checker is destroyed at the end of the scope.
        UpdateStatus checkAgainst (const LoopbackHttpServer::Reply& reply)
        {
            server.serve (documentPath, reply);
            auto checker = makeChecker();
            checker->checkNow (someTime);
            return waitForResult (*checker);
        }

        // Tests call this before they build a checker, because a new checker reports the stored
        // time stamp before any check has run. A failed ASSERT here leaves only this helper, not
        // the calling test.
        void writeSettings (const juce::String& text) const
        {
            ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (settingsFile().replaceWithText (text));
        }

        static juce::String settingsXml (const juce::String& timestamp, const juce::String& dismissed)
        {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                   "  <VALUE name=\"lastUpdateCheckTimestamp\" val=\""
                + timestamp + "\"/>\n"
                              "  <VALUE name=\"dismissedUpdateVersion\" val=\""
                + dismissed + "\"/>\n"
                              "</PROPERTIES>\n";
        }

        PrivateSettingsFolder settings;
        // Initialised from settings, so it has to be declared after it.
        const juce::File& root = settings.getRoot();
        LoopbackHttpServer server;
    };

    // Spaces after a JSON document don't change its meaning, so only the size of the reply varies.
    // A size below the body's length would cut the body instead.
    std::string paddedTo (std::string body, size_t size)
    {
        body.resize (size, ' ');
        return body;
    }
}

//==============================================================================
TEST_F (UpdateCheckerTest, NewerVersionIsAnnounced)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1","downloadUrl":"https://example.com/get"})"));
    auto checker = makeChecker();
    // Building a checker starts nothing.
    EXPECT_EQ (checker->getStatus().state, UpdateState::Idle);

    checker->checkNow (someTime);
    // waitForResult depends on this: if the state were still Idle when checkNow returns, its loop
    // would end before the check had begun.
    const auto running = checker->getStatus();
    EXPECT_EQ (running.state, UpdateState::Checking);
    EXPECT_EQ (running.lastUpdateCheckTimestamp, someTime);

    const auto status = waitForResult (*checker);
    EXPECT_EQ (status.state, UpdateState::UpdateAvailable);
    EXPECT_EQ (status.latestVersion, "2.1");
    EXPECT_EQ (status.downloadUrl, "https://example.com/get");
    // The document names no release notes, so the download address stands in for them.
    EXPECT_EQ (status.releaseNotesUrl, "https://example.com/get");
    // The text points to the product's own site even though the document gave a different download
    // address.
    EXPECT_EQ (status.message, "Tessivo 2.1 is available. Visit tessivo.app to download.");
    EXPECT_EQ (server.getRequestCount (documentPath), 1);
}

TEST_F (UpdateCheckerTest, AnswersAreJudged)
{
    const std::string valid = R"({"latestVersion":"2.1"})";

    struct Case
    {
        const char* name;
        LoopbackHttpServer::Reply reply;
        UpdateState state;
        const char* latest;
    };

    const Case cases[] = {
        { "newer", LoopbackHttpServer::ok (valid), UpdateState::UpdateAvailable, "2.1" },
        { "equal, 2.0 is 2.0.0", LoopbackHttpServer::ok (R"({"latestVersion":"2.0"})"), UpdateState::NoUpdate, "2.0" },
        { "enabled false", LoopbackHttpServer::ok (R"({"latestVersion":"2.1","enabled":false})"), UpdateState::NoUpdate, "2.1" },
        { "a number for the text", LoopbackHttpServer::ok (R"({"latestVersion":3})"), UpdateState::UpdateAvailable, "3" },
        { "invalid version", LoopbackHttpServer::ok (R"({"latestVersion":"2..1"})"), UpdateState::Failed, "" },
        { "not JSON", LoopbackHttpServer::ok ("<html>maintenance</html>"), UpdateState::Failed, "" },
        { "deeply nested", LoopbackHttpServer::ok (std::string (100000, '[')), UpdateState::Failed, "" },
        { "text after the document", LoopbackHttpServer::ok (valid + "\n<!-- served by cache -->\n"), UpdateState::UpdateAvailable, "2.1" },
        { "version in single quotes", LoopbackHttpServer::ok (R"({"latestVersion":'2.1'})"), UpdateState::UpdateAvailable, "2.1" },
        { "404 with a valid body", LoopbackHttpServer::withStatus (404, valid), UpdateState::Failed, "" },
        { "500 with a valid body", LoopbackHttpServer::withStatus (500, valid), UpdateState::Failed, "" },
        { "203 is a success", LoopbackHttpServer::withStatus (203, valid), UpdateState::UpdateAvailable, "2.1" },
        { "byte order mark", LoopbackHttpServer::ok ("\xef\xbb\xbf" + valid), UpdateState::UpdateAvailable, "2.1" },
        { "exactly the size limit", LoopbackHttpServer::ok (paddedTo (valid, PluginUpdateChecker::maxDocumentBytes)), UpdateState::UpdateAvailable, "2.1" },
        { "one byte over the limit", LoopbackHttpServer::ok (paddedTo (valid, PluginUpdateChecker::maxDocumentBytes + 1)), UpdateState::Failed, "" },
        { "a huge body", LoopbackHttpServer::ok (paddedTo (valid, 16 * 1024 * 1024)), UpdateState::Failed, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto status = checkAgainst (c.reply);
        EXPECT_EQ (status.state, c.state);
        EXPECT_EQ (status.latestVersion, juce::String (c.latest));

        if (c.state == UpdateState::Failed)
            EXPECT_TRUE (status.downloadUrl.isEmpty() && status.releaseNotesUrl.isEmpty() && status.message.isEmpty());
        else
            EXPECT_EQ (status.downloadUrl, juce::String (productWebsiteUrl));   // never the address it was fetched from
    }
}

TEST_F (UpdateCheckerTest, RedirectsAreFollowedUpToThree)
{
    // The hops form a chain, so the entry point sets the number of redirects. Entering at /hop2
    // gives document, /hop2, /hop3, /final, which is three; entering at /hop1 adds a fourth. The
    // hops also mix status codes, 301 and 307 among them.
    server.serve ("/hop1", LoopbackHttpServer::redirectTo ("/hop2"));
    server.serve ("/hop2", LoopbackHttpServer::redirectTo ("/hop3", 301));
    server.serve ("/hop3", LoopbackHttpServer::redirectTo ("/final", 307));
    server.serve ("/final", LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})"));

    // Three redirects reach the document, a fourth is one too many.
    EXPECT_EQ (checkAgainst (LoopbackHttpServer::redirectTo ("/hop2")).state, UpdateState::UpdateAvailable);
    EXPECT_EQ (server.getRequestCount ("/final"), 1);

    EXPECT_EQ (checkAgainst (LoopbackHttpServer::redirectTo ("/hop1")).state, UpdateState::Failed);
    // Still 1: the fourth redirect is not followed at all, rather than fetched and then thrown
    // away.
    EXPECT_EQ (server.getRequestCount ("/final"), 1);
}

TEST_F (UpdateCheckerTest, AnswerWithoutStatusCodeIsJudged)
{
    // A file address gives a body with no status code at all (0).
    const auto site = root.getChildFile ("site");
    ASSERT_TRUE (site.createDirectory());

    // The same folder address is used twice, first without the document and then with it. With no
    // status code to go by, the outcome has to depend on whether a body could be read.
    PluginUpdateChecker missing ("2.0.0", juce::URL (site).toString (false));
    missing.checkNow (someTime);
    EXPECT_EQ (waitForResult (missing).state, UpdateState::Failed);

    ASSERT_TRUE (site.getChildFile ("plugin-version.json").replaceWithText (R"({"latestVersion":"2.0.5"})"));
    // Differs from 2.0.0 only in the third part, so that part must count in the comparison.
    PluginUpdateChecker present ("2.0.0", juce::URL (site).toString (false));
    present.checkNow (someTime);
    const auto status = waitForResult (present);
    EXPECT_EQ (status.state, UpdateState::UpdateAvailable);
    EXPECT_EQ (status.latestVersion, "2.0.5");
}

TEST_F (UpdateCheckerTest, RefusedConnectionFails)
{
    int closedPort = 0;

    {
        // Borrows a port number from a server that is gone again at the end of this scope. The
        // test relies on its destructor closing the port, so that the connection is refused rather
        // than left waiting.
        LoopbackHttpServer gone;
        closedPort = gone.getPort();
    }

    PluginUpdateChecker checker ("2.0.0", "http://127.0.0.1:" + juce::String (closedPort));
    checker.checkNow (someTime);
    EXPECT_EQ (waitForResult (checker).state, UpdateState::Failed);
}

TEST_F (UpdateCheckerTest, ServerThatNeverAnswersTimesOut)
{
    server.serve (documentPath, LoopbackHttpServer::neverAnswer());
    auto checker = makeChecker();

    // The elapsed time is only reported, not compared. There is still an upper bound: the checker
    // must give up within the 30 seconds of waitForResult, or the state would still be Checking.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker->checkNow (someTime);
    const auto status = waitForResult (*checker);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (status.state, UpdateState::Failed);
    RecordProperty ("timeout_ms", (int) elapsed);
    std::printf ("gave up after %.0f ms\n", elapsed);
}

TEST_F (UpdateCheckerTest, DestroyedMidCheckReturnsPromptly)
{
    server.serve (documentPath, LoopbackHttpServer::neverAnswer());
    // Declared before the checker, so it is destroyed after it and also catches what is logged if
    // the test leaves early.
    CapturingLogger logger;

    auto checker = makeChecker();
    checker->checkNow (someTime);
    // Waits until the request has reached the server. Without this the destructor could run before
    // the worker is blocked on the answer, and the test would miss the case it is about.
    ASSERT_TRUE (server.waitForRequests (documentPath, 1, 10000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // A thread that outlives stopThread's time-out is killed by force, and the framework says so.
    for (const auto& line : logger.getLines())
        EXPECT_FALSE (line.containsIgnoreCase ("killing thread")) << line;

    // Must stay well below the time a silent server takes to time out, otherwise this would pass
    // without the destructor interrupting anything.
    EXPECT_LT (elapsed, 3000.0);
    std::printf ("destructor returned after %.0f ms\n", elapsed);
}

TEST_F (UpdateCheckerTest, CheckNowRefusesWhileACheckRuns)
{
    // A reply that never comes keeps the first check running while the other two calls are made.
    server.serve (documentPath, LoopbackHttpServer::neverAnswer());
    auto checker = makeChecker();

    checker->checkNow (someTime);
    ASSERT_TRUE (server.waitForRequests (documentPath, 1, 10000));
    checker->checkNow (someTime + 1000);
    // Two days later a check is due by the interval, so only the running check can hold it back.
    checker->checkIfDue (someTime + 2 * day);

    // Both refused calls must leave the time stamp alone; someTime + 1000 here would mean a
    // refused call had been recorded.
    EXPECT_EQ (checker->getStatus().lastUpdateCheckTimestamp, someTime);
    EXPECT_EQ (checker->getStatus().state, UpdateState::Checking);
}

TEST_F (UpdateCheckerTest, DailyCheckRunsOncePerDay)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.0"})"));
    auto checker = makeChecker();

    // Nothing is stored yet, so the last check counts as long ago and the first one is due at
    // once.
    checker->checkIfDue (someTime);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::NoUpdate);

    // One millisecond short of a day. The state would read NoUpdate after a second check too, so
    // the unchanged time stamp and the request count at the end are the real evidence.
    checker->checkIfDue (someTime + day - 1);
    EXPECT_EQ (checker->getStatus().state, UpdateState::NoUpdate);
    EXPECT_EQ (checker->getStatus().lastUpdateCheckTimestamp, someTime);

    // A new editor reads the time stamp back and is not due either.
    auto next = makeChecker();
    EXPECT_EQ (next->getStatus().lastUpdateCheckTimestamp, someTime);
    next->checkIfDue (someTime + 60 * 60 * 1000);
    // Only the time stamp is carried over, not the earlier result, so a checker that is not due
    // stays Idle.
    EXPECT_EQ (next->getStatus().state, UpdateState::Idle);

    // Exactly one day after the last check is already due.
    next->checkIfDue (someTime + day);
    EXPECT_EQ (next->getStatus().lastUpdateCheckTimestamp, someTime + day);
    EXPECT_EQ (waitForResult (*next).state, UpdateState::NoUpdate);

    // checkNow ignores the interval but records its time all the same.
    next->checkNow (someTime + day + 1);
    EXPECT_EQ (waitForResult (*next).lastUpdateCheckTimestamp, someTime + day + 1);

    // The checks at someTime, someTime + day and someTime + day + 1; the two calls that were not
    // due sent nothing.
    EXPECT_EQ (server.getRequestCount (documentPath), 3);
}

TEST_F (UpdateCheckerTest, FutureTimeStampDefersTheDailyCheck)
{
    // Five hours ahead, as after a clock that was set back. The day is counted from the stored
    // time: at someTime the difference is -5 hours, at future + day - 1 it is one millisecond
    // short, and at future + day the check runs. The stamp is written with ".0" to show that a
    // decimal form is read as well.
    const auto future = someTime + 5 * 60 * 60 * 1000;
    writeSettings (settingsXml (juce::String (future) + ".0", ""));
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.0"})"));
    auto checker = makeChecker();

    checker->checkIfDue (someTime);
    checker->checkIfDue (future + day - 1);
    EXPECT_EQ (checker->getStatus().state, UpdateState::Idle);

    checker->checkIfDue (future + day);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::NoUpdate);
    EXPECT_EQ (server.getRequestCount (documentPath), 1);
}

TEST (ThreadRestart, StartsAgainWhileThePreviousRunIsReturning)
{
    // A run that has done its work but takes a while to return, like a check that has published.
    struct SlowToReturn final : public juce::Thread
    {
        SlowToReturn() : juce::Thread ("SlowToReturn") {}
        ~SlowToReturn() override { stopThread (5000); }

        void run() override
        {
            ++runs;
            done.signal();
            sleep (300);
        }

        std::atomic<int> runs { 0 };
        juce::WaitableEvent done;
    };

    SlowToReturn thread;
    ASSERT_TRUE (startThreadWhenFree (thread, 2000));
    ASSERT_TRUE (thread.done.wait (10000));

    EXPECT_FALSE (thread.startThread());   // what the framework does on its own
    EXPECT_TRUE (startThreadWhenFree (thread, 5000));
    EXPECT_TRUE (thread.waitForThreadToExit (10000));
    EXPECT_EQ (thread.runs.load(), 2);
}

TEST_F (UpdateCheckerTest, BackToBackChecksNeverStayChecking)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.0"})"));
    auto checker = makeChecker();

    for (int i = 0; i < 10; ++i)
    {
        checker->checkNow (someTime + i);
        ASSERT_EQ (checker->getStatus().lastUpdateCheckTimestamp, someTime + i);

        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (checker->getStatus().state == UpdateState::Checking
               && juce::Time::getMillisecondCounterHiRes() - start < 30000)
        {}   // no sleep: start the next check as soon as this one has published

        ASSERT_EQ (checker->getStatus().state, UpdateState::NoUpdate) << "check " << i;
    }

    EXPECT_EQ (server.getRequestCount (documentPath), 10);
}

TEST_F (UpdateCheckerTest, DismissalLastsAcrossCheckers)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})"));

    {
        auto checker = makeChecker();
        checker->checkNow (someTime);
        ASSERT_EQ (waitForResult (*checker).state, UpdateState::UpdateAvailable);

        // Hides the version just announced. The status changes at once, without a new check.
        checker->dismissCurrentUpdate();
        EXPECT_EQ (checker->getStatus().state, UpdateState::NoUpdate);
    }

    // The first checker is gone by now, so the dismissal can only come from the settings file.
    auto checker = makeChecker();
    checker->checkNow (someTime + 1);
    auto status = waitForResult (*checker);
    EXPECT_EQ (status.state, UpdateState::NoUpdate);
    // A dismissed version is still reported as the latest; only the announcement is held back.
    EXPECT_EQ (status.latestVersion, "2.1");

    // Only the exact text is hidden.
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1.0"})"));
    // "2.1.0" is the same version as "2.1" by number, but the dismissal compares text, so it is
    // announced.
    checker->checkNow (someTime + 2);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::UpdateAvailable);

    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.2"})"));
    checker->checkNow (someTime + 3);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::UpdateAvailable);
    // Announcing 2.2 does not replace or clear the stored dismissal; only dismissing again would.
    EXPECT_EQ (UpdateSettingsStore (settingsFile()).readDismissedUpdateVersion(), "2.1");
}

TEST_F (UpdateCheckerTest, DismissingNothingWritesNothing)
{
    auto checker = makeChecker();
    checker->dismissCurrentUpdate();
    // The state moves from Idle to NoUpdate although there was no version to dismiss, and no file
    // is made for it.
    EXPECT_EQ (checker->getStatus().state, UpdateState::NoUpdate);
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (UpdateCheckerTest, StoredDismissalWithSpacesMatches)
{
    // The spaces around the stored version are dropped on reading, so "  2.1 " still hides "2.1".
    writeSettings (settingsXml ("0", "  2.1 "));
    EXPECT_EQ (checkAgainst (LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})")).state, UpdateState::NoUpdate);
}

TEST_F (UpdateCheckerTest, SettingsFileContentAndPlace)
{
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})"));
    auto checker = makeChecker();
    checker->checkNow (someTime);
    ASSERT_EQ (waitForResult (*checker).state, UpdateState::UpdateAvailable);

    // Written when the check started, before any answer.
    ASSERT_TRUE (settingsFile().existsAsFile());
    EXPECT_EQ (UpdateSettingsStore::getDefaultFile(), settingsFile());

    // Adds the second entry to a file that so far held the time stamp, which makes the two child
    // elements counted below.
    checker->dismissCurrentUpdate();

    const auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_EQ (xml->getNumChildElements(), 2);

    juce::StringPairArray values;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        values.set (value->getStringAttribute ("name"), value->getStringAttribute ("val"));

    // Read through a double, which is exact here: 1700000000123 is far below 2^53.
    EXPECT_EQ ((juce::int64) values["lastUpdateCheckTimestamp"].getDoubleValue(), someTime);
    EXPECT_EQ (values["dismissedUpdateVersion"], "2.1");

    // Nothing lands in a visible folder of home, nor under ~/.config while XDG_CONFIG_HOME is set.
    EXPECT_FALSE (root.getChildFile ("home/Tessivo").exists());
    EXPECT_FALSE (root.getChildFile ("home/.config/Tessivo").exists());
}

TEST_F (UpdateCheckerTest, SettingsFolderFollowsXdgThenHome)
{
    const auto home = root.getChildFile ("home");

    // Only the resulting path is compared, so this folder need not exist. An absolute path is used
    // as it stands; unset, empty and relative values all fall back to .config in the home folder.
    setenv ("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ (UpdateSettingsStore::getDefaultFile().getFullPathName(), "/somewhere/config/Tessivo/TessivoPlugin.settings");

    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (UpdateSettingsStore::getDefaultFile(), home.getChildFile (".config/Tessivo/TessivoPlugin.settings"));

    setenv ("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ (UpdateSettingsStore::getDefaultFile(), home.getChildFile (".config/Tessivo/TessivoPlugin.settings"));

    setenv ("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ (UpdateSettingsStore::getDefaultFile(), home.getChildFile (".config/Tessivo/TessivoPlugin.settings"));

    unsetenv ("XDG_CONFIG_HOME");
    // The settings folder does not exist yet at this point, so writing has to create it.
    UpdateSettingsStore (UpdateSettingsStore::getDefaultFile()).writeDismissedUpdateVersion ("2.1");
    EXPECT_TRUE (home.getChildFile (".config/Tessivo/TessivoPlugin.settings").existsAsFile());
}

TEST_F (UpdateCheckerTest, DamagedSettingsReadAsDefaults)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
        juce::int64 timestamp;
        const char* dismissed;
    };

    auto bytes = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    auto join = [] (juce::MemoryBlock a, const juce::MemoryBlock& b) { a.append (b.getData(), b.getSize()); return a; };

    juce::MemoryBlock noise (4096);
    juce::Random (42).fillBitsRandomly (noise.getData(), noise.getSize());

    const Case cases[] = {
        { "empty", bytes (""), 0, "" },
        { "noise", noise, 0, "" },
        { "binary magic, noise", join (bytes ("PROP"), noise), 0, "" },
        { "packed magic, noise", join (bytes ("CPRP"), noise), 0, "" },
        { "truncated XML", bytes (settingsXml ("1700000000123", "2.1").substring (0, 90)), 0, "" },
        { "other root element", bytes (settingsXml ("5", "2.1").replace ("PROPERTIES", "OTHER")), 0, "" },
        { "text time stamp", bytes (settingsXml ("yesterday", "2.1")), 0, "2.1" },
        { "nan", bytes (settingsXml ("nan", "")), 0, "" },
        { "inf", bytes (settingsXml ("inf", "")), 0, "" },
        { "1e300", bytes (settingsXml ("1e300", "")), 0, "" },
        { "-1e300", bytes (settingsXml ("-1e300", "")), 0, "" },
        { "fraction", bytes (settingsXml ("1700000000123.9", "")), 1700000000123, "" },
        { "negative", bytes (settingsXml ("-5", "")), -5, "" },
        { "dismissed with spaces", bytes (settingsXml ("0", " \t2.1  ")), 0, "2.1" },
        { "keys in other case", bytes (settingsXml ("5", "2.1").replace ("lastUpdate", "LastUpdate")), 0, "2.1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithData (c.content.getData(), c.content.getSize()));

        const UpdateSettingsStore store (settingsFile());
        EXPECT_EQ (store.readLastUpdateCheckTimestamp(), c.timestamp);
        EXPECT_EQ (store.readDismissedUpdateVersion(), c.dismissed);

        const auto checker = makeChecker();
        EXPECT_EQ (checker->getStatus().lastUpdateCheckTimestamp, c.timestamp);
    }
}

TEST_F (UpdateCheckerTest, UnreadableSettingsGiveDefaultsAndCheckingGoesOn)
{
    // A folder where the file should be: it can be neither read nor written, even by root.
    ASSERT_TRUE (settingsFile().createDirectory());
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})"));

    auto checker = makeChecker();
    EXPECT_EQ (checker->getStatus().lastUpdateCheckTimestamp, 0);

    checker->checkIfDue (someTime);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::UpdateAvailable);
    // The first check's time could not be stored, yet a millisecond later no check is due: the
    // checker goes by the time it keeps in memory.
    checker->checkIfDue (someTime + 1);
    EXPECT_EQ (checker->getStatus().lastUpdateCheckTimestamp, someTime);
    EXPECT_TRUE (settingsFile().isDirectory());
}

TEST_F (UpdateCheckerTest, UnwritableSettingsKeepTheValuesInMemory)
{
    // A file where the folder should be, so the folder can't be made.
    ASSERT_TRUE (settingsFile().getParentDirectory().replaceWithText ("in the way"));
    server.serve (documentPath, LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})"));

    auto checker = makeChecker();
    checker->checkIfDue (someTime);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::UpdateAvailable);

    checker->dismissCurrentUpdate();
    checker->checkIfDue (someTime + 1);
    EXPECT_EQ (checker->getStatus().lastUpdateCheckTimestamp, someTime);

    // checkNow is used because the interval would hold back checkIfDue. It has to be the same
    // checker, since the dismissal never reached the disk and a new one would know nothing of it.
    checker->checkNow (someTime + 2);
    EXPECT_EQ (waitForResult (*checker).state, UpdateState::NoUpdate);   // the dismissal still holds
    EXPECT_FALSE (settingsFile().exists());
}
