/*
 * Turns raw bytes into JUCE strings in two ways. The lenient decoder copies well-formed sequences
 * and puts a replacement character for each byte that starts none; the strict one hands the bytes
 * over unchanged or returns nullopt. They use separate checks that differ on surrogates: ED A0 80
 * passes the strict one but becomes three replacements in the lenient one.
 */
#include "foundation/Utf8Text.h"

#include "foundation/Utf8Check.h"

#include <string>

namespace
{
constexpr char replacement[] = "\xef\xbf\xbd";

// The length of the well-formed sequence at bytes[0], or 0 when there is none.
size_t sequenceLength (const unsigned char* bytes, size_t available)
{
    const auto lead = bytes[0];
    // NUL is left out, so it gets length 0 and is replaced instead of cutting the string short.
    if (lead >= 0x01 && lead < 0x80)
        return 1;

    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;      // no overlong forms
        else if (lead == 0xed)
            high = 0x9f;     // no surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;      // no overlong forms
        else if (lead == 0xf4)
            high = 0x8f;     // nothing above U+10FFFF
    }
    else
        return 0;

    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;
    return length;
}
} // namespace

juce::String decodeUtf8Leniently (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr || size == 0)
        return {};

    size_t at = 0;
    // Only a leading byte-order mark is skipped; a later one is kept as a character.
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        at = 3;

    std::string clean;
    clean.reserve (size - at);
    while (at < size)
    {
        if (const auto length = sequenceLength (bytes + at, size - at))
        {
            clean.append (reinterpret_cast<const char*> (bytes + at), length);
            at += length;
        }
        else
        {
            clean.append (replacement);
            // Advancing a single byte keeps a valid character right after a broken sequence: E2 82
            // 41 gives two replacements, then A.
            ++at;
        }
    }
    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

std::optional<juce::String> decodeUtf8Strictly (const void* data, size_t size)
{
    // Zero bytes pass and give an empty string, not nullopt.
    if (! isWellFormedUtf8 (data, size))
        return std::nullopt;
    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
}
