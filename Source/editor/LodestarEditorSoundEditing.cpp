// The page's sound-editing functions: tempo lock, history, random sounds,
// Scala tuning, macro names, chord memory and MIDI learn.

#include "editor/LodestarEditor.h"

#include "Parameters.h"
#include "platform/StartFolder.h"
#include "presets/ReadText.h"
#include "processor/LodestarProcessor.h"

namespace
{
// MIDI learn takes slider parameters only: the control targets ("ctlPitch",
// ...) are mapped elsewhere, never from a slider's learn menu. Anything else
// reads as no target.
juce::String learnableTarget (const juce::var& target)
{
    const auto id = target.toString();
    return Params::sliderIds().contains (id) ? id : juce::String();
}
} // namespace

// Slot 1 is shown as "B" and any other as "A", matching the numbers that historyFunction passes to
// selectSlot.
juce::var LodestarEditor::historyState() const
{
    const auto& history = processor.history;
    auto* state = new juce::DynamicObject();
    juce::var result (state);
    state->setProperty ("canUndo", history.canUndo());
    state->setProperty ("canRedo", history.canRedo());
    state->setProperty ("slot", history.currentSlot() == 1 ? "B" : "A");
    return result;
}

// Without an argument this only reports the lock. A missing value and false are kept apart,
// because false switches the lock off. The reply is read back from the presets and not taken from
// the argument.
void LodestarEditor::tempoLockFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& presets = processor.presets;

    if (! args[0].isVoid())
    {
        presets.tempoLock = (bool) args[0];
        // A demo playing a borrowed sound keeps its own tempo.
        if (processor.borrowedState.isEmpty())
            presets.soundBorrowed = false;
    }

    completion (presets.tempoLock.load());
}

// An unknown word changes nothing and still gets the state, so the page can use one to ask for it.
void LodestarEditor::historyFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& history = processor.history;
    const auto action = args[0].toString();

    {
        // The inner block ends the batch before the state is read and the page is answered. Moving
        // the completion inside would answer while the batch is still open.
        PageControls::Batch batch (pageControls);

        if (action == "undo")
            history.undo();
        else if (action == "redo")
            history.redo();
        else if (action == "mark")
            history.mark();
        else if (action == "rewind")
            history.rewind();
        else if (action == "unmark")
            history.clearMark();
        else if (action == "A")
            history.selectSlot (0);
        else if (action == "B")
            history.selectSlot (1);
        else if (action == "copy")
            history.copyToOtherSlot();
    }

    completion (historyState());
}

// "mutate" varies through the randomiser directly, and every other word, or none, asks the
// processor for a levelled random sound. As with the history, the batch closes before the reply.
void LodestarEditor::randomizeFunction (const juce::Array<juce::var>& args, Completion completion)
{
    {
        PageControls::Batch batch (pageControls);

        if (args[0].toString() == "mutate")
            processor.randomiser.mutate();
        else
            processor.randomizeLevelled();
    }

    completion (true);
}

// Only "load" opens a chooser; any other word is answered at once with the tuning in use.
void LodestarEditor::tuningFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].toString() != "load")
    {
        completion (processor.tuningInfo());
        return;
    }

    // Held as a member so that it outlives this call while the dialog is open.
    scalaChooser = std::make_unique<juce::FileChooser> (chooserTitle ("loadScala", "Load a Scala tuning (.scl)"),
                                                       startFolder (juce::File::userDocumentsDirectory), "*.scl");

    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // The completion is moved into the callback, so nothing here may call it afterwards. A
    // cancelled dialog has to answer as well, or the page would go on waiting for its reply.
    launchChooser (*scalaChooser, flags, [this, completion = std::move (completion)] (const ChooserResult& result) {
        if (result.isEmpty())
            completion (presetImportCancelledReply());
        else
            completion (processor.loadScala (readText (result.getURLResult())));
    });
}

// Only a string sets the names, so a call without one is a plain question. The reply always comes
// from the presets, which shows the page what they hold after the change.
void LodestarEditor::macroNamesFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args[0].isString())
        processor.presets.setMacroNames (args[0].toString());

    completion (processor.presets.macroNames());
}

// "magic" changes the table first and then reports the state, "learn" answers with the result of
// learning itself, and any other word only reports.
void LodestarEditor::chordFunction (const juce::Array<juce::var>& args, Completion completion)
{
    const auto action = args[0].toString();

    if (action == "magic")
    {
        // A missing table keeps the rows; a missing flag turns the magic off.
        LodestarProcessor::magicTableFromVar (processor.magicTable, (bool) args[1], args[2]);
        completion (processor.chordState());
    }
    else if (action == "learn")
    {
        completion (processor.learnChord());
    }
    else
    {
        completion (processor.chordState());
    }
}

// A target with a true second argument clears its mapping, while a target alone, or with false,
// becomes the one to learn. With no arguments nothing changes, and in each case the page gets the
// current map.
void LodestarEditor::midiLearnFunction (const juce::Array<juce::var>& args, Completion completion)
{
    // Clearing is checked first because such a call also has a first argument and would otherwise
    // start learning.
    if (args.size() >= 2 && (bool) args[1])
        processor.clearMidiMapping (learnableTarget (args[0]));
    else if (args.size() >= 1)
        processor.setMidiLearnTarget (learnableTarget (args[0]));

    completion (processor.midiMapState());
}
