#pragma once

#include <cstddef>
#include <cstdint>

/** The operating system's cryptographically secure random source: the kernel's generator on
    Linux, the system's preferred generator (BCryptGenRandom) on Windows. Not the framework's
    general-purpose generator, which anything in the host process may seed or read.
*/
namespace SecureRandom
{
    /** Fills the buffer; false only if the system could not give any randomness at all. */
    bool fill (void* buffer, size_t size) noexcept;
}
