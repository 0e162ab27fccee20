/*
 * Cuts texts out of message bytes: the two readers measure a piece, move the stream past it and
 * hand the bytes to fromBytes, which checks them before converting.
 */
#include "link/LinkText.h"

#include "foundation/Utf8Check.h"

#include <climits>
#include <cstring>

namespace
{
const char* streamPosition (juce::MemoryInputStream& in)
{
    return static_cast<const char*> (in.getData()) + in.getPosition();
}
} // namespace

juce::String LinkText::fromBytes (const char* data, size_t size)
{
    // The INT_MAX limit keeps the cast to int below from overflowing.
    if (size == 0 || size > (size_t) INT_MAX || ! isWellFormedUtf8 (data, size))
        return {};
    return juce::String::fromUTF8 (data, (int) size);
}

juce::String LinkText::readTerminated (juce::MemoryInputStream& in)
{
    const auto* start = streamPosition (in);
    const auto left = (size_t) in.getNumBytesRemaining();
    const auto* zero = static_cast<const char*> (std::memchr (start, 0, left));
    const auto length = zero != nullptr ? (size_t) (zero - start) : left;
    // With "ab", a 0 and "cd" left, length is 2 and 3 bytes are skipped. Without a 0, length
    // equals left and jmin stops the skip at the end.
    in.skipNextBytes ((juce::int64) juce::jmin (left, length + 1));
    return fromBytes (start, length);
}

juce::String LinkText::readRemaining (juce::MemoryInputStream& in)
{
    const auto* start = streamPosition (in);
    const auto left = (size_t) in.getNumBytesRemaining();
    in.skipNextBytes ((juce::int64) left);
    return fromBytes (start, left);
}

juce::String LinkText::withoutBreaks (const juce::String& text)
{
    return text.removeCharacters ("\r\n\t");
}
