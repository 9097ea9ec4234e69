#pragma once

#include <memory>
#include <string>

/** A real HTTP/1.1 server on 127.0.0.1 at a free port, for tests of code that fetches from the web.

    It answers GET requests by path with the replies it was given; unknown paths get 404. One
    request per connection. A reply can redirect, or hold the request open without ever
    answering until the server is destroyed.

        LoopbackHttpServer server;
        server.serve ("/plugin-version.json", LoopbackHttpServer::ok (R"({"latestVersion":"2.1"})"));
        fetch (server.getBaseUrl() + "/plugin-version.json");
*/
class LoopbackHttpServer final
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::string location;   // sent as the Location header when not empty
        bool answers = true;    // false: the request is held open and never answered
    };

    static Reply ok (std::string body);
    static Reply withStatus (int status, std::string body);
    static Reply redirectTo (std::string location, int status = 302);
    static Reply neverAnswer();

    /** Binds a free port on 127.0.0.1 and starts serving before it returns. */
    LoopbackHttpServer();

    /** Releases held requests and stops. */
    ~LoopbackHttpServer();

    /** Sets or replaces the reply for a path; may be called while serving. */
    void serve (const std::string& path, Reply reply);

    int getPort() const;

    /** "http://127.0.0.1:<port>" */
    std::string getBaseUrl() const;

    /** How many requests for the path have arrived so far (held ones included). */
    int getRequestCount (const std::string& path) const;

    /** Waits until at least count requests for the path have arrived; false after timeoutMs. */
    bool waitForRequests (const std::string& path, int count, int timeoutMs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
