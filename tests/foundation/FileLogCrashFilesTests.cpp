/*
 * Checks how FileLog finds, quotes and puts away the crash files in its logs folder. Each test
 * fills a folder of its own with made-up files, whose names carry the date and so decide the
 * order. The tests then ask the log for the list, for the joined text, or to mark the files as
 * seen, which moves them into a "seen" folder that keeps ten.
 */
#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "support/IsolatedHome.h"

namespace
{
// The member order matters. The isolated home has to exist before the logs folder is worked out,
// and the log needs that folder.
struct CrashFolder
{
    orvo::test::IsolatedHome home;
    juce::File logs = FileLog::defaultLogsFolder().getSiblingFile ("CrashTest");
    FileLog log { logs };

    juce::File add (const juce::String& name, const juce::String& text = "report") const
    {
        const auto file = logs.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    static juce::StringArray names (const juce::Array<juce::File>& files)
    {
        juce::StringArray found;
        for (auto& file : files)
            found.add (file.getFileName());
        return found;
    }
};
} // namespace

TEST (FileLogCrashFiles, ListsCrashFilesNewestFirstWithTheirTraces)
{
    CrashFolder f;
    f.add ("crash-20240101-100000-11.txt");
    f.add ("crash-20240301-100000-12.txt");
    f.add ("crash-20240301-100000-12.trace");
    f.add ("crash-20240201-100000-13.trace"); // a trace without its report is not one
    f.add ("running-14.flag");
    f.add ("orvo.log");
    // A folder and a symbolic link that carry crash file names. Theirs would be the newest dates,
    // yet neither may be listed, since only real files count.
    f.logs.getChildFile ("crash-20240401-000000-1.txt").createDirectory();
    f.logs.getChildFile ("crash-20240101-100000-11.txt").createSymbolicLink (
        f.logs.getChildFile ("crash-20240501-000000-2.txt"), false);

    EXPECT_EQ (CrashFolder::names (f.log.crashFiles()),
               juce::StringArray ({ "crash-20240301-100000-12.txt", "crash-20240101-100000-11.txt" }));
    EXPECT_EQ (CrashFolder::names (f.log.crashAndTraceFiles()),
               juce::StringArray ({ "crash-20240301-100000-12.txt", "crash-20240301-100000-12.trace",
                                    "crash-20240101-100000-11.txt" }));
}

TEST (FileLogCrashFiles, CrashTextStopsOnceItHoldsMoreThan65536CharactersBeforeAFile)
{
    CrashFolder f;
    EXPECT_EQ (f.log.crashText(), "");

    // After this file the text holds a little over 65000 characters, still below 65536, so the
    // next file is taken too. That brings it past 130000, so the third is left out.
    f.add ("crash-3.txt", juce::String::repeatedString ("c", 65000));
    f.add ("crash-2.txt", juce::String::repeatedString ("d", 70000));
    f.add ("crash-1.txt", "third");
    const auto text = f.log.crashText();

    // The check comes before each file: the second still comes, cut to
    // 65536, and the text then runs past the mark.
    EXPECT_EQ (text, "==== crash-3.txt ====\n" + juce::String::repeatedString ("c", 65000) + "\n==== crash-2.txt ====\n"
                         + juce::String::repeatedString ("d", 65536) + "\n");
    EXPECT_FALSE (text.contains ("third"));
}

TEST (FileLogCrashFiles, SeenKeepsTheTenNewestCrashFilesTracesCounting)
{
    CrashFolder f;
    juce::StringArray all;
    // Makes twelve reports, for days 10 to 21, and traces for days 12, 16 and 20, fifteen files in
    // all. Five must go, because a trace takes up one of the ten places just as a report does.
    for (int i = 10; i < 22; ++i)
    {
        const auto stem = "crash-202401" + juce::String (i) + "-000000-1";
        f.add (stem + ".txt");
        all.add (stem + ".txt");
        if (i % 4 == 0)
        {
            f.add (stem + ".trace");
            all.add (stem + ".trace");
        }
    }
    f.add ("orvo.log");

    f.log.markCrashFilesSeen();

    EXPECT_TRUE (f.log.crashFiles().isEmpty());
    EXPECT_TRUE (f.logs.getChildFile ("orvo.log").existsAsFile());
    all.sort (false);
    juce::StringArray newest;
    // Walks the sorted names from the end, so the ten latest are taken: from day 21 back to day
    // 14, with the traces of days 20 and 16.
    for (int i = all.size() - 1; i >= 0 && newest.size() < 10; --i)
        newest.add (all[i]);

    auto kept = CrashFolder::names (f.logs.getChildFile ("seen").findChildFiles (juce::File::findFiles, false));
    kept.sort (false);
    newest.sort (false);
    EXPECT_EQ (kept, newest);
    EXPECT_TRUE (kept.contains ("crash-20240120-000000-1.trace"));

    // Nothing waiting: nothing moves, and it can be called again.
    f.log.markCrashFilesSeen();
    EXPECT_EQ (f.logs.getChildFile ("seen").getNumberOfChildFiles (juce::File::findFiles), 10);
}
