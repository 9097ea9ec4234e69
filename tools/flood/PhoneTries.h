#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A phone that opens the browser link in the middle of a flood, again and again (WebPhone):
    every everySeconds it fetches the page and opens its stream, and the time to its first audio
    is noted, or the step where a try stopped. Runs on a thread of its own, so the flood never
    delays it.
*/
class PhoneTries
{
public:
    PhoneTries (std::string link, std::string localAddress, double everySeconds, double giveUpSeconds);
    ~PhoneTries();

    /** The first try after the given time, then one every everySeconds until stop. */
    void start (double afterSeconds);
    void stop();

    struct Summary
    {
        int tries = 0, joined = 0;
        double medianMs = 0.0, mostMs = 0.0;
        std::string failures;   // "step:count,..."
    };

    Summary summarise() const;

private:
    const std::string link, localAddress;
    const double everySeconds, giveUpSeconds;
    std::atomic<bool> stopping { false };
    std::thread thread;
    mutable std::mutex lock;
    std::vector<double> joinedMs;
    std::vector<std::string> failed;
};
