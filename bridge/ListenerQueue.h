#pragma once

#include <deque>
#include <memory>
#include <string>

/** What waits to be sent to one listener. Audio beyond a bound is dropped, oldest first, so a
    slow phone loses audio (its page skips ahead) rather than falling further behind, and never
    holds memory or time of anyone else's. The message being written stays untouched.
*/
class ListenerQueue
{
public:
    struct Message
    {
        std::shared_ptr<const std::string> data;
        bool binary = false;
        double audioSeconds = 0.0;   // 0 for anything that must not be dropped
    };

    explicit ListenerQueue (double maxAudioSeconds) : maxAudio (maxAudioSeconds) {}

    void push (Message message);

    bool empty() const noexcept { return messages.empty(); }
    size_t size() const noexcept { return messages.size(); }
    const Message& front() const { return messages.front(); }

    /** The front message is on its way: it is not dropped until popped. */
    void markFrontInFlight() noexcept { inFlight = ! messages.empty(); }
    bool isFrontInFlight() const noexcept { return inFlight; }
    void pop();

    double getQueuedAudioSeconds() const noexcept { return queuedAudio; }
    long long getDroppedMessages() const noexcept { return dropped; }

private:
    const double maxAudio;
    std::deque<Message> messages;
    double queuedAudio = 0.0;
    long long dropped = 0;
    bool inFlight = false;
};
