#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class StandaloneDevices;

// One display as the editor sees it.
struct EditorDisplay
{
    juce::Rectangle<int> userArea;
    double refreshRate = 0.0; // vertical frequency in Hz; 0 when the display reports none
};

// What the editor reaches outside itself: the clock, file choosers, the
// displays, the window it is shown in and the embedded resources. Each one
// left empty is the real thing; tests give their own (see docs/editor.md).
struct EditorSeams
{
    using ChooserClosed = std::function<void (const juce::Array<juce::URL>& chosen)>;

    // The millisecond counter, compared by unsigned difference
    // (juce::Time::getMillisecondCounter).
    std::function<juce::uint32()> clock;
    // The wall clock in milliseconds since 1970 (juce::Time::currentTimeMillis),
    // for times kept across runs. Tests move it with clock.
    std::function<juce::int64()> wallClock;

    // Shows the chooser and calls closed with what was chosen (nothing when
    // cancelled) once it closes (juce::FileChooser::launchAsync).
    std::function<void (juce::FileChooser& chooser, int flags, ChooserClosed closed)> openChooser;

    // The display that holds most of area, or the main display when no area
    // is given; nothing when no display is known (juce::Desktop's displays).
    std::function<std::optional<EditorDisplay> (std::optional<juce::Rectangle<int>> area)> display;

    // Whether the component is on screen (juce::Component::isShowing).
    std::function<bool (const juce::Component& component)> showing;

    // Whether the standalone program's window around the component is
    // maximised (its native window is full screen). Asked only in the
    // standalone program.
    std::function<bool (const juce::Component& component)> windowMaximised;

    // The embedded resource with this identifier, null when there is none
    // (EmbeddedResources::getNamedResource).
    std::function<const char* (const char* identifier, int& size)> namedResource;

    // The key language packs are checked with: the modulus in hex, "" for
    // none (LangPacks::signingKey).
    std::optional<juce::String> langSigningKey;
    // The standalone program's devices; null in the plug-in
    // (StandaloneDevices::holder).
    std::function<StandaloneDevices*()> standalone;

    // These seams with every empty one filled with the real thing.
    EditorSeams withDefaults() const;
};
