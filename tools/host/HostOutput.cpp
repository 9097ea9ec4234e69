#include "HostOutput.h"

#include <iostream>

namespace HostOutput
{
    void print (const juce::String& line)
    {
        std::cout << line << std::endl;
    }

    int fail (const juce::String& message, int code)
    {
        std::cerr << "tessivo-host: " << message << std::endl;
        return code;
    }

    juce::File fileFrom (const CommandLine& line, std::string_view option)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (line.text (option)));
    }

    juce::File saveScreenshot (const CommandLine& line, const juce::Image& picture)
    {
        const auto file = fileFrom (line, "--screenshot");
        file.deleteFile();

        if (auto out = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (picture, *out);

        return file;
    }

    juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }
}
