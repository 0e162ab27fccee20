/*
 * Starts the desktop's opener without a shell and looks up whether a link scheme has a program.
 * openOutside checks the target, then gives it to the launcher in place or, when there is none, to
 * spawnOpener, which leaves the new process to a background thread that collects its exit status.
 * canOpenOutside starts nothing: it takes the scheme, builds the list of MIME files afresh from
 * the environment and looks for a desktop file that exists. The two lookups share no state; the
 * launcher in place and the list of running openers each have a mutex of their own.
 */
#include "platform/OutsideOpener.h"

#include "platform/SpawnAttributes.h"
#include "platform/UserPlaces.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Platform
{
namespace
{
constexpr size_t longestTarget = 8192;
constexpr juce::int64 longestMimeList = 1 << 20;

std::mutex launcherLock;
// Empty means xdg-open. Read and changed only with launcherLock held.
OutsideLauncher launcherInPlace;

// Waits for the openers we started, so that none is left as a zombie. The
// thread runs only while an opener lives, and a module unload (its static
// destructor) ends it at once; an opener still running then is left alone.
class OpenerReaper
{
public:
    static OpenerReaper& shared()
    {
        static OpenerReaper reaper;
        return reaper;
    }

    void watch (pid_t pid)
    {
        std::lock_guard<std::mutex> hold (lock);
        children.push_back (pid);
        // run() clears this flag as its last act under the lock, so once it reads false here the
        // old thread needs the lock no more, and joining it while holding the lock can't deadlock.
        // The join must come first: assigning to a std::thread that is still joinable ends the
        // process.
        if (! running)
        {
            // The old thread has left its loop; it only has to finish.
            if (worker.joinable())
                worker.join();
            running = true;
            worker = std::thread ([this] { run(); });
        }
        // A thread already in its wait checks the new child at once instead of at the next 200 ms
        // turn.
        wake.notify_one();
    }

    ~OpenerReaper()
    {
        {
            // Set under the lock so that run() can't miss it between its test and its wait. The
            // lock is let go before the join, because run() must take it again to leave the wait.
            std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold (lock);
        while (! stopping)
        {
            children.erase (std::remove_if (children.begin(), children.end(),
                                            [] (pid_t pid) {
                                                int status = 0;
                                                // WNOHANG, since this runs with the lock held: a
                                                // blocking wait would stall watch() and the
                                                // destructor until the opener ends. A result of 0
                                                // means still running and keeps the pid for the next
                                                // round, as does EINTR.
                                                const auto r = ::waitpid (pid, &status, WNOHANG);
                                                // ECHILD: the host reaps children itself.
                                                return r == pid || (r < 0 && errno != EINTR);
                                            }),
                            children.end());
            if (children.empty())
                break;
            // Nothing signals the end of a child here, so the thread polls. The wait releases the
            // lock, which lets watch() add a pid meanwhile.
            wake.wait_for (hold, std::chrono::milliseconds (200));
        }
        running = false;
    }

    std::mutex lock;
    std::condition_variable wake;
    std::vector<pid_t> children;
    std::thread worker;
    bool running = false, stopping = false;
};

// The length is counted in UTF-8 bytes, not characters: 8192 bytes pass and 8193 don't, so a text
// of 4097 two-byte letters is refused.
bool acceptableTarget (const juce::String& target)
{
    if (target.isEmpty() || target.startsWithChar ('-') || target.getNumBytesAsUTF8() > longestTarget)
        return false;

    for (auto p = target.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    return true;
}

bool spawnOpener (const juce::String& target)
{
    // Must outlive the spawn call, as argv points into this string.
    const auto argument = target.toStdString();
    char* argv[] = { const_cast<char*> ("xdg-open"), const_cast<char*> (argument.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    // The order counts: stderr copies descriptor 1, which must already be /dev/null. Closing
    // everything from 3 up comes last and keeps the host's open files and sockets out of the
    // child.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    // In a session of its own, so that the host's terminal does not reach it.
    const SpawnAttributes attributes (true);
    pid_t pid = 0;
    // The result is the error number itself; errno is not used. On failure there is no child, so
    // nothing goes to the reaper.
    const int failed = posix_spawnp (&pid, argv[0], &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy (&actions);

    if (failed != 0)
        return false;

    OpenerReaper::shared().watch (pid);
    return true;
}

// The scheme of a link in lower case ("" for a path or anything else).
juce::String schemeOf (const juce::String& target)
{
    const int colon = target.indexOfChar (':');
    if (colon < 1 || ! juce::CharacterFunctions::isLetter (target[0]))
        return {};

    const auto scheme = target.substring (0, colon);
    if (! scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-"))
        return {};
    return scheme.toLowerCase();
}

// An XDG folder list ("XDG_DATA_DIRS"): its absolute entries, else the default.
juce::Array<juce::File> xdgFolders (const char* variable, const char* fallback)
{
    const char* value = std::getenv (variable);
    // A variable that is set but empty counts as unset. One with a value replaces the fallback
    // whole, and its relative entries are dropped: "/opt/share:rel" leaves only /opt/share.
    const auto text = juce::String (juce::CharPointer_UTF8 (value != nullptr && value[0] != 0 ? value : fallback));

    juce::Array<juce::File> folders;
    for (auto& entry : juce::StringArray::fromTokens (text, ":", ""))
        if (entry.startsWithChar ('/'))
            folders.add (juce::File (entry));
    return folders;
}

struct MimeLists
{
    juce::Array<juce::File> files;
    juce::Array<juce::File> applicationFolders;
};

// Collects the files that may name handlers and the folders where their desktop files live. The
// paths are only built here; whether they exist is checked by the users of the lists.
MimeLists mimeLists()
{
    // "Foo:BAR" gives foo-mimeapps.list and bar-mimeapps.list, both ahead of the plain
    // mimeapps.list in each folder.
    juce::StringArray desktops;
    if (const char* current = std::getenv ("XDG_CURRENT_DESKTOP"))
        desktops = juce::StringArray::fromTokens (juce::String (juce::CharPointer_UTF8 (current)).toLowerCase(), ":", "");
    desktops.removeEmptyStrings();

    const auto addLists = [&desktops] (juce::Array<juce::File>& files, const juce::File& folder) {
        for (auto& desktop : desktops)
            files.add (folder.getChildFile (desktop + "-mimeapps.list"));
        files.add (folder.getChildFile ("mimeapps.list"));
    };

    MimeLists lists;
    auto configFolders = xdgFolders ("XDG_CONFIG_DIRS", "/etc/xdg");
    configFolders.insert (0, xdgFolder ("XDG_CONFIG_HOME", ".config"));
    for (auto& folder : configFolders)
        addLists (lists.files, folder);

    auto dataFolders = xdgFolders ("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    dataFolders.insert (0, xdgFolder ("XDG_DATA_HOME", ".local/share"));
    for (auto& folder : dataFolders)
    {
        const auto applications = folder.getChildFile ("applications");
        lists.applicationFolders.add (applications);
        addLists (lists.files, applications);
        lists.files.add (applications.getChildFile ("mimeinfo.cache"));
    }
    return lists;
}

// The desktop files that the list names for the MIME type, in its
// default, added and cache sections.
juce::StringArray handlersIn (const juce::File& list, const juce::String& mimeType)
{
    // A missing or oversized list counts as one that names nothing, so the search goes on with the
    // next file.
    juce::StringArray found;
    if (! list.existsAsFile() || list.getSize() > longestMimeList)
        return found;

    bool counted = false;
    for (auto line : juce::StringArray::fromLines (list.loadFileAsString()))
    {
        line = line.trim();
        if (line.startsWithChar ('['))
        {
            // Any other header turns counting off, so entries under "[Removed Associations]" don't
            // count as handlers.
            counted = line == "[Default Applications]" || line == "[Added Associations]" || line == "[MIME Cache]";
            continue;
        }
        // "x-scheme-handler/foo=a.desktop;b.desktop;" gives a.desktop and b.desktop; the empty
        // piece after a last semicolon is removed below.
        if (counted && line.upToFirstOccurrenceOf ("=", false, false).trim().equalsIgnoreCase (mimeType))
            found.addTokens (line.fromFirstOccurrenceOf ("=", false, false), ";", "");
    }
    found.trim();
    found.removeEmptyStrings();
    return found;
}
} // namespace

bool openOutside (const juce::String& target)
{
    if (! acceptableTarget (target))
        return false;

    // Copied under the lock but called after it is released, so a slow launcher holds up nobody
    // and one that makes a ScopedOutsideLauncher itself doesn't deadlock.
    OutsideLauncher launcher;
    {
        std::lock_guard<std::mutex> hold (launcherLock);
        launcher = launcherInPlace;
    }
    return launcher ? launcher (target) : spawnOpener (target);
}

bool canOpenOutside (const juce::String& target)
{
    // Only the scheme is judged, so true doesn't promise that openOutside accepts the target.
    const auto scheme = schemeOf (target);
    if (scheme.isEmpty() || scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file")
        return true;

    const auto lists = mimeLists();
    // One hit is enough, so the order of the files decides only how soon the search ends. Names
    // with a "/" are skipped, which keeps the lookup inside the applications folders; a name whose
    // desktop file is gone doesn't count.
    for (auto& list : lists.files)
        for (auto& handler : handlersIn (list, "x-scheme-handler/" + scheme))
            if (! handler.containsChar ('/') && handler.endsWith (".desktop"))
                for (auto& folder : lists.applicationFolders)
                    if (folder.getChildFile (handler).existsAsFile())
                        return true;
    return false;
}

ScopedOutsideLauncher::ScopedOutsideLauncher (OutsideLauncher launcher)
{
    std::lock_guard<std::mutex> hold (launcherLock);
    // Each object keeps the launcher it replaced and puts it back at its end, so nested ones must
    // end in reverse order of their making.
    previous = std::exchange (launcherInPlace, std::move (launcher));
}

ScopedOutsideLauncher::~ScopedOutsideLauncher()
{
    std::lock_guard<std::mutex> hold (launcherLock);
    launcherInPlace = std::move (previous);
}
} // namespace Platform
