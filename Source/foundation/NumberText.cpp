/*
 * Turns number text into a double or an int with no overflow on long input. readDouble copies just
 * the characters that belong to the number, and convert passes that copy to the C library; "nan"
 * and "inf" return earlier. readInteger lets the C library saturate and then clamps.
 */
#include "foundation/NumberText.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace
{
bool matchesWord (juce::String::CharPointerType t, const char* lowerWord) noexcept
{
    // Text that ends early fails at its terminating null, so nothing beyond it is read.
    for (; *lowerWord != 0; ++lowerWord, ++t)
        if (juce::CharacterFunctions::toLowerCase (*t) != (juce::juce_wchar) *lowerWord)
            return false;
    return true;
}

// The C library reads the copied literal exactly and saturates where the
// value leaves the range; the "C" locale keeps "." the decimal point.
double convert (const std::string& literal)
{
    // Created on the first call and kept for the life of the program.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    return strtod_l (literal.c_str(), nullptr, cLocale);
}
} // namespace

double readDouble (juce::String::CharPointerType& text)
{
    text = text.findEndOfWhitespace();
    const auto start = text;
    std::string literal;

    if (*text == '-' || *text == '+')
        literal += (char) text.getAndAdvance();

    // Only infinity needs this flag; for digits the sign travels inside literal.
    const bool negative = ! literal.empty() && literal[0] == '-';

    if (matchesWord (text, "nan"))
    {
        text += 3;
        return std::numeric_limits<double>::quiet_NaN();
    }

    if (matchesWord (text, "inf"))
    {
        text += 3;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

    bool digits = false;
    for (bool point = false;; )
    {
        if (text.isDigit())
        {
            literal += (char) text.getAndAdvance();
            digits = true;
        }
        else if (! point && *text == '.')
        {
            // A second point ends the number: "1.2.3" reads as 1.2 and leaves ".3".
            literal += (char) text.getAndAdvance();
            point = true;
        }
        else
        {
            break;
        }
    }

    if (! digits)
    {
        // Steps back before any sign: "-x" gives 0 and leaves "-x" unread.
        text = start;
        return 0.0;
    }

    if (*text == 'e' || *text == 'E')
    {
        // Looks ahead on a copy, so "2e+" reads as 2 and text stays at the "e".
        auto exponent = text + 1;
        std::string exponentText = "e";

        if (*exponent == '-' || *exponent == '+')
            exponentText += (char) exponent.getAndAdvance();

        if (exponent.isDigit())
        {
            while (exponent.isDigit())
                exponentText += (char) exponent.getAndAdvance();

            literal += exponentText;
            text = exponent;
        }
    }

    return convert (literal);
}

double readDouble (const juce::String& text)
{
    auto t = text.getCharPointer();
    return readDouble (t);
}

int readInteger (const juce::String& text)
{
    // strtoll stops at the limits of long long, and the clamp narrows that: "3000000000" gives
    // 2147483647.
    const long long value = std::strtoll (text.toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(),
                               value);
}
