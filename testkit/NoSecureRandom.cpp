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

    mode_t modeOf (int flags, va_list args)
    {
        return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (args, int) : 0;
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
    const auto mode = modeOf (flags, args);
    va_end (args);

    if (isRandomDevice (path))
        return errno = ENOENT, -1;

    static const auto next = reinterpret_cast<OpenFunction> (dlsym (RTLD_NEXT, "open"));
    return next (path, flags, mode);
}

extern "C" int open64 (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const auto mode = modeOf (flags, args);
    va_end (args);

    if (isRandomDevice (path))
        return errno = ENOENT, -1;

    static const auto next = reinterpret_cast<OpenFunction> (dlsym (RTLD_NEXT, "open64"));
    return next (path, flags, mode);
}
