#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class HostedPlugin;

/** The checks a strict plug-in validator runs, through the real VST3 boundary: processing at
    several rates and block sizes (larger than prepared and varying among them), mono and
    stereo, bit-exact and finite, without allocating on the audio thread; prepare/release
    cycles while a phone streams; processing while phone browsers listen (browser mode switched on
    by a click in the window); the choice between the app and a browser kept in the state, and
    nothing else; many create/destroy cycles under a flood of datagrams; state saved and
    restored from another thread while audio runs; the window opened and closed while audio runs.
*/
class Validator
{
public:
    struct Options
    {
        int createCycles = 100;
        bool withWindow = true;   // needs a display: pairing reads the QR code off the window
    };

    Validator (const juce::File& bundle, const Options& options);

    /** Runs every check, printing one line each; returns the number that failed. */
    int run();

private:
    void checkProcessing();
    void checkPrepareCyclesWhileStreaming();
    void checkProcessingWhileBrowsersListen();
    void checkCreateDestroyUnderFlood();
    void checkStateFromAnotherThread();
    void checkListeningChoiceInTheState();

    /** Loads one instance for a check; a failure is reported as that check's. */
    std::unique_ptr<HostedPlugin> load (const juce::String& check, int blockSize);

    void report (const juce::String& name, bool ok, const juce::String& details);

    juce::File bundle;
    Options options;
    int failures = 0;
};
