/*
 * Imports single presets and banks as JSON text and checks the names, files, counters and
 * selection that follow, then covers the conflict report and renaming. Files written before make()
 * are the stored presets that incoming ones meet. An import writes its own files and scans the
 * folder again, so the list afterwards shows what came back from disk. Since that can reorder the
 * user part, tests look an index up by name with userIndex() instead of keeping a number.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

#include <filesystem>
#include <set>

using orvo::test::writeUserFile;

namespace
{
// A preset object's text: name, values (a JSON object's text) and macro names.
juce::String presetText (const juce::String& name, const juce::String& values = "{}",
                         const juce::String& macroNames = "[]")
{
    // The name is turned into a JSON string, so quotes, backslashes and control characters arrive
    // intact. The values and macro names are inserted as they are and must already be JSON.
    return "{\"name\": " + juce::JSON::toString (name) + ", \"category\": \"LEAD\", \"values\": " + values
         + ", \"macroNames\": " + macroNames + "}";
}

juce::String bankText (const juce::StringArray& presetTexts)
{
    // Elements are not checked or quoted, so a test can also put something that is no preset into
    // a bank.
    return "{\"format\": \"LODESTAR21 bank\", \"presets\": [" + presetTexts.joinIntoString (", ") + "]}";
}

// One value is enough to make two presets of the same name different sounds, which decides between
// storing and skipping.
juce::String mix3 (double value) { return "{\"mix3\": " + juce::String (value) + "}"; }

class PresetImportTest : public orvo::test::PresetManagerTest
{
protected:
    juce::File folder() const { return PresetManager::defaultFolder(); }

    // Both lists hold names of presets for which a choice was made. With neither, a different
    // sound under a taken name is stored under a new name.
    PresetImportResult import (const juce::String& text, const juce::StringArray& replace = {},
                               const juce::StringArray& skip = {})
    {
        return presets->importPresets (text, replace, skip);
    }

    juce::StringArray userNames() const
    {
        juce::StringArray names;
        for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
            names.add (presets->entries[i].name);
        return names;
    }

    // Gives the index in the whole list, or -1. It compares case and leaves out the factory part,
    // so a user preset called "Alpha" is found here although the factory has one too.
    int userIndex (const juce::String& name) const
    {
        for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
            if (presets->entries[i].name == name)
                return static_cast<int> (i);
        return -1;
    }

    // Reads the file itself, not the entry in memory, so a check on it proves what was written.
    juce::var fileObject (const juce::String& fileName) const
    {
        return juce::JSON::parse (folder().getChildFile (fileName).loadFileAsString());
    }

    // r.name is the last preset that was stored or skipped, spelled as it is in the list; it stays
    // empty if nothing got that far.
    static void expectCounts (const PresetImportResult& r, int count, int skipped, int failed, const juce::String& name,
                              const char* what)
    {
        EXPECT_EQ (r.count, count) << what;
        EXPECT_EQ (r.skipped, skipped) << what;
        EXPECT_EQ (r.failed, failed) << what;
        EXPECT_EQ (r.name, name) << what;
    }
};
} // namespace

//==============================================================================
TEST_F (PresetImportTest, NewPresetsGetNamesNoOtherUserPresetHas)
{
    writeUserFile ("Pad.orvopreset", presetText ("Pad", mix3 (0.1)));
    writeUserFile ("Pad 2.orvopreset", presetText ("Pad 2", mix3 (0.2)));
    make();

    // Forty characters is the longest name a preset keeps.
    const auto forty = juce::String::repeatedString ("x", 40);

    struct Case
    {
        juce::String incoming, stored, file;
    };

    // The order matters, because each case meets what the earlier ones stored. "BASS" becomes
    // "BASS 3": case is ignored when looking for a free number, but the incoming spelling is kept.
    // A 40-character name is cut to 36 before " 2" is added, which leaves room for a space and
    // three digits.
    const Case cases[] = {
        { presetText ("Bass", mix3 (0.1)), "Bass", "Bass.orvopreset" },
        { presetText ("Bass", mix3 (0.2)), "Bass 2", "Bass 2.orvopreset" },
        { presetText ("BASS", mix3 (0.3)), "BASS 3", "BASS 3.orvopreset" },
        { presetText ("Pad", mix3 (0.3)), "Pad 3", "Pad 3.orvopreset" },
        { presetText (forty, mix3 (0.1)), forty, forty + ".orvopreset" },
        { presetText (forty, mix3 (0.2)), forty.substring (0, 36) + " 2", forty.substring (0, 36) + " 2.orvopreset" },
        // Factory names do not count.
        { presetText ("Alpha", mix3 (0.1)), "Alpha", "Alpha.orvopreset" },
    };

    for (auto& c : cases)
    {
        const auto r = import (c.incoming);
        expectCounts (r, 1, 0, 0, c.stored, c.stored.toRawUTF8());
        EXPECT_TRUE (folder().getChildFile (c.file).existsAsFile()) << c.file;
        EXPECT_GE (userIndex (c.stored), 0) << c.stored;
    }

    // The user preset "Alpha" exists by now, yet this lookup still gives the factory one at index
    // 0.
    EXPECT_EQ (presets->indexOfName ("Alpha", 1), 0);
}

TEST_F (PresetImportTest, ABankOfOneNameGivesEveryPresetANameOfItsOwn)
{
    make();

    // Past " 999" the number no longer fits after 36 characters; the name
    // is cut shorter, never the number.
    const auto forty = juce::String::repeatedString ("N", 40);
    juce::StringArray texts;
    // mix3 rises by 1/1100, about 0.0009, from one preset to the next. Equal sounds of one name
    // would be skipped instead of numbered.
    for (int i = 0; i < 1100; ++i)
        texts.add (presetText (forty, mix3 (i / 1100.0)));

    const auto r = import (bankText (texts));
    EXPECT_EQ (r.count, 1100);
    // The first preset gets no number and the second gets 2, so the last one gets 1100: 35
    // characters plus 5 make 40.
    EXPECT_EQ (r.name, forty.substring (0, 35) + " 1100");

    // As the rescan reads them back from their files.
    std::set<juce::String> names;
    for (const auto& name : userNames())
    {
        EXPECT_LE (name.length(), 40) << name;
        // Put in upper case, because names that differ only in case count as the same name.
        names.insert (name.toUpperCase());
    }
    EXPECT_EQ (names.size(), 1100u) << "no two presets share a name";
    // 36 characters and " 999" make exactly 40; " 1000" needs one more, so the name gives up its
    // last character.
    EXPECT_EQ (names.count (forty.substring (0, 36) + " 999"), 1u);
    EXPECT_EQ (names.count (forty.substring (0, 35) + " 1000"), 1u);
}

TEST_F (PresetImportTest, TheSameSoundIsNeverStoredTwice)
{
    // Only presets of the same name are compared as sounds. The naming test above stores "Bass"
    // and "Pad" with equal values side by side.
    writeUserFile ("Bass.orvopreset", presetText ("Bass", "{\"mix3\": 0.25, \"hold\": 0}", "[\"Tone\"]"));
    make();
    // No file pattern, so a leftover file of any kind would change the count as well.
    const auto before = folder().findChildFiles (juce::File::findFiles, false).size();

    // Equal within 1e-4 normalised; "hold" plays no part; case is ignored.
    const auto same = presetText ("bass", "{\"mix3\": 0.25004, \"hold\": 1}", "[\"Tone\"]");

    // 0.25004 differs from the stored 0.25 by 0.00004, inside the tolerance. The result carries
    // the stored spelling "Bass", not the incoming "bass".
    expectCounts (import (same), 0, 1, 0, "Bass", "no choice made");
    expectCounts (import (same, { "BASS" }), 0, 1, 0, "Bass", "even when listed for replacement");
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false).size(), before);

    // Other macro names make another sound.
    expectCounts (import (presetText ("Bass", "{\"mix3\": 0.25}", "[\"Air\"]")), 1, 0, 0, "Bass 2", "macro names");
}

TEST_F (PresetImportTest, AReplaceKeepsTheStoredNameAndFileAndASkipKeepsThePreset)
{
    // The file name has nothing to do with the preset's name, so the replacement has to go to the
    // path kept in the entry, not to one made from "BASS".
    writeUserFile ("low end.orvopreset", presetText ("bass", mix3 (0.1)));
    writeUserFile ("Keys.orvopreset", presetText ("Keys", mix3 (0.1)));
    make();

    // Three spellings of one name meet here: "bass" stored, "BASS" incoming and "Bass" in the
    // replace list. Both lists are compared without regard to case.
    const auto r = import (bankText ({ presetText ("BASS", mix3 (0.7)), presetText ("Keys", mix3 (0.7)) }), { "Bass" },
                           { "keys" });
    expectCounts (r, 1, 1, 0, "Keys", "one replaced, one skipped");

    EXPECT_EQ (userNames().joinIntoString (","), "bass,Keys");
    const auto replaced = fileObject ("low end.orvopreset");
    EXPECT_EQ (replaced["name"].toString(), "bass");
    EXPECT_FLOAT_EQ (static_cast<float> (replaced["values"]["mix3"]), 0.7f);
    EXPECT_FLOAT_EQ (static_cast<float> (fileObject ("Keys.orvopreset")["values"]["mix3"]), 0.1f);
    // Still two files: the replacement did not leave a second one under the incoming name.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.orvopreset").size(), 2);
}

TEST_F (PresetImportTest, AReplacementThatCannotBeWrittenLeavesTheStoredPreset)
{
    const auto file = writeUserFile ("Bass.orvopreset", presetText ("Bass", mix3 (0.1)));
    make();

    // A folder in the file's place, which no rename can replace.
    file.deleteFile();
    ASSERT_TRUE (file.createDirectory().wasOk());
    // The content matters: JUCE can delete an empty folder like a file and would then put the
    // preset in its place.
    ASSERT_TRUE (file.getChildFile ("keep").replaceWithText ("x"));

    PresetImportResult result;
    // Takes the two inner steps directly instead of importPresets(), whose rescan would drop
    // "Bass" from the list, since a folder is not read as a preset.
    auto incoming = presets->presetFromVar (juce::JSON::parse (presetText ("Bass", mix3 (0.9))));
    ASSERT_TRUE (incoming.has_value());

    // The counters are added to the caller's result, and a failed write counts as failed even
    // though a replacement was chosen.
    EXPECT_FALSE (presets->storeImported (*incoming, result, { "Bass" }, {}));
    expectCounts (result, 0, 0, 1, "", "write failed");
    // "Bass" is the only user preset and so the last entry. Memory must not run ahead of the disk,
    // so it keeps 0.1.
    EXPECT_FLOAT_EQ (static_cast<float> (presets->entries.back().values["mix3"]), 0.1f);
}

TEST_F (PresetImportTest, ElementsThatAreNotPresetsFailOneEach)
{
    make();

    struct Case
    {
        const char* what;
        juce::String text;
        int count, failed;
    };

    // A bad element does not stop the ones after it, and each counts as one failure. Text that is
    // no bank or preset at all fails once as a whole, while an empty bank has nothing to fail. The
    // array in the last case fails although it holds a usable preset.
    const Case cases[] = {
        { "one good, a string, no values", bankText ({ presetText ("Good"), "\"text\"", "{\"name\": \"No Values\"}" }), 1,
          2 },
        { "presets not an array", "{\"presets\": {\"values\": {}}}", 0, 1 },
        { "empty bank", bankText ({}), 0, 0 },
        { "not JSON", "this is not JSON", 0, 1 },
        { "a top-level array", "[" + presetText ("In Array") + "]", 0, 1 },
    };

    for (auto& c : cases)
    {
        const auto version = presets->listVersion.load();
        const auto r = import (c.text);
        EXPECT_EQ (r.count, c.count) << c.what;
        EXPECT_EQ (r.skipped, 0) << c.what;
        EXPECT_EQ (r.failed, c.failed) << c.what;
        // The version rises even when nothing was stored, so a reader of the list may see a new
        // version with the same content.
        EXPECT_GT (presets->listVersion.load(), version) << c.what;
    }

    // Over all five cases a single preset was stored.
    EXPECT_EQ (userNames().joinIntoString (","), "Good");
}

TEST_F (PresetImportTest, HostileNamesStayInsideThePresetsFolder)
{
    make();

    // The literals are split because a hex escape takes in every hex digit that follows: "\x01b"
    // would be the single character 0x1b.
    const juce::String names[] = { "../x", "../../../escaped", "/tmp/orvo-absolute", "~", "~/home", "~root/x", "..",
                                   ".", "..\\..\\y", "a\x01" "b\x1f" "c\x7f" "d", "C:\\Windows\\x", "sub/dir/z" };

    juce::StringArray bank;
    // The size is read before the add, so the values are 0.1, 0.11, 0.12 and so on. Names that
    // turn out alike after changes are then still different sounds and none is skipped.
    for (auto& name : names)
        bank.add (presetText (name, mix3 (0.1 + 0.01 * bank.size())));

    const auto r = import (bankText (bank));
    // Awkward names are altered, not refused, and the equal number of files below shows that no
    // two presets ended up in the same one.
    EXPECT_EQ (r.count, static_cast<int> (std::size (names)));
    EXPECT_EQ (r.failed, 0);

    const auto presetFiles = folder().findChildFiles (juce::File::findFiles, false, "*.orvopreset");
    EXPECT_EQ (presetFiles.size(), static_cast<int> (std::size (names)));

    for (auto& file : presetFiles)
    {
        // A file with a leading dot would also be lost to the user, since the scan passes over
        // such files.
        EXPECT_FALSE (file.getFileName().startsWithChar ('.')) << file.getFullPathName() << ": hidden";
        for (auto c : file.getFileName())
            EXPECT_TRUE (c >= 32 && c != 127) << file.getFullPathName();
    }

    // The direct parent is compared, so a name like "sub/dir/z" may not create a sub-folder
    // either; the scan would not look there.
    for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
        EXPECT_EQ (presets->entries[i].file.getParentDirectory(), folder()) << presets->entries[i].name;

    // Nothing landed anywhere else in the home, nor at the absolute path.
    for (auto& entry : std::filesystem::recursive_directory_iterator (home.path()))
    {
        if (entry.is_regular_file() && entry.path().extension() == ".orvopreset")
        {
            EXPECT_EQ (juce::File (entry.path().string()).getParentDirectory(), folder()) << entry.path();
        }
    }

    EXPECT_FALSE (juce::File ("/tmp/orvo-absolute.orvopreset").exists());
}

TEST_F (PresetImportTest, ImportKeepsTheSoundAndTheSelectionOnTheSamePreset)
{
    writeUserFile ("Mid.orvopreset", presetText ("Mid", mix3 (0.1)));
    make();

    // Applies 0.1, the value the sound has to keep while the stored preset changes.
    presets->selectPreset (userIndex ("Mid"));
    const auto sound = plain ("mix3");

    // Sorts before the current preset, and replaces it.
    const auto r = import (bankText ({ presetText ("Aa", mix3 (0.3)), presetText ("Mid", mix3 (0.6)) }), { "Mid" });
    expectCounts (r, 2, 0, 0, "Mid", "stored and replaced");

    EXPECT_EQ (presets->currentIndex, userIndex ("Mid"));
    // "Aa" now takes the first user place and pushes "Mid" one further. A selection kept as a bare
    // number would point at "Aa".
    EXPECT_EQ (presets->currentIndex, presets->firstUserIndex + 1);
    // The stored value is now 0.6 and the audible one still 0.1, yet the import leaves the
    // modified mark unset.
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (plain ("mix3"), sound);
    EXPECT_FLOAT_EQ (static_cast<float> (presets->entries[(size_t) presets->currentIndex].values["mix3"]), 0.6f);
}

TEST_F (PresetImportTest, ACustomSoundKeepsItsOriginAcrossAnImport)
{
    writeUserFile ("Mid.orvopreset", presetText ("Mid", mix3 (0.1)));
    make();

    presets->selectPreset (userIndex ("Mid"));
    presets->setCustomSound ("Wild One");
    import (presetText ("Aa", mix3 (0.3)));

    // The origin moves along with its preset, just like the selection does; "Aa" has taken its old
    // index.
    ASSERT_EQ (presets->originIndex, userIndex ("Mid"));
    // This is the value stored in "Mid", so the refresh finds the sound equal to its origin and
    // selects that preset again.
    setPlain ("mix3", 0.1f);
    presets->refreshModified();
    EXPECT_EQ (presets->currentIndex, userIndex ("Mid")) << "edited back to its origin";
}

//==============================================================================
TEST_F (PresetImportTest, ConflictsCountEveryDifferenceAndDescribeTheFirstSix)
{
    writeUserFile ("Bass.orvopreset", presetText ("Bass", "{\"mod1Src\": 1, \"osc1Wave\": 2}", "[\"Tone\"]"));
    writeUserFile ("Same.orvopreset", presetText ("Same", mix3 (0.5)));
    make();

    // Only the first element can conflict: "same" differs in nothing but "hold", "New One" meets
    // no stored preset, and the last is not a preset.
    const auto bank = bankText ({ presetText ("BASS", "{\"mod1Src\": 6, \"osc1Wave\": 0}", "[\"Tone\", \"Air\"]"),
                                  presetText ("same", "{\"mix3\": 0.5, \"hold\": 1}"), presetText ("New One"),
                                  "\"not a preset\"" });

    const auto conflicts = presets->importConflicts (bank);
    ASSERT_EQ (conflicts.size(), 1u);
    EXPECT_EQ (conflicts[0].name, "Bass");
    // Two parameters and the macro names. Each line below reads stored value first, incoming
    // second, and "Osc 1 Wave" comes first although "mod1Src" leads in the text, so the order is
    // not that of the JSON.
    EXPECT_EQ (conflicts[0].count, 3);
    EXPECT_EQ (conflicts[0].changes.joinIntoString ("|"),
               "Osc 1 Wave: Saw > Sine|Mod 1 Source: LFO 1 > Velocity|Macro names");

    // Ten parameters and the macro names: eleven differences, six lines.
    juce::StringArray ids { "mix1", "mix2", "mix3", "mixSub", "mixNoise", "drive", "f1Res", "f2Res", "f3Res", "glide" };
    juce::String values = "{";
    // Only the opening brace is there at first, a length of 1, so the first pair gets no comma
    // before it.
    for (auto& id : ids)
        values << (values.length() > 1 ? ", " : "") << "\"" << id << "\": 0.77";
    values << "}";

    const auto many = presets->importConflicts (presetText ("bass", values, "[\"Other\"]"));
    ASSERT_EQ (many.size(), 1u);
    // Ten parameters plus the macro names. "mod1Src" and "osc1Wave" are absent from the new text
    // and count with their defaults, which equal the stored values; otherwise there would be 13.
    EXPECT_EQ (many[0].count, 11) << "the stored choices are the defaults the new preset falls back to";
    EXPECT_EQ (many[0].changes.size(), 6);
    // The macro names are described after the parameters, so they are counted but fall outside the
    // six lines.
    EXPECT_FALSE (many[0].changes.contains ("Macro names"));

    EXPECT_TRUE (presets->importConflicts ("not JSON").empty());
}

//==============================================================================
TEST_F (PresetImportTest, RenamingFollowsTheNamingRules)
{
    writeUserFile ("bass.orvopreset", presetText ("bass", mix3 (0.1)));
    writeUserFile ("Keys.orvopreset", presetText ("Keys", mix3 (0.2)));
    make();

    // Four refusals: a factory entry, an index one past the end, a name that is empty once
    // trimmed, and a name in use.
    EXPECT_FALSE (presets->renamePreset (0, "Factory Renamed")) << "factory presets keep their names";
    EXPECT_FALSE (presets->renamePreset (static_cast<int> (presets->entries.size()), "Past The End"));
    EXPECT_FALSE (presets->renamePreset (userIndex ("bass"), "   "));
    EXPECT_FALSE (presets->renamePreset (userIndex ("bass"), "KEYS")) << "another preset's name in other case";

    // A change of case alone: on this file system the file is renamed too.
    ASSERT_TRUE (presets->renamePreset (userIndex ("bass"), " Bass "));
    EXPECT_EQ (userNames().joinIntoString (","), "Bass,Keys");
    EXPECT_TRUE (folder().getChildFile ("Bass.orvopreset").existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("bass.orvopreset").exists());

    const auto fifty = juce::String::repeatedString ("n", 50);
    ASSERT_TRUE (presets->renamePreset (userIndex ("Bass"), fifty));
    // Fifty characters are cut to 40 rather than refused.
    EXPECT_GE (userIndex (fifty.substring (0, 40)), 0);
    // Each rename moved the file along, so no old copy remains to come back as a second preset at
    // the next scan.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.orvopreset").size(), 2);
}

TEST_F (PresetImportTest, ARenameNeverTakesAnotherPresetsFile)
{
    // "pad" would get the file name "Pad.orvopreset", which "Other" holds.
    const auto other = writeUserFile ("Pad.orvopreset", presetText ("Other", mix3 (0.1)));
    writeUserFile ("pad.orvopreset", presetText ("pad", mix3 (0.2)));
    make();

    // The name "Pad" is free, since no preset bears it; only the file name is taken. The two are
    // checked separately.
    ASSERT_TRUE (presets->renamePreset (userIndex ("pad"), "Pad"));

    EXPECT_EQ (juce::JSON::parse (other.loadFileAsString())["name"].toString(), "Other");
    EXPECT_EQ (userNames().joinIntoString (","), "Other,Pad");
    // The number is added to the file name alone, without a space. In an import, "Bass 2" is the
    // name of the preset itself.
    EXPECT_EQ (presets->entries[(size_t) userIndex ("Pad")].file, folder().getChildFile ("Pad2.orvopreset"));
    EXPECT_FALSE (folder().getChildFile ("pad.orvopreset").exists());
}

TEST_F (PresetImportTest, RenamingKeepsTheSelectionAndNamesTheCurrentPresetAnew)
{
    writeUserFile ("A.orvopreset", presetText ("A", mix3 (0.1)));
    writeUserFile ("M.orvopreset", presetText ("M", mix3 (0.2)));
    make();

    presets->selectPreset (userIndex ("M"));
    // The order goes from A, M to M, Z, so the current preset moves one place up although it was
    // not the one renamed.
    ASSERT_TRUE (presets->renamePreset (userIndex ("A"), "Z"));
    EXPECT_EQ (presets->currentIndex, userIndex ("M")) << "the renamed preset moved past the current one";

    // A live edit, made to show below that renaming neither drops it nor clears the modified mark.
    setPlain ("mix3", 0.9f);
    ASSERT_TRUE (presets->modified.load());
    ASSERT_TRUE (presets->renamePreset (userIndex ("M"), "Zz"));
    // Here the current preset itself is renamed and sorts after "Z", so the selection has to
    // follow it to its new place.
    EXPECT_EQ (presets->currentIndex, userIndex ("Zz"));
    EXPECT_TRUE (presets->modified.load());
    EXPECT_EQ (property (PresetManager::presetNameProperty).toString(), "Zz")
        << "a saved state must find the renamed preset";
    EXPECT_TRUE (static_cast<bool> (property (PresetManager::presetModifiedProperty)));
}
