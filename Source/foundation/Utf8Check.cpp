/*
 * Tests whether bytes are well-formed UTF-8 by walking them one sequence at a time: the lead byte
 * sets the length and the range of the second byte, and the first violation ends the walk. The
 * string overload runs the same walk over its raw bytes.
 */
#include "foundation/Utf8Check.h"

#include <cstring>

namespace
{
bool isContinuation (unsigned char c) noexcept { return (c & 0xc0) == 0x80; }
} // namespace

bool isWellFormedUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    size_t i = 0;

    while (i < numBytes)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The range the second byte must fall in rules out overlong forms and
        // code points above U+10FFFF.
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf;

        // C0 and C1 could only start overlong two-byte forms, so they reach the final refusal, as
        // do stray continuation bytes.
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead == 0xe0)
            extra = 2, low = 0xa0;
        else if (lead >= 0xe1 && lead <= 0xef)
            extra = 2;
        else if (lead == 0xf0)
            extra = 3, low = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3)
            extra = 3;
        else if (lead == 0xf4)
            extra = 3, high = 0x8f;
        else
            return false;

        // The length test comes first to keep the lookahead inside the block: a final E2 82 leaves
        // 2 bytes, extra is 2, so it is refused.
        if (numBytes - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k <= extra; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;

        i += extra + 1;
    }

    return true;
}

bool isWellFormedUtf8 (const juce::String& text) noexcept
{
    const auto* raw = text.toRawUTF8();
    return isWellFormedUtf8 (raw, std::strlen (raw));
}
