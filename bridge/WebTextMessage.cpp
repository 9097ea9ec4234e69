#include "WebTextMessage.h"

namespace
{
    const char* boolean (bool b) { return b ? "true" : "false"; }
}

std::string WebTextMessage::hello (double nowMs, bool offersLive)
{
    return "{\"type\":\"hello\",\"version\":1,\"ms\":" + std::to_string (nowMs) + ",\"live\":" + boolean (offersLive) + "}";
}

std::string WebTextMessage::pong (uint64_t id, double nowMs)
{
    return "{\"type\":\"pong\",\"id\":" + std::to_string (id) + ",\"ms\":" + std::to_string (nowMs) + "}";
}

std::string WebTextMessage::state (const std::string& pluginState)
{
    return "{\"type\":\"state\",\"plugin\":\"" + pluginState + "\"}";
}

std::string WebTextMessage::live (bool offersLive)
{
    return std::string ("{\"type\":\"live\",\"live\":") + boolean (offersLive) + "}";
}
