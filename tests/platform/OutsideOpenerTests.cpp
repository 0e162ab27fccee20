/*
 * Exercises handing a link or path to the desktop, in three stages. A recording launcher first
 * shows which targets are passed on and which are refused. A small script named xdg-open, placed
 * first on PATH, then shows what a real child process receives and that it is reaped. Last,
 * desktop association lists written below a temporary folder decide whether a market: link counts
 * as openable. Environment changes last as long as the ScopedVariable objects that make them.
 */
#include <gtest/gtest.h>

#include "platform/OutsideOpener.h"
#include "platform/UserPlaces.h"
#include "support/ChildProcesses.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// Sets an environment variable for as long as it lives.
class ScopedVariable
{
public:
    ScopedVariable (const char* variable, const juce::String& value) : name (variable)
    {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may not survive the change.
        if (const char* old = std::getenv (name))
            previous = old;
        setenv (name, value.toRawUTF8(), 1);
    }

    // A variable that was unset before is removed again, not left behind as an empty string.
    ~ScopedVariable()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    // Kept as a bare pointer and used again in the destructor, so the name must outlive this
    // object; string literals do.
    const char* name;
    // Empty means the variable was not set, which differs from being set to an empty string.
    std::optional<std::string> previous;
};

// The children of this process in the zombie state.
int zombieChildren()
{
    int count = 0;
    for (const auto& child : orvo::test::childProcesses())
        if (child.state == 'Z')
            ++count;
    return count;
}

// Polls up to 500 times with 10 ms pauses, about 5 seconds plus the time the condition takes. The
// condition is asked once more at the end, so it must bear being called again after it has held.
bool waitFor (const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return condition();
}
} // namespace

TEST (OutsideOpener, HandsAcceptableTargetsOverUnchangedAndRefusesTheRest)
{
    // Declared before the launcher, whose callback holds a reference to it.
    juce::StringArray launched;
    Platform::ScopedOutsideLauncher launcher ([&launched] (const juce::String& target) {
        launched.add (target);
        return true;
    });

    // Spaces, shell characters and UTF-8 bytes are no reason to refuse a target; the list
    // comparison below also checks order and that nothing was altered.
    const juce::String accepted[] = {
        "https://www.lodestar21.com/store/com.android.chrome",
        "/home/someone/My Presets; rm -rf $(echo ~)",
        "market://details?id=com.google.android.webview",
        juce::String::fromUTF8 ("/tmp/Kl\xc3\xa4nge"),
    };
    for (auto& target : accepted)
        EXPECT_TRUE (Platform::openOutside (target)) << target;
    EXPECT_EQ (launched, juce::StringArray (accepted, juce::numElementsInArray (accepted)));

    launched.clear();
    // Refused are an empty target, a leading dash that a program could read as an option, control
    // characters including 0x7f, and a link of 18 + 8192 = 8210 characters.
    const juce::String refused[] = {
        "", "-", "--help", "https://a.example/\nsecond line", "a\tb", juce::String ("x") + juce::String::charToString (0x7f),
        "https://a.example/" + juce::String::repeatedString ("a", 8192),
    };
    for (auto& target : refused)
        EXPECT_FALSE (Platform::openOutside (target)) << target.quoted();
    EXPECT_TRUE (launched.isEmpty());
}

TEST (OutsideOpener, StartsXdgOpenWithTheTargetAsItsOneArgumentAndReapsIt)
{
    // A stand-in xdg-open first on the path, writing what it was given.
    const auto folder = juce::File::createTempFile ("opener");
    ASSERT_TRUE (folder.createDirectory());
    const auto record = folder.getChildFile ("given.txt");
    const auto script = folder.getChildFile ("xdg-open");
    // The script records its argument count and first argument in a .part file, then renames it.
    // The record therefore appears under its final name with its content complete, and waiting for
    // the file to exist is enough.
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.getFullPathName()
                                         + ".part\" && mv \"" + record.getFullPathName() + ".part\" \""
                                         + record.getFullPathName() + "\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    // With an empty launcher installed, openOutside goes on to start xdg-open from PATH.
    Platform::ScopedOutsideLauncher realOpener (Platform::OutsideLauncher {});
    // Taken beforehand so that zombies left by earlier tests in this process are not blamed on the
    // opener.
    const auto zombiesBefore = zombieChildren();
    {
        // The script's folder comes first so that it wins over an installed xdg-open; the system
        // folders stay because the script needs mv.
        ScopedVariable path ("PATH", folder.getFullPathName() + ":/usr/bin:/bin");
        // Were a shell to interpret this text, the $(touch ...) part would create a file named
        // ran, which is looked for below.
        const juce::String target = "https://a.example/x?a=1&b=$(touch " + folder.getFullPathName() + "/ran) `id` 'q'";
        ASSERT_TRUE (Platform::openOutside (target));

        ASSERT_TRUE (waitFor ([&] { return record.existsAsFile(); }));
        EXPECT_EQ (record.loadFileAsString(), "1\n" + target + "\n");
        EXPECT_FALSE (folder.getChildFile ("ran").exists());

        // The opener does not stay behind as a zombie.
        EXPECT_TRUE (waitFor ([&] { return zombieChildren() <= zombiesBefore; }));
    }
    {
        // Without an xdg-open on the path nothing starts.
        ScopedVariable path ("PATH", folder.getChildFile ("empty").getFullPathName());
        EXPECT_FALSE (Platform::openOutside ("https://a.example/"));
    }
    folder.deleteRecursively();
}

TEST (OutsideOpener, KnowsALinkSchemeOnlyWhenTheDesktopNamesAnInstalledProgram)
{
    // Only the test's own folders count: no system list answers.
    const auto root = juce::File::createTempFile ("xdg");
    ASSERT_TRUE (root.createDirectory());
    ScopedVariable configHome ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName());
    ScopedVariable dataHome ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName());
    ScopedVariable configDirs ("XDG_CONFIG_DIRS", root.getChildFile ("etc").getFullPathName());
    ScopedVariable dataDirs ("XDG_DATA_DIRS", root.getChildFile ("share").getFullPathName());
    // The value is a colon-separated list, and its second entry is what makes gnome-mimeapps.list
    // count in the third case.
    ScopedVariable desktop ("XDG_CURRENT_DESKTOP", "X-Test:GNOME");

    const auto applications = root.getChildFile ("data/applications");
    ASSERT_TRUE (applications.createDirectory());
    // The one installed program. The gone.desktop named in some lists is never created.
    ASSERT_TRUE (applications.getChildFile ("store.desktop").replaceWithText ("[Desktop Entry]\n"));
    root.getChildFile ("share/applications").createDirectory();
    root.getChildFile ("etc").createDirectory();

    const juce::String link = "market://details?id=com.android.chrome";
    // Asked while no list exists yet, so these answers cannot depend on an association.
    for (const char* always : { "https://a.example/", "HTTP://a.example/", "mailto:someone@a.example", "file:///tmp",
                                "/tmp/a folder" })
        EXPECT_TRUE (Platform::canOpenOutside (always)) << always;
    EXPECT_FALSE (Platform::canOpenOutside (link));

    struct Case
    {
        const char* file;
        const char* text;
        bool opens;
    };
    // An association with a missing program falls through to the next one, as in
    // gone.desktop;store.desktop. Letter case and spaces around the equals sign do not matter, but
    // the whole scheme must match: marketplace does not answer for market.
    const Case cases[] = {
        { "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/market=store.desktop\n", true },
        { "config/mimeapps.list", "[Added Associations]\nx-scheme-handler/market=gone.desktop;store.desktop;\n", true },
        { "config/gnome-mimeapps.list", "[Default Applications]\nx-scheme-handler/market=store.desktop\n", true },
        { "etc/mimeapps.list", "[Default Applications]\nX-Scheme-Handler/Market = store.desktop\n", true },
        { "share/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/market=store.desktop;\n", true },
        // A program that is not installed, a removed association, another scheme.
        { "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/market=gone.desktop\n", false },
        { "config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/market=store.desktop\n", false },
        { "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/marketplace=store.desktop\n", false },
        { "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/market=../data/applications/store.desktop\n", false },
    };
    for (const auto& c : cases)
    {
        const auto list = root.getChildFile (c.file);
        ASSERT_TRUE (list.getParentDirectory().createDirectory());
        ASSERT_TRUE (list.replaceWithText (c.text));
        EXPECT_EQ (Platform::canOpenOutside (link), c.opens) << c.file << ": " << c.text;
        // Each list goes before the next case, or an earlier match would answer for a later case
        // that expects false.
        list.deleteFile();
    }
    root.deleteRecursively();
}
