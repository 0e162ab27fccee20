/*
 * Tests the editor as a whole: what it registers with its web view, how it starts from stored
 * settings, what it puts back when it closes, and how it tracks its file choosers. Most tests go
 * through EditorRig, which supplies the settings, a clock moved by hand and a record of chooser
 * launches to be answered later. The registration test builds a bare processor and editor instead.
 * Two helpers are tested as well: the compact text encoding, by decoding it again, and the choice
 * of a start folder.
 */
#include <gtest/gtest.h>

#include "editor/CompactText.h"
#include "editor/EditorRig.h"
#include "platform/StartFolder.h"
#include "platform/UserPlaces.h"
#include "platform/web/BridgeClient.h"

#include <zlib.h>

using orvo::test::EditorRig;
using Platform::WebBrowserTestSink;

namespace
{
// The page's tables, in their order.
constexpr const char* pageEvents = "noteOn,noteOff,panic,frameAck,view,wheelHold,controller,letGo";
// Compared as one joined string, so both the names and their order must match the registration. A
// new function needs its place here and a higher count in the test below.
constexpr const char* nativeFunctions =
    "tempoLock,demo,zoom,width,height,frameRate,camera,history,randomize,tuning,macroNames,chord,midiLearn,"
    "chooserTitles,polyphony,quality,session,moment,link,benchmark,multicore,fingerPressure,motion,openStore,"
    "ownerName,give,quiet,motionNotes,motionZero,motionHold,motionRead,engineSleep,log,report,audioSettings,about,"
    "performance,presetState,presetLoad,presetSave,presetCategory,presetDelete,presetRestore,presetRename,sound,"
    "split,pieces,langs,widget,openedFile,presetFile,benchSound";

TEST (LodestarEditor, RegistersThePageInterfaceInTableOrder)
{
    LodestarProcessor processor;
    // "randomize" would level its sound later, on a message loop this test never runs.
    processor.levelScheduler = [] (int, std::function<void()>) {};
    // The editor is declared after the processor, so it is destroyed first, while the processor it
    // was created from still exists.
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    ASSERT_NE (dynamic_cast<LodestarEditor*> (editor.get()), nullptr);
    auto* browser = WebBrowserTestSink::findBrowser (*editor);
    ASSERT_NE (browser, nullptr);
    WebBrowserTestSink sink (*browser);

    // The page events, then one per page control.
    const auto listeners = sink.listenerNames();
    // After the 8 page events come 346 sliders, 219 toggles and 105 choices, 670 controls in all.
    // The checks below look at the first entry of each group, at 8, 354 and 573, so a control
    // added to one group shifts the later ones.
    ASSERT_EQ (listeners.size(), 8 + 670);
    EXPECT_EQ (juce::StringArray (listeners.begin(), 8).joinIntoString (","), pageEvents);
    EXPECT_EQ (listeners[8], "__juce__slider" + Params::sliderIds()[0]);
    EXPECT_EQ (listeners[8 + 346], "__juce__toggle" + PageControls::toggleIds()[0]);
    EXPECT_EQ (listeners[8 + 346 + 219], "__juce__comboBox" + PageControls::choiceIds()[0]);
    EXPECT_EQ (sink.functionNames().joinIntoString (","), nativeFunctions);
    EXPECT_EQ (sink.functionNames().size(), 52);

    // Every function answers exactly once, built or not ("presetFile"
    // without an action opens the export dialog, and answers when it closes).
    for (auto& name : sink.functionNames())
    {
        if (name == "presetFile")
            continue;
        // Functions are called without arguments, so each has to cope with an empty list and still
        // answer before the call returns.
        EXPECT_TRUE (sink.callNow (name, {}).has_value()) << name;
    }
}

TEST (LodestarEditor, OptionsKeepTheProfileInThePerUserFolder)
{
    EditorRig rig;
    const auto options = rig.editor->createWebOptions();
    EXPECT_EQ (options.getBackend(), LodestarEditor::Browser::Options::Backend::webview2);
    EXPECT_EQ (options.getWinWebView2BackendOptions().getUserDataFolder(),
               Platform::userConfigFolder().getChildFile ("WebView"));
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.getKeepPageLoadedWhenBrowserIsHidden());
}

TEST (LodestarEditor, ServesThePageAtItsRoot)
{
    EditorRig rig;
    auto* browser = WebBrowserTestSink::findBrowser (*rig.editor);
    ASSERT_NE (browser, nullptr);
    // Reduces the root address to its path, since the port is passed separately: an ending of
    // ":8080/abc/" becomes "8080/abc/" and then "/abc/".
    const auto root = browser->getResourceProviderRoot().fromLastOccurrenceOf (":", false, false)
                          .fromFirstOccurrenceOf ("/", true, false).toStdString();

    const auto page = orvo::test::httpRequest (browser->getPort(), root);
    ASSERT_EQ (page.status, 200);
    EXPECT_EQ (page.headers.at ("content-type"), "text/html");
    EXPECT_NE (page.body.find ("__bridge__/backend.js"), std::string::npos);
}

//==============================================================================
TEST (LodestarEditorLifecycle, ConstructionReadsItsSettingsAndPreparesTheMomentBuffer)
{
    EditorRig rig ({ .settings = { { "height", 850 }, { "cameraClear", true }, { "fingerPressure", true },
                                   { "motion", true }, { "motionRange", 45.0 } } });
    auto& e = *rig.editor;
    EXPECT_EQ (e.designHeight, 850);
    EXPECT_TRUE (e.cameraClear);
    EXPECT_TRUE (e.fingerPressure);
    EXPECT_TRUE (e.motion);
    EXPECT_FLOAT_EQ (e.motionRange, 45.0f);
    // The range is held twice, in the editor and in the processor, and a stored setting has to
    // reach both.
    EXPECT_FLOAT_EQ (rig.processor.motionRange.load(), 45.0f);
    EXPECT_TRUE (rig.processor.momentBuffer.hasRing());

    // A second rig without settings shows the values used when nothing is stored.
    EditorRig defaults;
    EXPECT_DOUBLE_EQ (defaults.editor->zoom, 1.25);
    EXPECT_EQ (defaults.editor->designHeight, 760);
    EXPECT_EQ (defaults.editor->designWidth, 1280);
    EXPECT_FALSE (defaults.editor->motion);
    EXPECT_FLOAT_EQ (defaults.editor->motionRange, 30.0f);
}

TEST (LodestarEditorLifecycle, DesignSizesOutsideTheAllowedOnesFallBack)
{
    struct Case
    {
        int height, width, expectedHeight, expectedWidth;
    };
    // Height and width fall back independently: 800 becomes 760 and 1000 becomes 1280, while a
    // height of -1 leaves the valid width of 1700 alone.
    for (const auto c : { Case { 800, 1000, 760, 1280 }, Case { 680, 2100, 680, 2100 }, Case { 950, 1040, 950, 1040 },
                          Case { -1, 1700, 760, 1700 } })
    {
        EditorRig rig ({ .settings = { { "height", c.height }, { "width", c.width } } });
        EXPECT_EQ (rig.editor->designHeight, c.expectedHeight) << c.height;
        EXPECT_EQ (rig.editor->designWidth, c.expectedWidth) << c.width;
    }
}

TEST (LodestarEditorLifecycle, ClosingReleasesPageNotesAndGivesBackABorrowedSound)
{
    EditorRig rig;
    auto& p = rig.processor;
    auto* cutoff = p.parameters.getParameter ("f1Cutoff");
    ASSERT_NE (cutoff, nullptr);

    // The user's sound, then a demo's in its place.
    cutoff->setValueNotifyingHost (0.25f);
    // Sets up by hand what borrowing leaves behind: the full state at cutoff 0.25 in
    // borrowedState, and the flag. The cutoff of 0.75 set after that stands for the demo's sound.
    p.getStateInformation (p.borrowedState);
    p.presets.soundBorrowed = true;
    cutoff->setValueNotifyingHost (0.75f);
    // Cleared first, so that a true value further down can only come from closing the editor.
    p.pageNotesOffRequest = false;

    rig.closeEditor();
    EXPECT_TRUE (p.pageNotesOffRequest.load());
    // The value has been through a saved state and back, hence the tolerance. The emptied block
    // and the cleared flag keep the same state from being restored a second time.
    EXPECT_NEAR (cutoff->getValue(), 0.25f, 1e-6f);
    EXPECT_EQ (p.borrowedState.getSize(), 0u);
    EXPECT_FALSE (p.presets.soundBorrowed.load());
}

//==============================================================================
TEST (LodestarEditorChoosers, TitlesComeFromThePageElseTheFallback)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.chooserTitle ("loadScala", "Load a Scala tuning (.scl)"), "Load a Scala tuning (.scl)");
    e.chooserTitles.set ("loadScala", "Stimmung laden");
    // An empty title from the page counts as none, so the fallback is used instead of a blank
    // window title.
    e.chooserTitles.set ("saveSound", "");
    EXPECT_EQ (e.chooserTitle ("loadScala", "x"), "Stimmung laden");
    EXPECT_EQ (e.chooserTitle ("saveSound", "Save"), "Save");
    EXPECT_EQ (e.chooserTitle ("", "Empty key"), "Empty key");
}

TEST (LodestarEditorChoosers, OpenTimeCountsAsZeroThenAsTimeSinceClosing)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // -1 means that no chooser has been opened yet, as distinct from 0 for one that is open now.
    EXPECT_EQ (e.msSinceOwnChooser(), -1);

    juce::FileChooser chooser ("one");
    int answers = 0;
    juce::File chosen;
    e.launchChooser (chooser, 5, [&] (const ChooserResult& result) {
        ++answers;
        chosen = result.getResult();
    });
    ASSERT_EQ (rig.launches.size(), 1u);
    EXPECT_EQ (rig.launches[0].chooser, &chooser);
    EXPECT_EQ (rig.launches[0].flags, 5);
    EXPECT_EQ (e.chooserOpenedAt, rig.time);
    // 600000 ms is exactly ten minutes, the last moment at which an unanswered chooser still
    // counts as open.
    rig.advance (600000);
    EXPECT_EQ (e.msSinceOwnChooser(), 0);

    rig.advance (1234);
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("a.scl");
    // The first argument picks the launch by its position in rig.launches. From this answer on the
    // time counts from the closing, so 250 ms later the result is 250, however long the chooser
    // was open.
    rig.answerChooser (0, { file });
    EXPECT_EQ (answers, 1);
    EXPECT_EQ (chosen, file);
    rig.advance (250);
    EXPECT_EQ (e.msSinceOwnChooser(), 250);

    // A second close of the same launch is not answered again.
    rig.answerChooser (0, {});
    EXPECT_EQ (answers, 1);
}

TEST (LodestarEditorChoosers, AnAbandonedChooserCountsAsClosedAfterTenMinutes)
{
    EditorRig rig;
    juce::FileChooser chooser ("abandoned");
    rig.editor->launchChooser (chooser, 0, [] (const ChooserResult&) {});
    rig.advance (700000);
    // The chooser counts as closed 600000 ms after it opened, so 700000 - 600000 = 100000 ms have
    // passed since. The opening time is back at 0 afterwards, which marks that none is open.
    EXPECT_EQ (rig.editor->msSinceOwnChooser(), 100000);
    EXPECT_EQ (rig.editor->chooserOpenedAt, 0u);

    // The counter is 4096 ms short of wrapping here, so after 700000 ms it reads 695904. Only an
    // unsigned difference still gives the true 700000; comparing the two times directly would go
    // wrong.
    rig.time = 0xfffff000u; // the counter wraps
    rig.editor->launchChooser (chooser, 0, [] (const ChooserResult&) {});
    rig.advance (700000); // past the wrap
    EXPECT_EQ (rig.editor->msSinceOwnChooser(), 100000);
}

TEST (LodestarEditorChoosers, ASecondChooserAnswersTheFirstAsCancelled)
{
    EditorRig rig;
    std::vector<juce::String> answers;
    // Makes a callback that notes its label with the outcome, so one list shows both who was
    // answered and in what order. The list is captured by reference and has to outlive the
    // callbacks.
    const auto answer = [&] (const char* name) {
        return [&answers, name] (const ChooserResult& result) {
            answers.push_back (juce::String (name) + (result.isEmpty() ? ":cancelled" : ":" + result.getResult().getFileName()));
        };
    };

    // The first chooser goes (replaced in its slot) while it is open.
    rig.editor->fileChooser = std::make_unique<juce::FileChooser> ("first");
    rig.editor->launchChooser (*rig.editor->fileChooser, 0, answer ("first"));
    // The assignment destroys the first chooser while its launch is still unanswered. The launch
    // on the next line then has to answer the first callback with an empty result, or its caller
    // would wait forever.
    rig.editor->fileChooser = std::make_unique<juce::FileChooser> ("second");
    rig.editor->launchChooser (*rig.editor->fileChooser, 0, answer ("second"));
    EXPECT_EQ (answers, (std::vector<juce::String> { "first:cancelled" }));
    EXPECT_NE (rig.editor->chooserOpenedAt, 0u);

    // The first launch has been answered as cancelled, so its late file is dropped and must not be
    // taken for the second chooser's result.
    rig.answerChooser (0, { juce::File ("/tmp/late.orvopreset") });
    rig.answerChooser (1, { juce::File ("/tmp/b.orvopreset") });
    EXPECT_EQ (answers, (std::vector<juce::String> { "first:cancelled", "second:b.orvopreset" }));
}

TEST (LodestarEditorChoosers, AChooserAnsweredAfterTheEditorClosedDoesNothing)
{
    EditorRig rig;
    // Shared with the callback, so the flag stays valid whichever of the two goes first.
    auto called = std::make_shared<bool> (false);
    juce::FileChooser chooser ("own");
    rig.editor->launchChooser (chooser, 0, [called] (const ChooserResult&) { *called = true; });
    rig.closeEditor();

    rig.answerChooser (0, { juce::File ("/tmp/x.wav") });
    EXPECT_FALSE (*called);
}

//==============================================================================
juce::MemoryBlock inflate (const juce::String& compact)
{
    // Undoes the URL-safe alphabet and restores the padding, since the decoder takes standard
    // Base64 in groups of four characters. An 11 character text gets one "=".
    auto base64 = compact.replaceCharacter ('-', '+').replaceCharacter ('_', '/');
    while (base64.length() % 4 != 0)
        base64 << "=";
    juce::MemoryOutputStream stream;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (stream, base64));

    // Room for 1 MiB of plain text; more would make uncompress fail. The call replaces size with
    // the real length, and the block is cut to it below.
    uLongf size = 1 << 20;
    juce::MemoryBlock plain (size);
    EXPECT_EQ (uncompress ((Bytef*) plain.getData(), &size, (const Bytef*) stream.getData(), (uLong) stream.getDataSize()),
               Z_OK);
    plain.setSize (size);
    return plain;
}

TEST (CompactText, IsAZlibStreamInUrlSafeBase64WithoutPadding)
{
    // An empty zlib stream at level 9: 78 DA 03 00 00 00 00 01.
    EXPECT_EQ (compactText (""), "eNoDAAAAAAE");

    juce::String text;
    // The repeated keys make the text compress well, the changing numbers (0, 37, 74, 10 and so
    // on) keep it from being one repeated piece, and "Grüße" checks that characters beyond ASCII
    // survive the round trip.
    for (int i = 0; i < 200; ++i)
        text << "{\"f1Cutoff\":" << i * 37 % 101 << ",\"name\":\"Grüße " << i << "\"}";
    const auto compact = compactText (text);
    EXPECT_FALSE (compact.containsAnyOf ("+/="));
    EXPECT_TRUE (compact.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    EXPECT_LT (compact.length(), text.length() / 4);
    EXPECT_EQ (inflate (compact).toString(), text);
}

TEST (StartFolder, IsTheLocationWhenItExistsElseTheHomeFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // The folder has to exist for the first case, so it is created here if need be.
    ASSERT_TRUE (documents.createDirectory());
    EXPECT_EQ (startFolder (juce::File::userDocumentsDirectory), documents);

    // The test home has no pictures folder.
    ASSERT_FALSE (juce::File::getSpecialLocation (juce::File::userPicturesDirectory).isDirectory());
    EXPECT_EQ (startFolder (juce::File::userPicturesDirectory), home);
}
} // namespace
