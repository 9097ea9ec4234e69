#include "ListenCommand.h"

#include <algorithm>
#include <array>

namespace
{
    std::vector<CommandLine::Option> allOptions (std::vector<CommandLine::Option> own, bool withProtocol)
    {
        using K = CommandLine::Kind;
        auto options = PhoneLink::targetOptions();
        options.insert (options.end(), { { "--quality", K::text }, { "--seconds", K::number }, { "--quiet", K::flag } });

        if (withProtocol)
            options.push_back ({ "--protocol", K::integer });

        options.insert (options.end(), own.begin(), own.end());
        return options;
    }
}

ListenCommand::ListenCommand (std::vector<CommandLine::Option> ownOptions, int defaultProtocolToUse)
    : line (allOptions (std::move (ownOptions), defaultProtocolToUse != 0)), defaultProtocol (defaultProtocolToUse)
{
}

std::optional<int> ListenCommand::read (int argc, char** argv, const ProgramExit& exit, const char* usage)
{
    using Code = ProgramExit::Code;

    if (const auto problem = line.parse (argc, argv); ! problem.empty())
        return exit.fail (Code::usageError, problem + "\n" + usage);

    std::string error;
    const auto named = PhoneLink::targetFrom (line, error);

    if (! named.has_value())
        return exit.fail (Code::usageError, "wrong pairing link: " + error + "\n" + usage);

    target = *named;

    constexpr std::array<const char*, 3> qualities { "low", "normal", "lossless" };
    const auto name = line.text ("--quality", "normal");
    const auto found = std::find (qualities.begin(), qualities.end(), name);
    quality = (QualityMode) (found - qualities.begin());
    protocol = defaultProtocol == 0 ? 2 : (int) line.integer ("--protocol", defaultProtocol);
    seconds = line.number ("--seconds", 0.0);
    quiet = line.has ("--quiet");

    if (found == qualities.end() || (protocol != 1 && protocol != 2))
        return exit.fail (Code::usageError, std::string (defaultProtocol == 0 ? "bad --quality\n" : "bad --protocol or --quality\n") + usage);

    if (seconds < 0.0)
        return exit.fail (Code::usageError, std::string ("bad --seconds\n") + usage);

    return std::nullopt;
}

PhoneLink::Options ListenCommand::linkOptions() const
{
    return { target, line.text ("--bind"), protocol, quality };
}
