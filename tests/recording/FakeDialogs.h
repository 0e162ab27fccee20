#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "recording/SaveTargetChooser.h"

namespace orvo::test
{
// Stands in for the editor's dialogs: keeps each request and its callback.
struct FakeDialogs
{
    std::vector<ChooserRequest> requests;
    std::function<void (const juce::URL&)> pending;

    ChooserPort port()
    {
        return [this] (const ChooserRequest& request, std::function<void (const juce::URL&)> done)
        {
            requests.push_back (request);
            pending = std::move (done);
        };
    }

    // The user closes the open dialog on file (none: cancel).
    void answer (const std::optional<juce::File>& file)
    {
        ASSERT_TRUE (pending != nullptr) << "no dialog is open";
        auto done = std::move (pending);
        pending = nullptr;
        done (file.has_value() ? juce::URL (*file) : juce::URL());
    }
};
} // namespace orvo::test
