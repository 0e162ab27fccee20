#include "foundation/JsonGuard.h"

#include "foundation/NumberText.h"
#include "foundation/Utf8Check.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
// Where a number literal sits in the text, in bytes, when JUCE's parser
// would overflow on it.
struct Span
{
    size_t start, end;
};

// Leading zeros do not count: JUCE's loops skip them without growing.
size_t significantDigits (juce::String::CharPointerType& t, uint64_t* value)
{
    size_t count = 0;
    uint64_t v = 0;
    bool overflow = false;

    for (; t.isDigit(); ++t)
    {
        const auto digit = (uint64_t) (*t - '0');
        if (count == 0 && digit == 0)
            continue;

        ++count;
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            v = v * 10 + digit;
    }

    if (value != nullptr)
        *value = overflow ? std::numeric_limits<uint64_t>::max() : v;
    return count;
}

// Walks the literal that starts at t (a digit) and says whether JUCE's JSON
// parser would overflow on it: its integer loop runs over every leading
// digit in an int64 whatever follows, and the double reader collects the
// exponent in an int.
bool literalOverflows (juce::String::CharPointerType& t)
{
    uint64_t whole = 0;
    significantDigits (t, &whole);
    bool overflows = whole > (uint64_t) std::numeric_limits<int64_t>::max();

    if (*t == '.')
    {
        ++t;
        significantDigits (t, nullptr);
    }

    if (*t == 'e' || *t == 'E')
    {
        ++t;
        if (*t == '-' || *t == '+')
            ++t;
        overflows = significantDigits (t, nullptr) > 9 || overflows;
    }

    return overflows;
}

// One pass over the text: bounds how deep the parser could recurse (it does
// not check that brackets match) and notes the number literals the parser
// would overflow on.
bool scan (const juce::String& text, std::vector<Span>& overflowing)
{
    juce::juce_wchar quote = 0;
    bool escaped = false;
    int depth = 0;
    const auto begin = text.getCharPointer();

    for (auto p = begin; ! p.isEmpty();)
    {
        if (quote == 0 && p.isDigit())
        {
            const auto start = p;
            if (literalOverflows (p))
                overflowing.push_back ({ (size_t) (start.getAddress() - begin.getAddress()),
                                         (size_t) (p.getAddress() - begin.getAddress()) });
            continue;
        }

        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

// The literal in a form JUCE reads without overflow: the double it says, in
// scientific notation (a leading digit and at most three exponent digits).
juce::String safeLiteral (const juce::String& literal)
{
    const auto value = readDouble (literal);

    if (std::isinf (value))
        return "1e999";

    char buffer[64];
    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific);
    return juce::String (buffer, (size_t) (written.ptr - buffer));
}

juce::String withSafeLiterals (const juce::String& text, const std::vector<Span>& spans)
{
    const auto* raw = text.toRawUTF8();
    juce::String result;
    size_t done = 0;

    for (const auto& span : spans)
    {
        result += juce::String::fromUTF8 (raw + done, (int) (span.start - done));
        result += safeLiteral (juce::String::fromUTF8 (raw + span.start, (int) (span.end - span.start)));
        done = span.end;
    }

    return result + juce::String (juce::CharPointer_UTF8 (raw + done));
}
} // namespace

juce::var parseJsonSafely (const juce::String& text)
{
    if (! isWellFormedUtf8 (text))
        return {};

    std::vector<Span> overflowing;
    if (! scan (text, overflowing))
        return {};

    return juce::JSON::parse (overflowing.empty() ? text : withSafeLiterals (text, overflowing));
}
