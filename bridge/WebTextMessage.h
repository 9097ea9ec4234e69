#pragma once

#include <cstdint>
#include <string>

/** The text messages the bridge sends the page, each a JSON object with its "type":

        hello   {"type":"hello","version":1,"ms":M,"live":B}   the first message a listener gets
        pong    {"type":"pong","id":N,"ms":M}                  the answer to the page's "ping N"
        state   {"type":"state","plugin":"S"}                   the plug-in's state: streaming,
                                                                silent, stopped or gone
        live    {"type":"live","live":B}                        whether the live MP3 stream is offered

    M is the bridge's monotonic clock in ms, which the page's clock follows.
*/
namespace WebTextMessage
{
    std::string hello (double nowMs, bool offersLive);
    std::string pong (uint64_t id, double nowMs);
    std::string state (const std::string& pluginState);
    std::string live (bool offersLive);
}
