#pragma once

#include <functional>
#include <string>

/** What the pages are told of the plug-in: streaming, silent while pings are answered but the
    DAW does not play, gone when nothing at all comes; each change once. While it is gone, when to
    pair again, in case the plug-in forgot this phone.
*/
class PluginPresence
{
public:
    enum class State
    {
        unknown,
        streaming,
        silent,
        gone
    };

    /** publish: hands the page's state message on; empty when no page is served. */
    explicit PluginPresence (std::function<void (const std::string& json)> publish);

    /** Tells the pages, when the state changed. */
    void set (State);

    /** Something came from the plug-in. */
    void heard (double nowMs) noexcept { lastHeardMs = nowMs; }

    /** The stream runs from now on: its start counts as having heard the plug-in. */
    void start (double nowMs) noexcept { startedMs = lastHeardMs = nowMs; }

    /** Once a turn, with when the last audio came (0 before any): the state it follows from;
        true when it is time to pair again.
    */
    bool update (double nowMs, double lastAudioMs);

    State get() const noexcept { return state; }

    /** The word the pages read: "streaming", "silent", "gone". */
    static const char* word (State) noexcept;

    static constexpr double goneAfterMs = 3000.0;     // nothing at all from the plug-in: it went away
    static constexpr double silentAfterMs = 1000.0;   // pings answered, no audio: the DAW is not playing
    static constexpr double helloAgainMs = 3000.0;    // while gone, pair again now and then

private:
    std::function<void (const std::string&)> publish;
    State state = State::unknown;
    double lastHeardMs = 0.0, lastHelloMs = 0.0, startedMs = 0.0;
};
