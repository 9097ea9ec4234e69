#include "IcecastServer.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{
    constexpr int startWaitMs = 10000;
    constexpr unsigned nobodyId = 65534;   // Debian's nobody and nogroup

    /** Each server's own: tests side by side in other processes may have servers of their
        own, and only this one answers its status to it. */
    std::string drawAdminPassword()
    {
        std::random_device random;
        return "admin-" + std::to_string (random()) + std::to_string (random());
    }

    bool canConnect (int port)
    {
        net::io_context io;
        tcp::socket socket (io);
        boost::system::error_code error;
        socket.connect ({ net::ip::make_address ("127.0.0.1"), (unsigned short) port }, error);
        return ! error;
    }

    /** A plain HTTP GET on loopback, the whole answer. */
    std::string httpGet (int port, const std::string& target, const std::string& authorization)
    {
        try
        {
            net::io_context io;
            tcp::socket socket (io);
            socket.connect ({ net::ip::make_address ("127.0.0.1"), (unsigned short) port });
            const auto request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + authorization + "\r\n\r\n";
            net::write (socket, net::buffer (request));
            std::string answer;
            boost::system::error_code error;
            char buffer[4096];

            for (;;)
            {
                const auto n = socket.read_some (net::buffer (buffer), error);
                answer.append (buffer, n);

                if (error)
                    break;
            }

            return answer;
        }
        catch (const std::exception&)
        {
            return {};
        }
    }

    std::string base64 (const std::string& in)
    {
        static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;

        for (size_t i = 0; i < in.size(); i += 3)
        {
            uint32_t group = 0;
            const auto n = std::min<size_t> (3, in.size() - i);

            for (size_t k = 0; k < 3; ++k)
                group = (group << 8) | (k < n ? (uint8_t) in[i + k] : 0u);

            for (size_t k = 0; k < 4; ++k)
                out.push_back (k <= n ? table[(group >> (18 - 6 * k)) & 0x3f] : '=');
        }

        return out;
    }
}

IcecastServer::IcecastServer (Options o) : options (std::move (o)), adminPassword (drawAdminPassword())
{
    choosePorts();
}

void IcecastServer::choosePorts()
{
    if (options.port == 0 || portsChosenHere)
    {
        // Anywhere in a wide range: servers of tests in other processes pick theirs too.
        std::random_device random;
        options.port = freePort (20000 + (int) (random() % 30000));
        portsChosenHere = true;
    }

    plainPort = options.certificateFile.empty() ? options.port : freePort (options.port + 1);
}

IcecastServer::~IcecastServer()
{
    stop();

    if (! folder.empty())
        std::system (("rm -rf '" + folder + "'").c_str());
}

bool IcecastServer::isInstalled()
{
    return access ("/usr/bin/icecast2", X_OK) == 0;
}

bool IcecastServer::makeCertificate (const std::string& serverPem, const std::string& clientPem)
{
    const auto key = serverPem + ".key";
    const auto command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                         " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '"
        + key + "' -out '" + clientPem + "' >/dev/null 2>&1"
                                         " && cat '"
        + clientPem + "' '" + key + "' > '" + serverPem + "' && chmod 644 '" + serverPem + "' && rm -f '" + key + "'";
    return std::system (command.c_str()) == 0;
}

int IcecastServer::freePort (int from)
{
    for (int port = from; port < from + 2000; ++port)
    {
        net::io_context io;
        tcp::acceptor acceptor (io);
        boost::system::error_code error;
        acceptor.open (tcp::v4(), error);
        acceptor.bind ({ net::ip::make_address ("127.0.0.1"), (unsigned short) port }, error);

        if (! error)
            return port;
    }

    return 0;
}

bool IcecastServer::start (std::string& why)
{
    // Another process may take a free port first: then another one, if it was ours to choose.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (startOnce (why))
            return true;

        if (! portsChosenHere)
            return false;

        choosePorts();
    }

    return false;
}

bool IcecastServer::startOnce (std::string& why)
{
    if (! isInstalled())
    {
        why = "icecast2 is not installed";
        return false;
    }

    if (folder.empty())
    {
        char pattern[] = "/tmp/tessivo-icecast-XXXXXX";

        if (mkdtemp (pattern) == nullptr)
        {
            why = "no temporary folder";
            return false;
        }

        folder = pattern;
        chmod (folder.c_str(), 0777);   // the server writes its logs here after dropping to nobody
    }

    std::ostringstream xml;
    xml << "<icecast>\n"
        << " <limits><clients>" << options.maxListeners + 20 << "</clients><sources>4</sources>"
        << "<queue-size>" << options.queueBytes << "</queue-size><client-timeout>30</client-timeout>"
        << "<header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
        << "<burst-on-connect>" << (options.burstBytes > 0 ? 1 : 0) << "</burst-on-connect>"
        << "<burst-size>" << options.burstBytes << "</burst-size></limits>\n"
        << " <authentication><source-password>" << options.sourcePassword << "</source-password>"
        << "<relay-password>" << options.sourcePassword << "</relay-password>"
        << "<admin-user>admin</admin-user><admin-password>" << adminPassword << "</admin-password></authentication>\n"
        << " <hostname>127.0.0.1</hostname>\n"
        << " <listen-socket><port>" << options.port << "</port><bind-address>127.0.0.1</bind-address>"
        << (options.certificateFile.empty() ? "" : "<ssl>1</ssl>") << "</listen-socket>\n";

    // Beside an https port, a plain one on loopback for the status the test reads.
    if (plainPort != options.port)
        xml << " <listen-socket><port>" << plainPort << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n";

    xml
        << " <fileserve>0</fileserve>\n"
        << " <paths><basedir>" << folder << "</basedir><logdir>" << folder << "</logdir>"
        << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
        << (options.certificateFile.empty() ? "" : "<ssl-certificate>" + options.certificateFile + "</ssl-certificate>")
        << "</paths>\n"
        << " <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>\n";

    if (! options.relayFrom.empty())
    {
        const auto colon = options.relayFrom.find (':');
        const auto slash = options.relayFrom.find ('/');
        const auto mount = options.relayFrom.substr (slash);
        xml << " <relay><server>" << options.relayFrom.substr (0, colon) << "</server>"
            << "<port>" << options.relayFrom.substr (colon + 1, slash - colon - 1) << "</port>"
            << "<mount>" << mount << "</mount><local-mount>" << (options.relayMount.empty() ? mount : options.relayMount) << "</local-mount>"
            << "<on-demand>0</on-demand><relay-shoutcast-metadata>0</relay-shoutcast-metadata></relay>\n"
            << " <master-update-interval>1</master-update-interval>\n";
    }

    xml << "</icecast>\n";

    const auto config = folder + "/icecast.xml";
    std::ofstream (config) << xml.str();
    chmod (config.c_str(), 0644);

    pid = fork();

    if (pid == 0)
    {
        // File descriptors only: the parent's unwritten output must not be written twice.
        const auto out = folder + "/stdout.log";
        const auto fd = open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (fd, 1);
        dup2 (fd, 2);

        // The server refuses to run as root: as nobody then, from the start, so that it ends
        // with the test even when the test is killed (a change of user would cancel that).
        if (geteuid() == 0 && (setgroups (0, nullptr) != 0 || setgid (nobodyId) != 0 || setuid (nobodyId) != 0))
            _exit (126);

        prctl (PR_SET_PDEATHSIG, SIGKILL);
        execl ("/usr/bin/icecast2", "icecast2", "-c", config.c_str(), (char*) nullptr);
        _exit (127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (startWaitMs);

    while (std::chrono::steady_clock::now() < deadline)
    {
        // Ours answers with our own administrator's password; another's would refuse it.
        if (canConnect (options.port) && statusXml().find ("<icestats>") != std::string::npos)
            return true;

        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            why = "icecast2 ended at once: " + log();
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    why = "icecast2 did not listen on port " + std::to_string (options.port);
    stop();
    return false;
}

void IcecastServer::stop()
{
    if (pid <= 0)
        return;

    // Its port is free again once it has ended.
    kill (pid, SIGTERM);
    int status = 0;
    waitpid (pid, &status, 0);
    pid = -1;
}

std::string IcecastServer::statusXml() const
{
    return httpGet (plainPort, "/admin/stats", base64 ("admin:" + adminPassword));
}

std::string IcecastServer::statValue (const std::string& mount, const std::string& tag) const
{
    const auto xml = statusXml();
    const auto source = xml.find ("<source mount=\"" + mount + "\">");

    if (source == std::string::npos)
        return {};

    const auto end = xml.find ("</source>", source);
    const auto open = xml.find ("<" + tag + ">", source);

    if (open == std::string::npos || open > end)
        return {};

    const auto from = open + tag.size() + 2;
    return xml.substr (from, xml.find ('<', from) - from);
}

int IcecastServer::listenersOn (const std::string& mount) const
{
    const auto v = statValue (mount, "listeners");
    return v.empty() ? -1 : std::atoi (v.c_str());
}

long long IcecastServer::sourceBytesOn (const std::string& mount) const
{
    const auto v = statValue (mount, "total_bytes_read");
    return v.empty() ? -1 : std::atoll (v.c_str());
}

std::string IcecastServer::log() const
{
    std::ifstream in (folder + "/error.log");
    std::stringstream s;
    s << in.rdbuf();
    std::ifstream out (folder + "/stdout.log");
    s << out.rdbuf();
    return s.str();
}
