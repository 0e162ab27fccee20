/*
 * Runs a preset manager against real files to check how user presets are deleted, restored and
 * purged. A test writes preset files, calls make() so that the manager scans them, acts through
 * list indices or trash file names, and then compares the in-memory lists with what is on disk.
 * Deleted files sit in a ".deleted" subfolder, and their modification time is the time of
 * deletion: it decides the order, the days left and the purge. A file added after make() stays
 * unknown to the manager until a rescan, and an index holds only until the list changes, so
 * indices are looked up again by name.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
// The product is worked out in int before it widens. 86,400,000 fits, but thirty days written the
// same way would be 2,592,000,000, which is past the 32-bit limit of 2,147,483,647.
constexpr juce::int64 dayMs = 86400 * 1000;

// A preset file's text whose sound differs from the defaults in mix3.
juce::String presetWithMix3 (const juce::String& name, float mix3)
{
    // JSON::toString adds the quotes and escapes around the name, so none are written here; the
    // number goes in bare.
    return "{\"name\": " + juce::JSON::toString (name) + ", \"category\": \"PAD\", \"values\": {\"mix3\": "
         + juce::String (mix3) + "}}";
}

// Flattens the trash folder and the trash list into text, so that one string comparison checks
// names, count and order together.
class PresetTrashTest : public orvo::test::PresetManagerTest
{
protected:
    juce::File folder() const { return PresetManager::defaultFolder(); }
    // Gives the path without creating it. One test relies on the folder being absent until a
    // preset has been deleted.
    juce::File trashFolder() const { return folder().getChildFile (".deleted"); }

    // Starts at firstUserIndex, so an earlier entry with the same name is not matched, and
    // compares case-sensitively, which keeps "bass" apart from "Bass". A missing name gives -1,
    // which deletePreset refuses, so a wrong name stops a test at its ASSERT.
    int indexOf (const juce::String& name) const
    {
        for (auto i = static_cast<size_t> (presets->firstUserIndex); i < presets->entries.size(); ++i)
            if (presets->entries[i].name == name)
                return static_cast<int> (i);
        return -1;
    }

    juce::StringArray trashFiles() const
    {
        juce::StringArray names;
        for (auto& f : trashFolder().findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());
        // The directory search promises no order, so the names are sorted to make the comparisons
        // repeatable.
        names.sort (false);
        return names;
    }

    // Keeps the manager's own order, unlike trashFiles(), because the order is part of what is
    // tested. An item reads name=file/days left, such as "Bass=Bass.orvopreset/30".
    juce::String trashList() const
    {
        juce::StringArray items;
        for (auto& item : presets->trash)
            items.add (item.name + "=" + item.file + "/" + juce::String (item.days));
        return items.joinIntoString (", ");
    }

    // A file in the trash folder deleted the given number of days ago.
    juce::File trashed (const juce::String& fileName, const juce::String& text, double daysAgo)
    {
        trashFolder().createDirectory();
        const auto file = trashFolder().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text));
        // The age is multiplied as a double so that part days count: 7.5 gives 648,000,000 ms. A
        // negative age puts the time in the future.
        const auto when = juce::Time::currentTimeMillis() - static_cast<juce::int64> (daysAgo * (double) dayMs);
        // Has to follow the write, which would itself set the modification time to now.
        EXPECT_TRUE (file.setLastModificationTime (juce::Time (when)));
        return file;
    }
};
} // namespace

//==============================================================================
TEST_F (PresetTrashTest, DeletingTheCurrentPresetLeavesAnUnnamedModifiedSound)
{
    writeUserFile ("Bass.orvopreset", presetWithMix3 ("Bass", 0.3f));
    writeUserFile ("Keys.orvopreset", userPresetText ("Keys", "KEYS"));
    make();

    presets->selectPreset (indexOf ("Bass"));
    // Read after the selection, so that the rise checked below comes from the deletion alone.
    const auto version = presets->listVersion.load();

    ASSERT_TRUE (presets->deletePreset (indexOf ("Bass")));

    // No list entry is current any more, yet mix3 keeps the value 0.3 loaded from the deleted
    // preset. That is why the sound counts as modified and its name property is empty.
    EXPECT_EQ (presets->currentIndex, -1);
    EXPECT_TRUE (presets->modified.load());
    EXPECT_EQ (property (PresetManager::presetNameProperty).toString(), "");
    EXPECT_TRUE (static_cast<bool> (property (PresetManager::presetModifiedProperty)));
    EXPECT_FLOAT_EQ (plain ("mix3"), 0.3f) << "the sound itself stays";
    EXPECT_GT (presets->listVersion.load(), version);

    EXPECT_EQ (indexOf ("Bass"), -1);
    EXPECT_FALSE (folder().getChildFile ("Bass.orvopreset").exists());
    EXPECT_EQ (trashFiles().joinIntoString (","), "Bass.orvopreset");
    EXPECT_EQ (trashList(), "Bass=Bass.orvopreset/30");
    EXPECT_EQ (presets->listJson()["trash"][0]["file"].toString(), "Bass.orvopreset");

    // The move kept the file's old write time; the trash age counts from now.
    const auto age = juce::Time::currentTimeMillis()
                   - trashFolder().getChildFile ("Bass.orvopreset").getLastModificationTime().toMilliseconds();
    EXPECT_LT (age, 60 * 1000);
}

TEST_F (PresetTrashTest, OnlyUserPresetsCanBeDeleted)
{
    writeUserFile ("Keys.orvopreset", userPresetText ("Keys", "KEYS"));
    make();
    const auto count = presets->entries.size();

    // These indices lie just outside the user presets: -1 is no preset, firstUserIndex - 1 is the
    // last entry before them, and count is one past the end of the list.
    for (auto index : { -1, 0, presets->firstUserIndex - 1, static_cast<int> (count) })
        EXPECT_FALSE (presets->deletePreset (index)) << index;

    EXPECT_EQ (presets->entries.size(), count);
    EXPECT_EQ (presets->currentIndex, 0);
    EXPECT_FALSE (trashFolder().exists()) << "made only when a preset is deleted";
}

TEST_F (PresetTrashTest, DeletingAPresetAboveTheCurrentOneKeepsTheSelectionOnIt)
{
    writeUserFile ("A.orvopreset", userPresetText ("A", "PAD"));
    writeUserFile ("B.orvopreset", userPresetText ("B", "PAD"));
    writeUserFile ("C.orvopreset", presetWithMix3 ("C", 0.7f));
    make();

    presets->selectPreset (indexOf ("C"));
    // An edit after the selection sets the modified flag, so the test can tell a shifted index
    // from a preset that was loaded again.
    setPlain ("mix3", 0.2f);
    ASSERT_TRUE (presets->modified.load());

    ASSERT_TRUE (presets->deletePreset (indexOf ("A")));
    // The lookup runs after the deletion. If A, B and C sat at n, n + 1 and n + 2, C is now at n +
    // 1, and an unadjusted currentIndex would point past it.
    EXPECT_EQ (presets->currentIndex, indexOf ("C"));
    EXPECT_TRUE (presets->modified.load());
    EXPECT_EQ (property (PresetManager::presetNameProperty).toString(), "C");

    // Deleting one below it in the list leaves the selection alone.
    presets->selectPreset (indexOf ("B"));
    ASSERT_TRUE (presets->deletePreset (indexOf ("C")));
    EXPECT_EQ (presets->currentIndex, indexOf ("B"));
    EXPECT_FALSE (presets->modified.load());
}

TEST_F (PresetTrashTest, ACustomSoundKeepsItsOriginWhenAnEarlierPresetIsDeleted)
{
    writeUserFile ("A.orvopreset", userPresetText ("A", "PAD"));
    writeUserFile ("B.orvopreset", presetWithMix3 ("B", 0.4f));
    make();

    presets->selectPreset (indexOf ("B"));
    presets->setCustomSound ("Wobbly");
    // A custom sound remembers the preset it came from by index, so that index needs the same
    // shift as currentIndex when an earlier entry goes.
    ASSERT_EQ (presets->originIndex, indexOf ("B"));

    ASSERT_TRUE (presets->deletePreset (indexOf ("A")));
    EXPECT_EQ (presets->originIndex, indexOf ("B"));
    EXPECT_EQ (presets->customName, "Wobbly");

    // With B gone its old index would name whatever moved into its place, or nothing, so the
    // origin is cleared.
    ASSERT_TRUE (presets->deletePreset (indexOf ("B")));
    EXPECT_EQ (presets->originIndex, -1) << "its origin is gone";
}

TEST_F (PresetTrashTest, TwoDeletionsWithTheSameStemGiveTwoTrashFiles)
{
    writeUserFile ("Bass.orvopreset", presetWithMix3 ("Bass", 0.1f));
    make();
    ASSERT_TRUE (presets->deletePreset (indexOf ("Bass")));
    // Older, so the order below does not rest on two deletions in one millisecond.
    ASSERT_TRUE (trashFolder().getChildFile ("Bass.orvopreset")
                     .setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - dayMs * 2)));

    // The first deletion moved the file away, which leaves its name free for a second preset with
    // the same stem but another display name.
    writeUserFile ("Bass.orvopreset", presetWithMix3 ("Bass Again", 0.2f));
    presets->scanUserFolder();
    ASSERT_TRUE (presets->deletePreset (indexOf ("Bass Again")));

    EXPECT_EQ (trashFiles().joinIntoString (","), "Bass.orvopreset,Bass2.orvopreset");
    // The newer deletion comes first and has its full 30 days; the one moved back two days has 30
    // - 2 = 28. The number added to the stem shows in the file name and leaves the preset's name
    // alone.
    EXPECT_EQ (trashList(), "Bass Again=Bass2.orvopreset/30, Bass=Bass.orvopreset/28");
}

//==============================================================================
TEST_F (PresetTrashTest, RestoringBringsBackTheNameAndTheFile)
{
    writeUserFile ("Bass.orvopreset", presetWithMix3 ("Bass", 0.3f));
    writeUserFile ("Keys.orvopreset", userPresetText ("Keys", "KEYS"));
    make();
    const auto text = folder().getChildFile ("Bass.orvopreset").loadFileAsString();

    presets->selectPreset (indexOf ("Bass"));
    ASSERT_TRUE (presets->deletePreset (indexOf ("Bass")));
    // A restore is asked for by file name inside the trash folder, not by preset name or list
    // index.
    ASSERT_TRUE (presets->restoreFromTrash ("Bass.orvopreset"));

    const auto index = indexOf ("Bass");
    ASSERT_GE (index, 0);
    EXPECT_EQ (presets->entries[(size_t) index].file, folder().getChildFile ("Bass.orvopreset"));
    EXPECT_EQ (folder().getChildFile ("Bass.orvopreset").loadFileAsString(), text);
    EXPECT_TRUE (trashFiles().isEmpty());
    EXPECT_TRUE (presets->trash.empty());

    // The unnamed sound left by the deletion is that preset again.
    EXPECT_EQ (presets->currentIndex, index);
    // The link comes back because the sound still equals the restored preset and has no name of
    // its own. The next test shows a custom name preventing this.
    EXPECT_FALSE (presets->modified.load());
    EXPECT_EQ (property (PresetManager::presetNameProperty).toString(), "Bass");
}

TEST_F (PresetTrashTest, RestoringKeepsTheSelectionOnTheSamePreset)
{
    writeUserFile ("A.orvopreset", userPresetText ("A", "PAD"));
    writeUserFile ("C.orvopreset", presetWithMix3 ("C", 0.5f));
    make();

    ASSERT_TRUE (presets->deletePreset (indexOf ("A")));
    presets->selectPreset (indexOf ("C"));
    setPlain ("mix3", 0.6f);
    const auto version = presets->listVersion.load();

    ASSERT_TRUE (presets->restoreFromTrash ("A.orvopreset"));
    // Deleting A had moved C up to n; putting A back at n pushes C to n + 1. The index follows,
    // and the edit to mix3 stays marked as modified.
    EXPECT_EQ (presets->currentIndex, indexOf ("C")) << "C moved down behind A";
    EXPECT_TRUE (presets->modified.load());
    EXPECT_GT (presets->listVersion.load(), version);

    // A named custom sound stays one, even when it sounds like the preset.
    writeUserFile ("A.orvopreset", userPresetText ("A", "PAD"));
    presets->scanUserFolder();
    presets->selectPreset (indexOf ("A"));
    presets->setCustomSound ("Mine");
    ASSERT_TRUE (presets->deletePreset (indexOf ("A")));
    ASSERT_TRUE (presets->restoreFromTrash ("A.orvopreset"));
    // The sound matches A, but setCustomSound gave it a name, so the restore neither selects A nor
    // links the origin to it again.
    EXPECT_EQ (presets->currentIndex, -1);
    EXPECT_EQ (presets->customName, "Mine");
    EXPECT_EQ (presets->originIndex, -1) << "its origin was deleted";
}

TEST_F (PresetTrashTest, RestoringANameAUserPresetHasTakenKeepsBothOrDropsAnEqualCopy)
{
    writeUserFile ("Bass.orvopreset", presetWithMix3 ("Bass", 0.3f));
    writeUserFile ("Pad.orvopreset", presetWithMix3 ("Pad", 0.8f));
    make();
    ASSERT_TRUE (presets->deletePreset (indexOf ("Bass")));
    ASSERT_TRUE (presets->deletePreset (indexOf ("Pad")));

    // A different "bass" and an equal "Pad" took the names meanwhile.
    writeUserFile ("bass.orvopreset", presetWithMix3 ("bass", 0.9f));
    // Both files are written after the deletions, once the names are free, and need the rescan
    // below before a restore can see the clash.
    writeUserFile ("Pad.orvopreset", presetWithMix3 ("Pad", 0.8f));
    presets->scanUserFolder();

    ASSERT_TRUE (presets->restoreFromTrash ("Bass.orvopreset"));
    EXPECT_GE (indexOf ("bass"), 0);
    // The clash ignores case: "Bass" meets "bass" and comes back as "Bass 2". Its mix3 of 0.3
    // shows that this is the deleted sound and not the newcomer's 0.9.
    ASSERT_GE (indexOf ("Bass 2"), 0);
    EXPECT_FLOAT_EQ (static_cast<float> (presets->entries[(size_t) indexOf ("Bass 2")].values["mix3"]), 0.3f);

    ASSERT_TRUE (presets->restoreFromTrash ("Pad.orvopreset"));
    EXPECT_GE (indexOf ("Pad"), 0);
    // Name and sound both match the existing "Pad", so no second entry is made, and the trash file
    // goes as well.
    EXPECT_EQ (indexOf ("Pad 2"), -1);
    EXPECT_TRUE (trashFiles().isEmpty());
    EXPECT_TRUE (presets->trash.empty());
}

TEST_F (PresetTrashTest, ARestoreReachesOnlyReadablePresetsInsideTheTrashFolder)
{
    writeUserFile ("Bass.orvopreset", presetWithMix3 ("Bass", 0.3f));
    writeUserFile ("Keys.orvopreset", userPresetText ("Keys", "KEYS"));
    make();
    ASSERT_TRUE (presets->deletePreset (indexOf ("Keys")));
    trashed ("Broken.orvopreset", "{ not json", 1.0);
    // Makes the manager notice the file planted after make(); passing false leaves out the purge.
    presets->scanTrash (false);
    const auto before = presets->entries.size();

    // Bass.orvopreset really exists one level above the trash, so "../Bass.orvopreset" leads to a
    // readable preset and has to be refused for where it lies. The last two names differ: one is
    // in the folder but cannot be parsed, the other climbs out through a subfolder.
    for (auto* name : { "../Bass.orvopreset", "..", ".", "", "~/Bass.orvopreset", "/etc/passwd", "Missing.orvopreset",
                        "Broken.orvopreset", "Presets/../../Presets/Bass.orvopreset" })
        EXPECT_FALSE (presets->restoreFromTrash (name)) << name;

    EXPECT_EQ (presets->entries.size(), before);
    EXPECT_TRUE (folder().getChildFile ("Bass.orvopreset").existsAsFile());
    EXPECT_EQ (trashFiles().joinIntoString (","), "Broken.orvopreset,Keys.orvopreset");
    EXPECT_EQ (trashList(), "Keys=Keys.orvopreset/30") << "an unreadable file is not listed";
}

//==============================================================================
TEST_F (PresetTrashTest, TheFirstScanPurgesFilesDeletedThirtyDaysAgoAndListsTheRestNewestFirst)
{
    trashed ("Old.orvopreset", userPresetText ("Old", "PAD"), 30.01);
    trashed ("Almost.orvopreset", userPresetText ("Almost", "PAD"), 29.9);
    trashed ("Week.orvopreset", userPresetText ("Week", "PAD"), 7.5);
    trashed ("Fresh.orvopreset", userPresetText ("Fresh", "PAD"), 0.0);
    trashed ("Future.orvopreset", userPresetText ("Future", "PAD"), -3.0);
    trashed ("Other.txt", "{}", 45.0);

    // The files are planted beforehand because the purge belongs to the first scan, which happens
    // in here.
    make();

    // Days left are 30 minus the age, rounded up: 7.5 days gives 22.5 and so 23, and 29.9 gives
    // 0.1 and so 1. A time in the future is held at 30 rather than shown as 33.
    EXPECT_EQ (trashList(), "Future=Future.orvopreset/30, Fresh=Fresh.orvopreset/30, Week=Week.orvopreset/23, "
                            "Almost=Almost.orvopreset/1");
    EXPECT_FALSE (trashFolder().getChildFile ("Old.orvopreset").exists()) << "no recycle bin here: deleted";
    EXPECT_TRUE (trashFolder().getChildFile ("Other.txt").exists()) << "only preset files are purged";
}

TEST_F (PresetTrashTest, PurgedFilesGoToTheRecycleBinWhenThereIsOne)
{
    const auto bin = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash/files");
    // The folder has to exist before make(), since its presence decides whether a purged file is
    // moved there or deleted.
    ASSERT_TRUE (bin.createDirectory().wasOk());
    trashed ("Old.orvopreset", userPresetText ("Old", "PAD"), 40.0);

    make();

    EXPECT_TRUE (presets->trash.empty());
    EXPECT_FALSE (trashFolder().getChildFile ("Old.orvopreset").exists());
    EXPECT_TRUE (bin.getChildFile ("Old.orvopreset").existsAsFile());
}

TEST_F (PresetTrashTest, OnlyTheFirstScanPurges)
{
    make();
    // Planted after the first scan, so the file outlives its thirty days until another manager is
    // made.
    trashed ("Old.orvopreset", userPresetText ("Old", "PAD"), 31.0);

    presets->scanTrash (false);
    // At 31 days the remainder would be -1, but a file that is still listed shows at least 1.
    EXPECT_EQ (trashList(), "Old=Old.orvopreset/1");
    EXPECT_TRUE (trashFolder().getChildFile ("Old.orvopreset").existsAsFile());

    // A later delete rescans the same way.
    writeUserFile ("Keys.orvopreset", userPresetText ("Keys", "KEYS"));
    presets->scanUserFolder();
    ASSERT_TRUE (presets->deletePreset (indexOf ("Keys")));
    EXPECT_EQ (trashList(), "Keys=Keys.orvopreset/30, Old=Old.orvopreset/1");

    // A new manager does its own first scan, which purges the 31-day-old file and keeps the one
    // deleted a moment ago.
    make();
    EXPECT_EQ (trashList(), "Keys=Keys.orvopreset/30");
}
