#include "EndOfInput.h"

#include <cstdio>
#include <thread>

void EndOfInput::watch (std::atomic<bool>& stop)
{
    // Left to run: it waits on the input for as long as the program lives.
    std::thread ([&stop] {
        char buffer[256];

        while (std::fread (buffer, 1, sizeof (buffer), stdin) > 0)
        {
        }

        stop = true;
    }).detach();
}
