/*
 * Supplies the real desktop, clock and resource calls behind the editor's replaceable hooks.
 * withDefaults works on a copy and fills only the empty members, so a test can replace one hook
 * and keep the rest real. The editor stores the filled copy at construction, which is why its
 * now() can call the clock unchecked.
 */
#include "editor/EditorSeams.h"

#include "editor/StandaloneDevices.h"
#include "foundation/EmbeddedResources.h"
#include "services/LangPacks.h"

namespace
{
std::optional<EditorDisplay> desktopDisplay (std::optional<juce::Rectangle<int>> area)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = area.has_value() ? displays.getDisplayForRect (*area) : displays.getPrimaryDisplay();
    if (display == nullptr)
        return std::nullopt;

    EditorDisplay found;
    found.userArea = display->userArea;
    found.refreshRate = display->verticalFrequencyHz.value_or (0.0);
    return found;
}

bool nativeWindowMaximised (const juce::Component& component)
{
    // A top-level component that is not a ResizableWindow fails the cast and counts as not
    // maximised.
    auto* window = dynamic_cast<juce::ResizableWindow*> (component.getTopLevelComponent());
    return window != nullptr && window->isOnDesktop() && window->isFullScreen();
}
} // namespace

EditorSeams EditorSeams::withDefaults() const
{
    auto seams = *this;

    if (! seams.clock)
        seams.clock = [] { return juce::Time::getMillisecondCounter(); };
    if (! seams.wallClock)
        seams.wallClock = [] { return juce::Time::currentTimeMillis(); };

    if (! seams.openChooser)
        seams.openChooser = [] (juce::FileChooser& chooser, int flags, ChooserClosed closed) {
            // launchAsync returns before the user has chosen, so the callback must own closed.
            chooser.launchAsync (flags, [closed = std::move (closed)] (const juce::FileChooser& done) {
                closed (done.getURLResults());
            });
        };

    if (! seams.display)
        seams.display = desktopDisplay;

    if (! seams.showing)
        seams.showing = [] (const juce::Component& component) { return component.isShowing(); };

    if (! seams.windowMaximised)
        seams.windowMaximised = nativeWindowMaximised;

    if (! seams.namedResource)
        seams.namedResource = [] (const char* identifier, int& size) {
            return EmbeddedResources::getNamedResource (identifier, size);
        };

    // An empty string counts as given and is kept; only a missing value takes the program's key.
    if (! seams.langSigningKey.has_value())
        seams.langSigningKey = LangPacks::signingKey();
    if (! seams.standalone)
        seams.standalone = StandaloneDevices::holder;

    return seams;
}
