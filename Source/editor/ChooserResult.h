#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// What a file chooser gave when it closed: the chosen locations, none when
// it was cancelled or replaced by the next chooser. Read like the chooser
// itself (getResult, getResults, getURLResult, getURLResults).
class ChooserResult
{
public:
    ChooserResult() = default;
    explicit ChooserResult (juce::Array<juce::URL> chosen) : urls (std::move (chosen)) {}

    // Nothing was chosen.
    bool isEmpty() const noexcept { return urls.isEmpty(); }

    const juce::Array<juce::URL>& getURLResults() const noexcept { return urls; }
    juce::URL getURLResult() const { return urls.getFirst(); }

    // The chosen local files, in order (other locations left out).
    juce::Array<juce::File> getResults() const
    {
        juce::Array<juce::File> files;
        for (const auto& url : urls)
            if (url.isLocalFile())
                files.add (url.getLocalFile());
        return files;
    }

    juce::File getResult() const { return getResults().getFirst(); }

private:
    juce::Array<juce::URL> urls;
};

using ChooserCallback = std::function<void (const ChooserResult& result)>;
