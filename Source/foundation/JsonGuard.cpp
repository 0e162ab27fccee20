#include "foundation/JsonGuard.h"

namespace
{
// One pass over the text that only bounds how deep the parser could recurse; it does
// not check that brackets match.
bool nestsTooDeeply (const juce::String& text) noexcept
{
    juce::juce_wchar quote = 0;
    bool escaped = false;
    int depth = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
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
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}
} // namespace

juce::var parseJsonSafely (const juce::String& text)
{
    if (nestsTooDeeply (text))
        return {};
    return juce::JSON::parse (text);
}
