#pragma once

#include <juce_core/juce_core.h>

/** What a finished command printed (standard output and error together) and its exit code. */
struct CommandResult
{
    int exitCode = -1;
    juce::String output;
};

/** Runs a command to its end; -1 when it cannot start or is still running after timeoutMs. */
inline CommandResult runCommand (const juce::StringArray& command, int timeoutMs = 120000)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cannot start: " + command.joinIntoString (" ") };

    auto output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return { -1, output };
    }

    return { (int) process.getExitCode(), output };
}
