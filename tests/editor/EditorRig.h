#pragma once

#include "editor/LodestarEditor.h"
#include "platform/web/WebBrowserTestSink.h"
#include "processor/LodestarProcessor.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::test
{
// An editor over a real processor, with the page's side of the bridge (a
// test sink that sees every event the editor emits and calls its functions
// and listeners as the page does), a clock the test moves, file choosers the
// test answers, and a display, window state and resources the test
// describes. Build it on the message thread (every test is).
class EditorRig
{
public:
    struct Options
    {
        juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined;
        // Settings written into the (cleared) interface settings before the
        // editor is built, e.g. { "height", 800 }.
        std::map<juce::String, juce::var> settings;
        // The display every question about the screen gets; none without.
        std::optional<EditorDisplay> display = EditorDisplay { { 0, 0, 1920, 1040 }, 60.0 };
        // Leaves the seams of the real desktop in place (choosers, display, window).
        bool realDesktop = false;
        // The key language packs are checked with; the built-in one without.
        std::optional<juce::String> langSigningKey;
    };

    // One chooser the editor opened.
    struct ChooserLaunch
    {
        juce::FileChooser* chooser = nullptr;
        int flags = 0;
        EditorSeams::ChooserClosed closed;
    };

    EditorRig();
    explicit EditorRig (Options options);
    ~EditorRig();

    // The clock and the wall clock (milliseconds since 1970): advance moves
    // both on.
    juce::uint32 time = 1000;
    juce::int64 wallTime = juce::Time::currentTimeMillis();
    void advance (juce::uint32 ms)
    {
        time += ms;
        wallTime += ms;
    }

    // Choosers opened, oldest first; answer calls one's close with the files
    // (none: cancelled).
    std::vector<ChooserLaunch> launches;
    void answerChooser (size_t index, const juce::Array<juce::File>& files = {});

    // What the seams report.
    std::optional<EditorDisplay> display;
    bool showing = true;
    bool maximised = false;
    // Resources by identifier that stand in for (or hide) the embedded ones;
    // an empty block means no resource.
    std::map<juce::String, juce::MemoryBlock> resources;
    // The standalone program's devices the editor sees; none (the plug-in)
    // unless a test installs some (TestStandalone).
    StandaloneDevices* standalone = nullptr;

    // The page's side.
    std::optional<juce::var> call (const juce::String& name, const juce::Array<juce::var>& args = {});
    void send (const juce::String& eventId, const juce::var& payload);
    std::vector<juce::var> events (const juce::String& eventId) const;

    // Destroys the editor (and the sink) before the rig ends.
    void closeEditor();
    // Closes the editor and opens a new one on the same processor, as a
    // host does when the user opens the window again.
    void reopenEditor();

    std::unique_ptr<LodestarProcessor> processorOwner;
    LodestarProcessor& processor;
    std::unique_ptr<LodestarEditor> editorOwner;
    LodestarEditor* editor = nullptr;
    std::unique_ptr<Platform::WebBrowserTestSink> sink;

    // A processor of the given wrapper type, its settings cleared first.
    static std::unique_ptr<LodestarProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper);

    EditorRig (const EditorRig&) = delete;
    EditorRig& operator= (const EditorRig&) = delete;

private:
    EditorSeams seams (const Options& options);
    void openEditor();

    Options rigOptions;
};

// The first component of the type among root and its children, depth first.
template <typename Type>
Type* findComponent (juce::Component& root)
{
    if (auto* found = dynamic_cast<Type*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findComponent<Type> (*child))
            return found;
    return nullptr;
}

// A JSON object from text, for payloads and arguments.
juce::var json (const char* text);
// Compact JSON text of a value, for comparisons.
juce::String text (const juce::var& value);
} // namespace orvo::test
