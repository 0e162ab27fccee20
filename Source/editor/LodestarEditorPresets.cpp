// The page's preset functions: thin bodies over the preset manager. Loads
// hold the page controls' changes in a batch, so the page has the new values
// (one "params" event) before the answer.

#include "editor/LodestarEditor.h"

#include "editor/PageValues.h"
#include "processor/LodestarProcessor.h"

void LodestarEditor::presetStateFunction (const juce::Array<juce::var>&, Completion completion)
{
    completion (processor.presets.listJson());
}

void LodestarEditor::presetLoadFunction (const juce::Array<juce::var>& args, Completion completion)
{
    {
        // The batch ends with these braces, so they must close before the answer is sent.
        PageControls::Batch batch (pageControls);
        // An index outside the list loads nothing.
        processor.presets.selectPreset (pageInt (args[0]));
    }
    completion (processor.presets.listJson());
}

// Saves the current sound under the given name and category, then brings the undo history in line
// with it. Elements the page left out read as void, since a JUCE array answers an index past its
// end with a default value.
void LodestarEditor::presetSaveFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& presets = processor.presets;
    // Must be read before saving, which changes the name; the history entries are found by this
    // earlier state.
    const auto before = presets.soundInfo();
    // Missing means true; the bare cast would turn a void element into false.
    const bool includeMixChain = args.size() >= 3 ? (bool) args[2] : true;

    if (! presets.saveCurrent (args[0].toString(), args[1].toString(), includeMixChain, args[3], args[4]))
    {
        // A failed save answers void instead of the list and leaves the history as it was.
        completion ({});
        return;
    }

    // Undo must not bring back the name the sound had before it was saved.
    processor.history.renameEntries (before);
    completion (presets.listJson());
}

// The list is answered whether or not the action was known or succeeded, so the page sees the
// outcome only in the list itself.
void LodestarEditor::presetCategoryFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& presets = processor.presets;
    const auto action = args[0].toString();

    if (action == "add")
        presets.addCategory (args[1].toString());
    else if (action == "rename")
        presets.renameCategory (args[1].toString(), args[2].toString());
    else if (action == "remove")
        presets.removeCategory (args[1].toString());

    completion (presets.listJson());
}

void LodestarEditor::presetDeleteFunction (const juce::Array<juce::var>& args, Completion completion)
{
    processor.presets.deletePreset (pageInt (args[0]));
    completion (processor.presets.listJson());
}

void LodestarEditor::presetRestoreFunction (const juce::Array<juce::var>& args, Completion completion)
{
    processor.presets.restoreFromTrash (args[0].toString());
    completion (processor.presets.listJson());
}

// The result is sent beside the list, so the page can tell a refused rename from one that changed
// nothing visible.
void LodestarEditor::presetRenameFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& presets = processor.presets;
    const bool ok = presets.renamePreset (pageInt (args[0]), args[1].toString());

    auto* answer = new juce::DynamicObject();
    // The var shares ownership of the new object, which is freed with its last reference.
    juce::var result (answer);
    answer->setProperty ("ok", ok);
    answer->setProperty ("state", presets.listJson());
    completion (result);
}

// "get" answers the current sound; any other first element loads the text in the second.
void LodestarEditor::soundFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& presets = processor.presets;

    if (args[0].toString() == "get")
    {
        completion (presets.currentPresetJson (true, true));
        return;
    }

    bool loaded = false;
    {
        PageControls::Batch batch (pageControls);
        loaded = presets.loadPresetJson (args[1].toString());
    }
    // The list means the sound was loaded, void that it was not.
    completion (loaded ? presets.listJson() : juce::var());
}

void LodestarEditor::presetFileFunction (const juce::Array<juce::var>& args, Completion completion)
{
    // The elements go over as one array value, and the completion moves into the callback, so it
    // stays alive until the reply comes.
    presetFiles.presetFile (juce::var (args), [completion = std::move (completion)] (const juce::var& reply) {
        completion (reply);
    });
}

void LodestarEditor::openedFileFunction (const juce::Array<juce::var>&, Completion completion)
{
    // Handing the payload over empties it, so a second call answers void and a file is not opened
    // twice this way.
    completion (std::exchange (pendingOpenedFile, juce::var()));
}

// The payload is kept as well as sent, because the event goes out only while the browser is
// visible. A page that missed it can still fetch it through openedFileFunction(). A newer file
// replaces one not yet fetched.
void LodestarEditor::handleOpenedFile (const juce::String& text)
{
    presetFiles.examineImportTexts (juce::StringArray (text), [this] (const juce::var& payload) {
        pendingOpenedFile = payload;
        browser->emitEventIfBrowserIsVisible ("openedFile", payload);
    }, "import");
}
