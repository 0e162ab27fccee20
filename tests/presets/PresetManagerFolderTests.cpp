/*
 * Puts files into the presets folder of an isolated home and checks which of them become user
 * presets, in what order and from which file. Files normally have to be written before make(),
 * since the constructor scans the folder; later changes are picked up by scanUserFolder(). The
 * four entries of smallFactory come first in the list, and userNames() reads the part behind them.
 * Names in the list come from the text inside a file, not from its file name, and several tests
 * use different ones to tell the two apart.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

#include "foundation/FileLog.h"

#include <string>

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
// The test framework builds a new fixture for each test, so every test starts with its own home
// and without a manager.
class PresetFolderTest : public orvo::test::PresetManagerTest
{
protected:
    juce::File homeFolder() const { return juce::File (home.path().string()); }

    // Call after make(), since presets is null until then. With no user presets the loop does not
    // run and the array is empty.
    juce::StringArray userNames() const
    {
        juce::StringArray names;
        for (auto i = (size_t) presets->firstUserIndex; i < presets->entries.size(); ++i)
            names.add (presets->entries[i].name);
        return names;
    }
};
} // namespace

//==============================================================================
TEST_F (PresetFolderTest, TheFolderLiesInTheDocumentsFolderOfTheUserDirsFile)
{
    // No user-dirs file: JUCE falls back to ~/Documents, inside the test home.
    EXPECT_EQ (PresetManager::defaultFolder(), homeFolder().getChildFile ("Documents/LODESTAR21/Presets"));

    auto papers = homeFolder().getChildFile ("Papers");
    // JUCE accepts a user-dirs entry only if it names an existing directory, so Papers has to be
    // there before the lookup.
    ASSERT_TRUE (papers.createDirectory());
    ASSERT_TRUE (homeFolder().getChildFile (".config/user-dirs.dirs")
                     .replaceWithText ("# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"));
    // The same call now gives another folder, so the earlier answer was not kept.
    EXPECT_EQ (PresetManager::defaultFolder(), papers.getChildFile ("LODESTAR21/Presets"));

    make();
    EXPECT_EQ (presets->presetsFolder(), PresetManager::defaultFolder());
}

TEST_F (PresetFolderTest, AMissingFolderGivesNoUserPresetsAndIsNotMade)
{
    make();
    // Equal values mean that the user part is empty; looking for presets must not create the
    // folder as a side effect.
    EXPECT_EQ ((int) presets->entries.size(), presets->firstUserIndex);
    EXPECT_FALSE (PresetManager::defaultFolder().exists());
}

TEST_F (PresetFolderTest, LegacyFilesMoveToTheCurrentExtensionOnce)
{
    // The two files differ only in their extension, and the test follows both paths through the
    // scans.
    const auto legacy = writeUserFile ("Old Pad.ls21preset", userPresetText ("Old Pad", "PAD"));
    const auto moved = legacy.withFileExtension (".orvopreset");
    ASSERT_TRUE (PresetManager::defaultFolder().getChildFile ("Sub").createDirectory());
    writeUserFile ("Sub/Deep.ls21preset", userPresetText ("Deep", "PAD"));

    make();
    EXPECT_FALSE (legacy.exists());
    ASSERT_TRUE (moved.existsAsFile());
    EXPECT_EQ (userNames().joinIntoString (","), "Old Pad");
    // The entry points at the new path, so the file was moved before its entry was made.
    EXPECT_EQ (presets->entries.back().file, moved);
    EXPECT_TRUE (PresetManager::defaultFolder().getChildFile ("Sub/Deep.ls21preset").existsAsFile())
        << "sub-folders are not searched";

    // An old copy turning up again never replaces the moved file, and is not read.
    writeUserFile ("Old Pad.ls21preset", userPresetText ("Stale Copy", "PAD"));
    // Scanned twice, so a move that was refused once is not carried out the next time. The copy
    // calls itself "Stale Copy", which would appear in the list if it were read or had replaced
    // the moved file.
    presets->scanUserFolder();
    presets->scanUserFolder();
    EXPECT_TRUE (legacy.existsAsFile());
    EXPECT_EQ (userNames().joinIntoString (","), "Old Pad");
    EXPECT_TRUE (moved.loadFileAsString().contains ("\"Old Pad\""));
}

TEST_F (PresetFolderTest, FilesThatDoNotReadAsPresetsAreSkipped)
{
    // Well-formed JSON with 150 objects inside each other, and one more around them when the file
    // is written below.
    juce::String deep;
    for (int i = 0; i < 150; ++i)
        deep << "{\"a\": ";
    deep << "1";
    for (int i = 0; i < 150; ++i)
        deep << "}";

    // From "null" on, these texts are valid JSON. What they lack is an object at the top or an
    // object under "values", and a preset needs both.
    const char* const unusable[] = {
        "",
        "{",
        "not json at all",
        "null",
        "[{\"name\": \"In An Array\", \"values\": {}}]",
        "{\"name\": \"No Values\"}",
        "{\"name\": \"Array Values\", \"values\": [1, 2]}",
        "{\"name\": \"Text Values\", \"values\": \"1\"}",
        "{\"name\": \"Null Values\", \"values\": null}",
    };

    int n = 0;
    for (auto* text : unusable)
        writeUserFile ("bad" + juce::String (n++) + ".orvopreset", text);
    writeUserFile ("deep.orvopreset", "{\"values\": {}, \"x\": " + deep + "}");
    // A folder with the right extension; notes.txt below is the opposite, a readable preset with
    // the wrong one. Neither may be listed.
    ASSERT_TRUE (PresetManager::defaultFolder().getChildFile ("folder.orvopreset").createDirectory());
    writeUserFile ("good.orvopreset", userPresetText ("Good", "bass"));
    writeUserFile ("notes.txt", userPresetText ("Text File", "BASS"));

    make();
    ASSERT_EQ (userNames().joinIntoString (","), "Good");
    const auto& good = presets->entries.back();
    // The file says "bass": user categories are put in upper case, while factory categories stay
    // as written.
    EXPECT_EQ (good.category, "BASS");
    EXPECT_FALSE (good.factory);
    EXPECT_EQ (good.file, PresetManager::defaultFolder().getChildFile ("good.orvopreset"));
    EXPECT_TRUE (PresetManager::defaultFolder().getChildFile ("bad1.orvopreset").existsAsFile())
        << "a file that fails stays where it is";
}

TEST_F (PresetFolderTest, UserPresetsSortByNameIgnoringCase)
{
    // Sorted by plain character codes these would come out as ALPHA2, Alpha, Gamma, alpha1, beta,
    // delta.
    for (auto* name : { "beta", "Gamma", "ALPHA2", "alpha1", "Alpha", "delta" })
        writeUserFile (juce::String (name) + "-file.orvopreset", userPresetText (name, "LEAD"));

    make();
    EXPECT_EQ (presets->firstUserIndex, 4);
    EXPECT_EQ (presets->entries[3].name, "Hidden One") << "the factory part comes first, as it stands";
    EXPECT_EQ (userNames().joinIntoString (","), "Alpha,alpha1,ALPHA2,beta,delta,Gamma");

    // A rescan keeps the factory part and rebuilds the rest.
    PresetManager::defaultFolder().getChildFile ("beta-file.orvopreset").deleteFile();
    writeUserFile ("b.orvopreset", userPresetText ("Bravo", "LEAD"));
    // The entry whose file is gone disappears and the new one is sorted in. References to user
    // entries taken before a scan must not be used after it.
    presets->scanUserFolder();
    EXPECT_EQ (presets->entries[0].name, "Alpha");
    EXPECT_EQ (userNames().joinIntoString (","), "Alpha,alpha1,ALPHA2,Bravo,delta,Gamma");
}

TEST_F (PresetFolderTest, HiddenTemporaryFilesLeftBySavesAreNotRead)
{
    writeUserFile ("Keeper.orvopreset", userPresetText ("Keeper", "PAD"));
    // The form of name JUCE gives a hidden temporary file: a dot, the target's name, "_temp" and a
    // number, with the target's extension. The text is a complete preset, so the name alone has to
    // rule it out.
    writeUserFile (".Keeper_temp1234.orvopreset", userPresetText ("Half Written", "PAD"));

    make();
    EXPECT_EQ (userNames().joinIntoString (","), "Keeper");
}

TEST_F (PresetFolderTest, OversizedFilesAreSkippedWithALogLineAndLeftInPlace)
{
    // 200,000 keys, which JUCE's reader would take seconds over, and a file
    // just above the limit that would read well.
    std::string keys;
    // Each key adds at least 9 bytes, which makes more than 1.8 million, far above the limit.
    for (int i = 0; i < 200000; ++i)
        keys += "\"k" + std::to_string (i) + "\": 0, ";
    const auto huge = writeUserFile ("Huge.orvopreset",
                                     userPresetText ("Huge", "PAD", ", \"extra\": {" + juce::String (keys) + "\"z\": 0}"));
    // 262,144 spaces plus the preset itself. Spaces after the closing brace are valid JSON, so
    // size is the only reason to skip this file; the 255 KiB below leave 1,024 bytes for the text.
    const auto padded = writeUserFile ("Padded.orvopreset",
                                       userPresetText ("Padded", "PAD") + juce::String::repeatedString (" ", 256 * 1024));
    // Just below the limit: read.
    writeUserFile ("Spacious.orvopreset",
                   userPresetText ("Spacious", "PAD") + juce::String::repeatedString (" ", 255 * 1024));
    writeUserFile ("Small.orvopreset", userPresetText ("Small", "PAD"));

    // The log is shared and may already hold lines of other tests, so only those written after
    // this mark are searched.
    const int mark = FileLog::shared().linesWritten();
    make();

    EXPECT_EQ (userNames(), juce::StringArray ({ "Small", "Spacious" }));
    EXPECT_TRUE (huge.existsAsFile());
    EXPECT_TRUE (padded.existsAsFile());

    int logged = 0;
    for (const auto& line : FileLog::shared().recentLines (FileLog::shared().linesWritten() - mark))
        logged += line.contains ("preset file") && line.contains ("skipped") ? 1 : 0;
    // One line each for Huge and Padded, none for the two files that were read.
    EXPECT_EQ (logged, 2);
}
