#pragma once

#include "HostedPlugin.h"
#include "SignalRunner.h"
#include "WindowUser.h"

#include "cli/CommandLine.h"

#include <atomic>
#include <memory>
#include <optional>

#if TESSIVO_HOST_JACK_CLOCK
#include "JackClock.h"
#endif

/** tessivo-host run: the plug-in (and a second instance beside it, when asked) fed a signal, in
    real time or as fast as it goes, while a user does in its window what the options ask for;
    then what passed through, and how long the plug-in took to go.
*/
class RunCommand
{
public:
    /** What the run is told from outside while it runs: to stop, and (with --browser-mode) to
        click App and Browser again, or Start/Stop.
    */
    struct Requests
    {
        std::atomic<bool>& stop;
        std::atomic<bool>& offAndOn;
        std::atomic<bool>& startStop;
    };

    /** usage: said with a problem of the options. */
    RunCommand (const juce::File& bundle, const CommandLine&, Requests, const char* usage);
    ~RunCommand();

    /** The exit code. */
    int run();

private:
    // Each step says what stops the run, and gives its exit code.
    std::optional<int> readOptions();
    std::optional<int> followJackClock();
    std::optional<int> prepareWindow();
    std::optional<int> loadPlugins();
    void startRunners();
    bool actInWindow();
    bool waitUntilFinished();
    int finish (bool windowOk);

    const juce::File bundle;
    const CommandLine& line;
    Requests requests;
    const char* const usage;
    SignalRunner::Options options;
    WindowUser user;

#if TESSIVO_HOST_JACK_CLOCK
    std::unique_ptr<JackClock> jackClock;
#endif
    std::shared_ptr<void> display;
    std::unique_ptr<SignalSource> source, secondSource;
    std::unique_ptr<HostedPlugin> plugin, second;   // second: a second instance, as when a user inserts Tessivo twice
    std::unique_ptr<SignalRunner> runner, secondRunner;

    static constexpr double memoryReportMs = 10000.0;
    static constexpr int dispatchMs = 20;
};
