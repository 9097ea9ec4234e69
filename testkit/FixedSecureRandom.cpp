// Stands in for the system's secure random source (getrandom) in a test process: every draw
// gives the same bytes, so the pairing credentials, and with them the window's QR code and code
// row, are the same on every run and in every build. Linked into a test program, or loaded
// before the system library (LD_PRELOAD) into one built without it.
#include <cstring>
#include <sys/types.h>

namespace
{
    constexpr int fixedByte = 0x2a;   // session 10794, code "2a2a2a2a"
}

extern "C" ssize_t getrandom (void* buffer, size_t size, unsigned int)
{
    std::memset (buffer, fixedByte, size);
    return (ssize_t) size;
}
