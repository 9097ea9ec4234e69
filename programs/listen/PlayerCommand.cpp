#include "PlayerCommand.h"

namespace
{
    const char* usage = R"(usage: tessivo-listen (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --protocol=1|2            audio packet layout to ask for (2)
  --quality=low|normal|lossless   with --protocol=2 (normal)
  --redundancy=N            with --protocol=2: ask for the redundant layout, each packet
                            carrying the frames of the N before it (1 to 3; 0, the default: off).
                            A plug-in without it sends layout 2
  --device-type=JACK|ALSA   which kind of audio device (default: JACK when a server runs, else ALSA)
  --device=NAME             output device (JACK: the client to connect to, "system")
  --device-rate=HZ          the device's sample rate (default: its own)
  --device-block=N          frames per device block (default: its own)
  --buffer-ms=MS            hold the buffer at MS instead of following the jitter (never below
                            what a perfect link needs: a packet, a device block, the resampler's
                            read-ahead and the margin learnt from the link)
  --stats-log=FILE          the player's state every 100 ms, for plots
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --bind=ADDRESS            local address to send from (default: any)
  --quiet                   no live status line
Options take their value after "=" or as the next argument.
)";

    using K = CommandLine::Kind;
}

PlayerCommand::PlayerCommand()
    : listen ({ { "--device-type", K::text }, { "--device", K::text }, { "--device-rate", K::number }, { "--device-block", K::integer }, { "--buffer-ms", K::number }, { "--stats-log", K::text }, { "--redundancy", K::integer } }, 2)
{
}

std::optional<int> PlayerCommand::read (int argc, char** argv)
{
    if (const auto code = listen.read (argc, argv, programExit, usage))
        return code;

    const auto& line = listen.line;
    redundancy = (int) line.integer ("--redundancy", 0);

    if (redundancy < 0 || redundancy > Protocol::maxCopies || (redundancy > 0 && listen.protocol != 2))
        return programExit.fail (ProgramExit::usageError, std::string ("bad --redundancy (0 to 3, with --protocol=2)\n") + usage);

    device = { juce::String (line.text ("--device-type")), juce::String (line.text ("--device")),
               line.number ("--device-rate", 0.0), (int) line.integer ("--device-block", 0) };
    settings.fixedTargetMs = line.number ("--buffer-ms", 0.0);
    statsLog = line.text ("--stats-log");
    return std::nullopt;
}
