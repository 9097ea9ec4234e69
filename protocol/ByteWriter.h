#pragma once

#include <cstddef>
#include <cstdint>

/** Writes a datagram's fields at their offsets, little-endian whatever the machine's order,
    into bytes that are already there (an array, or a vector sized beforehand): the builders
    write by the same offsets the parsers read by. Never allocates.
*/
class ByteWriter
{
public:
    explicit ByteWriter (uint8_t* data) noexcept : bytes (data) {}

    void u8 (int offset, uint8_t value) noexcept { bytes[offset] = value; }
    void u16 (int offset, uint16_t value) noexcept { write (offset, value, 2); }
    void u32 (int offset, uint32_t value) noexcept { write (offset, value, 4); }
    void u64 (int offset, uint64_t value) noexcept { write (offset, value, 8); }

    /** The text's bytes at offset, its terminator not included. */
    void text (int offset, const char* text, int length) noexcept
    {
        for (int i = 0; i < length; ++i)
            bytes[offset + i] = (uint8_t) text[i];
    }

private:
    void write (int offset, uint64_t value, int width) noexcept
    {
        for (int i = 0; i < width; ++i)
            bytes[offset + i] = (uint8_t) (value >> (8 * i));
    }

    uint8_t* bytes;
};
