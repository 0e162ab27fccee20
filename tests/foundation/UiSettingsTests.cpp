/*
 * Exercises the settings file through its whole life on disk: defaults, delayed and final saves,
 * file modes, sharing between holders, and damaged or dangerous content. Each test works in a home
 * folder of its own and usually opens the settings, changes them, lets go and then looks at the
 * file or opens it again. Letting go of the last holder is what saves and closes, so the inner
 * blocks matter: a holder that lived longer would hand its old object to the next caller. Delayed
 * saves need the message loop to run on the test's thread.
 */
#include <gtest/gtest.h>

#include "foundation/UiSettings.h"
#include "support/IsolatedHome.h"
#include "support/Watchdog.h"

#include <juce_events/juce_events.h>

#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Gives 0 for a missing file, which matches none of the expected modes. lstat looks at a link
// itself, not at its target.
mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

juce::File settingsFile (const orvo::test::IsolatedHome& home)
{
    return juce::File (juce::String (home.path().string())).getChildFile (".config/LODESTAR21/Interface.settings");
}

// Counts the times a file is put in place in its folder (the properties
// file writes a temporary file and moves it over the old one).
class WriteCounter
{
public:
    // Watches the folder, which must already exist, because a watch on the file would stay with
    // the old one after a move replaces it.
    explicit WriteCounter (const juce::File& target) : name (target.getFileName())
    {
        // Non-blocking reads let count() return when no event is waiting.
        fd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0)
            inotify_add_watch (fd, target.getParentDirectory().getFullPathName().toRawUTF8(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }

    ~WriteCounter()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool ok() const { return fd >= 0; }

    // Takes in all waiting events and returns the total since the watch began, not the number
    // since the last call.
    int count()
    {
        alignas (inotify_event) char buffer[4096];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            // An empty queue makes the non-blocking read fail with -1, which ends the loop.
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (p);
                // Events of the temporary file carry another name and are skipped, so a write
                // followed by a move counts once. The name is padded with zero bytes, and the
                // comparison stops at the first.
                if (event->len > 0 && name == event->name)
                    ++writes;
                // Events vary in size: len counts the name and its padding after the fixed part.
                p += sizeof (inotify_event) + event->len;
            }
        }
        return writes;
    }

private:
    juce::String name;
    int fd = -1;
    int writes = 0;
};

// Runs the message loop until the condition holds or the time is up.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before the clock, so one that already holds succeeds even with no
    // time left.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        // Timers fire only while messages are dispatched, so a plain sleep would never let the
        // save happen.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace

TEST (UiSettings, OptionsPlaceTheFileInTheConfigFolder)
{
    orvo::test::IsolatedHome home;
    const auto o = UiSettings::options();

    EXPECT_EQ (o.applicationName, "Interface");
    EXPECT_EQ (o.filenameSuffix, "settings");
    EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_FALSE (o.doNotSave);
    EXPECT_EQ (o.millisecondsBeforeSaving, 500);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (o.processLock, nullptr);
    EXPECT_EQ (o.getDefaultFile(), settingsFile (home));

    // The options are asked for again so that the path is worked out under the changed
    // environment.
    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (UiSettings::options().getDefaultFile(), settingsFile (home)) << "~/.config without XDG_CONFIG_HOME";
}

TEST (UiSettings, MissingFileGivesDefaultsAndIsSavedPrivately)
{
    orvo::test::IsolatedHome home;
    const auto file = settingsFile (home);

    {
        // Each default is returned without being stored, so reading alone leaves nothing to save.
        auto settings = UiSettings::shared();
        EXPECT_DOUBLE_EQ (settings->file.getDoubleValue ("zoom", 1.25), 1.25);
        EXPECT_EQ (settings->file.getIntValue ("width", 1280), 1280);
        EXPECT_TRUE (settings->file.getBoolValue ("engineSleep", true));
        EXPECT_EQ (settings->file.getValue ("centralTickets", "[]"), "[]");
        EXPECT_FALSE (file.getParentDirectory().exists()) << "nothing is written before a change";

        settings->file.setValue ("centralTickets", "[\"secret\"]");
    }

    // The last holder let go: saved at once, readable by its owner only.
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (modeOf (file), 0600u);
    EXPECT_EQ (modeOf (file.getParentDirectory()), 0700u);

    // A file loosened by someone is tightened when it is opened.
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);
    // Opening is enough to restore the mode, as no value is changed before it is checked.
    auto again = UiSettings::shared();
    EXPECT_EQ (again->file.getValue ("centralTickets"), "[\"secret\"]");
    EXPECT_EQ (modeOf (file), 0600u);
}

TEST (UiSettings, UnreadableFileGivesDefaults)
{
    orvo::test::IsolatedHome home;
    const auto file = settingsFile (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The text breaks off inside a tag, as after an interrupted write.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"zoom\" val="));

    auto settings = UiSettings::shared();
    EXPECT_FALSE (settings->file.containsKey ("zoom"));
    EXPECT_DOUBLE_EQ (settings->file.getDoubleValue ("zoom", 1.25), 1.25);
}

TEST (UiSettings, HoldersShareOneObjectUntilTheLastLetsGo)
{
    orvo::test::IsolatedHome home;
    const auto file = settingsFile (home);

    {
        auto first = UiSettings::shared();
        auto second = UiSettings::shared();
        ASSERT_EQ (first.get(), second.get());

        first->file.setValue ("zoom", 1.5);
        EXPECT_DOUBLE_EQ (second->file.getDoubleValue ("zoom", 1.25), 1.5) << "seen at once";
        EXPECT_FALSE (second->file.containsKey ("Zoom")) << "key names are case-sensitive";
        // The two spellings are separate keys, so this must leave "zoom" at 1.5. Both are looked
        // for again after the reload.
        second->file.setValue ("Zoom", 3.0);
        EXPECT_DOUBLE_EQ (first->file.getDoubleValue ("zoom"), 1.5);
    }

    // Another process changes the file while no holder is left...
    {
        // This object bypasses the shared one and loads what the holders saved on release. Its own
        // save therefore keeps both zoom values and adds the width.
        juce::PropertiesFile other (file, UiSettings::options());
        other.setValue ("width", 999);
        ASSERT_TRUE (other.saveIfNeeded());
    }

    // ...and the next holder reads it again.
    auto next = UiSettings::shared();
    EXPECT_EQ (next->file.getIntValue ("width"), 999);
    EXPECT_DOUBLE_EQ (next->file.getDoubleValue ("zoom"), 1.5);
    EXPECT_DOUBLE_EQ (next->file.getDoubleValue ("Zoom"), 3.0);
}

TEST (UiSettings, PrivateCacheHandsOutOneObjectPerLife)
{
    orvo::test::IsolatedHome home;
    UiSettings::Cache cache;

    auto a = UiSettings::lockOrCreate (cache);
    auto b = UiSettings::lockOrCreate (cache);
    EXPECT_EQ (a.get(), b.get());
    // The temporary holder from shared() ends with this statement, so it does not keep a second
    // object alive.
    EXPECT_NE (a.get(), UiSettings::shared().get()) << "a cache of its own";

    a.reset();
    b.reset();
    // The cache does not own the object: once both holders are gone it has expired, and the next
    // call has to create a new one.
    EXPECT_TRUE (cache.settings.expired());
    EXPECT_NE (UiSettings::lockOrCreate (cache), nullptr);
}

TEST (UiSettings, TenQuickChangesGiveOneWrite)
{
    orvo::test::IsolatedHome home;
    const auto file = settingsFile (home);
    // The folder is made up front because the watch is placed before the settings create anything.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    WriteCounter writes (file);
    ASSERT_TRUE (writes.ok());

    auto settings = UiSettings::shared();

    // The save timer fires on this (the message) thread, so nothing can be
    // written while the changes are made.
    // (How long after the last change is JUCE's timer's business: it may
    // fire up to a few hundred milliseconds early, so no time is checked.)
    for (int i = 0; i < 10; ++i)
        settings->file.setValue ("frameRate", 50 + i);
    EXPECT_EQ (writes.count(), 0);

    ASSERT_TRUE (pumpUntil ([&] { return writes.count() > 0; }, 10000)) << "saved at last";

    // The wait is well beyond the 500 ms save delay, so a second write caused by the ten changes
    // would show up in the count.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
    EXPECT_EQ (writes.count(), 1);
    EXPECT_EQ (modeOf (file), 0600u);

    // A separate object reads the file itself, as the shared one would answer from memory. The
    // last change was 50 + 9 = 59.
    juce::PropertiesFile onDisk (file, UiSettings::options());
    EXPECT_EQ (onDisk.getIntValue ("frameRate"), 59);
}

TEST (UiSettings, HostileFilesAreSetAsideBeforeTheyAreParsed)
{
    // The elements are never closed, so a parser that calls itself for each level would go 100000
    // levels down.
    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 100000; ++i)
        deep += "<VALUE name=\"zoom\">";

    struct Case
    {
        const char* name;
        std::string text;
    };
    // The binary text gives its length of 8 because it contains zero bytes, which would otherwise
    // end the string early.
    const Case cases[] = {
        { "deep nesting", deep },
        { "recursive entity", "<!DOCTYPE PROPERTIES [<!ENTITY a \"&xa;\">]><PROPERTIES><VALUE name=\"zoom\" val=\"&a;\"/></PROPERTIES>" },
        { "looping entity", "<!DOCTYPE PROPERTIES [<!ENTITY a \"xx;&\">]><PROPERTIES><VALUE name=\"zoom\" val=\"&a;\"/></PROPERTIES>" },
        { "not UTF-8", "<PROPERTIES><VALUE name=\"midiMap\" val=\"\xbb\"/></PROPERTIES>" },
        { "binary form", std::string ("PROP\x01\0\0\0", 8) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new home for each case keeps one case's file and its set-aside copy from being seen by
        // the next.
        orvo::test::IsolatedHome home;
        const auto file = settingsFile (home);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));

        {
            // Declared before the settings, it is destroyed after them, so the save on release is
            // timed as well.
            const orvo::test::Watchdog watchdog (std::string ("opening settings with ") + c.name);
            auto settings = UiSettings::shared();
            EXPECT_EQ (settings->file.getAllProperties().size(), 0);
            settings->file.setValue ("zoom", 1.5);
        }

        // Kept for a look, and a good file in its place from the next save on.
        juce::MemoryBlock aside;
        ASSERT_TRUE (file.getSiblingFile ("Interface.settings.damaged").loadFileAsData (aside));
        // Both sides go through the same UTF-8 conversion, so the case with an invalid byte can be
        // compared too.
        EXPECT_EQ (aside.toString().toStdString(), juce::String::fromUTF8 (c.text.data(), (int) c.text.size()).toStdString());
        EXPECT_DOUBLE_EQ (UiSettings::shared()->file.getDoubleValue ("zoom", 1.25), 1.5);
    }
}

TEST (UiSettings, ValuesThatJuceWouldParseAsHostileXmlAreDropped)
{
    orvo::test::IsolatedHome home;
    const auto file = settingsFile (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    // Escaped, the entity bomb passes the file's check; JUCE would parse the
    // value when it saves.
    const juce::String bomb ("<!DOCTYPE a [<!ENTITY a \"&xa;\">]><a>&a;</a>");
    // Building the document with XmlElement escapes the value, so the file is well formed and the
    // danger lies only inside one attribute.
    juce::XmlElement doc ("PROPERTIES");
    for (const auto& [name, value] : { std::pair<const char*, juce::String> { "midiMap", bomb }, { "width", "900" } })
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", name);
        e->setAttribute ("val", value);
    }
    ASSERT_TRUE (doc.writeTo (file));

    // It lasts to the end of the test and so covers loading, both saves and the reopening.
    const orvo::test::Watchdog watchdog ("saving settings with XML-like values");
    {
        auto settings = UiSettings::shared();
        // Only the bad value goes; its neighbour in the same file is kept.
        EXPECT_FALSE (settings->file.containsKey ("midiMap"));
        EXPECT_EQ (settings->file.getIntValue ("width"), 900);

        // The same from the running program, e.g. a device's name.
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        settings->file.setValue ("midiInputsSeen", juce::String (deep));
        settings->file.setValue ("height", 700);
        // The save must succeed without the bad value, so one device name cannot stop the other
        // settings from being stored.
        EXPECT_TRUE (settings->file.save());
        EXPECT_FALSE (settings->file.containsKey ("midiInputsSeen"));
    }

    auto again = UiSettings::shared();
    EXPECT_EQ (again->file.getIntValue ("width"), 900);
    EXPECT_EQ (again->file.getIntValue ("height"), 700);
    EXPECT_FALSE (again->file.containsKey ("midiInputsSeen"));
    // The file itself was acceptable, so dropping a value must not set the whole file aside.
    EXPECT_FALSE (file.getSiblingFile ("Interface.settings.damaged").exists());
}
