/*
 * Checks the page's small requests to its surroundings: dialog titles, the store link, error
 * logging, the about and owner answers, and giving text away. Calls go by name through
 * EditorRig::call, and the checks look at the answer and at the effect, such as the editor's title
 * map, the targets passed to a replaced launcher, the shared log or the real clipboard. Log,
 * settings folders and clipboard reach beyond a single rig, so the tests count log lines from a
 * mark, remove the desktop files they wrote and put a known text on the clipboard first.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "foundation/FileLog.h"
#include "platform/OutsideOpener.h"
#include "platform/PlatformHelpers.h"
#include "support/IgnoreXErrors.h"

#include <cstdlib>

using orvo::test::EditorRig;
using orvo::test::json;
using orvo::test::text;

namespace
{
// The log lines written under "js" since the given count of lines.
juce::StringArray jsLinesSince (int linesBefore)
{
    auto& log = FileLog::shared();
    juce::StringArray found;
    // Asks for just as many lines as were written since the mark, so earlier entries stay out.
    // What stands before the channel name is cut off, which lets the messages be compared as plain
    // text.
    for (auto& line : log.recentLines (log.linesWritten() - linesBefore))
        if (line.contains ("  js  "))
            found.add (line.fromFirstOccurrenceOf ("  js  ", false, false).trim());
    return found;
}
} // namespace

TEST (LodestarEditorShell, ChooserTitlesAreTrimmedCutAndOnlyReplacedByText)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const auto bank = [&e] { return e.chooserTitle ("exportAll", "Export all your presets"); };

    EXPECT_EQ (text (*rig.call ("chooserTitles", { json (R"({"exportAll": "  Alle Presets exportieren \t"})") })),
               "true");
    EXPECT_EQ (bank(), "Alle Presets exportieren");

    // One call carries three cases: a title of 200 characters, which is cut to the first 120, a
    // blank one, and a key the editor does not know, which is not stored.
    const auto longTitle = juce::String::repeatedString ("x", 200);
    // The var made for the call below takes this object over by reference count, so it is never
    // deleted by hand.
    auto* titles = new juce::DynamicObject();
    titles->setProperty ("saveMoment", longTitle);
    titles->setProperty ("exportAll", "   ");
    titles->setProperty ("somethingElse", "ignored");
    rig.call ("chooserTitles", { juce::var (titles) });
    EXPECT_EQ (e.chooserTitle ("saveMoment", "Save this moment"), longTitle.substring (0, 120));
    EXPECT_EQ (bank(), "Alle Presets exportieren"); // an empty title keeps the earlier one
    EXPECT_FALSE (e.chooserTitles.contains ("somethingElse"));

    // Not an object: nothing changes, and the answer is still true.
    for (const auto& notAnObject : { juce::var ("exportAll"), juce::var (), json (R"([{"exportAll": "A"}])") })
        EXPECT_EQ (text (*rig.call ("chooserTitles", { notAnObject })), "true");
    EXPECT_EQ (rig.call ("chooserTitles", {}), juce::var (true));
    EXPECT_EQ (bank(), "Alle Presets exportieren");
    // Only exportAll and saveMoment are held; the calls without an object have added nothing.
    EXPECT_EQ (e.chooserTitles.size(), 2);
}

TEST (LodestarEditorShell, OpenStoreOpensTheStoresLinkWhereTheDesktopHasAProgramElseTheWebPage)
{
    EditorRig rig;
    juce::StringArray opened;
    bool storeLinkStarts = true;
    // Replaces the system's opener while in scope. It notes each target and answers whether it
    // started: a market: link fails once storeLinkStarts is false, other targets succeed.
    Platform::ScopedOutsideLauncher launcher ([&] (const juce::String& target) {
        opened.add (target);
        return storeLinkStarts || ! target.startsWith ("market:");
    });

    // The test's desktop has no program for store links.
    EXPECT_EQ (rig.call ("openStore", { "chrome" }), juce::var (true));
    // The web view is also what a call without an argument asks for, hence the same page twice
    // below.
    EXPECT_EQ (rig.call ("openStore", { "webview" }), juce::var (true));
    EXPECT_EQ (rig.call ("openStore", {}), juce::var (true));
    EXPECT_EQ (opened, juce::StringArray ({ "https://www.lodestar21.com/store/com.android.chrome",
                                            "https://www.lodestar21.com/store/com.google.android.webview",
                                            "https://www.lodestar21.com/store/com.google.android.webview" }));

    // Once one is installed, the store's own link; the web page when it does not start.
    const auto config = juce::File (juce::CharPointer_UTF8 (std::getenv ("XDG_CONFIG_HOME")));
    const auto data = juce::File (juce::CharPointer_UTF8 (std::getenv ("XDG_DATA_HOME")));
    const auto list = config.getChildFile ("mimeapps.list");
    const auto program = data.getChildFile ("applications/store.desktop");
    // Both halves are needed for an installed handler: the list that names store.desktop for
    // market links, and the program entry it points to.
    ASSERT_TRUE (list.replaceWithText ("[Default Applications]\nx-scheme-handler/market=store.desktop\n"));
    ASSERT_TRUE (program.getParentDirectory().createDirectory() && program.replaceWithText ("[Desktop Entry]\n"));

    opened.clear();
    rig.call ("openStore", { "chrome" });
    // The second call tries the store link first and goes on to the web page when that does not
    // start, so two calls give three targets.
    storeLinkStarts = false;
    rig.call ("openStore", { "chrome" });
    EXPECT_EQ (opened, juce::StringArray ({ "market://details?id=com.android.chrome",
                                            "market://details?id=com.android.chrome",
                                            "https://www.lodestar21.com/store/com.android.chrome" }));

    // A web host that is not a web address opens nothing.
    opened.clear();
    storeLinkStarts = true;
    // Without the association the store link is not tried, which leaves the web address as the
    // only candidate, and its host is changed to a file: address here.
    list.deleteFile();
    rig.processor.settings->file.setValue ("endpointWeb", "file:///etc");
    EXPECT_EQ (rig.call ("openStore", { "chrome" }), juce::var (true));
    EXPECT_TRUE (opened.isEmpty());
    // The setting and the program entry are removed so that they do not reach into later tests.
    rig.processor.settings->file.removeValue ("endpointWeb");
    program.deleteFile();
}

TEST (LodestarEditorShell, LogKeepsTwentyMessagesAMinuteAndSaysSoOnce)
{
    EditorRig rig;
    const auto before = FileLog::shared().linesWritten();

    // 25 messages one second apart fall within one minute. The first 20 are kept and the 21st line
    // is the notice, written once for the remaining five.
    for (int i = 1; i <= 25; ++i)
    {
        EXPECT_TRUE (rig.call ("log", { "TypeError: x is undefined #" + juce::String (i) })->isVoid());
        rig.advance (1000);
    }
    auto lines = jsLinesSince (before);
    ASSERT_EQ (lines.size(), 21);
    EXPECT_EQ (lines[0], "TypeError: x is undefined #1");
    EXPECT_EQ (lines[19], "TypeError: x is undefined #20");
    EXPECT_EQ (lines[20], "(more errors this minute left out)");

    // The window opened at the editor's clock 0: at 61 s a new one begins.
    rig.time = 61000;
    const auto later = FileLog::shared().linesWritten();
    // Three calls give two lines: an object is logged as its JSON text, a call without arguments
    // writes nothing, and a line break becomes a space so that a message stays on one line.
    rig.call ("log", { json (R"({"message": "late", "line": 3})") });
    rig.call ("log", {});
    rig.call ("log", { "two\nlines" });
    lines = jsLinesSince (later);
    EXPECT_EQ (lines, juce::StringArray ({ R"({"message": "late", "line": 3})", "two lines" }));
}

TEST (LodestarEditorShell, AboutOwnerNameGiveAndWidgetAnswerAtOnce)
{
    // The answers must be the same in the standalone program and in a plug-in, so the checks run
    // for both.
    for (auto wrapper : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        EditorRig rig ({ .wrapper = wrapper });
        EXPECT_EQ (text (*rig.call ("about")), R"({"name":"Orvo","company":"LODESTAR21","version":"1.2.7"})");
        EXPECT_EQ (rig.call ("ownerName"), juce::var (Platform::userDisplayName()));
        // Sharing is not a way of giving here: the clipboard is not touched
        // (the headless test has none to touch).
        EXPECT_EQ (rig.call ("give", { "share", "x" }), juce::var ("copy"));
        EXPECT_EQ (rig.call ("give", {}), juce::var ("copy"));
        EXPECT_TRUE (rig.call ("widget", { "take", "x" })->isVoid());
        EXPECT_TRUE (rig.call ("widget", { "update", "x" })->isVoid());
    }
}

// Under xvfb-run (gui.editorOnScreen): the real clipboard.
TEST (EditorOnScreen, GiveCopiesTextToTheClipboardOnlyWhenAskedToCopy)
{
    // Without a display there is no X clipboard to ask, so the test is skipped instead of failing.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    orvo::test::ignoreXErrors();

    EditorRig rig;
    // A known text goes in first, so that an unwanted copy would show. Neither sharing nor copying
    // an empty text may replace it.
    juce::SystemClipboard::copyTextToClipboard ("before");
    EXPECT_EQ (rig.call ("give", { "share", "shared text" }), juce::var ("copy"));
    EXPECT_EQ (rig.call ("give", { "copy", "" }), juce::var ("copy"));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");

    // The two escaped bytes are one letter in UTF-8, so this also checks that text beyond ASCII
    // survives the way to the clipboard and back.
    const auto shared = juce::String::fromUTF8 ("Kl\xc3\xa4nge teilen");
    EXPECT_EQ (rig.call ("give", { juce::var ("copy"), juce::var (shared) }), juce::var ("copy"));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), shared);
}
