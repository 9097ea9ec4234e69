#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

/** A tool (the headless host, a phone, the relay...) running as a child process, with what it
    prints (standard output and error together) collected line by line as it comes, and a pipe
    to its standard input. Tools that serve a test run until the test ends them: stop() sends
    a signal and waits for the exit code, closeInput() ends the input.
*/
class ToolProcess
{
public:
    explicit ToolProcess (const juce::StringArray& command)
    {
        int input[2] = { -1, -1 }, output[2] = { -1, -1 };

        if (pipe2 (input, O_CLOEXEC) != 0 || pipe2 (output, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, output[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, output[1], 2);

        std::vector<std::string> words;
        std::vector<char*> argv;

        for (const auto& word : command)
            words.push_back (word.toStdString());

        for (auto& word : words)
            argv.push_back (word.data());

        argv.push_back (nullptr);

        if (argv.size() < 2 || posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        close (input[0]);
        close (output[1]);
        inputPipe = input[1];

        if (pid > 0)
            reader = std::thread ([this, fd = output[0]] { readOutput (fd); });
        else
            close (output[0]);
    }

    ~ToolProcess()
    {
        if (stop (SIGTERM, 5000) == -1)
            stop (SIGKILL, 5000);

        closeInput();

        if (reader.joinable())
            reader.join();
    }

    /** The process id (-1 when it could not start), for what the system tells of it. */
    int getPid() const noexcept { return pid; }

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

    bool isRunning()
    {
        reap (false);
        return pid > 0 && exitCode == notExited;
    }

    /** The exit code once the process ends (128 + the signal, when one ended it); when it is
        still running after timeoutMs, it is killed and the answer is -1.
    */
    int waitForExit (int timeoutMs)
    {
        if (! waitUntilExited (timeoutMs))
        {
            kill (pid, SIGKILL);
            reap (true);
            return -1;
        }

        if (reader.joinable())
            reader.join();

        return exitCode;
    }

    /** Asks the process to end with a signal (SIGTERM: as a user's Ctrl-C or a service manager
        would) and waits for its exit code; -1 when it is still running after timeoutMs.
    */
    int stop (int signal = SIGTERM, int timeoutMs = 10000)
    {
        if (pid <= 0)
            return notStarted;

        if (isRunning())
            kill (pid, signal);

        if (! waitUntilExited (timeoutMs))
            return -1;

        if (reader.joinable())
            reader.join();

        return exitCode;
    }

    /** Ends the process's standard input, as a closed terminal or pipe would. */
    void closeInput()
    {
        if (inputPipe >= 0)
            close (inputPipe);

        inputPipe = -1;
    }

    juce::String getOutput()
    {
        const std::scoped_lock sl (lock);
        return lines.joinIntoString ("\n");
    }

private:
    static constexpr int notExited = -2, notStarted = -3;
    static constexpr int readPauseMs = 200;

    bool waitUntilExited (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (isRunning())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (10);
        }

        return pid > 0;
    }

    void reap (bool wait)
    {
        int status = 0;

        if (pid > 0 && exitCode == notExited && waitpid (pid, &status, wait ? 0 : WNOHANG) == pid)
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    void readOutput (int fd)
    {
        char buffer[4096];
        std::string pending;

        for (;;)
        {
            // A program the tool started may hold the pipe open after the tool has gone: once
            // it has, what is left is read until the pipe stays quiet for a moment.
            pollfd ready { fd, POLLIN, 0 };

            if (poll (&ready, 1, readPauseMs) == 0)
            {
                if (exitCode.load() != notExited)
                    break;

                continue;
            }

            const auto n = read (fd, buffer, sizeof (buffer));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            pending.append (buffer, (size_t) n);

            for (size_t nl; (nl = pending.find ('\n')) != std::string::npos;)
            {
                const std::scoped_lock sl (lock);
                lines.add (juce::String::fromUTF8 (pending.data(), (int) nl).trimCharactersAtEnd ("\r"));
                pending.erase (0, nl + 1);
            }
        }

        close (fd);
        const std::scoped_lock sl (lock);

        if (! pending.empty())
            lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));

        finished = true;
    }

    pid_t pid = -1;
    std::atomic<int> exitCode { notExited };
    int inputPipe = -1;
    std::thread reader;
    std::mutex lock;
    juce::StringArray lines;
    bool finished = false;
};
