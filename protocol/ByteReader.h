#pragma once

#include <cstdint>
#include <string>

/** Reads a datagram's fields at their offsets, little-endian whatever the machine's order.

    A field that would reach past the datagram's end reads as zero (or empty) and marks the read
    as failed, so that a parser reads every field by its offset and asks once, at the end,
    whether the datagram held them all.
*/
class ByteReader
{
public:
    ByteReader (const uint8_t* data, int size) noexcept
        : bytes (data), numBytes (data != nullptr && size > 0 ? size : 0)
    {
    }

    int size() const noexcept { return numBytes; }

    /** Whether the datagram holds width bytes from offset (no field is read). */
    bool holds (int offset, int width) const noexcept { return offset >= 0 && width >= 0 && offset + width <= numBytes; }

    /** False once any read reached past the end. */
    bool allRead() const noexcept { return ok; }

    uint8_t u8 (int offset) noexcept { return need (offset, 1) ? bytes[offset] : 0; }
    uint16_t u16 (int offset) noexcept { return (uint16_t) read (offset, 2); }
    uint32_t u32 (int offset) noexcept { return (uint32_t) read (offset, 4); }
    uint64_t u64 (int offset) noexcept { return read (offset, 8); }

    /** The bytes at offset as they came, maxLength of them at most, ending early at a zero byte
        (the datagram must hold all maxLength).
    */
    std::string incomingText (int offset, int maxLength)
    {
        std::string text;

        if (need (offset, maxLength))
            for (int i = 0; i < maxLength && bytes[offset + i] != 0; ++i)
                text.push_back ((char) bytes[offset + i]);

        return text;
    }

    /** A length byte at offset and that many bytes of text after it; offset moves past them. */
    std::string lengthPrefixedText (int& offset)
    {
        const int length = u8 (offset);
        std::string text;

        if (need (offset + 1, length))
            text.assign ((const char*) bytes + offset + 1, (size_t) length);

        offset += 1 + length;
        return text;
    }

    /** Whether the bytes from `from` up to `to` (not included) are all 0. */
    bool isZero (int from, int to) noexcept
    {
        if (! need (from, to - from))
            return false;

        for (int i = from; i < to; ++i)
            if (bytes[i] != 0)
                return false;

        return true;
    }

    /** Whether the bytes at offset are those of the text (its terminator not included). */
    bool matches (int offset, const char* text, int length) noexcept
    {
        if (! need (offset, length))
            return false;

        for (int i = 0; i < length; ++i)
            if (bytes[offset + i] != (uint8_t) text[i])
                return false;

        return true;
    }

    /** Where the bytes from offset begin (a payload), or nullptr past the end. */
    const uint8_t* at (int offset) const noexcept { return holds (offset, 0) ? bytes + offset : nullptr; }

private:
    bool need (int offset, int width) noexcept
    {
        ok = ok && holds (offset, width);
        return ok;
    }

    uint64_t read (int offset, int width) noexcept
    {
        if (! need (offset, width))
            return 0;

        uint64_t value = 0;

        for (int i = width; i-- > 0;)
            value = (value << 8) | bytes[offset + i];

        return value;
    }

    const uint8_t* bytes;
    int numBytes;
    bool ok = true;
};
