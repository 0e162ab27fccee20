/*
 * Checks what saving a preset and editing categories leave behind, both on disk and in the
 * manager's list. Tests write preset files and, where needed, a category file, call make() to have
 * them read, then run an operation and compare the files with the entries in memory. Those two
 * must agree after success, and after a failure both must be as they were. Failures are forced
 * through the file system, by putting a file where a folder belongs, a folder where a file
 * belongs, or broken text into a preset file after it was read.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
class PresetSaveTest : public orvo::test::PresetManagerTest
{
protected:
    juce::File folder() const { return PresetManager::defaultFolder(); }

    // Reads the file again from disk, so it shows what was really written and not what the entry
    // in memory says. A missing or broken file gives an empty var, whose properties are empty too.
    juce::var fileObject (const juce::String& fileName) const
    {
        return juce::JSON::parse (folder().getChildFile (fileName).loadFileAsString());
    }

    int userCount() const { return static_cast<int> (presets->entries.size()) - presets->firstUserIndex; }

    // Looks only at user presets, so a factory preset of the same name is not returned. The
    // pointer goes into the vector and is good only until the list changes, so look it up after
    // saving.
    const PresetEntry* user (const juce::String& name) const
    {
        for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
            if (presets->entries[i].name == name)
                return &presets->entries[i];
        return nullptr;
    }

    // A folder where a file has to go, kept non-empty so no rename replaces it.
    static void blockWithFolder (const juce::File& file)
    {
        // A plain file of that name has to go first, or the folder could not be created.
        file.deleteFile();
        // A failed ASSERT leaves only this helper. The test that called it goes on.
        ASSERT_TRUE (file.createDirectory().wasOk());
        ASSERT_TRUE (file.getChildFile ("keep").replaceWithText ("x"));
    }

    // A void var means "not given" and keeps "kinds" and "tags" out of the file. That differs from
    // an empty array, which writes both keys.
    juce::var noKinds;
};

// An empty list gives an array var without items, not a void var, and saveCurrent treats the two
// differently.
juce::var array (std::initializer_list<const char*> items)
{
    juce::Array<juce::var> a;
    for (auto* item : items)
        a.add (item);
    return a;
}
} // namespace

//==============================================================================
TEST_F (PresetSaveTest, SavingWritesTheSoundAndMakesItTheCurrentPreset)
{
    make();
    setPlain ("mix3", 0.3f);
    presets->setMacroNames ("Tone|Air||");

    // Name and category are tidied on the way in: "  Lead One  " is saved as "Lead One" and " pad
    // " as PAD.
    ASSERT_TRUE (presets->saveCurrent ("  Lead One  ", " pad ", true, noKinds, noKinds));

    const auto* saved = user ("Lead One");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->file, folder().getChildFile ("Lead One.orvopreset"));
    EXPECT_EQ (saved->category, "PAD");
    EXPECT_EQ (saved->macroNames, "Tone|Air||");
    EXPECT_FLOAT_EQ (static_cast<float> (saved->values["mix3"]), 0.3f);

    const auto object = fileObject ("Lead One.orvopreset");
    EXPECT_TRUE (object["labels"].getDynamicObject() != nullptr);
    EXPECT_FALSE (object.hasProperty ("kinds"));
    EXPECT_FALSE (object.hasProperty ("tags"));
    EXPECT_FALSE (object.hasProperty ("card"));
    EXPECT_TRUE (object["values"].hasProperty ("gateOn")) << "the mix chain is kept by default";

    // The entries lie in one block of memory, so the distance from the first one is the index.
    EXPECT_EQ (presets->currentIndex, static_cast<int> (saved - presets->entries.data()));
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (property (PresetManager::presetNameProperty).toString(), "Lead One");
}

TEST_F (PresetSaveTest, ANameOfOnlySpacesOrAFolderThatCannotBeMadeFails)
{
    make();
    const auto before = presets->entries.size();
    const auto current = presets->currentIndex;

    EXPECT_FALSE (presets->saveCurrent ("   ", "PAD", true, noKinds, noKinds));
    // The empty name is refused before anything is created on disk.
    EXPECT_FALSE (folder().exists());

    // A file where the folder should be.
    ASSERT_TRUE (folder().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (folder().replaceWithText ("not a folder"));
    EXPECT_FALSE (presets->saveCurrent ("Fine", "PAD", true, noKinds, noKinds));

    // Neither failed save may leave a half-added entry or move the selection.
    EXPECT_EQ (presets->entries.size(), before);
    EXPECT_EQ (presets->currentIndex, current);
}

TEST_F (PresetSaveTest, AnOwnNameReplacesItsFileAndCardWhileOtherFilesGetNumbers)
{
    // Saving may overwrite a file only when it holds the preset of the same name. Bass.orvopreset
    // does; Pad.orvopreset holds "Something Else", so saving "Pad" has to go elsewhere.
    writeUserFile ("Bass.orvopreset", userPresetText ("Bass", "BASS", ", \"card\": {\"title\": \"Deep\"}"));
    writeUserFile ("Pad.orvopreset", userPresetText ("Something Else", "PAD"));
    // Two files that differ only in case are two presets here: "Keys" lives
    // in the other one's file name but must not take that file.
    writeUserFile ("keys.orvopreset", userPresetText ("Keys", "KEYS"));
    writeUserFile ("Keys.orvopreset", userPresetText ("Other Keys", "KEYS"));
    make();

    setPlain ("mix3", 0.25f);
    ASSERT_TRUE (presets->saveCurrent ("Bass", "LEAD", true, noKinds, noKinds));
    ASSERT_TRUE (presets->saveCurrent ("Pad", "PAD", true, noKinds, noKinds));
    ASSERT_TRUE (presets->saveCurrent ("Keys", "KEYS", true, noKinds, noKinds));

    // There were four presets. "Bass" replaces its own file, while "Pad" and "Keys" add a file
    // each, which makes 4 + 0 + 1 + 1 = 6.
    EXPECT_EQ (userCount(), 6);

    const auto bass = fileObject ("Bass.orvopreset");
    EXPECT_EQ (bass["category"].toString(), "LEAD");
    EXPECT_EQ (bass["card"]["title"].toString(), "Deep") << "the card stays with its preset";
    EXPECT_FLOAT_EQ (static_cast<float> (bass["values"]["mix3"]), 0.25f);

    EXPECT_EQ (fileObject ("Pad.orvopreset")["name"].toString(), "Something Else");
    // Numbering starts at 2 and the number follows the name directly.
    EXPECT_EQ (fileObject ("Pad2.orvopreset")["name"].toString(), "Pad");
    EXPECT_FALSE (fileObject ("Pad2.orvopreset").hasProperty ("card"));

    EXPECT_EQ (fileObject ("Keys.orvopreset")["name"].toString(), "Other Keys");
    EXPECT_EQ (fileObject ("Keys2.orvopreset")["name"].toString(), "Keys");
    // "Keys" was saved last, so the new file is the current one, not keys.orvopreset, which holds
    // a preset of the same name.
    EXPECT_EQ (presets->entries[(size_t) presets->currentIndex].file, folder().getChildFile ("Keys2.orvopreset"));
}

TEST_F (PresetSaveTest, LongNamesAreCutAsTheyReadBackSoResavingReplaces)
{
    make();
    // The space right after the 39 letters is the point: a cut just behind it leaves a trailing
    // space, which has to go as well. Otherwise the saved name and the name read back would
    // differ, and the second save would add a preset.
    const juce::String longName = juce::String::repeatedString ("a", 39) + " and more";

    ASSERT_TRUE (presets->saveCurrent (longName, "PAD", true, noKinds, noKinds));
    ASSERT_TRUE (presets->saveCurrent (longName, "PAD", true, noKinds, noKinds));

    EXPECT_EQ (userCount(), 1);
    EXPECT_NE (user (juce::String::repeatedString ("a", 39)), nullptr);
    EXPECT_EQ (presets->currentPresetName(), juce::String::repeatedString ("a", 39));
}

TEST_F (PresetSaveTest, WithoutTheMixChainItsParametersStayOutOfTheFile)
{
    make();
    setPlain ("mix3", 0.5f);

    ASSERT_TRUE (presets->saveCurrent ("Dry", "FX", false, noKinds, noKinds));

    const auto values = fileObject ("Dry.orvopreset")["values"];
    ASSERT_NE (values.getDynamicObject(), nullptr);

    int mixChain = 0;
    for (auto* p : host.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (PresetManager::isMixChainParameter (ranged->paramID))
            {
                ++mixChain;
                EXPECT_FALSE (values.hasProperty (ranged->paramID)) << ranged->paramID;
            }

    // The count keeps the loop from passing without having found a single parameter. It has to be
    // changed when a parameter joins or leaves the mix chain.
    EXPECT_EQ (mixChain, 38);
    EXPECT_TRUE (values.hasProperty ("mix3"));
    EXPECT_FALSE (presets->modified.load()) << "the left-out parameters are at their defaults";

    // A mix chain away from its defaults no longer matches what was written.
    setPlain ("stereoWidth", 1.5f);
    // The width of 1.5 is left out of the file, so the saved preset stands for the default width.
    // The save succeeds and selects "Dry", but the sound that is still playing differs from it.
    ASSERT_TRUE (presets->saveCurrent ("Dry", "FX", false, noKinds, noKinds));
    EXPECT_EQ (presets->currentPresetName(), "Dry");
    EXPECT_TRUE (presets->modified.load());
}

TEST_F (PresetSaveTest, KindsAndTagsDecideTheCategory)
{
    struct Case
    {
        const char* what;
        juce::var kinds, tags;
        const char* category;
        bool hasKinds;
    };

    // The first row shows that the earlier kind decides: "pluck" leads to KEYS although "pad"
    // follows. An unknown kind falls back to the category passed in, not to the tags. The first
    // tag decides only when kinds is an empty array, and with kinds not given the tags are neither
    // used nor written.
    const Case cases[] = {
        { "a kind with a category", array ({ "pluck", "pad" }), array ({ "warm" }), "KEYS", true },
        { "a kind without one", array ({ "weird" }), array ({ "warm" }), "PAD", true },
        { "no kinds but tags", array ({}), array ({ "warm", "dark" }), "WARM", true },
        { "no kinds and no tags", array ({}), array ({}), "PAD", true },
        { "kinds not given", {}, array ({ "warm" }), "PAD", false },
    };

    make();

    for (auto& c : cases)
    {
        // The name stays the same, so each round replaces the file of the round before. The count
        // of 1 at the end relies on this.
        ASSERT_TRUE (presets->saveCurrent ("Labels", "pad", true, c.kinds, c.tags)) << c.what;
        const auto object = fileObject ("Labels.orvopreset");
        EXPECT_EQ (object["category"].toString(), c.category) << c.what;
        EXPECT_EQ (object.hasProperty ("kinds"), c.hasKinds) << c.what;
        EXPECT_EQ (object.hasProperty ("tags"), c.hasKinds) << c.what;
    }

    ASSERT_TRUE (presets->saveCurrent ("Labels", "  ", true, noKinds, noKinds));
    // A category of only spaces counts as none and becomes FX.
    EXPECT_EQ (fileObject ("Labels.orvopreset")["category"].toString(), "FX");
    EXPECT_EQ (userCount(), 1);
}

//==============================================================================
TEST_F (PresetSaveTest, CategoriesAreAddedAndRemovedThroughTheFile)
{
    writeUserFile ("a.orvopreset", userPresetText ("A", "WARM"));
    make();

    // HIDDEN is reserved. The name is trimmed and compared without regard to case, so this
    // spelling is refused as well.
    EXPECT_FALSE (presets->addCategory ("  hidden "));
    EXPECT_FALSE (presets->addCategory ("   "));

    const auto version = presets->listVersion.load();
    ASSERT_TRUE (presets->addCategory (" ambient "));
    EXPECT_GT (presets->listVersion.load(), version);
    // Adding a category that is already there succeeds but does not list it twice.
    ASSERT_TRUE (presets->addCategory ("AMBIENT"));
    EXPECT_EQ (presets->categories().joinIntoString (","), "BASS,LEAD,PAD,KEYS,SEQUENCE,FX,DRUMS,CLASSIC,WARM,AMBIENT");

    EXPECT_FALSE (presets->removeCategory ("warm")) << "a category in use stays";
    // Removing ignores case too, and the standard categories can be removed like added ones, as
    // CLASSIC shows below.
    ASSERT_TRUE (presets->removeCategory ("ambient"));
    ASSERT_TRUE (presets->removeCategory ("Classic"));
    EXPECT_EQ (presets->categories().joinIntoString (","), "BASS,LEAD,PAD,KEYS,SEQUENCE,FX,DRUMS,WARM");
}

TEST_F (PresetSaveTest, CategoryEditsReportAFileThatCannotBeWritten)
{
    writeUserFile ("a.orvopreset", userPresetText ("A", "WARM"));
    make();
    blockWithFolder (presets->categoriesFile());

    EXPECT_FALSE (presets->addCategory ("AMBIENT"));
    EXPECT_FALSE (presets->removeCategory ("BASS"));
    // A preset file could be rewritten here while the category file could not, so a rename that
    // stopped halfway would leave the preset in a category the list does not have.
    EXPECT_FALSE (presets->renameCategory ("WARM", "HOT"));

    // The rename is undone in the preset file too.
    EXPECT_EQ (fileObject ("a.orvopreset")["category"].toString(), "WARM");
    EXPECT_EQ (presets->entries.back().category, "WARM");
}

TEST_F (PresetSaveTest, RenamingACategoryMovesEveryPresetAndKeepsItsPlace)
{
    writeUserFile ("a.orvopreset", userPresetText ("A", "warm"));
    writeUserFile ("b.orvopreset", userPresetText ("B", "BASS", ", \"card\": {\"title\": \"Kept\"}"));
    writeUserFile ("c.orvopreset", userPresetText ("C", "WARM"));
    // The file sets the order. BASS is missing from it but used by preset B, so it is added at the
    // end: LEAD, WARM, PAD, BASS.
    writeUserFile ("categories.json", "{\"categories\": [\"LEAD\", \"WARM\", \"PAD\"]}");
    make();
    presets->selectPreset (presets->firstUserIndex + 2);
    const auto current = presets->currentIndex;

    EXPECT_FALSE (presets->renameCategory ("warm", "hidden"));
    // After trimming and upper-casing this is WARM to WARM, which counts as success and not as a
    // clash with an existing name.
    EXPECT_TRUE (presets->renameCategory ("warm", " Warm "));
    ASSERT_TRUE (presets->renameCategory ("warm", "hot"));

    EXPECT_EQ (presets->categories().joinIntoString (","), "LEAD,HOT,PAD,BASS");
    EXPECT_EQ (fileObject ("a.orvopreset")["category"].toString(), "HOT");
    EXPECT_EQ (fileObject ("c.orvopreset")["category"].toString(), "HOT");
    EXPECT_EQ (fileObject ("b.orvopreset")["card"]["title"].toString(), "Kept");
    EXPECT_EQ (presets->entries[(size_t) presets->firstUserIndex].category, "HOT");
    EXPECT_EQ (presets->currentIndex, current);

    // Into a name already listed: the old name goes, the new one stays where it was.
    ASSERT_TRUE (presets->renameCategory ("HOT", "LEAD"));
    // HOT leaves its place between LEAD and PAD, and LEAD is not listed a second time.
    EXPECT_EQ (presets->categories().joinIntoString (","), "LEAD,PAD,BASS");
}

TEST_F (PresetSaveTest, AFailedCategoryRenameLeavesFilesAndListAsTheyWere)
{
    const auto a = writeUserFile ("a.orvopreset", userPresetText ("A", "WARM"));
    const auto b = writeUserFile ("b.orvopreset", userPresetText ("B", "WARM"));
    writeUserFile ("categories.json", "{\"categories\": [\"WARM\"]}");
    make();
    // The whole text is kept, so the comparison also notices a file that was rewritten with the
    // same categories in another layout.
    const auto categories = presets->categoriesFile().loadFileAsString();

    // The second preset's file was spoilt after the scan.
    ASSERT_TRUE (b.replaceWithText ("not a preset"));

    // A's file can be rewritten but B's cannot be read, so the rename may fail with A already
    // changed. A then has to be put back to WARM.
    EXPECT_FALSE (presets->renameCategory ("WARM", "HOT"));
    EXPECT_EQ (juce::JSON::parse (a.loadFileAsString())["category"].toString(), "WARM");
    EXPECT_EQ (presets->categoriesFile().loadFileAsString(), categories);

    for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
        EXPECT_EQ (presets->entries[i].category, "WARM") << presets->entries[i].name;
}
