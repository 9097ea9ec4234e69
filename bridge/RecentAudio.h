#pragma once

#include <deque>
#include <memory>
#include <string>

/** The last moments of a stream, message by message as they came: what a listener who joins
    gets at once, so that its player starts with a reserve in hand instead of at the live edge
    (as Icecast's burst on connect). Bounded by the audio it holds, oldest out first; what was
    held while the stream stopped coming is stale and let go. Time is given by the caller (a
    steady clock, in seconds), so this is a plain function of what it is told.
*/
class RecentAudio
{
public:
    struct Message
    {
        std::shared_ptr<const std::string> data;
        double audioSeconds = 0.0;
    };

    /** heldSeconds: the audio kept; staleSeconds: the newest message older than this at a
        join means the stream stopped meanwhile, and nothing held is worth playing.
    */
    RecentAudio (double heldSeconds, double staleSeconds) noexcept : held (heldSeconds), stale (staleSeconds) {}

    /** A message of the stream, come at nowSeconds. */
    void add (std::shared_ptr<const std::string> data, double audioSeconds, double nowSeconds);

    /** What is held at nowSeconds, oldest first (empty once stale). */
    const std::deque<Message>& at (double nowSeconds);

    void clear() noexcept
    {
        messages.clear();
        heldAudio = 0.0;
    }
    double getHeldSeconds() const noexcept { return heldAudio; }

private:
    const double held, stale;
    std::deque<Message> messages;
    double heldAudio = 0.0, newestAt = 0.0;
};
