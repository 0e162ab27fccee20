/*
 * Checks the text file writers on a real disk: the exact bytes they produce, and that a failed
 * write leaves the old file and no stray files behind. Each test works in its own isolated home
 * and reads the result back through the helpers below. Failures are provoked by a path under a
 * plain file, a locked folder and a process-wide size limit.
 */
#include <gtest/gtest.h>

#include "presets/TextFile.h"
#include "support/IsolatedHome.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Raw bytes keep the line ends as they are on disk. A missing file gives an empty block, just like
// an empty file.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

std::string textOf (const juce::File& f)
{
    return bytesOf (f).toString().toStdString();
}

juce::File folderOf (const orvo::test::IsolatedHome& home)
{
    return juce::File (juce::String (home.path().string()));
}

// Counts in two passes, visible entries and then dot files, so that a hidden temporary file is
// counted too and nothing is counted twice.
int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
         + folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*");
}

// Caps the size of any file this process writes, so a write fails part-way.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved);
        // By default this signal ends the process. Ignored, it lets the write past the limit
        // return an error instead, so it must be set before the limit drops.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
        // without privileges.
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit saved {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

// A line feed gains a carriage return only if none stands before it: in "\r\n\n" the first stays
// as it is and the second becomes "\r\n". A lone carriage return is left alone.
TEST (TextFile, LineEndsBecomeCrLfWithoutDoubling)
{
    orvo::test::IsolatedHome home;
    auto target = folderOf (home).getChildFile ("out.json");

    struct Case
    {
        const char* text;
        std::string expected;
    } cases[] = {
        { "a\nb\n", "a\r\nb\r\n" },
        { "a\r\nb\r\n", "a\r\nb\r\n" },
        { "\n\nx", "\r\n\r\nx" },
        { "lone\rcr\r\n", "lone\rcr\r\n" },
        { "mixed\r\n\nend", "mixed\r\n\r\nend" },
        { "", "" },
    };

    for (auto* write : { writeTextFile, writeTextFileUnsynced })
    {
        // The cases share one target, so each write also replaces the previous text; the empty
        // case must leave a file of no bytes.
        for (auto& c : cases)
        {
            ASSERT_TRUE (write (target, c.text)) << c.text;
            EXPECT_EQ (textOf (target), c.expected) << c.text;
        }
    }
}

TEST (TextFile, WritesUtf8WithoutByteOrderMarkAndLeavesNoTemporaryFile)
{
    orvo::test::IsolatedHome home;
    auto folder = folderOf (home).getChildFile ("Presets");
    ASSERT_TRUE (folder.createDirectory());
    auto target = folder.getChildFile ("Caf\xc3\xa9.orvopreset");

    ASSERT_TRUE (target.replaceWithText ("old"));
    ASSERT_TRUE (writeTextFile (target, juce::String::fromUTF8 ("caf\xc3\xa9\n")));

    EXPECT_EQ (textOf (target), "caf\xc3\xa9\r\n");
    EXPECT_EQ (filesIn (folder), 1);
}

TEST (TextFile, TargetThatCannotBeCreatedFails)
{
    orvo::test::IsolatedHome home;
    auto notAFolder = folderOf (home).getChildFile ("plain");
    ASSERT_TRUE (notAFolder.replaceWithText ("I am a file"));

    EXPECT_FALSE (writeTextFile (notAFolder.getChildFile ("x.orvopreset"), "text"));
    EXPECT_EQ (textOf (notAFolder), "I am a file");
}

TEST (TextFile, ReadOnlyFolderFailsAndKeepsTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root; covered by the part-way failure test";

    orvo::test::IsolatedHome home;
    auto folder = folderOf (home).getChildFile ("locked");
    ASSERT_TRUE (folder.createDirectory());
    auto target = folder.getChildFile ("keep.orvopreset");
    ASSERT_TRUE (target.replaceWithText ("old"));
    // Not recursive, so the target itself stays writable. A writer that overwrote it in place
    // would succeed here and fail the test.
    ASSERT_TRUE (folder.setReadOnly (true, false));

    EXPECT_FALSE (writeTextFile (target, "new"));
    // Reached even when the expectation above fails, since EXPECT_FALSE does not leave the test.
    folder.setReadOnly (false, false);
    EXPECT_EQ (textOf (target), "old");
    EXPECT_EQ (filesIn (folder), 1);
}

TEST (TextFile, WriteFailingPartWayKeepsTheOldFile)
{
    orvo::test::IsolatedHome home;
    auto folder = folderOf (home).getChildFile ("Presets");
    ASSERT_TRUE (folder.createDirectory());
    auto target = folder.getChildFile ("keep.orvopreset");
    ASSERT_TRUE (target.replaceWithText ("old"));

    // 17 bytes a line make 69632 bytes, and 73728 with the added carriage returns, both well over
    // the limit of 20000.
    const auto big = juce::String::repeatedString ("0123456789abcdef\n", 4096);
    for (auto* write : { writeTextFile, writeTextFileUnsynced })
    {
        // Needed for the second writer, as the first pass ends with the big text in the target.
        ASSERT_TRUE (target.replaceWithText ("old"));
        {
            // The inner scope lifts the limit again before the file is checked and rewritten.
            FileSizeLimit limit (20000);
            EXPECT_FALSE (write (target, big));
        }

        EXPECT_EQ (textOf (target), "old");
        EXPECT_EQ (filesIn (folder), 1);

        // Once the disk takes it, the same text goes through whole.
        ASSERT_TRUE (write (target, big));
        EXPECT_EQ (target.getSize(), 18 * 4096);
    }
}
