/*
 * Checks how the current sound is described to the outside and taken back: as a small info object,
 * as preset JSON and as a list of edits. A test first builds the manager with make(), then moves
 * it through states with its setters or with parameter changes, and compares what it reports with
 * its fields and with the properties on the host's state tree. The blocks in a test share one
 * manager, so the selection, custom name, macro names and parameter values left by one block are
 * the starting point of the next. Moving a block can therefore change what later expectations see.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
using PM = PresetManager;

class SoundInfoTest : public orvo::test::PresetManagerTest
{
protected:
    // Builds an object with the same four keys that soundInfo() returns, so that a test can pass
    // applySoundInfo a name and flags that contradict the real sound.
    juce::var info (const juce::String& name, bool custom, bool modified, const juce::String& macros)
    {
        auto* o = new juce::DynamicObject();
        // The object is reference counted and this var takes hold of it at once, so it lives
        // exactly as long as some var still refers to it.
        juce::var v (o);
        o->setProperty ("name", name);
        o->setProperty ("custom", custom);
        o->setProperty ("modified", modified);
        o->setProperty ("macros", macros);
        return v;
    }

    // Properties come out in the order they were added, so comparing the joined string checks both
    // which keys exist and their order. A var that is not an object gives an empty string.
    static juce::String keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys.joinIntoString (",");
    }
};
} // namespace

//==============================================================================
TEST_F (SoundInfoTest, NameAndInfoFollowTheSoundsState)
{
    make();

    struct Expect
    {
        const char* state;
        juce::String displayName, infoName;
        bool custom, modified;
    };

    // Display name and info name are separate expectations because they part for an unnamed sound:
    // the user sees "Custom Sound" while the info carries an empty name.
    auto check = [this] (const Expect& e) {
        EXPECT_EQ (presets->currentPresetName(), e.displayName) << e.state;
        const auto i = presets->soundInfo();
        EXPECT_EQ (keysOf (i), "name,custom,modified,macros") << e.state;
        EXPECT_EQ (i["name"].toString(), e.infoName) << e.state;
        EXPECT_EQ (static_cast<bool> (i["custom"]), e.custom) << e.state;
        EXPECT_EQ (static_cast<bool> (i["modified"]), e.modified) << e.state;
        EXPECT_EQ (i["macros"].toString(), presets->macroNames()) << e.state;
    };

    check ({ "list preset", "Alpha", "Alpha", false, false });
    presets->setModified (true);
    check ({ "edited list preset", "Alpha", "Alpha", false, true });
    // Naming the sound also clears the modified flag that was raised just before, so the next
    // check expects false again.
    presets->setCustomSound ("Night Drive");
    check ({ "named custom sound", "Night Drive", "Night Drive", true, false });
    presets->setCustomName ("Their Pad", true);
    check ({ "peer's sound", "Their Pad", "Their Pad", true, true });
    presets->setCurrentIndex (-1, true);
    check ({ "unnamed sound", "Custom Sound", "", false, true });
}

TEST_F (SoundInfoTest, ApplyingInfoNamesACustomSoundOrFindsTheListPreset)
{
    make();
    // Kept now because a later step replaces the current macro names with "M1|M2", and the Alpha
    // steps after it need the real ones.
    const auto alphaMacros = presets->macroNames();

    // Not an object: nothing.
    auto version = presets->listVersion.load();
    presets->applySoundInfo ("Alpha");
    presets->applySoundInfo ({});
    // The version goes up when the macro names change or the modified flag is raised, so an equal
    // number shows that neither call got that far.
    EXPECT_EQ (presets->listVersion.load(), version);

    // Not custom and not in the list: only the macro names change.
    presets->applySoundInfo (info ("Nowhere", false, true, "M1|M2"));
    EXPECT_EQ (presets->macroNames(), "M1|M2");
    EXPECT_EQ (presets->currentIndex, 0);
    // The info said modified, so a false flag here shows that its claim is not copied when no
    // entry has the name.
    EXPECT_FALSE (presets->modified.load());

    // The current preset by name: the selection is left as it is (a
    // setCurrentIndex would rewrite the marker) and the flag follows the sound.
    host.tree.state.setProperty (PM::presetFactoryProperty, "marker", nullptr);
    presets->applySoundInfo (info ("Alpha", false, true, alphaMacros));
    EXPECT_EQ (presets->currentIndex, 0);
    // This property otherwise holds a bool, so a write by the manager would have replaced the
    // text.
    EXPECT_EQ (property (PM::presetFactoryProperty).toString(), "marker");
    EXPECT_FALSE (presets->modified.load()) << "the sound equals Alpha";

    // Alpha has 0.2 here. The info below claims an unmodified sound, which the comparison with the
    // entry has to overrule.
    setPlain ("f1Res", 0.9f);
    presets->applySoundInfo (info ("Alpha", false, false, alphaMacros));
    EXPECT_TRUE (presets->modified.load()) << "the sound differs from Alpha, whatever the info says";

    // Another list preset, with the sound of that preset (as undo brings back).
    presets->applyPreset (presets->entries[1]);
    presets->applySoundInfo (info ("Beta", false, true, presets->entries[1].macroNames));
    EXPECT_EQ (presets->currentIndex, 1);
    // The info claimed an edit once more, but the parameters hold exactly what Beta sets, so the
    // comparison wins.
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (property (PM::presetNameProperty).toString(), "Beta");

    // A named custom sound, made from the current preset, with the info's flag.
    presets->applySoundInfo (info ("Night Drive", true, true, "N|D"));
    EXPECT_EQ (presets->currentIndex, -1);
    EXPECT_EQ (presets->customName, "Night Drive");
    // The custom sound remembers where it came from: Beta at index 1 was current, so the origin
    // becomes 1 while the current index drops to -1.
    EXPECT_EQ (presets->originIndex, 1);
    EXPECT_TRUE (presets->modified.load());
    // Here the property on the state tree follows without a separate publishModified() call.
    EXPECT_TRUE (static_cast<bool> (property (PM::presetModifiedProperty)));
    EXPECT_EQ (presets->macroNames(), "N|D");

    // The same custom name again is not made anew: a peer's mark survives.
    presets->setCustomName ("Their Pad", true);
    presets->applySoundInfo (info ("Their Pad", true, false, "N|D"));
    EXPECT_TRUE (presets->theirs);
    // setCustomName had raised the flag. Keeping the name does not mean ignoring the info: its
    // false flag is still taken over.
    EXPECT_FALSE (presets->modified.load());
    EXPECT_FALSE (static_cast<bool> (property (PM::presetModifiedProperty)));

    // "custom" with an empty name looks for a list preset named "": none.
    presets->applySoundInfo (info ("", true, true, "N|D"));
    EXPECT_EQ (presets->customName, "Their Pad");
}

//==============================================================================
TEST_F (SoundInfoTest, CurrentPresetJsonDescribesEachKindOfSound)
{
    make();

    auto read = [] (const juce::String& text) { return juce::JSON::parse (text); };

    // An unnamed sound.
    presets->setCurrentIndex (-1, true);
    // The first argument asks for the "random" and "edited" flags, the second for compact text on
    // one line. So (true, false) is flagged and multi-line, and (false, true) is compact without
    // flags.
    auto unnamed = read (presets->currentPresetJson (true, false));
    EXPECT_EQ (unnamed["name"].toString(), "Custom Sound");
    EXPECT_EQ (unnamed["category"].toString(), "LEAD");
    // Flags were asked for, but this sound has no custom name to bring back, so there is none to
    // write.
    EXPECT_FALSE (unnamed.hasProperty ("random"));

    // The hidden factory preset.
    presets->selectPreset (3);
    auto hidden = read (presets->currentPresetJson (false, false));
    EXPECT_EQ (hidden["name"].toString(), "Hidden One");
    // The entry's own category is HIDDEN, which is not offered as a category, so the text says FX
    // instead.
    EXPECT_EQ (hidden["category"].toString(), "FX");
    EXPECT_FALSE (hidden.hasProperty ("kinds"));

    // A named custom sound: flags only when asked for.
    presets->selectPreset (0);
    setPlain ("f1Cutoff", 880.0f);
    // Read back instead of reusing 880, so that the exact comparison at the end still holds if the
    // parameter's range rounds the value.
    const auto cutoff = plain ("f1Cutoff");
    presets->setCustomSound ("Night Drive");
    // This has to come after setCustomSound, which clears the flag.
    presets->setModified (true);
    auto unflagged = read (presets->currentPresetJson (false, true));
    EXPECT_FALSE (unflagged.hasProperty ("random"));
    EXPECT_FALSE (unflagged.hasProperty ("edited"));
    EXPECT_EQ (unflagged["category"].toString(), "LEAD");

    const auto compact = presets->currentPresetJson (true, true);
    EXPECT_FALSE (compact.containsAnyOf ("\r\n"));
    EXPECT_FALSE (compact.contains ("\": ")) << "no white space between tokens";
    auto flagged = read (compact);
    EXPECT_TRUE (static_cast<bool> (flagged["random"]));
    EXPECT_TRUE (static_cast<bool> (flagged["edited"]));
    // The compact form leaves out the labels, while the multi-line form further down has them.
    EXPECT_FALSE (flagged.hasProperty ("labels"));
    EXPECT_TRUE (flagged.hasProperty ("ids"));
    EXPECT_EQ (flagged["name"].toString(), "Night Drive");
    // "Tone|Air||" splits into "Tone", "Air" and two empty names, and the empty ones are written
    // too.
    EXPECT_EQ (flagged["macroNames"].size(), 4);

    const auto multiLine = presets->currentPresetJson (true, false);
    EXPECT_TRUE (multiLine.contains ("\n"));
    EXPECT_TRUE (read (multiLine).hasProperty ("labels"));

    // The flagged text brings back the same named, edited custom sound.
    presets->selectPreset (1);
    // Beta is selected first so that a match cannot be left over from before: its macro names are
    // "|||" and its cutoff is 2500, so what is checked below must come from the text.
    ASSERT_TRUE (presets->loadPresetJson (compact));
    EXPECT_EQ (presets->currentIndex, -1);
    EXPECT_EQ (presets->customName, "Night Drive");
    EXPECT_TRUE (presets->modified.load());
    EXPECT_EQ (plain ("f1Cutoff"), cutoff);
    EXPECT_EQ (presets->macroNames(), "Tone|Air||");
}

TEST_F (SoundInfoTest, CurrentPresetJsonCarriesTheUserPresetsKindsAndTags)
{
    // The file has to exist before make(), because the user folder is read during construction.
    // With four factory presets ahead of it, this preset gets index 4.
    writeUserFile ("mine.orvopreset",
                   userPresetText ("Mine", "PAD", ", \"kinds\": [\"pad\"], \"tags\": [\"warm\"], "
                                                  "\"card\": {\"title\": \"t\"}, \"sessionMap\": \"x\""));
    make();
    presets->selectPreset (4);
    ASSERT_EQ (presets->currentPresetName(), "Mine");

    const auto json = juce::JSON::parse (presets->currentPresetJson (false, false));
    EXPECT_EQ (json["category"].toString(), "PAD");
    EXPECT_EQ (juce::JSON::toString (json["kinds"], true), "[\"pad\"]");
    // Tags are turned to upper case when the preset is read, while kinds keep their spelling.
    EXPECT_EQ (juce::JSON::toString (json["tags"], true), "[\"WARM\"]");
    EXPECT_FALSE (json.hasProperty ("card")) << "the sound, not the file";
    EXPECT_FALSE (json.hasProperty ("sessionMap"));
}

//==============================================================================
TEST_F (SoundInfoTest, EditSummaryListsWhatDiffersFromThePreset)
{
    make();
    EXPECT_TRUE (presets->editSummary().isEmpty());

    // Skipped parameters never show.
    setPlain ("hold", 1.0f);
    // The lock has to be on before the tempo moves, since an unlocked tempo counts as an edit.
    presets->tempoLock = true;
    setPlain ("tempo", 150.0f);
    EXPECT_TRUE (presets->editSummary().isEmpty());

    auto& res = param ("f1Res");
    // getValue() is the normalised value from 0 to 1, not the plain 0.9 set below, and the summary
    // prints normalised values.
    const auto before = res.getValue();
    setPlain ("f1Res", 0.9f);
    presets->setMacroNames ("A|B");

    const auto lines = presets->editSummary();
    ASSERT_EQ (lines.size(), 2);
    // The current value stands before the slash and the preset's after it. The macro names come
    // ahead of the parameters.
    EXPECT_EQ (lines[0], "macroNames: A|B / Tone|Air||");
    EXPECT_EQ (lines[1], "f1Res " + juce::String ((double) res.getValue(), 3) + " / " + juce::String ((double) before, 3));
    EXPECT_TRUE (lines[1].matchesWildcard ("f1Res ?.??? / ?.???", false)) << lines[1];

    // Within the modified tolerance: not listed.
    res.setValueNotifyingHost (before + 0.0015f);
    presets->setMacroNames (presets->entries[0].macroNames);
    EXPECT_TRUE (presets->editSummary().isEmpty());

    presets->setCurrentIndex (-1, true);
    setPlain ("f1Res", 0.9f);
    EXPECT_TRUE (presets->editSummary().isEmpty()) << "no list preset to compare with";
}
