/*
 * Drives a sound history through undo, redo, two slots, a mark and previews, over real parameters
 * but with a clock that the tests move by hand. An edit reaches the history in two ways: poll()
 * has to see it once and then find the sound still for more than 400 ms, while commit() records at
 * once. Undo and redo write back through the parameters and the hooks, and the fixture's recorders
 * show what arrived. The clock, the sound info and the split text are shared by fixture and
 * history, so a test sets them before the call that is meant to read them.
 */
#include <gtest/gtest.h>

#include "foundation/LayoutHost.h"
#include "presets/SoundHistory.h"

namespace
{
juce::var soundInfo (const juce::String& name, bool custom, bool modified)
{
    // The var takes over the reference-counted object. Copies of a var share that object, so
    // changing one in place would show through every copy.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("custom", custom);
    object->setProperty ("modified", modified);
    object->setProperty ("macros", juce::Array<juce::var>());
    return juce::var (object);
}

// The history over the real parameter layout, with a clock the test moves and
// hooks that stand in for the preset manager and the split sound.
class SoundHistoryTest : public ::testing::Test
{
protected:
    // Declared before the history, which is built from host.tree and reads nowMs through its
    // clock; members are destroyed in reverse, so the host outlives the history.
    orvo::test::LayoutHost host;
    juce::uint32 nowMs = 10000;
    SoundHistory history { host.tree, [this] { return nowMs; } };

    // Serves as both source and target: the history reads it when recording, and the setter hook
    // writes a restored info back into it.
    juce::var info = soundInfo ("Init", false, false);
    juce::Array<juce::var> appliedInfos;
    juce::String split;
    juce::StringArray splitLoads;

    void SetUp() override
    {
        // The order is info getter, info setter, split getter, split setter. Both setters log the
        // call and then store the value, so that the next read returns what was restored.
        history.setHooks ([this] { return info; },
                          [this] (const juce::var& v) { appliedInfos.add (v); info = v; },
                          [this] { return split; },
                          [this] (const juce::String& text) { splitLoads.add (text); split = text; });
    }

    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = host.tree.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Sets the volume and returns the normalised value the parameter now holds.
    float setVolume (float normalised)
    {
        // Reads the value back instead of trusting the argument, because the parameter's range may
        // round it and the tests compare floats exactly.
        param ("volume").setValueNotifyingHost (normalised);
        return volume();
    }

    float volume() { return param ("volume").getValue(); }

    // An edit that poll sees and, once the sound has been still long enough, records.
    float editAndSettle (float normalised)
    {
        const auto v = setVolume (normalised);
        // This poll starts the wait. Without it the change would first be noticed 401 ms later and
        // would still have to settle.
        EXPECT_FALSE (history.poll());
        nowMs += 401;
        EXPECT_TRUE (history.poll());
        return v;
    }

    // Volumes met while undoing to the bottom, newest first; redoes them all again.
    std::vector<float> undoAllThenRedo()
    {
        std::vector<float> seen;
        int undos = 0;
        while (history.canUndo())
        {
            history.undo();
            seen.push_back (volume());
            ++undos;
        }
        // Redoes as many steps as were undone instead of running until canRedo() is false, so
        // entries already waiting on the redo stack stay there. With two undo entries and one redo
        // entry, it goes two back and two forward.
        for (int i = 0; i < undos; ++i)
            history.redo();
        return seen;
    }
};

TEST_F (SoundHistoryTest, PollRecordsOnlyAfterMoreThan400MsOfStillness)
{
    const auto before = volume();
    history.poll();

    setVolume (0.25f);
    const auto changedAt = nowMs;
    EXPECT_FALSE (history.poll());

    // Polling during the wait does not restart it, and exactly 400 ms is still too early.
    for (juce::uint32 later : { 100u, 300u, 400u })
    {
        nowMs = changedAt + later;
        EXPECT_FALSE (history.poll()) << later << " ms";
        EXPECT_FALSE (history.canUndo()) << later << " ms";
    }

    nowMs = changedAt + 401;
    EXPECT_TRUE (history.poll());
    EXPECT_TRUE (history.canUndo());

    nowMs += 5000;
    EXPECT_FALSE (history.poll()) << "a still sound is recorded once";

    history.undo();
    EXPECT_EQ (volume(), before);
    EXPECT_FALSE (history.canUndo());
}

TEST_F (SoundHistoryTest, ADragOfChangesBecomesOneEntryWhenItStops)
{
    const auto before = volume();
    history.poll();

    float v = 0.0f;
    for (int i = 1; i <= 30; ++i)
    {
        v = setVolume ((float) i / 64.0f);
        nowMs += 100;
        // Each poll meets a new value, so the wait starts afresh. The drag lasts 3000 ms in all,
        // yet no gap between changes is longer than 100 ms.
        EXPECT_FALSE (history.poll()) << i;
    }

    nowMs += 401;
    EXPECT_TRUE (history.poll());
    EXPECT_EQ (undoAllThenRedo(), std::vector<float> { before });
    EXPECT_EQ (volume(), v);
}

TEST_F (SoundHistoryTest, ReturningToTheRecordedSoundInTimeAddsNothing)
{
    history.poll();
    const auto recorded = editAndSettle (0.5f);

    setVolume (0.25f);
    nowMs += 200;
    EXPECT_FALSE (history.poll());
    setVolume (recorded);
    nowMs += 200;
    EXPECT_FALSE (history.poll());
    // Well past the limit, so the false result comes from the sound equalling the recorded one and
    // not from too short a wait.
    nowMs += 1000;
    EXPECT_FALSE (history.poll());
    EXPECT_EQ (undoAllThenRedo().size(), 1u);
}

TEST_F (SoundHistoryTest, StillnessIsMeasuredAcrossTheCounterWrapping)
{
    history.poll();
    // Lies 256 ms before the counter wraps. Adding 400 gives 144, and the unsigned difference 144
    // - 0xffffff00 is still 400; comparing the two times directly would go wrong here.
    nowMs = 0xffffff00u;
    setVolume (0.25f);
    EXPECT_FALSE (history.poll());
    nowMs += 400; // wraps past zero
    EXPECT_FALSE (history.poll());
    nowMs += 1;
    EXPECT_TRUE (history.poll());
}

TEST_F (SoundHistoryTest, TheStacksKeepTheNewestHundredEntries)
{
    // Index 0 holds the starting sound and index i the sound after edit i, so the k-th undo from
    // the top should land on index 101 - k.
    std::vector<float> sounds { volume() };
    for (int i = 1; i <= 101; ++i)
    {
        sounds.push_back (setVolume ((float) i / 128.0f));
        // Records without waiting for stillness, which gives one entry for each pass with no clock
        // to move.
        history.commit();
    }

    int undos = 0;
    while (history.canUndo())
    {
        history.undo();
        ++undos;
        EXPECT_EQ (volume(), sounds[(size_t) (101 - undos)]) << undos;
    }
    EXPECT_EQ (undos, 100);
    EXPECT_EQ (volume(), sounds[1]) << "the 101st entry dropped the oldest";

    int redos = 0;
    while (history.canRedo())
    {
        history.redo();
        ++redos;
    }
    EXPECT_EQ (redos, 100);
    EXPECT_EQ (volume(), sounds[101]);
}

TEST_F (SoundHistoryTest, UndoRecordsAPendingChangeFirstAndAnEmptyUndoSetsNothing)
{
    const auto before = volume();
    const auto restores = history.restoreCount();

    history.undo();
    history.redo();
    EXPECT_EQ (volume(), before);
    EXPECT_EQ (history.restoreCount(), restores);
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.canRedo());

    // Undo before the edit has settled: the edit becomes an entry and is undone.
    const auto edited = setVolume (0.25f);
    // The pending edit is pushed and then undone in the same call, which leaves the undo stack
    // empty but makes the edit available to redo.
    history.undo();
    EXPECT_EQ (volume(), before);
    EXPECT_EQ (history.restoreCount(), restores + 2) << "raised when a restore begins and when it ends";
    EXPECT_FALSE (history.canUndo());

    history.undo(); // nothing left
    EXPECT_EQ (volume(), before);
    EXPECT_EQ (history.restoreCount(), restores + 2);

    history.redo();
    EXPECT_EQ (volume(), edited);
}

TEST_F (SoundHistoryTest, RestoringIsNotRecordedAndAnEditAfterUndoClearsRedo)
{
    editAndSettle (0.25f);
    const auto second = editAndSettle (0.5f);

    history.undo();
    nowMs += 2000;
    // If the restored value counted as an edit, this poll would record it and the redo below would
    // have nothing left.
    EXPECT_FALSE (history.poll()) << "the restored sound is the baseline";
    history.redo();
    EXPECT_EQ (volume(), second);

    history.undo();
    EXPECT_TRUE (history.canRedo());
    editAndSettle (0.75f);
    EXPECT_FALSE (history.canRedo());
}

TEST_F (SoundHistoryTest, RestoreSetsOnlyTheParametersThatDiffer)
{
    editAndSettle (0.25f);
    const auto sustain = param ("sustain").getValue();

    struct Counter : juce::AudioProcessorListener
    {
        juce::StringArray changed;
        juce::AudioProcessor* processor = nullptr;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            // The callback gives a parameter index, which is turned into an ID through the
            // processor; that pointer is therefore set before the listener is added.
            changed.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (processor->getParameters()[index])->getParameterID());
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int gestures = 0;
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    } counter;
    counter.processor = &host;
    // Added after the edit has settled, so that just the changes made by the undo are counted.
    host.addListener (&counter);

    history.undo();
    host.removeListener (&counter);

    EXPECT_EQ (counter.changed, juce::StringArray ("volume"));
    // The restore sends value changes without opening a gesture, so the host is not told that a
    // user is dragging a control.
    EXPECT_EQ (counter.gestures, 0);
    EXPECT_EQ (param ("sustain").getValue(), sustain);
}

TEST_F (SoundHistoryTest, TheFirstSwitchToBCopiesAAndLaterSwitchesRestore)
{
    split = "split one";
    const auto a = editAndSettle (0.25f);
    const auto restores = history.restoreCount();

    history.selectSlot (1);
    EXPECT_EQ (history.currentSlot(), 1);
    EXPECT_EQ (volume(), a);
    EXPECT_EQ (history.restoreCount(), restores) << "no parameter is set on the first switch";

    // Left unrecorded on purpose: leaving a slot stores the live sound, not the last history
    // entry.
    const auto b = setVolume (0.75f);
    split = "split two";

    history.selectSlot (0);
    EXPECT_EQ (history.currentSlot(), 0);
    EXPECT_EQ (volume(), a);
    // The split text changed while B was active, yet going back to A does not bring the old text
    // back; that belongs to undo and redo.
    EXPECT_TRUE (splitLoads.isEmpty()) << "slots leave the split sound alone";

    history.selectSlot (0); // already there
    EXPECT_EQ (volume(), a);

    history.selectSlot (1);
    EXPECT_EQ (volume(), b) << "B kept the edit made in it";

    history.selectSlot (2); // no such slot
    EXPECT_EQ (history.currentSlot(), 1);
    EXPECT_EQ (volume(), b);
}

TEST_F (SoundHistoryTest, BothSlotsStartFromTheSameSoundAndCopyOverwritesTheOther)
{
    const auto a = editAndSettle (0.25f);
    history.selectSlot (1);
    history.selectSlot (0);
    EXPECT_EQ (volume(), a) << "both slots held the same sound";

    const auto edited = setVolume (0.5f);
    history.copyToOtherSlot();
    // Changed after the copy, so B has to show the 0.5 that was live when the copy was made, not
    // this value.
    setVolume (0.875f);
    history.selectSlot (1);
    EXPECT_EQ (volume(), edited);
}

TEST_F (SoundHistoryTest, RewindGoesBackToTheMarkAndForgetsIt)
{
    const auto first = editAndSettle (0.125f);
    const auto marked = editAndSettle (0.25f);
    // Two undo entries exist at this point. The edit to 0.5 makes three, and the rewind cuts back
    // to two, so the next undo reaches 0.125.
    history.mark();
    editAndSettle (0.5f);
    setVolume (0.75f); // pending, not recorded by a rewind

    const auto restores = history.restoreCount();
    history.rewind();
    EXPECT_EQ (volume(), marked);
    EXPECT_EQ (history.restoreCount(), restores + 2);
    EXPECT_FALSE (history.canRedo()) << "the redo stack of the mark's time";

    history.undo();
    EXPECT_EQ (volume(), first) << "the undo stack cut back to the mark's depth";
    history.redo();
    EXPECT_EQ (volume(), marked);

    const auto later = setVolume (0.875f);
    const auto afterRewind = history.restoreCount();
    history.rewind();
    EXPECT_EQ (volume(), later) << "the mark is gone";
    EXPECT_EQ (history.restoreCount(), afterRewind);
}

TEST_F (SoundHistoryTest, TheMarkKeepsTheRedoStackOfItsTime)
{
    editAndSettle (0.125f);
    const auto top = editAndSettle (0.25f);
    history.undo();
    const auto marked = volume();
    history.mark();
    // Clears the redo entry for 0.25, so the redo further down can work only if the mark kept its
    // own copy of that stack.
    editAndSettle (0.5f); // clears redo

    history.rewind();
    EXPECT_EQ (volume(), marked);
    ASSERT_TRUE (history.canRedo());
    history.redo();
    EXPECT_EQ (volume(), top);
}

TEST_F (SoundHistoryTest, UnmarkForgetsTheMark)
{
    editAndSettle (0.25f);
    history.mark();
    const auto edited = editAndSettle (0.5f);
    history.clearMark();

    const auto restores = history.restoreCount();
    history.rewind();
    EXPECT_EQ (volume(), edited);
    // With no mark a rewind does not even begin a restore, so the count stays where it was.
    EXPECT_EQ (history.restoreCount(), restores);
    EXPECT_TRUE (history.canUndo());
}

TEST_F (SoundHistoryTest, RewindBelowTheMarksDepthRestoresTheSoundButKeepsTheStacks)
{
    const auto original = volume();
    const auto first = editAndSettle (0.125f);
    const auto second = editAndSettle (0.25f);
    const auto marked = editAndSettle (0.5f);
    // Marked at a depth of three. Two undos leave one entry, fewer than the mark's depth, so there
    // is nothing to cut back to and the rewind changes the sound alone.
    history.mark();
    history.undo();
    history.undo();
    EXPECT_EQ (volume(), first);

    history.rewind();
    EXPECT_EQ (volume(), marked);
    // Stacks untouched: the original below, the two undone entries above.
    history.undo();
    EXPECT_EQ (volume(), original);
    history.redo();
    EXPECT_EQ (volume(), marked);
    history.redo();
    // Redo holds 0.5 once and then 0.25: the undo put the rewound 0.5 on top of the entries left
    // by the first two undos.
    EXPECT_EQ (volume(), second);

    const auto later = setVolume (0.875f);
    history.rewind();
    EXPECT_EQ (volume(), later) << "the mark is gone";
}

TEST_F (SoundHistoryTest, RewindFindsTheMarksPlaceAfterTheOldestEntriesWereDropped)
{
    editAndSettle (0.125f);
    const auto beforeMark = editAndSettle (0.25f);
    const auto marked = editAndSettle (0.375f);
    history.mark();
    // Three entries plus 99 make 102, two over the limit of a hundred. The mark's depth has to
    // drop from 3 to 1 along with them, or the rewind would cut at a later sound.
    for (int i = 1; i <= 99; ++i) // pushes the two oldest entries out
    {
        setVolume (0.5f + (float) i / 256.0f);
        history.commit();
    }

    history.rewind();
    EXPECT_EQ (volume(), marked);
    history.undo();
    EXPECT_EQ (volume(), beforeMark) << "undo from the mark goes to the sound before it";
}

TEST_F (SoundHistoryTest, APreviewGivenBackRestoresTheStacksExactly)
{
    const auto s1 = editAndSettle (0.125f);
    const auto s2 = editAndSettle (0.25f);
    const auto s3 = editAndSettle (0.375f);
    history.undo();
    ASSERT_EQ (volume(), s2);
    // Compared after the preview. The helper leaves the waiting redo entry for s3 alone, so taking
    // this snapshot does not disturb the state under test.
    const auto undosBefore = undoAllThenRedo();
    ASSERT_EQ (volume(), s2);

    // A demo borrows the sound and plays its own ones.
    history.beginPreview();
    editAndSettle (0.625f);
    editAndSettle (0.75f);
    history.undo();
    EXPECT_TRUE (history.canRedo());

    // The borrowed sound comes back as a saved state would, then the stacks.
    setVolume (s2);
    history.requestReset();
    history.requestPreviewRestore();
    // Both requests wait for this poll, which carries them out at once and returns true without
    // any stillness.
    EXPECT_TRUE (history.poll());
    EXPECT_EQ (volume(), s2);

    EXPECT_EQ (undoAllThenRedo(), undosBefore);
    ASSERT_TRUE (history.canRedo());
    history.redo();
    EXPECT_EQ (volume(), s3);
    // Just the one entry from before the preview is there; the redo entry that the demo left has
    // gone.
    EXPECT_FALSE (history.canRedo());
    EXPECT_EQ (undosBefore.front(), s1);
}

TEST_F (SoundHistoryTest, APreviewWhoseSoundStaysKeepsTheStacksBuiltDuringIt)
{
    const auto before = volume();
    const auto s1 = editAndSettle (0.125f);
    history.beginPreview();
    const auto demo = editAndSettle (0.625f);
    // Ends the preview in favour of the current sound, so the later restore request finds nothing
    // set aside.
    history.endPreview();

    history.requestPreviewRestore(); // no preview any more: nothing to give back
    nowMs += 1000;
    EXPECT_FALSE (history.poll());

    EXPECT_EQ (volume(), demo);
    // Undoing from the demo sound runs straight on into the entries made before the preview.
    EXPECT_EQ (undoAllThenRedo(), (std::vector<float> { s1, before }));
}

TEST_F (SoundHistoryTest, AResetEmptiesTheStacksButKeepsTheMarkAndSlots)
{
    editAndSettle (0.125f);
    const auto marked = editAndSettle (0.25f);
    history.mark();
    history.selectSlot (1);
    editAndSettle (0.5f);
    history.undo();

    const auto loaded = setVolume (0.875f); // a saved state arrives
    history.requestReset();
    // The reset takes effect here without a wait. It empties both stacks and makes the loaded
    // sound the new baseline.
    EXPECT_TRUE (history.poll());
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.canRedo());
    nowMs += 1000;
    EXPECT_FALSE (history.poll()) << "re-baselined on the loaded sound";
    EXPECT_EQ (volume(), loaded);

    history.selectSlot (0);
    EXPECT_EQ (volume(), marked);
    history.selectSlot (1);
    EXPECT_EQ (volume(), loaded) << "B took the loaded sound when leaving it";

    history.rewind();
    // The mark carries its own sound, so it can still be restored after the entries around it have
    // been emptied.
    EXPECT_EQ (volume(), marked);
}

TEST_F (SoundHistoryTest, NothingIsRecordedWhileRecordingIsHeld)
{
    history.poll();
    history.recordingHeld = true;
    setVolume (0.25f);
    for (int i = 0; i < 10; ++i)
    {
        nowMs += 500;
        EXPECT_FALSE (history.poll());
    }
    const auto levelled = setVolume (0.3125f);
    history.recordingHeld = false;

    // Stillness is counted from the first poll after the hold ends, not from the last change or
    // from the 5000 ms spent waiting during it.
    EXPECT_FALSE (history.poll());
    nowMs += 400;
    EXPECT_FALSE (history.poll());
    nowMs += 1;
    EXPECT_TRUE (history.poll());
    EXPECT_EQ (volume(), levelled);
    // Both volumes set during the hold end up in a single entry, since neither was recorded on its
    // own.
    EXPECT_EQ (undoAllThenRedo().size(), 1u);
}

TEST_F (SoundHistoryTest, TheFirstSplitSoundIsAdoptedAndASplitChangeIsOneEntry)
{
    const auto original = volume();
    const auto edited = editAndSettle (0.25f);

    split = "split one";
    nowMs += 1000;
    EXPECT_FALSE (history.poll()) << "the first split sound is not a change";
    nowMs += 1000;
    EXPECT_FALSE (history.poll());

    // The adopted split text must not add an entry here. If it did, the second undo below would
    // stop at the edited volume instead of reaching the original.
    history.commit();
    split = "split two";
    history.commit();
    ASSERT_TRUE (history.canUndo());

    history.undo();
    EXPECT_EQ (splitLoads, juce::StringArray ("split one"));
    EXPECT_EQ (volume(), edited);

    history.undo();
    EXPECT_EQ (volume(), original);
    EXPECT_EQ (splitLoads, juce::StringArray ("split one")) << "entries from before any split never load one";
    EXPECT_EQ (split, "split one");

    history.redo(); // the split text is the same as the current one: no load
    EXPECT_EQ (splitLoads.size(), 1);
}

TEST_F (SoundHistoryTest, VoidInfoNeverReachesTheInfoSetter)
{
    SoundHistory bare { host.tree, [this] { return nowMs; } };
    int applied = 0;
    // Empty functions are allowed for the split hooks, and a void info means that there is nothing
    // to hand back.
    bare.setHooks ([] { return juce::var(); }, [&applied] (const juce::var&) { ++applied; }, {}, {});

    setVolume (0.25f);
    bare.commit();
    bare.undo();
    bare.redo();
    EXPECT_EQ (applied, 0);
    EXPECT_EQ (volume(), 0.25f);
}

TEST_F (SoundHistoryTest, WithoutHooksItStillUndoesValues)
{
    SoundHistory bare { host.tree, [this] { return nowMs; } };
    const auto before = volume();
    setVolume (0.25f);
    // Works without an earlier poll or commit because the history took its baseline when it was
    // constructed.
    bare.undo();
    EXPECT_EQ (volume(), before);
    bare.renameEntries (soundInfo ("Init", false, true)); // no info getter: nothing
    bare.redo();
    EXPECT_EQ (volume(), 0.25f);
}

TEST_F (SoundHistoryTest, UndoAppliesTheRecordedSoundInfo)
{
    info = soundInfo ("Pad", false, false);
    history.commit(); // the info alone is no change
    EXPECT_FALSE (history.canUndo());

    editAndSettle (0.25f);
    info = soundInfo ("Pad", false, true);
    editAndSettle (0.5f);
    history.undo();
    ASSERT_EQ (appliedInfos.size(), 1);
    EXPECT_EQ (appliedInfos[0]["name"].toString(), "Pad");
    // The info applied is the one recorded with the sound being returned to, 0.25, and not the
    // modified one that belonged to 0.5.
    EXPECT_FALSE ((bool) appliedInfos[0]["modified"]);
}

TEST_F (SoundHistoryTest, SavingUnderANewNameRelabelsTheEntriesOfThatSound)
{
    // An older edit of "Pad", another sound, the preset "Pad" as loaded, two edits of it.
    info = soundInfo ("Pad", false, true);
    editAndSettle (0.0625f);
    info = soundInfo ("Lead", false, true);
    editAndSettle (0.125f);
    info = soundInfo ("Pad", false, false);
    editAndSettle (0.25f);
    info = soundInfo ("Pad", false, true);
    // Shares its object with the info that the next entries record, so a rename done in place
    // would show up here.
    const auto sharedOld = info;
    editAndSettle (0.375f);
    editAndSettle (0.5f);
    editAndSettle (0.625f);
    // The undo also runs the setter hook, so its call is cleared from the log before the rename is
    // tested.
    history.undo(); // one entry of the sound waits on the redo stack
    appliedInfos.clear();

    const auto oldInfo = info;
    info = soundInfo ("Pad 2", false, false); // saved
    // Takes the old info as an argument and the new one through the getter, so info has to be
    // replaced before the call.
    history.renameEntries (oldInfo);
    EXPECT_EQ (sharedOld["name"].toString(), "Pad") << "entries are relabelled on copies";
    nowMs += 1000;
    EXPECT_FALSE (history.poll()) << "a rename records nothing";

    history.redo();
    for (int i = 0; i < 6; ++i)
        history.undo();

    juce::StringArray seen;
    for (auto& v : appliedInfos)
        seen.add (v["name"].toString() + ((bool) v["modified"] ? "*" : "") + ((bool) v["custom"] ? " custom" : ""));
    // Redone: the renamed entry; then the saved sound, the renamed edit, the
    // preset as loaded, the other sound, and beyond it the older "Pad" untouched.
    EXPECT_EQ (seen.joinIntoString (", "), "Pad 2*, Pad 2, Pad 2*, Pad, Lead*, Pad*, Init");
}

TEST_F (SoundHistoryTest, RenameLeavesEntriesOfAnotherCustomFlagAlone)
{
    info = soundInfo ("Odd", true, true);
    editAndSettle (0.25f);
    info = soundInfo ("Odd", false, true);
    editAndSettle (0.5f);
    appliedInfos.clear();

    const auto oldInfo = info;
    info = soundInfo ("Even", false, false);
    // The old info has custom set to false, so the neighbouring entry named "Odd" with custom set
    // to true does not match and keeps its name.
    history.renameEntries (oldInfo);
    history.undo();
    history.undo();

    ASSERT_EQ (appliedInfos.size(), 2);
    EXPECT_EQ (appliedInfos[0]["name"].toString(), "Odd");
    EXPECT_TRUE ((bool) appliedInfos[0]["custom"]);
    EXPECT_EQ (appliedInfos[1]["name"].toString(), "Init");
}
} // namespace
