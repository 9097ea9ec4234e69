#include "PhoneTries.h"

#include "testkit/WebPhone.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace
{
    double nowMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }
}

PhoneTries::PhoneTries (std::string l, std::string local, double every, double giveUp)
    : link (std::move (l)), localAddress (std::move (local)), everySeconds (every), giveUpSeconds (giveUp)
{
}

PhoneTries::~PhoneTries()
{
    stop();
}

void PhoneTries::start (double afterSeconds)
{
    thread = std::thread ([this, afterSeconds] {
        auto next = nowMs() + afterSeconds * 1000.0;

        while (! stopping)
        {
            if (nowMs() < next)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                continue;
            }

            next += everySeconds * 1000.0;
            const auto result = WebPhone::open (link, localAddress, giveUpSeconds);

            // A try cut short by the end of the flood tells nothing.
            if (stopping && ! result.joined)
                break;

            const std::scoped_lock sl (lock);

            if (result.joined)
                joinedMs.push_back (result.ms);
            else
                failed.push_back (result.failedAt);
        }
    });
}

void PhoneTries::stop()
{
    stopping = true;

    if (thread.joinable())
        thread.join();
}

PhoneTries::Summary PhoneTries::summarise() const
{
    const std::scoped_lock sl (lock);
    Summary s;
    s.joined = (int) joinedMs.size();
    s.tries = s.joined + (int) failed.size();

    if (! joinedMs.empty())
    {
        auto sorted = joinedMs;
        std::sort (sorted.begin(), sorted.end());
        s.medianMs = sorted[sorted.size() / 2];
        s.mostMs = sorted.back();
    }

    std::map<std::string, int> counts;

    for (const auto& f : failed)
        ++counts[f];

    for (const auto& [step, count] : counts)
        s.failures += (s.failures.empty() ? "" : ",") + step + ":" + std::to_string (count);

    return s;
}
