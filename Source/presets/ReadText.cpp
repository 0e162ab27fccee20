/*
 * Local files are read directly; any other URL goes through a stream, which may fail to open.
 */
#include "presets/ReadText.h"

juce::String readText (const juce::URL& url)
{
    if (url.isLocalFile())
        return url.getLocalFile().loadFileAsString();

    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress);
    if (auto stream = url.createInputStream (options))
        return stream->readEntireStreamAsString();

    return {};
}
