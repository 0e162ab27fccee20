/*
 * Checks the calls with which the page changes the current sound: tempo lock, undo history with
 * its slots, random sounds, macro names, chords, MIDI learn and tuning files. The fixture calls
 * the editor's functions by name, and the tests compare the returned state with what the processor
 * holds, in places also counting the params events sent. In the history tests the filter cutoff
 * serves as the marker: each edit sets it to a new value and commits, so reading it back tells
 * which step is in force. Dialog calls go through the rig's sink, because their answer comes only
 * when the chooser is answered.
 */
#include <gtest/gtest.h>

#include "Parameters.h"
#include "editor/EditorRig.h"
#include "support/IsolatedHome.h"

using orvo::test::EditorRig;
using orvo::test::json;
using orvo::test::text;

namespace
{
class SoundEditing : public ::testing::Test
{
protected:
    SoundEditing()
    {
        // Random sounds are levelled later on the message thread; these
        // tests only look at what the call itself does.
        rig.processor.levelScheduler = [] (int, std::function<void()>) {};
    }

    // value() throws when no answer has come yet, so this suits only functions that answer within
    // the call.
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        return rig.call (name, args).value();
    }

    size_t paramsEvents() const { return rig.events ("params").size(); }

    juce::RangedAudioParameter& cutoff() { return *rig.processor.parameters.getParameter ("f1Cutoff"); }

    // An edit the history has recorded.
    void edit (float normalised)
    {
        cutoff().setValueNotifyingHost (normalised);
        // The commit makes each edit a step of its own, which the undo counts in the tests rely
        // on.
        rig.processor.history.commit();
    }

    juce::String history() const { return text (rig.editor->historyState()); }

    // Declared before the rig on purpose: members are built in this order and destroyed in
    // reverse, so the editor lives entirely within the isolated home.
    orvo::test::IsolatedHome home;
    EditorRig rig;
};
} // namespace

TEST_F (SoundEditing, TempoLockIsReadWithoutAnArgumentAndKeepsABorrowedSoundsTempo)
{
    auto& presets = rig.processor.presets;
    presets.soundBorrowed = true;

    // No argument and a void one both count as reading: neither may change the lock or clear the
    // borrowed flag.
    for (const auto& args : { juce::Array<juce::var> {}, juce::Array<juce::var> { juce::var() } })
    {
        EXPECT_EQ (text (call ("tempoLock", args)), "false");
        EXPECT_FALSE (presets.tempoLock.load());
        EXPECT_TRUE (presets.soundBorrowed.load());
    }

    // A demo holds the user's sound: its tempo flag stays.
    rig.processor.borrowedState.append ("x", 1);
    // One byte in borrowedState is enough to count as a held sound. The lock still turns on, but
    // soundBorrowed is left as it was.
    EXPECT_EQ (text (call ("tempoLock", { true })), "true");
    EXPECT_TRUE (presets.soundBorrowed.load());

    // With nothing held any more, turning the lock on clears soundBorrowed as well.
    rig.processor.borrowedState.reset();
    EXPECT_EQ (text (call ("tempoLock", { true })), "true");
    EXPECT_FALSE (presets.soundBorrowed.load());
    EXPECT_EQ (text (call ("tempoLock", { false })), "false");
    EXPECT_EQ (text (call ("tempoLock")), "false");
}

TEST_F (SoundEditing, HistoryUndoRedoAndSlotsAnswerTheStateAfterOneParamsEvent)
{
    EXPECT_EQ (history(), "{\"canUndo\":false,\"canRedo\":false,\"slot\":\"A\"}");

    // Naming the current slot, or no action, changes nothing.
    for (auto* action : { "A", "", "redo", "undo", "rewind", "sideways" })
        EXPECT_EQ (text (call ("history", { action })), history()) << action;
    EXPECT_EQ (paramsEvents(), 0u);

    edit (0.2f);
    // Puts the sound at 0.2 into the other slot. Slot A then moves on to 0.7, so the cutoff tells
    // the two slots apart.
    call ("history", { "copy" });
    EXPECT_EQ (text (call ("history", {})), "{\"canUndo\":true,\"canRedo\":false,\"slot\":\"A\"}");
    edit (0.7f);

    // Counted afresh, since the edits may have sent events of their own; the switch itself must
    // add exactly one.
    auto events = paramsEvents();
    EXPECT_EQ (text (call ("history", { "B" })), "{\"canUndo\":true,\"canRedo\":false,\"slot\":\"B\"}");
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.2f);
    EXPECT_EQ (paramsEvents(), events + 1);
    // Naming B while it is current leaves 0.2 in place. Going back to A brings its own 0.7, which
    // the switch had kept.
    call ("history", { "B" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.2f);
    call ("history", { "A" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.7f);

    events = paramsEvents();
    // The undo goes from 0.7 to 0.2. The step to 0.2 can itself be undone and 0.7 waits to be
    // redone, so both flags are true.
    EXPECT_EQ (text (call ("history", { "undo" })), "{\"canUndo\":true,\"canRedo\":true,\"slot\":\"A\"}");
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.2f);
    EXPECT_EQ (paramsEvents(), events + 1);
    call ("history", { "redo" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.7f);
}

TEST_F (SoundEditing, RewindCutsBackToTheMarkAndBringsBackItsRedo)
{
    edit (0.1f);
    edit (0.2f);
    call ("history", { "undo" });
    // Marked at 0.1 with 0.2 waiting to be redone.
    call ("history", { "mark" });
    // The edit to 0.3 drops the waiting redo of 0.2; 0.4 follows and is undone. The rewind
    // therefore has to restore two things, the value 0.1 and the redo that was lost after the
    // mark.
    edit (0.3f);
    edit (0.4f);
    call ("history", { "undo" });

    EXPECT_EQ (text (call ("history", { "rewind" })), "{\"canUndo\":true,\"canRedo\":true,\"slot\":\"A\"}");
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.1f);
    call ("history", { "redo" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.2f);
    // From 0.2 one undo gives 0.1 and the next one the starting sound, so the edits to 0.3 and 0.4
    // have left no step behind.
    call ("history", { "undo" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.1f);
    call ("history", { "undo" });
    EXPECT_EQ (history(), "{\"canUndo\":false,\"canRedo\":true,\"slot\":\"A\"}");

    // The mark is gone.
    call ("history", { "redo" });
    // The first rewind used up the mark, so the second finds none and leaves 0.9 alone.
    edit (0.9f);
    call ("history", { "rewind" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.9f);
}

TEST_F (SoundEditing, RewindBelowTheMarksDepthOnlyRestoresTheMarkedSound)
{
    edit (0.1f);
    edit (0.2f);
    // Marked with two steps in the history, which are then both undone. The history is now shorter
    // than at the mark, so a rewind has nothing to cut.
    call ("history", { "mark" });
    call ("history", { "undo" });
    call ("history", { "undo" });
    ASSERT_EQ (history(), "{\"canUndo\":false,\"canRedo\":true,\"slot\":\"A\"}");

    // The marked sound returns, 0.2, but its steps do not: there is still nothing to undo, and the
    // redo stays on offer.
    EXPECT_EQ (text (call ("history", { "rewind" })), "{\"canUndo\":false,\"canRedo\":true,\"slot\":\"A\"}");
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.2f);

    // "unmark" forgets a mark the same way.
    call ("history", { "mark" });
    call ("history", { "unmark" });
    edit (0.6f);
    call ("history", { "rewind" });
    EXPECT_FLOAT_EQ (cutoff().getValue(), 0.6f);
}

TEST_F (SoundEditing, RandomStartsANewLevellingGenerationAndMutateDoesNot)
{
    auto& processor = rig.processor;
    // Only the word mutate changes the sound at hand. No argument, a number and an unknown word
    // each ask for a new random sound and raise the generation by one.
    const struct
    {
        juce::Array<juce::var> args;
        int newGenerations;
    } cases[] = { { { "mutate" }, 0 }, { {}, 1 }, { { 5 }, 1 }, { { "fresh" }, 1 }, { { "mutate" }, 0 } };

    for (auto& c : cases)
    {
        const int generation = processor.randomGeneration;
        const auto events = paramsEvents();
        // A value that shows either outcome: a new generation resets the retries to 0, while a
        // mutation leaves the 2 standing.
        processor.levelRetries = 2;
        EXPECT_EQ (text (call ("randomize", c.args)), "true");
        EXPECT_EQ (processor.randomGeneration, generation + c.newGenerations) << text (c.args);
        EXPECT_EQ (processor.levelRetries, c.newGenerations > 0 ? 0 : 2) << text (c.args);
        EXPECT_EQ (paramsEvents(), events + 1) << text (c.args);
    }
}

TEST_F (SoundEditing, MacroNamesAreStoredOnlyFromText)
{
    auto& presets = rig.processor.presets;
    const int version = presets.listVersion.load();
    // The names are one text parted by bars, and empty places are kept: of the eight places here
    // the first, second and seventh are filled.
    EXPECT_EQ (call ("macroNames", { "Tone|Air|||||Room|" }).toString(), "Tone|Air|||||Room|");
    EXPECT_EQ (presets.macroNames(), "Tone|Air|||||Room|");
    EXPECT_GT (presets.listVersion.load(), version);

    // A number, a missing argument and a bool are not text, so each call only answers the names
    // already stored.
    for (const auto& args : { juce::Array<juce::var> { 1 }, juce::Array<juce::var> {}, juce::Array<juce::var> { true } })
        EXPECT_EQ (call ("macroNames", args).toString(), "Tone|Air|||||Room|") << text (args);
}

TEST_F (SoundEditing, ChordMagicTableAndLearn)
{
    // Each row is cleaned on its own. In the second, 40 and -50 are held to 36 and -36, and its
    // nine entries are cut to eight, so the 7 falls away. The 3, which is no list, becomes an
    // empty row.
    const auto state = call ("chord", { "magic", true, json ("[[4, 7], [40, -50, 1, 2, 3, 4, 5, 6, 7], [], 3]") });
    EXPECT_EQ (text (state["magic"]), "true");
    const auto table = text (state["magicTable"]);
    // Only the beginning is compared, because the table goes on with further rows.
    EXPECT_TRUE (table.startsWith ("[[4,7],[36,-36,1,2,3,4,5,6],[],[],")) << table;

    // The flag alone: magic off, the table kept.
    const auto alone = call ("chord", { "magic" });
    EXPECT_EQ (text (alone["magic"]), "false");
    EXPECT_EQ (text (alone["magicTable"]), table);
    // Text in place of a table leaves the earlier table as it was.
    EXPECT_EQ (text (call ("chord", { "magic", true, "not a table" })["magicTable"]), table);

    // No keys held: learning toggles chord memory.
    EXPECT_EQ (text (call ("chord", {})["on"]), "false");
    EXPECT_EQ (text (call ("chord", { "learn" })["on"]), "true");
    EXPECT_EQ (text (call ("chord", { "learn" })["on"]), "false");
    EXPECT_EQ (text (call ("chord", { "Learn" })), text (rig.processor.chordState()));
}

TEST_F (SoundEditing, MidiLearnTakesSliderTargetsOnly)
{
    auto& processor = rig.processor;
    const int cutoffIndex = Params::sliderIds().indexOf ("f1Cutoff");
    // ctlPitch is a valid target with an index beyond the sliders, so it can stand in the map but
    // cannot be learned through this call.
    const int pitchIndex = LodestarProcessor::midiTargetIndex ("ctlPitch");
    ASSERT_GE (cutoffIndex, 0);
    ASSERT_GE (pitchIndex, Params::numSliders);

    const auto learning = [&] (const juce::Array<juce::var>& args) { return call ("midiLearn", args)["learning"].toString(); };
    int version = processor.midiMapVersion.load();
    EXPECT_EQ (learning ({ "f1Cutoff" }), "f1Cutoff");
    EXPECT_EQ (processor.midiLearnTarget.load(), cutoffIndex);
    // A name that cannot be learned ends the learning in progress, just as the empty name does
    // below.
    EXPECT_EQ (learning ({ "ctlPitch" }), "");
    EXPECT_EQ (learning ({ "f1Cutoff" }), "f1Cutoff");
    EXPECT_EQ (learning ({ "" }), "");
    // Each of the four calls raises the version, also those that end the learning.
    EXPECT_EQ (processor.midiMapVersion.load(), version + 4);

    // Asking only answers.
    version = processor.midiMapVersion.load();
    EXPECT_EQ (text (call ("midiLearn")), text (processor.midiMapState()));
    EXPECT_EQ (processor.midiMapVersion.load(), version);

    // The place in the map is the incoming controller number and the value the target's index, so
    // 21 and 22 both drive the cutoff.
    processor.midiMap[20] = pitchIndex;
    processor.midiMap[21] = cutoffIndex;
    processor.midiMap[22] = cutoffIndex;
    const auto mapped = text (processor.midiMapState()["map"]);
    auto& settings = processor.settings->file;

    for (auto* target : { "nope", "ctlPitch", "" })
    {
        // Removed in each round, so that finding it again proves this call saved it. None of the
        // three targets can be forgotten here: the map stays whole, yet it is saved and the
        // version rises.
        settings.removeValue ("midiMap");
        version = processor.midiMapVersion.load();
        EXPECT_EQ (text (call ("midiLearn", { juce::var (target), true })["map"]), mapped) << target;
        EXPECT_EQ (settings.getValue ("midiMap"), "ctlPitch=20;f1Cutoff=21;f1Cutoff=22") << target;
        EXPECT_EQ (processor.midiMapVersion.load(), version + 1) << target;
    }

    // Forgetting the target being learned also ends the learning.
    learning ({ "f1Cutoff" });
    // Forgetting takes both of the cutoff's controllers, 21 and 22, and only ctlPitch at 20
    // remains in the answer and in the setting.
    const auto forgotten = call ("midiLearn", { juce::var ("f1Cutoff"), true });
    EXPECT_EQ (text (forgotten), "{\"map\":{\"ctlPitch\":20},\"learning\":\"\"}");
    EXPECT_EQ (settings.getValue ("midiMap"), "ctlPitch=20");

    // A false forget flag learns.
    EXPECT_EQ (learning ({ juce::var ("f1Res"), false }), "f1Res");
}

TEST_F (SoundEditing, TuningLoadsAScalaFileFromTheChooser)
{
    auto& e = *rig.editor;
    EXPECT_EQ (text (call ("tuning")), text (rig.processor.tuningInfo()));
    // An unknown action only answers the state, like no argument, and opens no dialog.
    EXPECT_EQ (text (call ("tuning", { "save" })), text (rig.processor.tuningInfo()));
    EXPECT_TRUE (rig.launches.empty());

    // Collects the dialog answers in order. The callback refers to this vector, so it must outlive
    // the waiting calls.
    std::vector<juce::var> answers;
    const auto keep = [&] (const juce::var& v) { answers.push_back (v); };
    rig.sink->call ("tuning", { "load" }, keep);
    ASSERT_EQ (rig.launches.size(), 1u);
    EXPECT_EQ (rig.launches[0].chooser, e.scalaChooser.get());
    EXPECT_EQ (rig.launches[0].flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    // The editor notes when it opens a dialog of its own, and no time has passed on its clock
    // since.
    EXPECT_EQ (e.msSinceOwnChooser(), 0);
    EXPECT_TRUE (answers.empty());
    // Closing the dialog without a file must still answer, or the page would wait forever.
    rig.answerChooser (0);
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (text (answers[0]), "{\"cancelled\":true}");

    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto five = folder.getChildFile ("five.scl");
    // In a Scala file lines with ! are comments; then come the description, the number of notes
    // and one pitch per line. Steps of 240 cents up to the octave 2/1 make five equal parts, hence
    // size 5.
    ASSERT_TRUE (five.replaceWithText ("! five.scl\nFive of a kind\n 5\n!\n240.0\n480.0\n720.0\n960.0\n2/1\n"));
    const auto broken = folder.getChildFile ("broken.scl");
    ASSERT_TRUE (broken.replaceWithText ("Nothing\n0\n"));

    rig.sink->call ("tuning", { "load" }, keep);
    rig.answerChooser (1, { five });
    ASSERT_EQ (answers.size(), 2u);
    EXPECT_EQ (text (answers[1]), "{\"ok\":true,\"name\":\"Five of a kind\",\"size\":5}");
    EXPECT_EQ (text (call ("tuning")), "{\"name\":\"Five of a kind\",\"size\":5}");
    // Loading does more than store the scale: it also switches the tuning parameter to the Scala
    // entry.
    EXPECT_EQ ((int) rig.processor.parameters.getRawParameterValue ("tuning")->load(), Params::scalaTuningIndex);

    rig.sink->call ("tuning", { "load" }, keep);
    rig.answerChooser (2, { broken });
    ASSERT_EQ (answers.size(), 3u);
    // A file without notes is refused, and the scale loaded before stays in force.
    EXPECT_EQ (text (answers[2]["ok"]), "false");
    EXPECT_EQ (text (call ("tuning")), "{\"name\":\"Five of a kind\",\"size\":5}");
}
