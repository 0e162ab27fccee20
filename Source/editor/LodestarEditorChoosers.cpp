// File choosers: their titles, one open at a time, and how long since the last one.

#include "editor/LodestarEditor.h"

namespace
{
constexpr juce::uint32 chooserGiveUpMs = 600000;
constexpr juce::uint32 longestQuietMs = 1073741824;
} // namespace

juce::String LodestarEditor::chooserTitle (const juce::String& key, const juce::String& fallback) const
{
    if (key.isEmpty())
        return fallback;

    if (const auto* title = chooserTitles.getVarPointer (juce::Identifier (key)))
        if (title->toString().isNotEmpty())
            return title->toString();

    return fallback;
}

void LodestarEditor::launchChooser (juce::FileChooser& chooser, int flags, ChooserCallback callback)
{
    if (auto previous = openChooserLaunch)
        chooserClosed (previous, {});

    chooserOpenedAt = std::max<juce::uint32> (1, now());

    auto launch = std::make_shared<ChooserLaunch>();
    launch->callback = std::move (callback);
    openChooserLaunch = launch;

    // Only the editor owns the launch: once the editor (or the launch, when
    // answered) is gone, a late close does nothing.
    std::weak_ptr<ChooserLaunch> weak = launch;
    seams.openChooser (chooser, flags, [editor = juce::Component::SafePointer<LodestarEditor> (this), weak] (
                                           const juce::Array<juce::URL>& chosen) {
        auto open = weak.lock();
        if (editor != nullptr && open != nullptr)
            editor->chooserClosed (open, chosen);
    });
}

void LodestarEditor::chooserClosed (std::shared_ptr<ChooserLaunch> launch, const juce::Array<juce::URL>& chosen)
{
    if (launch->answered)
        return;
    launch->answered = true;

    if (openChooserLaunch == launch)
        openChooserLaunch.reset();

    if (chooserOpenedAt != 0)
    {
        chooserOpenedAt = 0;
        chooserClosedAt = now();
    }

    if (auto callback = std::move (launch->callback))
        callback (ChooserResult (chosen));
}

int LodestarEditor::msSinceOwnChooser()
{
    const auto time = now();

    if (chooserOpenedAt != 0)
    {
        if (time - chooserOpenedAt <= chooserGiveUpMs)
            return 0;

        // A chooser left open that long was abandoned: it counts as closed then.
        chooserClosedAt = chooserOpenedAt + chooserGiveUpMs;
        chooserOpenedAt = 0;
    }

    if (chooserClosedAt == 0)
        return -1;

    return (int) std::min (time - chooserClosedAt, longestQuietMs);
}
