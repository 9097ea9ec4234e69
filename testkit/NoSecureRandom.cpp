// Takes the system's secure random source away from a program it is loaded into before the
// system library (LD_PRELOAD): the kernel's call fails as on a kernel without it, and the
// kernel's device cannot be opened. A program that must not serve without a secure key can then
// be seen refusing.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace
{
    using OpenFunction = int (*) (const char*, int, ...);

    bool isRandomDevice (const char* path)
    {
        return path != nullptr && (std::strcmp (path, "/dev/urandom") == 0 || std::strcmp (path, "/dev/random") == 0);
    }

    /** The system's open (next), unless the path is the random device. */
    int openUnlessRandom (OpenFunction next, const char* path, int flags, va_list args)
    {
        const auto mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (args, int) : 0;

        if (isRandomDevice (path))
            return errno = ENOENT, -1;

        return next (path, flags, mode);
    }

    OpenFunction systemOpen (const char* symbol)
    {
        return reinterpret_cast<OpenFunction> (dlsym (RTLD_NEXT, symbol));
    }
}

extern "C" ssize_t getrandom (void*, size_t, unsigned int)
{
    errno = ENOSYS;
    return -1;
}

extern "C" int open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    static const auto next = systemOpen ("open");
    const auto result = openUnlessRandom (next, path, flags, args);
    va_end (args);
    return result;
}

extern "C" int open64 (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    static const auto next = systemOpen ("open64");
    const auto result = openUnlessRandom (next, path, flags, args);
    va_end (args);
    return result;
}
