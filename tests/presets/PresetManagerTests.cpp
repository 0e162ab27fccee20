/*
 * Checks the manager's core: applying presets, noticing edits, moving between list presets and
 * custom sounds, restoring a selection and loading presets from text or from the user folder. A
 * parameter change reaches the manager through its listener, which counts the edit and raises the
 * modified flag. The flag gets to the state tree in a separate step, and a comparison with the
 * preset can lower it again. The selection is held by the current index, the origin index, the
 * custom name and the mark for a peer's sound, so the tests check these together with the matching
 * properties.
 */
#include "presets/PresetManagerFixture.h"

#include <thread>

using orvo::test::PresetManagerTest;
using orvo::test::factoryFrom;

namespace
{
using PM = PresetManager;
}

//==============================================================================
TEST_F (PresetManagerTest, ConstructionAppliesAndSelectsTheFirstPreset)
{
    make();

    // An ASSERT, because entries[0] is used further down and must exist.
    ASSERT_EQ (presets->entries.size(), 4u);
    EXPECT_EQ (presets->firstUserIndex, 4);
    // The fourth factory preset is hidden. It has an entry and an index, but is left out of this
    // count.
    EXPECT_EQ (presets->visibleFactoryCount, 3);
    EXPECT_EQ (presets->currentIndex, 0);
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (plain ("f1Cutoff"), 1234.5f);
    EXPECT_EQ (plain ("osc1Wave"), 1.0f);
    EXPECT_EQ (presets->macroNames(), "Tone|Air||");
    EXPECT_EQ (property (PM::presetNameProperty).toString(), "Alpha");
    EXPECT_TRUE (static_cast<bool> (property (PM::presetFactoryProperty)));
    EXPECT_FALSE (static_cast<bool> (property (PM::presetModifiedProperty)));
    EXPECT_FALSE (static_cast<bool> (property (PM::presetCustomProperty)));
    EXPECT_TRUE (presets->matchesPreset (presets->entries[0]));
    // "hold" is never set by a preset, even one that names it.
    EXPECT_EQ (plain ("hold"), 0.0f);
    // One apply moves the count by two, so the number is even whenever no apply is under way.
    EXPECT_EQ (presets->applyCount.load(), 2);
}

TEST_F (PresetManagerTest, DestructionStopsListening)
{
    make();
    // The parameters belong to the host and live on, so a listener left behind would be called
    // through a dangling pointer by the next change.
    presets.reset();
    // A change after the manager is gone must not reach it.
    setPlain ("f1Cutoff", 500.0f);
    // Getting here without a crash is the whole result.
    SUCCEED();
}

//==============================================================================
TEST_F (PresetManagerTest, ApplyingNeverRaisesModifiedButCountsEdits)
{
    make();
    const auto edits = presets->editCount.load();
    const auto version = presets->listVersion.load();

    presets->applyPreset (presets->entries[1]);

    EXPECT_FALSE (presets->modified.load());
    // Applying changes parameters, and those changes do count as edits. Only the modified flag and
    // the list version are held still meanwhile.
    EXPECT_GT (presets->editCount.load(), edits);
    EXPECT_EQ (presets->listVersion.load(), version);
    EXPECT_EQ (presets->applyCount.load() % 2, 0);
    EXPECT_FALSE (presets->applying.load());
}

TEST_F (PresetManagerTest, AnEditRaisesModifiedOnceAndUndoingItClearsIt)
{
    make();
    const auto version = presets->listVersion.load();
    const auto edits = presets->editCount.load();

    setPlain ("f1Cutoff", 3000.0f);
    EXPECT_TRUE (presets->modified.load());
    // The version moves because the flag went from false to true, which the list shows. The second
    // edit finds it raised already and adds nothing.
    EXPECT_EQ (presets->listVersion.load(), version + 1);

    setPlain ("f1Res", 0.9f);
    EXPECT_EQ (presets->listVersion.load(), version + 1) << "modified is raised once";
    EXPECT_EQ (presets->editCount.load(), edits + 2);

    // The property is the message thread's to write.
    EXPECT_FALSE (static_cast<bool> (property (PM::presetModifiedProperty)));
    // Copies the flag to the state tree. An edit can arrive on another thread, so it raises only
    // the flag and leaves the tree alone.
    presets->publishModified();
    EXPECT_TRUE (static_cast<bool> (property (PM::presetModifiedProperty)));

    // Compares the sound with the preset again, which an edit by itself does not do. This is the
    // step that can lower the flag.
    presets->refreshModified();
    EXPECT_TRUE (presets->modified.load()) << "still differs from the preset";

    // Both edits have to be taken back, to Alpha's 1234.5 and 0.2. One remaining difference would
    // keep the flag up.
    setPlain ("f1Cutoff", 1234.5f);
    setPlain ("f1Res", 0.2f);
    presets->refreshModified();
    EXPECT_FALSE (presets->modified.load());
    EXPECT_FALSE (static_cast<bool> (property (PM::presetModifiedProperty)));
    EXPECT_EQ (presets->currentIndex, 0);
}

TEST_F (PresetManagerTest, SkippedParametersNeitherCountNorRaiseModified)
{
    make();

    struct Case
    {
        const char* id;
        bool tempoLock, borrowed, linkTempo;
        bool counts;
    };

    // "hold" is skipped whatever the switches say. "tempo" is skipped when Link keeps it, or when
    // it is locked and the sound is not borrowed. So lock with borrowed counts the edit, but
    // adding Link to those two skips it again.
    const Case cases[] = {
        { "hold", false, false, false, false },
        { "hold", true, true, true, false },
        { "tempo", false, false, false, true },
        { "tempo", true, false, false, false },
        { "tempo", true, true, false, true },   // the demo player borrowed the sound
        { "tempo", false, false, true, false }, // Link keeps the tempo
        { "tempo", true, true, true, false },
    };

    for (auto& c : cases)
    {
        presets->tempoLock = c.tempoLock;
        presets->soundBorrowed = c.borrowed;
        presets->linkTempo = c.linkTempo;
        // Lowered for each row, or the flag raised by one row would hide a missing raise in the
        // next.
        presets->setModified (false);

        const auto edits = presets->editCount.load();
        auto& p = param (c.id);
        // Jumps to the far end of the range, so the value changes whatever the row before left,
        // and exactly one edit is reported.
        p.setValueNotifyingHost (p.getValue() > 0.5f ? 0.0f : 1.0f);

        EXPECT_EQ (presets->editCount.load() - edits, c.counts ? 1 : 0) << c.id << " " << c.tempoLock << c.borrowed << c.linkTempo;
        EXPECT_EQ (presets->modified.load(), c.counts) << c.id << " " << c.tempoLock << c.borrowed << c.linkTempo;
        EXPECT_EQ (presets->skipsParameter (c.id), ! c.counts);
    }
}

TEST_F (PresetManagerTest, AnEditOnAnotherThreadRaisesModified)
{
    make();
    auto& p = param ("f2Cutoff");

    std::thread automation ([&p] { p.setValueNotifyingHost (0.9f); });
    // The listener runs on the thread that makes the change, so after the join the flag must be up
    // without waiting for any message.
    automation.join();

    EXPECT_TRUE (presets->modified.load());
    presets->publishModified();
    EXPECT_TRUE (static_cast<bool> (property (PM::presetModifiedProperty)));
}

//==============================================================================
TEST_F (PresetManagerTest, SelectPresetAppliesAndIgnoresIndicesOutOfRange)
{
    make();
    setPlain ("f1Res", 0.9f);

    presets->selectPreset (1);
    EXPECT_EQ (presets->currentIndex, 1);
    EXPECT_FALSE (presets->modified.load());
    EXPECT_FLOAT_EQ (plain ("attack"), 1.5f);
    EXPECT_FLOAT_EQ (plain ("f1Cutoff"), 2500.0f) << "not named: back to its default";
    // The edit made before selecting must not leak into the new preset. Beta does not name this
    // parameter either, so it returns to 0.2.
    EXPECT_EQ (plain ("f1Res"), 0.2f);
    EXPECT_FALSE (static_cast<bool> (property (PM::presetModifiedProperty)));

    // 4 is the first index past the end. -1 is ignored here, although setCurrentIndex takes it to
    // mean no list preset.
    for (int bad : { -1, 4, 100 })
    {
        presets->selectPreset (bad);
        EXPECT_EQ (presets->currentIndex, 1);
    }
}

TEST_F (PresetManagerTest, ACustomSoundEditedBackBecomesItsOriginPreset)
{
    make();
    presets->selectPreset (1);
    setPlain ("f1Res", 0.7f);

    presets->setCustomSound ("Night Drive");
    EXPECT_EQ (presets->currentIndex, -1);
    // The origin is what a later refresh compares the custom sound with.
    EXPECT_EQ (presets->originIndex, 1);
    EXPECT_EQ (presets->customName, "Night Drive");
    EXPECT_FALSE (presets->theirs);
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (property (PM::presetNameProperty).toString(), "Night Drive");
    EXPECT_TRUE (static_cast<bool> (property (PM::presetCustomProperty)));

    presets->refreshModified();
    EXPECT_EQ (presets->currentIndex, -1) << "still differs";

    // 0.2 is what Beta gives this parameter, so the last difference is gone.
    setPlain ("f1Res", 0.2f);
    presets->refreshModified();
    EXPECT_EQ (presets->currentIndex, 1);
    // Once the preset is current again there is no custom sound left, so its origin and name are
    // cleared along with it.
    EXPECT_EQ (presets->originIndex, -1);
    EXPECT_TRUE (presets->customName.isEmpty());
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (property (PM::presetNameProperty).toString(), "Beta");
    EXPECT_FALSE (static_cast<bool> (property (PM::presetCustomProperty)));
}

TEST_F (PresetManagerTest, APeersSoundIsMarkedTheirs)
{
    make();
    presets->setCustomName ("Their Pad", true);

    EXPECT_EQ (presets->currentIndex, -1);
    // Unlike setCustomSound, this keeps no origin, although Alpha was current: a peer's sound was
    // not made from a preset in this list.
    EXPECT_EQ (presets->originIndex, -1);
    EXPECT_EQ (presets->customName, "Their Pad");
    EXPECT_TRUE (presets->theirs);
    EXPECT_TRUE (presets->modified.load());
    EXPECT_TRUE (static_cast<bool> (property (PM::presetModifiedProperty)));
    EXPECT_TRUE (static_cast<bool> (property (PM::presetCustomProperty)));

    // Selecting a list preset leaves the peer's state.
    presets->selectPreset (0);
    EXPECT_FALSE (presets->theirs);
    EXPECT_TRUE (presets->customName.isEmpty());
}

TEST_F (PresetManagerTest, SelectByNameFollowsAPeersListPreset)
{
    make();

    // The peer's sound equals the preset: unmodified after the refresh.
    presets->applyPreset (presets->entries[1]);
    // Moves the selection off the list first, so that selectByName has to find Beta itself.
    presets->setCustomName ("Something", false);
    presets->selectByName ("Beta");
    EXPECT_EQ (presets->currentIndex, 1);
    EXPECT_FALSE (presets->modified.load());
    // The macro names follow the preset found. Beta has four empty names, which gives three
    // separators.
    EXPECT_EQ (presets->macroNames(), "|||");

    // The peer's sound differs: the preset, modified.
    setPlain ("f1Res", 0.8f);
    // This changes the selection and the macro names but leaves the parameters alone. The sound is
    // still Beta's with an edit, so Alpha comes out modified.
    presets->selectByName ("Alpha");
    EXPECT_EQ (presets->currentIndex, 0);
    EXPECT_TRUE (presets->modified.load());
    EXPECT_EQ (presets->macroNames(), "Tone|Air||");

    // An unknown name while a named custom sound is current drops the name.
    presets->setCustomSound ("Mine");
    presets->selectByName ("Nowhere");
    EXPECT_EQ (presets->currentIndex, -1);
    EXPECT_TRUE (presets->customName.isEmpty());
    // Without a name or a list preset there is nothing the sound could be equal to, so it counts
    // as modified.
    EXPECT_TRUE (presets->modified.load());
    EXPECT_FALSE (static_cast<bool> (property (PM::presetCustomProperty)));

    // An unknown name while a list preset is current changes nothing.
    presets->selectPreset (2);
    presets->selectByName ("Nowhere");
    EXPECT_EQ (presets->currentIndex, 2);
}

TEST_F (PresetManagerTest, IndexOfNamePrefersTheAskedKind)
{
    make();
    // A copy, not a reference, because push_back may move the entries. "Shared" then exists twice:
    // factory at index 2 and user at index 4.
    PresetEntry user = presets->entries[2];
    user.factory = false;
    user.file = juce::File (home.path().string()).getChildFile ("Shared.orvopreset");
    presets->entries.push_back (user);

    // The second argument states the wanted kind: 1 for factory, 0 for user. Other numbers, such
    // as 7 and -1 below, behave like 0 here. The kind is a preference, so a name that only the
    // other kind has is still found.
    EXPECT_EQ (presets->indexOfName ("Shared", 1), 2);
    EXPECT_EQ (presets->indexOfName ("Shared", 0), 4);
    EXPECT_EQ (presets->indexOfName ("Shared", 7), 4);
    EXPECT_EQ (presets->indexOfName ("Shared", -1), 4);
    EXPECT_EQ (presets->indexOfName ("Alpha", 0), 0) << "only the other kind has it";
    EXPECT_EQ (presets->indexOfName ("alpha", -1), -1) << "case-sensitive";
    EXPECT_EQ (presets->indexOfName ("Hidden One", 1), 3);
}

TEST_F (PresetManagerTest, RestoreSelectionFindsThePresetAgain)
{
    make();
    PresetEntry user = presets->entries[2];
    user.factory = false;
    presets->entries.push_back (user);

    juce::StringArray sessionMaps;
    // The callback refers to a local list, so it must not be called after this test has ended.
    presets->onSessionMap = [&sessionMaps] (const juce::String& map) { sessionMaps.add (map); };

    struct Case
    {
        juce::var name, modified, custom, factory; // void: property absent
        bool peer;
        int index;
        juce::String customName;
        bool theirs, modifiedAfter;
    };

    // The first three rows differ only in the factory property: true finds index 2, false finds
    // index 4, and without the property the user preset is taken as well.
    const Case cases[] = {
        { "Shared", false, false, true, false, 2, {}, false, false },
        { "Shared", false, false, false, false, 4, {}, false, false },
        { "Shared", false, false, {}, false, 4, {}, false, false },
        { "Beta", true, false, true, false, 1, {}, false, true },
        // The preset is gone: an unnamed, modified sound ...
        { "Gone", false, false, true, false, -1, {}, false, true },
        // ... or the named custom sound with its stored flag.
        { "Gone", false, true, true, false, -1, "Gone", false, false },
        { "Gone", true, true, {}, false, -1, "Gone", false, true },
        // A peer's list preset this list lacks.
        { "Gone", false, false, true, true, -1, "Gone", true, false },
        { {}, {}, {}, {}, false, -1, {}, false, true },
    };

    for (auto& c : cases)
    {
        // A ValueTree is a handle to shared data, so writing through this copy changes the host's
        // own state.
        auto tree = host.tree.state;
        // Setting a void value would leave the property in place, so it is removed to give the
        // "absent" case.
        auto put = [&tree] (const juce::Identifier& id, const juce::var& v) {
            if (v.isVoid())
                tree.removeProperty (id, nullptr);
            else
                tree.setProperty (id, v, nullptr);
        };
        put (PM::presetNameProperty, c.name);
        put (PM::presetModifiedProperty, c.modified);
        put (PM::presetCustomProperty, c.custom);
        put (PM::presetFactoryProperty, c.factory);
        // Set again in each round, so the number of callbacks at the end must equal the number of
        // rows.
        tree.setProperty (PM::sessionMapProperty, "1,2,f1Cutoff", nullptr);
        // This decides what becomes of an unknown name. "Gone" without the custom flag turns into
        // an unnamed, modified sound, but from a peer it keeps its name, is marked as theirs and
        // stays unmodified.
        presets->restoringFromPeer = c.peer;

        const auto label = c.name.toString() + " m" + c.modified.toString() + " c" + c.custom.toString()
                         + " f" + c.factory.toString() + " p" + juce::String ((int) c.peer);
        presets->restoreSelection();

        EXPECT_EQ (presets->currentIndex, c.index) << label;
        EXPECT_EQ (presets->customName, c.customName) << label;
        EXPECT_EQ (presets->theirs, c.theirs) << label;
        EXPECT_EQ (presets->modified.load(), c.modifiedAfter) << label;
        // The restored state is also written back, so a row whose stored flag was false, such as
        // the first "Gone", ends with true on the tree.
        EXPECT_EQ (static_cast<bool> (property (PM::presetModifiedProperty)), c.modifiedAfter) << label;
        EXPECT_EQ (static_cast<bool> (property (PM::presetCustomProperty)), c.customName.isNotEmpty()) << label;
    }

    EXPECT_EQ (sessionMaps.size(), (int) std::size (cases));
    EXPECT_EQ (sessionMaps[0], "1,2,f1Cutoff");
}

//==============================================================================
TEST_F (PresetManagerTest, LoadPresetJsonRefusesWhatIsNotAPreset)
{
    make();
    // An edit that a preset would overwrite, so a text that was partly applied before being
    // refused would show up in this value.
    setPlain ("f1Res", 0.6f);
    const auto index = presets->currentIndex;
    const auto applies = presets->applyCount.load();

    for (auto* text : { "", "not json", "[1, 2]", "{\"name\": \"x\"}", "{\"values\": [1]}", "{\"values\": NaN}",
                        "{\"values\": {\"f1Cutoff\": NaN}}" })
    {
        EXPECT_FALSE (presets->loadPresetJson (text)) << text;
        EXPECT_EQ (presets->currentIndex, index);
        // An equal count shows that the text was refused before an apply even began.
        EXPECT_EQ (presets->applyCount.load(), applies);
        EXPECT_EQ (plain ("f1Res"), 0.6f);
    }
}

TEST_F (PresetManagerTest, LoadPresetJsonSelectsOrNamesTheSound)
{
    make();

    // Equal to the list preset of its name: that preset, unmodified.
    EXPECT_TRUE (presets->loadPresetJson (R"({"name": "Beta", "values": {"attack": 1.5, "release": 3.25, "tempo": 90, "unison": 4},
                                              "macroNames": ["", "", "", ""]})"));
    // The name picks the preset and the comparison of the sounds sets the flag, so the text needs
    // no flag of its own.
    EXPECT_EQ (presets->currentIndex, 1);
    EXPECT_FALSE (presets->modified.load());

    // The name of a preset, another sound: that preset, modified.
    EXPECT_TRUE (presets->loadPresetJson (R"({"name": "Beta", "values": {"attack": 0.5}})"));
    EXPECT_EQ (presets->currentIndex, 1);
    EXPECT_TRUE (presets->modified.load());
    // Near, not equal, because the value passes through the parameter's normalised range and may
    // come back slightly rounded.
    EXPECT_NEAR (plain ("attack"), 0.5f, 1e-6f);

    // No such preset: an unnamed, modified sound.
    EXPECT_TRUE (presets->loadPresetJson (R"({"name": "Elsewhere", "values": {}})"));
    EXPECT_EQ (presets->currentIndex, -1);
    // Without "random" in the text an unknown name is dropped, not kept as a custom name.
    EXPECT_TRUE (presets->customName.isEmpty());
    EXPECT_TRUE (presets->modified.load());

    // A random sound keeps its name as a custom sound ...
    presets->selectPreset (0);
    EXPECT_TRUE (presets->loadPresetJson (R"({"name": "Amber Comet", "random": true, "values": {"mix3": 0.4}})"));
    EXPECT_EQ (presets->currentIndex, -1);
    // Alpha was selected just before, so it becomes the origin of the named sound.
    EXPECT_EQ (presets->originIndex, 0);
    EXPECT_EQ (presets->customName, "Amber Comet");
    EXPECT_FALSE (presets->modified.load());

    // ... edited when it says so.
    EXPECT_TRUE (presets->loadPresetJson (R"({"name": "Amber Comet", "random": true, "edited": true, "values": {}})"));
    EXPECT_EQ (presets->customName, "Amber Comet");
    EXPECT_TRUE (presets->modified.load());
    EXPECT_TRUE (static_cast<bool> (property (PM::presetModifiedProperty)));
}

TEST_F (PresetManagerTest, SessionPresetJsonReadsBackAsTheRecordedSound)
{
    make();
    auto values = juce::JSON::parse (R"({"osc1Wave": 3, "f1Cutoff": 440.0})");
    const auto text = presets->sessionPresetJson ("Take 1", values, "A|B", "1,74,f1Cutoff");

    EXPECT_TRUE (text.contains ("\n")) << "multi-line";
    auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (parsed["category"].toString(), "SESSION");
    // The label is the readable text for the stored number: wave 3 reads as "Square".
    EXPECT_EQ (parsed["labels"]["osc1Wave"].toString(), "Square");

    // Goes through the same step that turns parsed text into an entry, so this checks that nothing
    // needed for reading is missing from the written text.
    auto entry = presets->presetFromVar (parsed);
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->name, "Take 1");
    EXPECT_EQ (entry->sessionMap, "1,74,f1Cutoff");
    EXPECT_EQ (entry->macroNames, "A|B");
    EXPECT_EQ (static_cast<double> (entry->values["f1Cutoff"]), 440.0);
}

TEST_F (PresetManagerTest, MacroNamesLiveInTheStateTree)
{
    make();
    const auto version = presets->listVersion.load();
    presets->setMacroNames ("One|Two|Three|");
    EXPECT_EQ (presets->macroNames(), "One|Two|Three|");
    EXPECT_EQ (host.tree.state.getProperty (PM::macroNamesProperty).toString(), "One|Two|Three|");
    EXPECT_EQ (presets->listVersion.load(), version + 1);

    host.tree.state.removeProperty (PM::macroNamesProperty, nullptr);
    // The names are read from the tree on each call and not from a copy in the manager, so a
    // missing property gives an empty string.
    EXPECT_EQ (presets->macroNames(), "");
}

//==============================================================================
TEST_F (PresetManagerTest, UserFolderPresetsFollowTheFactorySetSorted)
{
    auto folder = PresetManager::defaultFolder();
    ASSERT_TRUE (folder.createDirectory());
    // Makes sure the presets go into this test's own home and not into a real user folder.
    EXPECT_TRUE (folder.isAChildOf (juce::File (home.path().string())));

    auto write = [&folder] (const juce::String& file, const juce::String& name) {
        folder.getChildFile (file).replaceWithText ("{\"name\": \"" + name + "\", \"category\": \"bass\", \"values\": {}}");
    };
    // Covers the ways a file can be treated: read as it is, renamed from the old extension, passed
    // over because the new name is taken, ignored as broken, and ignored in a subfolder.
    write ("zeta.orvopreset", "zeta");
    write ("Alpha2.orvopreset", "Alpha2");
    write ("old.ls21preset", "Old");
    write ("both.ls21preset", "Both Legacy");
    write ("both.orvopreset", "Both");
    folder.getChildFile ("broken.orvopreset").replaceWithText ("{");
    folder.getChildFile ("Sub").createDirectory();
    folder.getChildFile ("Sub").getChildFile ("deep.orvopreset").replaceWithText ("{\"values\": {}}");

    make();

    juce::StringArray names;
    for (size_t i = (size_t) presets->firstUserIndex; i < presets->entries.size(); ++i)
    {
        names.add (presets->entries[i].name);
        EXPECT_FALSE (presets->entries[i].factory);
        EXPECT_TRUE (presets->entries[i].file.existsAsFile());
        EXPECT_EQ (presets->entries[i].category, "BASS");
    }

    // "Both Legacy" is absent because its file could not take the new extension, and only files
    // with that extension are listed. The broken file and the one in the subfolder are missing
    // too.
    EXPECT_EQ (names.joinIntoString (","), "Alpha2,Both,Old,zeta");
    // The old file was renamed, not copied, so only the new extension is left.
    EXPECT_TRUE (folder.getChildFile ("old.orvopreset").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("old.ls21preset").exists());
    EXPECT_TRUE (folder.getChildFile ("both.ls21preset").existsAsFile()) << "its target exists";

    // A rescan keeps the factory part and rebuilds the rest.
    folder.getChildFile ("zeta.orvopreset").deleteFile();
    presets->scanUserFolder();
    // Four user presets less the deleted one leaves three. Scanning again must not add to the old
    // user entries.
    EXPECT_EQ (presets->entries.size(), (size_t) presets->firstUserIndex + 3);
}
