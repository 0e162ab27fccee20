#pragma once

#include "foundation/CrashTail.h"
#include "platform/NamedLock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <deque>
#include <memory>

// The one process-wide logger. Any thread but the audio thread writes a
// line with a category and a text; the line goes to a ring of the last 500
// lines and is appended at once to "orvo.log" in the "Logs" folder. The same
// object keeps a run flag for the process ("running-<pid>.flag", backed by
// the named lock "Orvo-run-<pid>" held for the life of the process), turns
// the flags of earlier processes that vanished into crash files at start,
// and writes a crash file with a stack description when the program crashes
// (once the crash handler is installed).
class FileLog
{
public:
    static constexpr int ringSize = 500;
    static constexpr int maxTextLength = 500;
    static constexpr int crashLineCount = 60;
    // A log file larger than this is moved to "orvo.old.log" before an append.
    static constexpr juce::int64 rotateAbove = 262144;

    // A logger on the given "Logs" folder, which is made on disk. The process
    // has one, shared(); tests make their own on folders of their own.
    explicit FileLog (const juce::File& logsFolder);

    // Removes the run flag, then releases the run lock.
    ~FileLog();

    // The process's logger, made on first use; it lives until process exit.
    static FileLog& shared();

    // "Logs" in the per-user folder (the folder of the interface settings).
    static juce::File defaultLogsFolder();

    // Formats a line, keeps it in the ring and appends it to "orvo.log".
    void write (const juce::String& category, const juce::String& text);

    // Once per logger: logs the description, reports vanished runs, takes the
    // run lock and writes the run flag. Later calls return at once.
    void startRun (const juce::String& description);

    // Turns the flags of vanished processes into crash files (unless one
    // exists for that process) and deletes them; flags of live processes are
    // left alone. Returns the number of vanished runs handled.
    int reportUncleanExits();

    // Writes "crash-<local time %Y%m%d-%H%M%S>-<pid text>.txt" with CR LF line ends.
    void writeCrashFile (const juce::String& report, const juce::String& pidText);

    // The last n lines of the ring, oldest first.
    juce::StringArray recentLines (int n) const;

    // Lines this logger has written since it was made.
    int linesWritten() const;

    juce::File logsFolder() const { return folder; }

    // This run's flag file; empty before startRun and when the run lock could not be taken.
    juce::File runFlagFile() const;

    //==========================================================================
    // Crash files waiting to be reported ("crash-*.txt" in the log folder).

    // The crash files, newest first (by name, descending).
    juce::Array<juce::File> crashFiles() const;
    // Each crash file, followed by its ".trace" companion when there is one.
    juce::Array<juce::File> crashAndTraceFiles() const;
    // "==== <name> ====", then the file's first 65536 characters, per crash
    // file while the text so far is at most 65536 characters.
    juce::String crashText() const;
    // Moves the crash and trace files into "seen", which keeps the 10
    // newest "crash-*" files.
    void markCrashFilesSeen() const;

    // Installs crashCallback for the crash signals of this process, bound to shared().
    static void installCrashHandler();

    // The signal handler: writes the crash file of shared() and removes its
    // run flag, then lets the signal end the process.
    static void crashCallback (int signal, siginfo_t* info, void* context);

    // The crash file and flag removal of this logger, inside a signal handler:
    // only calls that are safe there, no lock, no heap.
    void handleCrash (int signal, siginfo_t* info, void* context) noexcept;

    // CR, LF and TAB become spaces, then the ends are trimmed; more than 500
    // characters are cut to 500 and end with "…".
    static juce::String cleanText (const juce::String& text);

    // "%Y-%m-%d %H:%M:%S.mmm", two spaces, the category padded to 6 (a longer
    // one stays whole), two spaces, the cleaned text.
    static juce::String formatLine (const juce::String& category, const juce::String& text, juce::Time when);

    // The first line of a crash file's report for a vanished run.
    static const char* const vanishedRunText;

    FileLog (const FileLog&) = delete;
    FileLog& operator= (const FileLog&) = delete;

private:
    void appendToFile (const juce::String& line);
    juce::String crashFileHeader (juce::Time now) const;
    void publishRunPaths (const juce::File& flag, const juce::File& lockFile) noexcept;
    void writeCrashFileFromHandler (const char* report, size_t reportLength) noexcept;

    juce::CriticalSection lock;
    std::deque<juce::String> lines;
    int written = 0;
    bool runStarted = false;
    const juce::File folder;
    juce::File flagFile;
    std::unique_ptr<NamedLock> runLock;
    const juce::String pidText;

    // What the crash handler reads: copies made in advance, published through atomics.
    CrashTail tail;
    char folderPath[PATH_MAX] {};
    char flagPath[PATH_MAX] {};
    char lockPath[PATH_MAX] {};
    std::atomic<bool> flagPathSet { false };
    std::atomic<int> utcOffsetSeconds { 0 };
};
