/*
 * Checks how the list of categories is put together from categories.json and the user presets, and
 * how it is written. Names in the file come first, or eight defaults when it gives no usable name,
 * followed by categories that only user presets have. Cleaning happens on reading, while writing
 * stores the names untouched. The file is read again at each call, but user presets are loaded by
 * make.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
class PresetCategoriesTest : public orvo::test::PresetManagerTest
{
};

// The order matters, as the tests compare the joined list and not a set.
const juce::String defaultEight = "BASS,LEAD,PAD,KEYS,SEQUENCE,FX,DRUMS,CLASSIC";

// Builds arrays inside one another: a depth of 2 gives {"categories": [[]]}.
juce::String nested (int depth)
{
    juce::String text = "{\"categories\": ";
    for (int i = 0; i < depth; ++i)
        text << "[";
    for (int i = 0; i < depth; ++i)
        text << "]";
    return text + "}";
}
} // namespace

//==============================================================================
TEST_F (PresetCategoriesTest, TheFileGivesNormalisedNamesOrTheDefaultEight)
{
    struct Case
    {
        const char* what;
        juce::String file; // empty: no file at all
        juce::String expected;
    };

    // A damaged file is never an error, it just gives the defaults. Usable names are trimmed, put
    // in upper case, cut to 16 characters and listed once, so "a very long category" becomes "A
    // VERY LONG CATE".
    const Case cases[] = {
        { "no file", {}, defaultEight },
        { "empty array", "{\"categories\": []}", defaultEight },
        { "not an array", "{\"categories\": \"BASS\"}", defaultEight },
        { "top-level array", "[\"MIX\"]", defaultEight },
        { "not JSON", "categories: MIX", defaultEight },
        { "only unusable names", "{\"categories\": [\"hidden\", \"\", \"   \", null]}", defaultEight },
        { "nested too deep", nested (150), defaultEight },
        { "one name many ways", "{\"categories\": [\"bass\", \"BASS\", \"  Bass  \", \"hidden\", \"\"]}", "BASS" },
        { "cleaned, other keys ignored",
          "{\"version\": 3, \"categories\": [\" dark pads \", 7, \"a very long category\", \"Mix\"]}",
          "DARK PADS,7,A VERY LONG CATE,MIX" },
    };

    make();
    const auto file = presets->categoriesFile();
    EXPECT_EQ (file, PresetManager::defaultFolder().getChildFile ("categories.json"));

    for (auto& c : cases)
    {
        // Removes the previous row's file, so that a row with no text really runs without one.
        file.deleteFile();
        if (c.file.isNotEmpty())
            writeUserFile ("categories.json", c.file);

        EXPECT_EQ (presets->categories().joinIntoString (","), c.expected) << c.what;
    }

    file.deleteFile();
    // A folder can exist under the file's name, so checking for existence alone would not be
    // enough before reading.
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (presets->categories().joinIntoString (","), defaultEight) << "a folder of that name";
}

TEST_F (PresetCategoriesTest, UserPresetCategoriesFollowTheFileNames)
{
    // In list order (sorted by name): WARM, BASS, WARM, MIX.
    writeUserFile ("a.orvopreset", userPresetText ("A", "warm"));
    writeUserFile ("b.orvopreset", userPresetText ("B", "BASS"));
    writeUserFile ("c.orvopreset", userPresetText ("C", "Warm"));
    writeUserFile ("d.orvopreset", userPresetText ("D", "MIX"));
    make();

    // Factory categories (LEAD, PAD, KEYS, HIDDEN in this set) play no part.
    EXPECT_EQ (presets->categories().joinIntoString (","), defaultEight + ",WARM,MIX");

    // The file now replaces the defaults. MIX is already listed, so only WARM and BASS are added,
    // in the order of the presets.
    writeUserFile ("categories.json", "{\"categories\": [\"mix\", \"ambient\"]}");
    EXPECT_EQ (presets->categories().joinIntoString (","), "MIX,AMBIENT,WARM,BASS");
}

TEST_F (PresetCategoriesTest, WritingKeepsTheNamesAsGivenAndMakesTheFolder)
{
    make();
    // Makes sure the folder is missing, so the file found below shows that writing created it.
    ASSERT_FALSE (PresetManager::defaultFolder().exists());

    presets->writeCategories ({ "Lower", "BASS", "BASS" });

    const auto file = presets->categoriesFile();
    ASSERT_TRUE (file.existsAsFile());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.contains ("\r\n")) << "multi-line with CR LF";
    // After the CR LF pairs are removed, any line feed still there would be a bare one.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_NE ((unsigned char) bytes[0], 0xef) << "no byte-order mark";

    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed["categories"].isArray());
    // Neither case nor the repeated BASS is changed on writing. The read below turns the same
    // three names into two.
    EXPECT_EQ (juce::JSON::toString (parsed["categories"], true), "[\"Lower\", \"BASS\", \"BASS\"]");

    // Read back through the normal rules.
    EXPECT_EQ (presets->categories().joinIntoString (","), "LOWER,BASS");

    // An empty list can be written, but it reads back as the defaults, so there is no way to end
    // up with no categories.
    presets->writeCategories ({});
    EXPECT_EQ (presets->categories().joinIntoString (","), defaultEight);
}
