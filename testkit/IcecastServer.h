#pragma once

#include <memory>
#include <string>

/** Debian's icecast2, started for a test or a benchmark on loopback, with a configuration of its
    own written into a fresh folder: one listening port, the source password given, and
    optionally a relay of another server's mount. It runs until stopped (or destroyed), and
    ends with the process that started it whatever ends that; as root it runs as the user
    nobody, as the server insists.
*/
class IcecastServer
{
public:
    struct Options
    {
        int port = 0;   // 0: a free one, chosen at random
        std::string sourcePassword = "source-secret";
        int maxListeners = 400;
        int burstBytes = 0;            // sent to a listener at once on connecting
        int queueBytes = 524288;       // what a listener may fall behind before it is dropped
        std::string relayFrom;         // "host:port/mount" of a server whose mount this one relays
        std::string relayMount;        // the relayed mount's name here (the same as there when empty)
        std::string certificateFile;   // a PEM file (certificate and key): serves https on port instead
    };

    explicit IcecastServer (Options);
    ~IcecastServer();

    /** Starts the server and waits until it accepts connections; false (with why) if it could not. */
    bool start (std::string& why);

    /** Ends the server and waits for it; start may be called again (same port). */
    void stop();

    bool isRunning() const noexcept { return pid > 0; }
    int getPort() const noexcept { return options.port; }
    int getPlainPort() const noexcept { return plainPort; }   // http, beside an https port
    const Options& getOptions() const { return options; }

    /** The server's own count of listeners on a mount (from its status page); -1 if unknown. */
    int listenersOn (const std::string& mount) const;

    /** The server's own count of bytes read from a mount's source; -1 if unknown. */
    long long sourceBytesOn (const std::string& mount) const;

    /** What the server logged (its error log). */
    std::string log() const;

    /** A throwaway certificate for 127.0.0.1 (openssl), with its key, in one PEM file as the
        server reads it; the certificate alone in another, for a client to trust. False if
        openssl could not make them. */
    static bool makeCertificate (const std::string& serverPem, const std::string& clientPem);

    /** The first free TCP port on 127.0.0.1 at or after from. */
    static int freePort (int from = 18000);

    static bool isInstalled();

private:
    bool startOnce (std::string& why);
    void choosePorts();
    std::string statusXml() const;
    std::string statValue (const std::string& mount, const std::string& tag) const;

    Options options;
    const std::string adminPassword;
    bool portsChosenHere = false;
    int plainPort = 0;   // the port the status is read on: the same, or beside an https one
    std::string folder;
    int pid = -1;
};
