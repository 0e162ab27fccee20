/*
 * Tests FileLog from the format of one line up to the reports of runs that ended badly. Lines go
 * to a ring in memory and to orvo.log, which is moved aside when it grows too large. A run marks
 * itself with a flag file and a named lock, both carrying its process id, and the next start takes
 * a flag whose lock is free as a run that did not close properly. Simple cases fake flags and
 * locks inside this process, while the last steps use child processes that are killed or crash.
 * Each test works in its own isolated home.
 */
#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "platform/NamedLock.h"
#include "support/IsolatedHome.h"
#include "support/TestChild.h"

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Flag files and run locks are named after the process id, so the tests need their own to find or
// block what startRun makes.
const juce::String ownPid ((int) ::getpid());

juce::String ellipsis()
{
    return juce::String::charToString ((juce::juce_wchar) 0x2026);
}

// A fresh home with a logger on its default "Logs" folder.
struct LogFixture
{
    // Has to come first: the default logs folder below is looked up while this home is in place.
    orvo::test::IsolatedHome home;
    juce::File logs = FileLog::defaultLogsFolder();

    // Creates the folder up front, so a test can place flags and old logs before any logger
    // exists.
    LogFixture() { logs.createDirectory(); }

    juce::File child (const juce::String& name) const { return logs.getChildFile (name); }

    // Without a pid the pattern matches the crash files of any run. With one, it picks out the
    // reports about that run.
    juce::Array<juce::File> crashFiles (const juce::String& pid = "*") const
    {
        return logs.findChildFiles (juce::File::findFiles, false, "crash-*-" + pid + ".txt");
    }

    // Fakes the flag of another run. Line feeds in the content are written as CR LF, the line
    // ending a real flag has.
    juce::File writeFlag (const juce::String& pid, const juce::String& content) const
    {
        auto flag = child ("running-" + pid + ".flag");
        flag.replaceWithText (content, false, false, "\r\n");
        return flag;
    }
};

// True when the text has the shape's length and a digit wherever the shape has '#'.
bool hasShape (const juce::String& text, const juce::String& shape)
{
    if (text.length() != shape.length())
        return false;
    for (int i = 0; i < shape.length(); ++i)
        if (shape[i] == '#' ? ! juce::CharacterFunctions::isDigit (text[i]) : text[i] != shape[i])
            return false;
    return true;
}

// Finds a line feed that has no carriage return before it, including one at the very start. It
// works on the raw bytes, since the tests want the line endings exactly as stored.
bool hasBareLineFeed (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            return true;
    return false;
}

// Gives an empty block if the file cannot be read.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

// Checks the condition first and then every 10 ms, so one that already holds costs no wait. The
// timeout adds up the sleeps alone, so slow conditions can make it last longer.
template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs = 20000)
{
    for (int waited = 0; ! condition(); waited += 10)
    {
        if (waited >= timeoutMs)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}
} // namespace

TEST (FileLog, FormatsLines)
{
    // The month counts from 0, so 2 is March, as the stamp below shows. The last argument asks for
    // local time.
    const juce::Time when (2025, 2, 7, 14, 5, 9, 123, true);
    const auto stamp = juce::String ("2025-03-07 14:05:09.123  ");
    const auto a500 = juce::String::repeatedString ("a", 500);
    // Each of these characters takes two bytes, so 500 of them are 1000 bytes. A limit that
    // counted bytes would cut this text.
    const auto e500 = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 500);

    struct Case
    {
        const char* what;
        juce::String category, text, expected;
    };
    // The category is padded to six characters and followed by two spaces: "js" gets four and two,
    // while "session" is already longer and gets just the two. A tab, CR or LF each becomes one
    // space, so CR LF leaves two. Cleaning trims the ends before the length is measured, so 500
    // characters between two line feeds are not cut.
    const Case cases[] = {
        { "tab, cr, lf, trailing space", "app", "a\tb\r\nc ", stamp + "app     a b  c" },
        { "leading white space", "app", " \t x", stamp + "app     x" },
        { "short category padded", "js", "hello", stamp + "js      hello" },
        { "long category whole", "session", "hello", stamp + "session  hello" },
        { "six characters exactly", "engine", "x", stamp + "engine  x" },
        { "empty category and text", "", "", stamp + "        " },
        { "500 characters stay whole", "app", a500, stamp + "app     " + a500 },
        { "501 characters are cut", "app", a500 + "b", stamp + "app     " + a500 + ellipsis() },
        { "characters, not bytes", "app", e500, stamp + "app     " + e500 },
        { "cut after cleaning", "app", "\n" + a500 + "\n", stamp + "app     " + a500 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FileLog::formatLine (c.category, c.text, when), c.expected) << c.what;

    // The 502 characters are cut to 500, and the ellipsis makes 501.
    EXPECT_EQ (FileLog::cleanText (a500 + "bc").length(), 501);
    EXPECT_TRUE (FileLog::formatLine ("app", "x", juce::Time (2025, 0, 1, 0, 0, 0, 7, true)).startsWith ("2025-01-01 00:00:00.007  "));
}

TEST (FileLog, RingKeepsTheLast500LinesAndTheFileAll)
{
    LogFixture f;
    FileLog log (f.logs);

    // One line more than the ring holds, so exactly the first one has to drop out of it while the
    // file keeps them all.
    for (int i = 1; i <= 501; ++i)
        log.write ("app", "line " + juce::String (i));

    EXPECT_EQ (log.linesWritten(), 501);
    const auto ring = log.recentLines (1000);
    ASSERT_EQ (ring.size(), 500);
    EXPECT_TRUE (ring[0].endsWith ("  app     line 2"));
    EXPECT_TRUE (ring[499].endsWith ("  app     line 501"));

    const auto last = log.recentLines (40);
    ASSERT_EQ (last.size(), 40);
    // The newest 40 of 500 start at index 460. Recent lines come back oldest first, however many
    // are asked for.
    EXPECT_EQ (last[0], ring[460]);
    EXPECT_EQ (last[39], ring[499]);

    const auto file = f.child ("orvo.log");
    const auto bytes = bytesOf (file);
    EXPECT_FALSE (bytes.toString().containsChar ('\r')) << "the log uses LF only";
    const auto fileLines = juce::StringArray::fromLines (bytes.toString().trimEnd());
    ASSERT_EQ (fileLines.size(), 501);
    EXPECT_TRUE (fileLines[0].endsWith ("line 1"));
    EXPECT_EQ (fileLines[500], ring[499]);
}

TEST (FileLog, RotatesOnlyAboveTheLimit)
{
    struct Case
    {
        juce::int64 size;
        bool rotates;
    };
    // A file of exactly 262144 bytes is still appended to, and one byte more moves it aside. The
    // size is looked at before the new line is added, so the line itself may take the file over
    // the limit.
    for (const auto c : { Case { 262144, false }, Case { 262145, true } })
    {
        LogFixture f;
        FileLog log (f.logs);
        const auto current = f.child ("orvo.log");
        const auto old = f.child ("orvo.old.log");
        ASSERT_TRUE (old.replaceWithText ("older run\n", false, false, "\n"));
        {
            // The inner block closes the stream before the log writes, so the filler is on disk at
            // its full size when the log checks it.
            juce::FileOutputStream out (current);
            juce::MemoryBlock filler ((size_t) c.size, true);
            filler.fillWith ('x');
            out.write (filler.getData(), filler.getSize());
        }

        log.write ("app", "next");
        // The extra byte is the line feed, which is in the file but not in the ring's copy of the
        // line.
        const auto lineBytes = (juce::int64) log.recentLines (1)[0].getNumBytesAsUTF8() + 1;

        if (c.rotates)
        {
            EXPECT_EQ (old.getSize(), c.size) << "moved over the older file";
            EXPECT_EQ (current.getSize(), lineBytes) << "a new file starts with the line";
        }
        else
        {
            EXPECT_EQ (old.loadFileAsString(), "older run\n");
            EXPECT_EQ (current.getSize(), c.size + lineBytes) << "appended";
        }
    }
}

TEST (FileLog, StartRunWritesTheFlagOnceAndHoldsTheLock)
{
    LogFixture f;
    const auto flag = f.child ("running-" + ownPid + ".flag");
    {
        // The log lives in an inner block, so its end can be checked afterwards: the flag must be
        // gone and the lock free.
        FileLog log (f.logs);
        log.startRun ("Orvo 1.2.7 Standalone Linux 64-bit");

        ASSERT_TRUE (flag.existsAsFile());
        EXPECT_EQ (log.runFlagFile(), flag);
        const auto text = flag.loadFileAsString();
        EXPECT_TRUE (text.endsWith ("  Orvo 1.2.7 Standalone Linux 64-bit\r\n")) << text;
        const auto stamp = text.upToFirstOccurrenceOf ("  ", false, false);
        // The first 23 characters are the date and time down to milliseconds. After them comes
        // either "Z" or an offset such as "+01:00", which is six characters.
        EXPECT_EQ (stamp.length(), juce::String ("2025-03-07T14:05:09.123").length() + (stamp.endsWithChar ('Z') ? 1 : 6)) << stamp;
        EXPECT_EQ (stamp[10], 'T');
        EXPECT_EQ (stamp[19], '.');

        // A second lock object with the same name is refused even within this process, which is
        // what lets the tests play the part of another run.
        NamedLock probe ("Orvo-run-" + ownPid);
        EXPECT_FALSE (probe.tryEnter()) << "held for the life of the run";

        const auto lines = log.linesWritten();
        // Changes the flag by hand, so a second start that wrote it again would be noticed.
        flag.replaceWithText ("untouched");
        log.startRun ("again");
        EXPECT_EQ (log.linesWritten(), lines) << "a second start does nothing";
        EXPECT_EQ (flag.loadFileAsString(), "untouched");
        EXPECT_EQ (log.recentLines (1)[0].fromFirstOccurrenceOf ("app     ", false, false), "Orvo 1.2.7 Standalone Linux 64-bit");
    }

    EXPECT_FALSE (flag.exists()) << "removed at the end";
    NamedLock after ("Orvo-run-" + ownPid);
    EXPECT_TRUE (after.tryEnter()) << "released at the end";
}

TEST (FileLog, RunWithoutItsLockWritesNoFlag)
{
    LogFixture f;
    // Takes this process's own run lock first, so startRun finds it held. A flag without a lock
    // behind it would look like a dead run to the next start, so none may be written.
    NamedLock taken ("Orvo-run-" + ownPid);
    ASSERT_TRUE (taken.tryEnter());

    FileLog log (f.logs);
    log.startRun ("desc");

    EXPECT_FALSE (f.child ("running-" + ownPid + ".flag").exists());
    EXPECT_EQ (log.runFlagFile(), juce::File());
    EXPECT_TRUE (log.recentLines (1)[0].endsWith ("run lock Orvo-run-" + ownPid + " not taken (held), no run flag"))
        << log.recentLines (1)[0];
}

TEST (FileLog, ReportsVanishedRunsAndLeavesLiveOnes)
{
    LogFixture f;
    // Nothing in this test holds a lock for this id, so the flag counts as left over from a run
    // that has ended.
    const auto gone = f.writeFlag ("999991", "2025-03-07T14:05:09.123+01:00  Orvo gone\n");
    const auto alreadyReported = f.writeFlag ("999992", "2025-03-07T14:05:09.123+01:00  Orvo reported\n");
    const auto reportFile = f.child ("crash-20250101-000000-999992.txt");
    // A crash file with the same pid means that run has been reported already. Its flag still has
    // to go, but the report must stay as it is.
    ASSERT_TRUE (reportFile.replaceWithText ("earlier report"));
    const auto live = f.writeFlag ("999993", "2025-03-07T14:05:09.123+01:00  Orvo live\n");
    // Holding the lock is what makes this run count as alive. The id belongs to no process started
    // here.
    NamedLock liveLock ("Orvo-run-999993");
    ASSERT_TRUE (liveLock.tryEnter());
    // A flag under this process's own id, as when the system hands out an old id again. It is not
    // reported, and startRun replaces it with its own.
    const auto own = f.writeFlag (ownPid, "left by an earlier process with this id\n");
    const auto nameless = f.writeFlag ("", "no pid\n");

    FileLog log (f.logs);
    log.startRun ("new run");

    // The vanished run: a crash file quoting the flag and this run's first line.
    EXPECT_FALSE (gone.exists());
    const auto reports = f.crashFiles ("999991");
    ASSERT_EQ (reports.size(), 1);
    const auto report = reports[0].loadFileAsString();
    EXPECT_TRUE (report.startsWith ("Orvo 1.2.7  " + juce::SystemStats::getOperatingSystemName() + "\r\n")) << report;
    EXPECT_TRUE (report.contains ("\r\n\r\nOrvo was not closed properly last time (crashed, hung or was killed). No stack trace available.\r\n"
                                  "2025-03-07T14:05:09.123+01:00  Orvo gone\r\n"));
    // The new run's first line appears in the quoted log, so that line has to be written before
    // the old flags are reported.
    const auto quoted = report.fromFirstOccurrenceOf ("\r\n\r\nLast log lines:\r\n", false, false);
    EXPECT_TRUE (quoted.contains ("  app     new run\r\n")) << report;
    EXPECT_FALSE (hasBareLineFeed (bytesOf (reports[0])));

    // Already reported: flag gone, no second file, still logged.
    EXPECT_FALSE (alreadyReported.exists());
    EXPECT_EQ (f.crashFiles ("999992").size(), 1);
    EXPECT_EQ (reportFile.loadFileAsString(), "earlier report");

    // Still running, or this process's own id: left alone.
    EXPECT_TRUE (live.existsAsFile());
    EXPECT_EQ (f.crashFiles ("999993").size(), 0);
    EXPECT_EQ (f.crashFiles (ownPid).size(), 0);
    EXPECT_TRUE (own.loadFileAsString().endsWith ("  new run\r\n")) << "now this run's own flag";

    // A flag without a pid is handled like any other.
    EXPECT_FALSE (nameless.exists());

    const auto lines = log.recentLines (100).joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("previous run (pid 999991) did not close properly"));
    EXPECT_TRUE (lines.contains ("previous run (pid 999992) did not close properly"));
    EXPECT_TRUE (lines.contains ("previous run (pid ) did not close properly"));
    EXPECT_FALSE (lines.contains ("999993"));
    EXPECT_FALSE (lines.contains ("(pid " + ownPid + ")"));

    // Nothing is left to report a second time.
    EXPECT_EQ (log.reportUncleanExits(), 0);
}

TEST (FileLog, CrashFilesUseCrLfThroughout)
{
    LogFixture f;
    FileLog log (f.logs);
    log.write ("app", "first");
    log.write ("link", "second");
    // Mixes lone line feeds with a CR LF. The lone ones gain a carriage return, and the existing
    // pair must not end up with two.
    log.writeCrashFile ("report line\nand\r\nmore\n", "4242");

    const auto files = f.crashFiles ("4242");
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (hasShape (files[0].getFileName(), "crash-########-######-4242.txt")) << files[0].getFileName();

    const auto bytes = bytesOf (files[0]);
    EXPECT_FALSE (hasBareLineFeed (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.contains ("\r\n\r\nreport line\r\nand\r\nmore\r\n\r\n\r\nLast log lines:\r\n")) << text;
    EXPECT_TRUE (text.endsWith ("app     first\r\n" + log.recentLines (1)[0] + "\r\n")) << text;
}

TEST (FileLog, CrashFileQuotesAtMost60Lines)
{
    LogFixture f;
    FileLog log (f.logs);
    for (int i = 1; i <= 70; ++i)
        log.write ("app", "line " + juce::String (i));
    log.writeCrashFile ("r", "1");

    const auto text = f.crashFiles ("1")[0].loadFileAsString();
    const auto quoted = juce::StringArray::fromLines (text.fromFirstOccurrenceOf ("Last log lines:\r\n", false, false).trimEnd());
    ASSERT_EQ (quoted.size(), 60);
    EXPECT_TRUE (quoted[0].endsWith ("line 11"));
    EXPECT_TRUE (quoted[59].endsWith ("line 70"));
}

TEST (FileLog, AKilledRunIsReportedAtTheNextStartWhileALiveOneIsLeftAlone)
{
    LogFixture f;
    // Real processes are needed here, because a killed run has to lose its lock without any of its
    // own cleanup code running.
    orvo::test::TestChild killed ({ "run" });
    orvo::test::TestChild alive ({ "run" });
    ASSERT_TRUE (killed.started() && alive.started());

    const auto killedFlag = f.child ("running-" + killed.pidText() + ".flag");
    const auto aliveFlag = f.child ("running-" + alive.pidText() + ".flag");
    // Both children need time to start, so the test waits for their flags before it kills one.
    // Killed too early, a child would leave no flag to report.
    ASSERT_TRUE (waitUntil ([&] { return killedFlag.existsAsFile() && aliveFlag.existsAsFile(); }));
    // The flag is written only once the lock is held.
    const auto aliveText = aliveFlag.loadFileAsString();

    killed.kill();
    // Waits until the child has really ended, so that its lock is no longer held when the flags
    // are examined below.
    const auto status = killed.wait();
    ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
    ASSERT_TRUE (killedFlag.existsAsFile()) << "a killed run leaves its flag";

    FileLog next (f.logs);
    // The count is 1 although two flags are present, because the other child still holds its lock.
    EXPECT_EQ (next.reportUncleanExits(), 1);

    EXPECT_FALSE (killedFlag.exists());
    const auto reports = f.crashFiles (killed.pidText());
    ASSERT_EQ (reports.size(), 1);
    EXPECT_TRUE (reports[0].loadFileAsString().contains ("No stack trace available.\r\n"));
    EXPECT_TRUE (reports[0].loadFileAsString().contains ("  child run\r\n"));

    EXPECT_EQ (aliveFlag.loadFileAsString(), aliveText) << "a live run's flag stays";
    EXPECT_EQ (f.crashFiles (alive.pidText()).size(), 0);
    EXPECT_FALSE (next.recentLines (10).joinIntoString ("\n").contains (alive.pidText()));
}

TEST (FileLog, ACrashingRunLeavesACrashFileWithFrames)
{
    LogFixture f;
    // This child crashes on purpose, so its own signal handler writes the report. The test above
    // covers the other way, where the next start writes it.
    orvo::test::TestChild crashing ({ "segv" });
    ASSERT_TRUE (crashing.started());
    const auto status = crashing.wait();
    ASSERT_TRUE (WIFSIGNALED (status)) << status;
    EXPECT_EQ (WTERMSIG (status), SIGSEGV) << "the signal still ends the process";

    EXPECT_FALSE (f.child ("running-" + crashing.pidText() + ".flag").exists()) << "the handler removes the flag";
    // Constructing the lock object does not take the lock. It is used here just to get the path of
    // the lock's file.
    EXPECT_FALSE (NamedLock ("Orvo-run-" + crashing.pidText()).file().exists()) << "and the lock's file";
    const auto reports = f.crashFiles (crashing.pidText());
    ASSERT_EQ (reports.size(), 1);
    const auto bytes = bytesOf (reports[0]);
    EXPECT_FALSE (hasBareLineFeed (bytes));

    const auto text = bytes.toString();
    // The lines are checked by position: the program and system first, then the time, then "Orvo
    // crashed." at index 3 and the signal at index 5. A line added at the top of the report moves
    // them all.
    const auto lines = juce::StringArray::fromLines (text);
    EXPECT_EQ (lines[0], "Orvo 1.2.7  " + juce::SystemStats::getOperatingSystemName());
    const auto stamp = lines[1];
    // The time ends in "Z" or in an offset. An offset may be negative, so each "-" is turned into
    // "+" first, and one shape then fits both signs, with the dashes of the date changed to match.
    EXPECT_TRUE (hasShape (stamp, "####-##-##T##:##:##.###Z")
                 || hasShape (stamp.replaceCharacter ('-', '+'), "####+##+##T##:##:##.###+##:##"))
        << stamp;
    EXPECT_EQ (lines[3], "Orvo crashed.");
    EXPECT_TRUE (lines[5].startsWith ("Signal SIGSEGV (11, code ")) << lines[5];
    EXPECT_TRUE (lines[5].contains (") at orvo_test_child+0x")) << lines[5];
    // The child logs the address it is about to touch. The signal line must end with that same
    // address, which shows that the handler reported the real fault.
    const auto page = text.fromFirstOccurrenceOf ("before the crash at 0x", false, false).upToFirstOccurrenceOf ("\r", false, false);
    EXPECT_TRUE (page.isNotEmpty());
    EXPECT_TRUE (lines[5].endsWith (", address 0x" + page)) << lines[5];
    // Frames are numbered from 0. Asking for a second one shows that the handler walked the stack
    // and did not stop at the first address.
    EXPECT_TRUE (text.contains ("\r\n0: ")) << text;
    EXPECT_TRUE (text.contains ("\r\n1: ")) << text;

    const auto modules = text.fromFirstOccurrenceOf ("\r\nModules:\r\n", false, false);
    // The crashed program comes first in the module list. The next check wants a real id after its
    // name, not one that starts with a dash.
    EXPECT_TRUE (modules.startsWith ("orvo_test_child id ")) << text;
    EXPECT_FALSE (modules.startsWith ("orvo_test_child id -"));

    const auto quoted = text.fromFirstOccurrenceOf ("\r\n\r\nLast log lines:\r\n", false, false);
    EXPECT_TRUE (quoted.contains ("app     child segv\r\n")) << text;
    EXPECT_TRUE (quoted.contains ("app     before the crash at 0x")) << text;

    // Reported once: the next start finds nothing more to say.
    FileLog next (f.logs);
    EXPECT_EQ (next.reportUncleanExits(), 0);
}

TEST (FileLog, WritersOnManyThreadsKeepWholeLines)
{
    LogFixture f;
    FileLog log (f.logs);
    std::vector<std::thread> threads;
    // Four threads with 200 lines each give 800. A lost or broken line changes the count or makes
    // the file differ from the ring.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&log, t] {
            for (int i = 0; i < 200; ++i)
                log.write ("t" + juce::String (t), "line " + juce::String (i));
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (log.linesWritten(), 800);
    const auto fileLines = juce::StringArray::fromLines (f.child ("orvo.log").loadFileAsString().trimEnd());
    ASSERT_EQ (fileLines.size(), 800);
    const auto ring = log.recentLines (500);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ (fileLines[300 + i], ring[i]) << "the file keeps the ring's order";
}
