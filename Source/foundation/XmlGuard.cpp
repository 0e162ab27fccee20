/*
 * Checks XML bytes with a small scanner before JUCE's parser sees them, and parses only what
 * passes. A text goes through the UTF-8 check first, then through one forward walk that skips
 * leading processing instructions, follows the elements by depth and stops when the document
 * element closes. The walk keeps a single position, which its helpers move past what they accept;
 * a false from a helper ends the whole scan. The string overloads share the same scan, so both
 * ways in apply the same rules.
 */
#include "foundation/XmlGuard.h"

#include "foundation/Utf8Check.h"

#include <cstring>
#include <limits>

namespace
{
// A walk over the bytes of a document that accepts a strict subset of what
// JUCE's parser reads. Working on bytes is exact here: the text is
// well-formed UTF-8, so no byte of a multi-byte sequence is below 0x80.
class XmlScan
{
public:
    // Borrows the bytes, which must stay alive and unchanged during the walk.
    XmlScan (const char* text, size_t size) noexcept : p (text), end (text + size) {}

    bool document() noexcept
    {
        // The prologue: spaces and processing instructions in any number, until a "<" that doesn't
        // start "<?". Plain text before the document element, or an input that is empty or ends
        // here, is refused.
        for (;;)
        {
            skipSpace();

            if (at ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
                continue;
            }

            if (p == end || *p != '<')
                return false;

            break;
        }

        // The document element and everything inside it; done when it closes.
        int depth = 0;

        for (;;)
        {
            if (p == end)
                return false;

            if (*p == '&')
            {
                if (! reference())
                    return false;
                continue;
            }

            if (*p != '<')
            {
                ++p;
                continue;
            }

            // Tested before the tag cases, because "<!" and "<?" also start with "<" and would
            // otherwise reach tag().
            if (at ("<!") || at ("<?"))
                return false;

            if (at ("</"))
            {
                // An end tag at depth 0 has nothing to close, as in a document that starts with
                // "</a>".
                if (depth == 0 || ! skipPast (">"))
                    return false;
                if (--depth == 0)
                    return true;
                continue;
            }

            bool selfClosing = false;
            // The element is counted before its tag is read, so the 33rd level is refused even
            // when it closes itself.
            if (++depth > maxXmlDepth || ! tag (selfClosing))
                return false;

            // The && lowers depth only for a self-closing tag. A lone "<a/>" takes depth to 1 and
            // back to 0, which ends the document.
            if (selfClosing && --depth == 0)
                return true;
        }
    }

private:
    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == ':' || c == '.';
    }

    bool at (const char* word) const noexcept
    {
        const auto n = std::strlen (word);
        return static_cast<size_t> (end - p) >= n && std::memcmp (p, word, n) == 0;
    }

    // Only the letters of the text are lowered, so lowerWord itself must be in lower case.
    bool atIgnoringCase (const char* lowerWord) const noexcept
    {
        const auto n = std::strlen (lowerWord);
        if (static_cast<size_t> (end - p) < n)
            return false;

        for (size_t i = 0; i < n; ++i)
        {
            const char c = p[i];
            if ((c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) != lowerWord[i])
                return false;
        }
        return true;
    }

    void skipSpace() noexcept
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    // Leaves p just behind the word, or at the end when the word doesn't occur.
    bool skipPast (const char* word) noexcept
    {
        for (; p != end; ++p)
        {
            if (at (word))
            {
                p += std::strlen (word);
                return true;
            }
        }
        return false;
    }

    bool name() noexcept
    {
        const auto* start = p;
        while (p != end && isNameChar (*p))
            ++p;
        return p != start;
    }

    // "<" name (space name "=" quoted value)* then ">" or "/>".
    bool tag (bool& selfClosing) noexcept
    {
        ++p;
        skipSpace();
        if (! name())
            return false;

        for (;;)
        {
            // Remembered to tell whether a space came before the next attribute: a="1" b="2"
            // passes, a="1"b="2" does not.
            const auto* beforeSpace = p;
            skipSpace();

            if (at ("/>"))
            {
                p += 2;
                selfClosing = true;
                return true;
            }

            if (p != end && *p == '>')
            {
                ++p;
                return true;
            }

            if (p == beforeSpace || ! name())
                return false;

            skipSpace();
            if (p == end || *p++ != '=')
                return false;
            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            // The value ends at the same kind of quote that opened it, so the other kind may stand
            // inside. References are checked here too, as they are in element text.
            const char quote = *p++;
            while (p != end && *p != quote)
            {
                if (*p != '&')
                    ++p;
                else if (! reference())
                    return false;
            }

            if (p == end)
                return false;
            ++p;
        }
    }

    // "&amp;" and the other predefined entities (any case, as JUCE compares
    // them), or "&#" with up to 7 digits or "&#x" with up to 6 hex digits,
    // naming a code point from 1 to U+10FFFF.
    bool reference() noexcept
    {
        ++p;

        // Each word includes its semicolon, so "&amp" without one matches nothing and then fails
        // the "#" test below.
        for (const char* word : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (atIgnoringCase (word))
            {
                p += std::strlen (word);
                return true;
            }
        }

        if (p == end || *p++ != '#')
            return false;

        const bool hex = p != end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;

        // The digit limit is checked before each digit is added, so value stays at or below
        // 9999999 in decimal or 0xffffff in hex and can't overflow a long. Leading zeros count as
        // digits too. "&#x41;" gives 4 * 16 + 1 = 65.
        const int maxDigits = hex ? 6 : 7;
        long value = 0;
        int digits = 0;

        for (; p != end && *p != ';'; ++p)
        {
            // The cast through unsigned char keeps a byte of 0x80 or more from becoming a negative
            // char that widens to a huge code.
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                                  : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
            if (digit < 0 || ++digits > maxDigits)
                return false;
            value = value * (hex ? 16 : 10) + digit;
        }

        if (p == end || digits == 0 || value < 1 || value > 0x10ffff)
            return false;

        ++p;
        return true;
    }

    // p only moves forward and never passes end; at() and atIgnoringCase() rely on that when they
    // turn end - p into an unsigned size.
    const char* p;
    const char* const end;
};
} // namespace

bool isSafeXml (const void* utf8, size_t numBytes) noexcept
{
    if (! isWellFormedUtf8 (utf8, numBytes))
        return false;

    return XmlScan (static_cast<const char*> (utf8), numBytes).document();
}

bool isSafeXml (const juce::String& text) noexcept
{
    const auto* raw = text.toRawUTF8();
    return isSafeXml (raw, std::strlen (raw));
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const void* utf8, size_t numBytes)
{
    // The size is tested first because fromUTF8 takes an int: a larger count would not survive the
    // cast below.
    if (numBytes > static_cast<size_t> (std::numeric_limits<int>::max()) || ! isSafeXml (utf8, numBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (utf8), static_cast<int> (numBytes)));
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    if (! isSafeXml (text))
        return {};

    return juce::parseXML (text);
}
