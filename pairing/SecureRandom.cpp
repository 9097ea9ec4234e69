#include "SecureRandom.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace SecureRandom
{

    bool fill (void* buffer, size_t size) noexcept
    {
#if JUCE_WINDOWS
        return BCRYPT_SUCCESS (BCryptGenRandom (nullptr, static_cast<PUCHAR> (buffer), (ULONG) size,
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG));
#else
        auto* bytes = static_cast<uint8_t*> (buffer);

        while (size > 0)
        {
            const auto got = getrandom (bytes, size, 0);

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                // A kernel without the call: its device gives the same generator.
                const auto fd = open ("/dev/urandom", O_RDONLY | O_CLOEXEC);

                if (fd < 0)
                    return false;

                const auto read = ::read (fd, bytes, size);
                close (fd);
                return read == (ssize_t) size;
            }

            bytes += got;
            size -= (size_t) got;
        }

        return true;
#endif
    }

}   // namespace SecureRandom
