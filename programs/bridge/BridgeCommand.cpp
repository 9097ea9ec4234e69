#include "BridgeCommand.h"

#include "bridge/WebAddress.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include <sys/stat.h>

namespace
{
    const std::string usage = R"(usage: tessivo-bridge (--link="tessivo://pair?..." | --host=H [--port=P] --code=CODE [--session=N]) [options]
  --web-port=P              the TCP port to serve on ()"
        + std::to_string (WebAddress::defaultPort) + R"(; 0 for any free one)
  --web-address=A           the local-network address to serve on (default: this machine's,
                            chosen as the plug-in chooses its own)
  --quality=low|normal|lossless   the packet layout's quality (normal)
  --seconds=S               stop after S seconds (default: run until Ctrl-C)
  --until-input-ends        also stop when the standard input ends (the program that started
                            this one closed it, or went away)
  --bind=ADDRESS            local address to send from (default: any)
  --icecast=URL             also send the mix to a streaming server (Icecast) as MP3, for
                            listeners anywhere: http(s)://host:port/mount
  --icecast-password-file=FILE   the mount's source password, the file's first line (never
                            on the command line, where other users of the computer see it)
  --icecast-ca-file=FILE    a certificate (PEM) to trust for https besides the system's, for a
                            server of one's own
  --no-web                  with --icecast: serve no browsers on the local network
  --quiet                   no live status line
Options take their value after "=" or as the next argument.
)";

    using K = CommandLine::Kind;
    using Code = ProgramExit::Code;

    /** The password file's first line, or a problem. Others who may read the file are warned of. */
    std::optional<std::string> readPassword (const std::string& file, std::string& problem)
    {
        std::string password;
        std::ifstream in (file);

        if (! in || ! std::getline (in, password))
        {
            problem = "cannot read the password file " + file;
            return std::nullopt;
        }

        while (! password.empty() && (password.back() == '\r' || password.back() == '\n'))
            password.pop_back();

        if (password.empty())
        {
            problem = "the password file " + file + " holds no password";
            return std::nullopt;
        }

        struct stat info
        {};

        if (stat (file.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            std::cerr << "tessivo-bridge: warning: other users may read " << file << " (chmod 600 it)" << std::endl;

        return password;
    }
}

BridgeCommand::BridgeCommand()
    : listen ({ { "--web-port", K::integer }, { "--web-address", K::text }, { "--until-input-ends", K::flag }, { "--icecast", K::text }, { "--icecast-password-file", K::text }, { "--icecast-ca-file", K::text }, { "--no-web", K::flag } }, 0)
{
}

std::optional<int> BridgeCommand::read (int argc, char** argv)
{
    if (const auto code = listen.read (argc, argv, programExit, usage.c_str()))
        return code;

    // The streaming server, checked before anything connects.
    if (const auto code = readIcecast())
        return code;

    const auto& line = listen.line;
    serveWeb = ! line.has ("--no-web");
    webAddress = line.text ("--web-address");
    untilInputEnds = line.has ("--until-input-ends");
    const auto port = line.integer ("--web-port", WebAddress::defaultPort);

    if (port < 0 || port > 65535)
        return programExit.fail (Code::usageError, "bad --web-port " + std::to_string (port));

    webPort = (int) port;
    return std::nullopt;
}

std::optional<int> BridgeCommand::readIcecast()
{
    const auto& line = listen.line;

    if (! line.has ("--icecast"))
    {
        if (line.has ("--icecast-password-file") || line.has ("--icecast-ca-file") || line.has ("--no-web"))
            return programExit.fail (Code::usageError, "--icecast-password-file, --icecast-ca-file and --no-web go with --icecast");

        return std::nullopt;
    }

    std::string problem;
    const auto server = ServerAddress::parse (line.text ("--icecast"), &problem);

    if (! server.has_value())
        return programExit.fail (Code::usageError, "--icecast: " + problem);

    if (! line.has ("--icecast-password-file"))
        return programExit.fail (Code::usageError, "--icecast needs --icecast-password-file=FILE");

    auto password = readPassword (std::string (line.text ("--icecast-password-file")), problem);

    if (! password.has_value())
        return programExit.fail (Code::usageError, problem);

    icecast = IcecastSender::Settings {};
    icecast->server = *server;
    icecast->password = *password;
    icecast->caFile = line.text ("--icecast-ca-file");
    std::fill (password->begin(), password->end(), '\0');
    return std::nullopt;
}
