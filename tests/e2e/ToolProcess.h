#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** A tool (the headless host or the reference phone) running as a child process, with its
    standard output collected line by line as it comes.
*/
class ToolProcess
{
public:
    explicit ToolProcess (const juce::StringArray& command)
    {
        if (process.start (command, juce::ChildProcess::wantStdOut))
            reader = std::thread ([this] { readOutput(); });
    }

    ~ToolProcess()
    {
        if (process.isRunning())
            process.kill();

        if (reader.joinable())
            reader.join();
    }

    /** The text after the first line that begins with prefix, waiting up to timeoutMs. */
    juce::String waitForLine (const juce::String& prefix, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        for (;;)
        {
            {
                const std::scoped_lock sl (lock);

                for (const auto& line : lines)
                    if (line.startsWith (prefix))
                        return line.substring (prefix.length()).trim();

                if (finished)
                    return {};
            }

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return {};

            juce::Thread::sleep (10);
        }
    }

    bool isRunning()    { return process.isRunning(); }

    /** The exit code once the process ends (killing it after timeoutMs: then -1). */
    int waitForExit (int timeoutMs)
    {
        if (! process.waitForProcessToFinish (timeoutMs))
        {
            process.kill();
            return -1;
        }

        if (reader.joinable())
            reader.join();

        return (int) process.getExitCode();
    }

    juce::String getOutput()
    {
        const std::scoped_lock sl (lock);
        return lines.joinIntoString ("\n");
    }

private:
    void readOutput()
    {
        // The framework reads the pipe with fread, which waits for a full buffer: read byte by
        // byte so that each line is seen as soon as it is written.
        char buffer[1];
        juce::String pending;

        for (;;)
        {
            const auto n = process.readProcessOutput (buffer, sizeof (buffer));

            if (n <= 0)
                break;

            pending += juce::String::fromUTF8 (buffer, n);

            for (int nl; (nl = pending.indexOfChar ('\n')) >= 0;)
            {
                const std::scoped_lock sl (lock);
                lines.add (pending.substring (0, nl));
                pending = pending.substring (nl + 1);
            }
        }

        const std::scoped_lock sl (lock);

        if (pending.isNotEmpty())
            lines.add (pending);

        finished = true;
    }

    juce::ChildProcess process;
    std::thread reader;
    std::mutex lock;
    juce::StringArray lines;
    bool finished = false;
};
