/*
 * Runs a real editor on a real processor while lambdas answer where the editor would otherwise ask
 * a clock, the resources or the desktop. The constructor makes the processor, writes the settings
 * and only then opens the editor. The lambdas capture the rig itself, so a test changes what a
 * running editor sees by assigning to the rig's fields. Calls, page events and recorded events
 * pass through the sink, which exists only while an editor is open: after closeEditor they must
 * wait for reopenEditor.
 */
#include "editor/EditorRig.h"

#include "foundation/EmbeddedResources.h"
#include "presets/CompactJson.h"

namespace orvo::test
{
EditorRig::EditorRig() : EditorRig (Options {}) {}

EditorRig::EditorRig (Options options)
    : display (options.display),
      processorOwner (makeProcessor (options.wrapper)),
      processor (*processorOwner),
      rigOptions (options)
{
    for (auto& [key, value] : options.settings)
        processor.settings->file.setValue (key, value);

    openEditor();
}

void EditorRig::openEditor()
{
    editorOwner = std::make_unique<LodestarEditor> (processor, seams (rigOptions));
    editor = editorOwner.get();
    // A host or the standalone window shows the editor; the browser sends
    // nothing while it is hidden.
    editor->setVisible (true);

    // The sink is bound to the browser inside this one editor, so each newly opened editor gets a
    // new sink.
    auto* browser = Platform::WebBrowserTestSink::findBrowser (*editor);
    jassert (browser != nullptr);
    sink = std::make_unique<Platform::WebBrowserTestSink> (*browser);
}

EditorRig::~EditorRig()
{
    closeEditor();
}

void EditorRig::reopenEditor()
{
    closeEditor();
    openEditor();
}

void EditorRig::closeEditor()
{
    // The sink holds on to a browser the editor owns, so it has to go before the editor does.
    sink.reset();
    editorOwner.reset();
    editor = nullptr;
}

std::unique_ptr<LodestarProcessor> EditorRig::makeProcessor (juce::AudioProcessor::WrapperType wrapper)
{
    UiSettings::shared()->file.clear();
    // JUCE hands this type to the next processor constructed, so it is set just before the
    // construction and put back to undefined after it; otherwise later processors would inherit
    // it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<LodestarProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

EditorSeams EditorRig::seams (const Options& options)
{
    EditorSeams s;
    s.langSigningKey = options.langSigningKey;
    s.clock = [this] { return time; };
    s.wallClock = [this] { return wallTime; };
    s.namedResource = [this] (const char* identifier, int& size) -> const char* {
        if (auto found = resources.find (identifier); found != resources.end())
        {
            // An entry of size 0 answers null here and does not fall through to the embedded
            // resource, which is how a test hides one.
            size = (int) found->second.getSize();
            return size > 0 ? static_cast<const char*> (found->second.getData()) : nullptr;
        }
        return EmbeddedResources::getNamedResource (identifier, size);
    };

    // Even on the real desktop the signing key, both clocks and the resources stay under the
    // test's control.
    if (options.realDesktop)
        return s;

    s.standalone = [this] { return standalone; };

    s.openChooser = [this] (juce::FileChooser& chooser, int flags, EditorSeams::ChooserClosed closed) {
        // Nothing is shown. The callback is kept until answerChooser runs it, so the editor
        // meanwhile behaves as if the dialog were still open.
        launches.push_back ({ &chooser, flags, std::move (closed) });
    };
    s.display = [this] (std::optional<juce::Rectangle<int>>) { return display; };
    s.showing = [this] (const juce::Component&) { return showing; };
    s.windowMaximised = [this] (const juce::Component&) { return maximised; };
    return s;
}

void EditorRig::answerChooser (size_t index, const juce::Array<juce::File>& files)
{
    juce::Array<juce::URL> chosen;
    for (auto& file : files)
        chosen.add (juce::URL (file));
    // An index with no launch throws. The launch stays in the list, so later indices do not shift.
    launches.at (index).closed (chosen);
}

std::optional<juce::var> EditorRig::call (const juce::String& name, const juce::Array<juce::var>& args)
{
    return sink->callNow (name, args);
}

void EditorRig::send (const juce::String& eventId, const juce::var& payload)
{
    sink->sendFromPage (eventId, payload);
}

std::vector<juce::var> EditorRig::events (const juce::String& eventId) const
{
    return sink->payloadsOf (eventId);
}

juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}

juce::String text (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeCompactJson (out, value, 15);
    return out.toString();
}
} // namespace orvo::test
