#pragma once

#include "cli/CommandLine.h"

#include <juce_graphics/juce_graphics.h>

/** What every command of the host puts out: its lines on the standard output, a failure on the
    standard error as "tessivo-host: why" with its exit code, and the files its options name.
*/
namespace HostOutput
{
    enum ExitCode
    {
        ok = 0,
        failed = 1,
        usageError = 2
    };

    void print (const juce::String& line);

    /** Says why and gives the code to exit with. */
    int fail (const juce::String& message, int code = failed);

    /** The file an option names, relative to the working folder. */
    juce::File fileFrom (const CommandLine&, std::string_view option);

    /** Writes the picture as a PNG file where --screenshot says; the file. */
    juce::File saveScreenshot (const CommandLine&, const juce::Image& picture);

    /** "\"text\"" */
    juce::String quoted (const juce::String&);
}
