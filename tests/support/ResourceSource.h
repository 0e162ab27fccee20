#pragma once

#include <juce_core/juce_core.h>

namespace orvo::test
{
// The file an embedded resource was made from: below Resources/, or, for the
// page and its fonts, what the page build made.
inline juce::File resourceSource (const juce::String& path)
{
    if (path == "index.html" || path.startsWith ("fonts/"))
        return juce::File (ORVO_PAGE_BUILD_DIR).getChildFile (path);
    return juce::File (ORVO_SOURCE_DIR).getChildFile ("Resources").getChildFile (path);
}
} // namespace orvo::test
