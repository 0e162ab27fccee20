/*
 * Walks a var recursively and streams its JSON text straight to the output, without building a
 * tree or string of the whole. writeValue picks the form by the var's type and calls itself for
 * array items and property values; the digit count is clamped once at the entry and passed down
 * unchanged.
 */
#include "presets/CompactJson.h"

#include <cmath>
#include <cstdio>

namespace
{
void writeDouble (juce::OutputStream& out, double d, int digits)
{
    if (! std::isfinite (d))
    {
        out << "null";
        return;
    }

    // At 17 digits the longest text has 24 characters, such as a sign, 17 digits, a point and
    // "e-308", so 32 is enough. "%g" drops trailing zeros: 2.0 is written as "2" and reads back as
    // an integer.
    char text[32];
    const auto length = std::snprintf (text, sizeof (text), "%.*g", digits, d);
    out.write (text, static_cast<size_t> (juce::jlimit (0, static_cast<int> (sizeof (text)) - 1, length)));
}

// A first pass that lets writeString send text without special characters in one write instead of
// one per character.
bool needsEscaping (juce::String::CharPointerType t)
{
    for (;;)
    {
        const auto c = t.getAndAdvance();

        if (c == 0)
            return false;

        if (c < 32 || c == '"' || c == '\\')
            return true;
    }
}

void writeEscaped (juce::OutputStream& out, juce::String::CharPointerType t)
{
    for (;;)
    {
        const auto c = t.getAndAdvance();

        switch (c)
        {
            case 0:    return;
            case '\t': out << "\\t"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            default:
                if (c < 32)
                {
                    constexpr const char* hex = "0123456789abcdef";
                    const char code[] = { '\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf] };
                    out.write (code, sizeof (code));
                }
                else
                {
                    // A character takes at most four bytes in UTF-8. Writing moves dest forward,
                    // so the bytes are sent from utf8, which still points at the start.
                    char utf8[8];
                    const auto n = juce::CharPointer_UTF8::getBytesRequiredFor (c);
                    juce::CharPointer_UTF8 dest (utf8);
                    dest.write (c);
                    out.write (utf8, n);
                }
                break;
        }
    }
}

void writeString (juce::OutputStream& out, const juce::String& text)
{
    out << '"';

    if (needsEscaping (text.getCharPointer()))
        writeEscaped (out, text.getCharPointer());
    else
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());

    out << '"';
}

void writeValue (juce::OutputStream& out, const juce::var& value, int digits)
{
    if (value.isVoid() || value.isUndefined())
    {
        out << "null";
    }
    else if (value.isBool())
    {
        out << (static_cast<bool> (value) ? "true" : "false");
    }
    else if (value.isInt() || value.isInt64())
    {
        // Both integer widths go through int64, so large values keep every digit, which a double
        // could not promise.
        out << juce::String (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        writeDouble (out, static_cast<double> (value), digits);
    }
    else if (value.isString())
    {
        writeString (out, value.toString());
    }
    else if (auto* items = value.getArray())
    {
        out << '[';
        for (int i = 0; i < items->size(); ++i)
        {
            if (i > 0)
                out << ',';
            writeValue (out, items->getReference (i), digits);
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (auto& property : object->getProperties())
        {
            if (! first)
                out << ',';
            first = false;
            writeString (out, property.name.toString());
            out << ':';
            writeValue (out, property.value, digits);
        }
        out << '}';
    }
    else
    {
        // Vars of other kinds, such as binary data and methods, end here, which keeps the
        // surrounding array or object valid.
        out << "null";
    }
}
} // namespace

void writeCompactJson (juce::OutputStream& stream, const juce::var& value, int significantDigits)
{
    writeValue (stream, value, juce::jlimit (1, 17, significantDigits));
}
