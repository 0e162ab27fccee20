/*
 * Logs lines to memory and disk, and leaves a crash file behind when a run ends badly. Each
 * written line goes, under one lock, to a ring, to the crash tail and to the log file. A run holds
 * a named lock and a flag file; a later start that finds a flag whose lock is free reports that
 * run as vanished. A crash takes a separate path: the signal handler uses only paths, buffers and
 * the time offset prepared beforehand, so whatever it needs must be stored during normal running.
 */
#include "foundation/FileLog.h"

#include "foundation/ProgramVersion.h"

#include "foundation/UiSettings.h"
#include "platform/CrashDescription.h"
#include "platform/UserPlaces.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* versionText = programVersionText;

// Only the crash path uses these; they are made in advance so that the
// signal handler needs no heap.
std::atomic<FileLog*> crashLog { nullptr };
// Static because buffers this large may not fit on a signal handler's stack. They need no lock:
// crashCallback lets a single thread through to fill them.
char crashOsName[128] {};
char crashReport[128 * 1024];
char crashLines[CrashTail::snapshotCapacity];

// Copies all or nothing. A path that does not fit becomes empty, which the crash path treats as
// absent; a shortened path could name some other file.
void copyInto (char* target, size_t capacity, const char* source) noexcept
{
    const size_t length = std::strlen (source);
    if (length >= capacity)
    {
        target[0] = 0;
        return;
    }
    std::memcpy (target, source, length + 1);
}

// Writes through a small buffer, turning each bare LF into CR LF.
class CrLfWriter
{
public:
    explicit CrLfWriter (int fileDescriptor) noexcept : fd (fileDescriptor) {}

    void add (const char* text, size_t length) noexcept
    {
        for (size_t i = 0; i < length; ++i)
        {
            const char c = text[i];
            // previous outlives a single add call, so a CR at the end of one piece and an LF at
            // the start of the next still count as one line end.
            if (c == '\n' && previous != '\r')
                put ('\r');
            put (c);
            previous = c;
        }
    }

    void add (const char* text) noexcept { add (text, std::strlen (text)); }

    bool finish() noexcept
    {
        flush();
        return ok;
    }

private:
    void put (char c) noexcept
    {
        buffer[used++] = c;
        // Flushing as soon as the buffer is full keeps used below its size, so the next put has
        // room.
        if (used == sizeof (buffer))
            flush();
    }

    void flush() noexcept
    {
        size_t done = 0;
        // After a failed write, ok stays false and later flushes drop their bytes. used still
        // returns to 0, so callers can go on adding and check once, in finish.
        while (ok && done < used)
        {
            const auto n = ::write (fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = false;
            else
                done += (size_t) n;
        }
        used = 0;
    }

    int fd;
    char buffer[4096];
    size_t used = 0;
    char previous = 0;
    bool ok = true;
};

struct CivilTime
{
    long long year;
    int month, day, hour, minute, second;
};

// Local calendar time from seconds since 1970 plus the offset, without the
// C library's time-zone code (which locks).
CivilTime civilFrom (long long localSeconds) noexcept
{
    long long days = localSeconds / 86400;
    long long rest = localSeconds % 86400;
    // Division truncates towards zero, so times before 1970 need a correction: -1 gives day 0 and
    // rest -1, which become day -1 and 86399, or 23:59:59 on the day before.
    if (rest < 0)
    {
        rest += 86400;
        --days;
    }

    // Counts days from 1 March of year 0, so a leap day falls at the end of its year, and splits
    // them into 400-year eras of 146097 days. Day 0 gives z 719468, era 4, dayOfEra 135080,
    // yearOfEra 369, dayOfYear 306 and mp 10: 1 January, and 369 + 1600 + 1 = 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const int day = (int) (dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = (int) (mp < 10 ? mp + 3 : mp - 9);
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    return { year, month, day, (int) (rest / 3600), (int) (rest / 60 % 60), (int) (rest % 60) };
}

// Adds one zero for each missing digit: 7 with 3 digits is below 100 and below 10, giving "007".
// The loop stops at limit 1, so 0 with 2 digits gives "00". Longer values stay whole.
void addPadded (Platform::CrashText& out, long long value, int digits) noexcept
{
    long long limit = 1;
    for (int i = 1; i < digits; ++i)
        limit *= 10;
    for (; limit > 1 && value < limit; limit /= 10)
        out.add ("0");
    out.addDecimal (value);
}
} // namespace

const char* const FileLog::vanishedRunText =
    "Orvo was not closed properly last time (crashed, hung or was killed). No stack trace available.\n";

FileLog::FileLog (const juce::File& logsFolder)
    : folder (logsFolder),
      pidText (juce::String ((int) ::getpid()))
{
    const auto parent = folder.getParentDirectory();
    if (! parent.isDirectory())
        Platform::makePrivateFolder (parent, false);
    folder.createDirectory();

    // The handler can't ask JUCE for the path or the time zone, so both are stored here, before
    // any crash can need them.
    copyInto (folderPath, sizeof (folderPath), folder.getFullPathName().toRawUTF8());
    utcOffsetSeconds.store (juce::Time::getCurrentTime().getUTCOffsetSeconds());
}

FileLog::~FileLog()
{
    auto* self = this;
    // Clears the pointer only if it refers to this logger, so destroying another instance leaves
    // the registered one in place.
    crashLog.compare_exchange_strong (self, nullptr);
    flagPathSet.store (false);

    // Flag first, lock after: no one may find a live run's flag without its lock.
    if (flagFile != juce::File())
        flagFile.deleteFile();
    runLock.reset();
}

FileLog& FileLog::shared()
{
    static FileLog log (defaultLogsFolder());
    return log;
}

juce::File FileLog::defaultLogsFolder()
{
    return UiSettings::options().getDefaultFile().getParentDirectory().getChildFile ("Logs");
}

juce::String FileLog::cleanText (const juce::String& text)
{
    // Each character is replaced by one space, so a CR LF pair inside the text becomes two. This
    // keeps an entry on a single line of the log.
    auto cleaned = text.replaceCharacters ("\r\n\t", "   ").trim();
    if (cleaned.length() > maxTextLength)
        cleaned = cleaned.substring (0, maxTextLength) + juce::String::charToString ((juce::juce_wchar) 0x2026);
    return cleaned;
}

juce::String FileLog::formatLine (const juce::String& category, const juce::String& text, juce::Time when)
{
    // The stamp takes 23 characters, so with a category of up to 6 the text starts after 33.
    // Milliseconds are padded as well: 7 becomes "007".
    return when.formatted ("%Y-%m-%d %H:%M:%S") + "." + juce::String (when.getMilliseconds()).paddedLeft ('0', 3)
           + "  " + category.paddedRight (' ', 6) + "  " + cleanText (text);
}

void FileLog::write (const juce::String& category, const juce::String& text)
{
    const auto now = juce::Time::getCurrentTime();
    const auto line = formatLine (category, text, now);
    // Refreshed with each line, so that a crash after a daylight-saving change uses the offset of
    // the latest line.
    utcOffsetSeconds.store (now.getUTCOffsetSeconds(), std::memory_order_relaxed);

    const juce::ScopedLock sl (lock);
    lines.push_back (line);
    while (lines.size() > (size_t) ringSize)
        lines.pop_front();
    ++written;

    const auto utf8 = line.toUTF8();
    // Must stay under the lock: CrashTail allows one writer at a time.
    tail.push (utf8.getAddress(), std::strlen (utf8.getAddress()));
    appendToFile (line);
}

// Called by write with the lock held. If the file can't be opened or written, the line is still in
// the ring and the crash tail.
void FileLog::appendToFile (const juce::String& line)
{
    const auto file = folder.getChildFile ("orvo.log");
    // The size is checked before the append, so the file can pass the limit by the line that
    // follows. rename replaces an earlier "orvo.old.log".
    if (file.getSize() > rotateAbove)
        ::rename (file.getFullPathName().toRawUTF8(), folder.getChildFile ("orvo.old.log").getFullPathName().toRawUTF8());

    // O_APPEND keeps whole lines when another process (plug-in and standalone) appends too.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    const auto bytes = line.toStdString() + "\n";
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    ::close (fd);
}

void FileLog::startRun (const juce::String& description)
{
    {
        const juce::ScopedLock sl (lock);
        if (runStarted)
            return;
        // Set before the work starts, so a second caller returns even while the first is still
        // busy. The lock is released here, as the file work below need not hold up other writers.
        runStarted = true;
    }

    write ("app", description);
    reportUncleanExits();

    const auto lockName = "Orvo-run-" + pidText;
    auto ownLock = std::make_unique<NamedLock> (lockName);
    if (! ownLock->tryEnter())
    {
        // A flag without its lock would be taken for a vanished run while
        // this one still runs, so this run goes without a flag.
        write ("app", "run lock " + lockName + " not taken (" + ownLock->failureReason() + "), no run flag");
        return;
    }

    // Written only once the lock is held; otherwise another process starting now could find the
    // flag, get the lock and report this run as vanished.
    const auto flag = folder.getChildFile ("running-" + pidText + ".flag");
    flag.replaceWithText (juce::Time::getCurrentTime().toISO8601 (true) + "  " + description + "\n", false, false, "\r\n");

    const juce::ScopedLock sl (lock);
    publishRunPaths (flag, ownLock->file());
    runLock = std::move (ownLock);
    flagFile = flag;
}

void FileLog::publishRunPaths (const juce::File& flag, const juce::File& lockFile) noexcept
{
    // Withdrawn before the copies and set again after them, so the handler never uses a
    // half-written path. A flag path that did not fit leaves it false.
    flagPathSet.store (false);
    copyInto (flagPath, sizeof (flagPath), flag.getFullPathName().toRawUTF8());
    copyInto (lockPath, sizeof (lockPath), lockFile.getFullPathName().toRawUTF8());
    flagPathSet.store (flagPath[0] != 0, std::memory_order_release);
}

// Takes the pid from each flag's name and tries that run's lock: "running-4321.flag" leads to
// "Orvo-run-4321". Getting the lock means that its holder is gone.
int FileLog::reportUncleanExits()
{
    int count = 0;

    for (const auto& flag : folder.findChildFiles (juce::File::findFiles, false, "running-*.flag"))
    {
        const auto name = flag.getFileNameWithoutExtension();
        const auto otherPid = name.contains ("running-") ? name.fromFirstOccurrenceOf ("running-", false, false) : juce::String();
        if (otherPid == pidText)
            continue;

        // A lock that can't be taken belongs to a live process (or can't be
        // checked at all): its flag stays.
        NamedLock probe ("Orvo-run-" + otherPid);
        if (! probe.tryEnter())
            continue;
        probe.exit();

        // A run that ended cleanly between the listing and the probe deleted
        // its flag before it let go of its lock: nothing to report.
        if (! flag.existsAsFile())
            continue;

        // A crash file with this pid means the run already has its report, so no second one is
        // made. The flag is still deleted and the run counted.
        if (folder.findChildFiles (juce::File::findFiles, false, "crash-*-" + otherPid + ".txt").isEmpty())
            writeCrashFile (juce::String (vanishedRunText) + flag.loadFileAsString(), otherPid);

        flag.deleteFile();
        write ("app", "previous run (pid " + otherPid + ") did not close properly");
        ++count;
    }

    return count;
}

juce::String FileLog::crashFileHeader (juce::Time now) const
{
    // writeCrashFileFromHandler builds the same header by hand, so a change of layout here needs
    // the same change there.
    return juce::String ("Orvo ") + versionText + "  " + juce::SystemStats::getOperatingSystemName() + "\n"
           + now.toISO8601 (true) + "\n\n";
}

void FileLog::writeCrashFile (const juce::String& report, const juce::String& crashPid)
{
    const auto now = juce::Time::getCurrentTime();
    const auto quoted = recentLines (crashLineCount).joinIntoString ("\n");
    // Everything is brought to LF first. The flag text may already hold CR LF, which a single
    // replacement would turn into CR CR LF.
    const auto text = (crashFileHeader (now) + report + "\n\nLast log lines:\n" + quoted + "\n")
                          .replace ("\r\n", "\n")
                          .replace ("\n", "\r\n");

    folder.createDirectory();
    const auto target = folder.getChildFile ("crash-" + now.formatted ("%Y%m%d-%H%M%S") + "-" + crashPid + ".txt");

    // The text goes to a temporary file that replaces the target only after a successful flush, so
    // an early return leaves no partial crash file. The inner scope closes the stream before the
    // swap.
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk() || ! out.writeText (text, false, false, nullptr))
            return;
        out.flush();
        if (out.getStatus().failed())
            return;
    }
    temporary.overwriteTargetFileWithTemporary();
}

juce::StringArray FileLog::recentLines (int n) const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray result;
    // Clamped at both ends: a negative n gives no lines, and 60 with 3 lines held gives all 3,
    // starting at index 0.
    const auto count = (size_t) juce::jlimit (0, (int) lines.size(), n);
    for (auto i = lines.size() - count; i < lines.size(); ++i)
        result.add (lines[i]);
    return result;
}

int FileLog::linesWritten() const
{
    const juce::ScopedLock sl (lock);
    return written;
}

juce::File FileLog::runFlagFile() const
{
    const juce::ScopedLock sl (lock);
    return flagFile;
}

void FileLog::installCrashHandler()
{
    // Builds the logger now, since constructing it allocates and must not first happen inside the
    // handler. The pointer is stored before the handler is installed, so a crash right afterwards
    // finds it.
    auto& log = shared();
    copyInto (crashOsName, sizeof (crashOsName), juce::SystemStats::getOperatingSystemName().toRawUTF8());
    crashLog.store (&log, std::memory_order_release);
    Platform::installCrashHandler (&FileLog::crashCallback);
}

void FileLog::crashCallback (int signal, siginfo_t* info, void* context)
{
    static std::atomic<pid_t> handlingThread { 0 };
    const pid_t self = ::gettid();
    pid_t expected = 0;

    // The first thread to crash swaps 0 for its id and writes the report. If that thread crashes
    // again while doing so, expected equals self, and it skips straight to the default action
    // instead of looping.
    if (handlingThread.compare_exchange_strong (expected, self))
    {
        if (auto* log = crashLog.load (std::memory_order_acquire))
            log->handleCrash (signal, info, context);
    }
    else if (expected != self)
    {
        // Another thread is writing the report; the process ends when it is done.
        for (;;)
            ::pause();
    }

    // Restores the default action and raises the signal again, so the process ends with the
    // original signal as its cause.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    sigaction (signal, &fallback, nullptr);
    ::raise (signal);
}

// Writes the crash file before removing the flag: if the process dies in between, the flag is
// still there for the next start to find.
void FileLog::handleCrash (int signal, siginfo_t* info, void* context) noexcept
{
    Platform::CrashText report (crashReport, sizeof (crashReport));
    report.add ("Orvo crashed.\n\n");
    Platform::describeCrash (report, signal, info, context);
    writeCrashFileFromHandler (report.text(), report.length());

    // The crash file stands for this run now; the lock file goes too, as the
    // lock would be released a moment later anyway.
    if (flagPathSet.load (std::memory_order_acquire))
    {
        ::unlink (flagPath);
        // Checked separately, as a lock path that was too long is empty even when the flag path is
        // set.
        if (lockPath[0] != 0)
            ::unlink (lockPath);
    }
}

void FileLog::writeCrashFileFromHandler (const char* report, size_t reportLength) noexcept
{
    if (folderPath[0] == 0)
        return;

    ::mkdir (folderPath, 0755);

    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    const int offset = utcOffsetSeconds.load (std::memory_order_relaxed);
    // Adding the offset first makes civilFrom return local time, matching the names and stamps
    // that writeCrashFile produces.
    const auto local = civilFrom ((long long) now.tv_sec + offset);
    const long long millis = now.tv_nsec / 1000000;

    // The folder path is shorter than PATH_MAX, and the 64 extra bytes hold the rest of the name;
    // partPath adds 8 more for ".part".
    char targetPath[PATH_MAX + 64];
    Platform::CrashText target (targetPath, sizeof (targetPath));
    target.add (folderPath).add ("/crash-");
    addPadded (target, local.year, 4);
    addPadded (target, local.month, 2);
    addPadded (target, local.day, 2);
    target.add ("-");
    addPadded (target, local.hour, 2);
    addPadded (target, local.minute, 2);
    addPadded (target, local.second, 2);
    target.add ("-").addDecimal (::getpid()).add (".txt");

    char partPath[PATH_MAX + 72];
    Platform::CrashText part (partPath, sizeof (partPath));
    // Until the final rename the name ends in ".part", so a search for "crash-*.txt" does not pick
    // up an unfinished file.
    part.add (targetPath).add (".part");

    char stampText[64];
    Platform::CrashText stamp (stampText, sizeof (stampText));
    addPadded (stamp, local.year, 4);
    stamp.add ("-");
    addPadded (stamp, local.month, 2);
    stamp.add ("-");
    addPadded (stamp, local.day, 2);
    stamp.add ("T");
    addPadded (stamp, local.hour, 2);
    stamp.add (":");
    addPadded (stamp, local.minute, 2);
    stamp.add (":");
    addPadded (stamp, local.second, 2);
    stamp.add (".");
    addPadded (stamp, millis, 3);
    if (offset == 0)
    {
        stamp.add ("Z");
    }
    else
    {
        // The sign is written separately from the size, so it survives when the hours are 0: -1800
        // gives 30 minutes and "-00:30", and 19800 gives 330 and "+05:30".
        const int minutes = (offset < 0 ? -offset : offset) / 60;
        stamp.add (offset < 0 ? "-" : "+");
        addPadded (stamp, minutes / 60, 2);
        stamp.add (":");
        addPadded (stamp, minutes % 60, 2);
    }

    // If the crash interrupted a push, this gives up after its retries and returns 0; the report
    // is then written without log lines.
    const size_t quotedLength = tail.snapshot (crashLines, sizeof (crashLines));

    const int fd = ::open (partPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    CrLfWriter out (fd);
    out.add ("Orvo ");
    out.add (versionText);
    out.add ("  ");
    out.add (crashOsName);
    out.add ("\n");
    out.add (stampText);
    out.add ("\n\n");
    out.add (report, reportLength);
    out.add ("\n\nLast log lines:\n");
    out.add (crashLines, quotedLength);
    out.add ("\n");
    // Has to come before the close, as it writes out what is still buffered. Its result decides
    // whether the part file gets its final name or is deleted.
    const bool ok = out.finish();
    ::close (fd);

    if (ok)
        ::rename (partPath, targetPath);
    else
        ::unlink (partPath);
}
