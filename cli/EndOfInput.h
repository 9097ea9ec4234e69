#pragma once

#include <atomic>

/** Ends a program that serves another one when its standard input ends: a test, a script or a
    terminal that starts it and keeps the input open stops it by closing that (or by going
    away, which closes it too), so nothing is left running when its owner is gone.
*/
class EndOfInput
{
public:
    /** From now on, reads the standard input on a thread of its own and sets stop once it ends. */
    static void watch (std::atomic<bool>& stop);
};
