#include "LoopbackHttpServer.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

struct LoopbackHttpServer::Impl
{
    httplib::Server server;
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Reply> replies;
    std::map<std::string, int> requestCounts;
    bool releasing = false;

    void handle (const httplib::Request& request, httplib::Response& response)
    {
        Reply reply;

        {
            std::unique_lock<std::mutex> lock (mutex);
            ++requestCounts[request.path];
            changed.notify_all();

            const auto found = replies.find (request.path);

            if (found == replies.end())
            {
                response.status = 404;
                return;
            }

            reply = found->second;

            if (! reply.answers)
            {
                changed.wait (lock, [this] { return releasing; });
                return;
            }
        }

        response.status = reply.status;

        if (! reply.location.empty())
            response.set_header ("Location", reply.location);

        response.set_content (reply.body, reply.contentType.c_str());
    }
};

//==============================================================================
LoopbackHttpServer::Reply LoopbackHttpServer::ok (std::string body)
{
    return withStatus (200, std::move (body));
}

LoopbackHttpServer::Reply LoopbackHttpServer::withStatus (int status, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move (body);
    return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::redirectTo (std::string location, int status)
{
    Reply reply;
    reply.status = status;
    reply.location = std::move (location);
    reply.contentType = "text/plain";
    return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::neverAnswer()
{
    Reply reply;
    reply.answers = false;
    return reply;
}

//==============================================================================
LoopbackHttpServer::LoopbackHttpServer()
    : impl (std::make_unique<Impl>())
{
    auto& server = impl->server;

    // One request per connection, so that stopping never waits for an idle keep-alive.
    server.set_keep_alive_max_count (1);
    server.Get (".*", [this] (const httplib::Request& request, httplib::Response& response) {
        impl->handle (request, response);
    });

    impl->port = server.bind_to_any_port ("127.0.0.1");

    if (impl->port <= 0)
        throw std::runtime_error ("LoopbackHttpServer: no free port on 127.0.0.1");

    impl->listener = std::thread ([&server] { server.listen_after_bind(); });

    // stop() only stops a server that has begun listening.
    while (! server.is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->releasing = true;
    }

    impl->changed.notify_all();
    impl->server.stop();
    impl->listener.join();
}

void LoopbackHttpServer::serve (const std::string& path, Reply reply)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->replies[path] = std::move (reply);
}

int LoopbackHttpServer::getPort() const
{
    return impl->port;
}

std::string LoopbackHttpServer::getBaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (impl->port);
}

int LoopbackHttpServer::getRequestCount (const std::string& path) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto found = impl->requestCounts.find (path);
    return found == impl->requestCounts.end() ? 0 : found->second;
}

bool LoopbackHttpServer::waitForRequests (const std::string& path, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (impl->mutex);

    return impl->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] {
        const auto found = impl->requestCounts.find (path);
        return found != impl->requestCounts.end() && found->second >= count;
    });
}
