#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class HostedPlugin;
class WebListener;

namespace juce
{
    class AudioPluginInstance;
}

/** The checks a strict plug-in validator runs, through the real VST3 boundary: processing at
    several rates and block sizes (larger than prepared and varying among them), mono and
    stereo, bit-exact and finite, without allocating on the audio thread; prepare/release
    cycles while a phone streams; processing while phone browsers listen (browser mode switched on
    by a click in the window); the choice between the app and a browser kept in the state, and
    nothing else; many create/destroy cycles under a flood of datagrams; state saved and
    restored from another thread while audio runs; the window opened and closed while audio runs.

    In browser mode every one of those checks runs with browser mode on (switched by a click in
    the window, or restored from a state that holds it) and listeners reading the mix.
*/
class Validator
{
public:
    struct Options
    {
        int createCycles = 100;
        bool withWindow = true;     // needs a display: pairing reads the QR code off the window
        bool browserMode = false;   // every check with browsers listening (needs the window: the link is there)
    };

    Validator (const juce::File& bundle, const Options& options);
    ~Validator();

    /** Runs every check, printing one line each; returns the number that failed. */
    int run();

private:
    void checkProcessing();
    void checkPrepareCyclesWhileStreaming();
    void checkProcessingWhileBrowsersListen();
    void checkCreateDestroyUnderFlood();
    void checkStateFromAnotherThread();
    void checkListeningChoiceInTheState();

    /** In browser mode, switches an instance under check to it, by a click in its window or by
        restoring the state of one switched so, and connects the listeners; a failure is
        reported as that check's.
    */
    bool listenInBrowsers (HostedPlugin&, const juce::String& check, bool byClick);

    /** How the listeners fared since listenInBrowsers, for the check's line; false in ok when
        one stopped or heard nothing. Lets them go.
    */
    juce::String browsersHeard (bool& ok);

    /** Plays silent blocks at the pace of real time until every browser has heard some of the
        mix; the frames they heard by then, or -1 when one heard nothing in time.
    */
    long long playUntilBrowsersHear (juce::AudioPluginInstance&);
    long long heardByBrowsers() const;

    /** Loads one instance for a check; a failure is reported as that check's. */
    std::unique_ptr<HostedPlugin> load (const juce::String& check, int blockSize);

    void report (const juce::String& name, bool ok, const juce::String& details);

    juce::File bundle;
    Options options;
    int failures = 0;

    juce::MemoryBlock browserState;   // of an instance switched to browser mode by a click
    juce::String browserLink;         // the last instance's
    std::vector<std::unique_ptr<WebListener>> browsers;
};
