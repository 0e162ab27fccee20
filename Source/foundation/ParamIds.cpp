/*
 * Builds parameter IDs as prefix, number and suffix, singly or in bulk.
 */
#include "Parameters.h"

namespace Params
{
juce::String numberedId (const juce::String& prefix, int n, const juce::String& suffix)
{
    return prefix + juce::String (n) + suffix;
}

juce::StringArray numberedIds (const juce::String& prefix, int count, const juce::StringArray& suffixes)
{
    juce::StringArray ids;
    // Numbers start at 1, and one number's suffixes all come before the next number.
    for (int n = 1; n <= count; ++n)
        for (const auto& suffix : suffixes)
            ids.add (numberedId (prefix, n, suffix));
    return ids;
}

juce::String seqStepId (int pattern, int step, const juce::String& suffix)
{
    // Only the pattern is clamped; step is used as given.
    return numberedId (seqPrefixes[juce::jlimit (0, numPatterns - 1, pattern)], step, suffix);
}
} // namespace Params
