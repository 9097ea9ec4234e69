#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <unistd.h>
#endif

/** The process's resident memory in megabytes, where the system tells it (Linux); 0 elsewhere. */
inline double residentMegabytes()
{
#if JUCE_LINUX
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", "");
    return fields.size() > 1 ? fields[1].getDoubleValue() * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0) : 0.0;
#else
    return 0.0;
#endif
}
