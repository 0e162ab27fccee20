// The editor on a real (virtual) display: run under xvfb-run (gui.editorOnScreen).

#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "platform/web/BridgeClient.h"
#include "platform/web/PageView.h"
#include "support/IgnoreXErrors.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdlib>
#include <fstream>

using orvo::test::EditorRig;

namespace
{
// The X11 tests skip themselves without this variable, so a run without a display doesn't fail.
bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

// Reads the variables a process was started with from Linux's /proc. A process that is gone or
// can't be read gives an empty list, which the caller takes as a sign to go on waiting.
std::vector<std::string> environmentOf (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    // Entries are NAME=value, ended by a zero byte and not by a line break.
    for (std::string entry; std::getline (file, entry, '\0');)
        entries.push_back (entry);
    return entries;
}

TEST (EditorOnScreen, TheViewHelperGetsNeitherBrowserEngineNorInspectorVariables)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    orvo::test::ignoreXErrors();

    // Set before the editor exists, because a child process takes its environment when it starts.
    setenv ("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222", 1);
    setenv ("WEBKIT_INSPECTOR_SERVER", "0.0.0.0:9222", 1);
    {
        EditorRig rig ({ .realDesktop = true });
        juce::DocumentWindow window ("Orvo", juce::Colours::black, 0);
        // The window only shows the editor and doesn't delete it. It stays the rig's, so it is
        // detached again before the window goes.
        window.setContentNonOwned (rig.editor, true);
        window.addToDesktop();
        window.setVisible (true);

        pid_t helper = 0;
        // The view and its helper appear some time after the window does, so each round looks for
        // both again, for up to 20 seconds. A process number alone isn't enough: its environment
        // must be readable too.
        ASSERT_TRUE (orvo::test::pumpUntil (
            [&] {
                auto* view = orvo::test::findComponent<Platform::PageView> (*rig.editor);
                helper = view != nullptr ? view->helperProcess() : 0;
                return helper != 0 && ! environmentOf (helper).empty();
            },
            20000));

        const auto environment = environmentOf (helper);
        for (const auto& entry : environment)
        {
            // Matches at the start of the entry only. The first check covers a whole family of
            // names, the second one exact name with its equals sign.
            EXPECT_FALSE (entry.rfind ("WEBVIEW2_", 0) == 0) << entry;
            EXPECT_FALSE (entry.rfind ("WEBKIT_INSPECTOR_SERVER=", 0) == 0) << entry;
        }
        // An entry that must be there, so the checks above can't pass on a list that isn't the
        // helper's.
        EXPECT_NE (std::find (environment.begin(), environment.end(), "GDK_BACKEND=x11"), environment.end());

        // This process's own environment was never touched.
        EXPECT_STREQ (std::getenv ("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--remote-debugging-port=9222");
        EXPECT_STREQ (std::getenv ("WEBKIT_INSPECTOR_SERVER"), "0.0.0.0:9222");

        window.clearContentComponent();
    }
    // Later tests in this process would otherwise inherit both variables.
    unsetenv ("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
    unsetenv ("WEBKIT_INSPECTOR_SERVER");
}

// Equal options lead to the same file, which lets a test read back what the window saved. The
// folder name is the tests' own.
juce::PropertiesFile::Options standaloneSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvo";
    options.filenameSuffix = ".settings";
    options.folderName = "orvo-standalone-test";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

// Looks only at the window's direct children and gives nullptr if none of them is a text button
// with that label.
juce::TextButton* optionsButton (juce::Component& window)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
            return button;
    return nullptr;
}

TEST (EditorOnScreen, TheStandaloneWindowHidesItsOptionsAndFitsTheScreen)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    orvo::test::ignoreXErrors();

    // Twice the widest design on a 1600 x 1200 screen.
    auto settings = UiSettings::shared();
    // The settings are in place before the window creates its editor, which starts from them.
    settings->file.clear();
    settings->file.setValue ("zoom", 2.0);
    settings->file.setValue ("width", 2100);

    // The final true hands the properties file over to the window, which deletes it.
    juce::StandaloneFilterWindow window ("Orvo", juce::Colours::black, new juce::PropertiesFile (standaloneSettingsOptions()),
                                         true);
    window.setVisible (true);
    auto* editor = orvo::test::findComponent<LodestarEditor> (window);
    ASSERT_NE (editor, nullptr);
    auto* options = optionsButton (window);
    ASSERT_NE (options, nullptr);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto fits = [&] { return screen.contains (window.getScreenBounds()); };
    // Moving and sizing a window on X11 takes effect later, so both conditions are pumped for. The
    // separate checks below then show which one failed.
    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return ! options->isVisible() && fits(); }, 5000));
    EXPECT_FALSE (options->isVisible());
    EXPECT_TRUE (fits()) << window.getScreenBounds().toString() << " on " << screen.toString();
    EXPECT_TRUE (editor->zoomLimitedByScreen);
    // The screen limits what is shown, but the zoom the user chose stays 2.
    EXPECT_DOUBLE_EQ (editor->zoom, 2.0);

    // Pushed off the screen, the next zoom brings it back.
    window.setTopLeftPosition (screen.getRight() - 200, screen.getBottom() - 100);
    ASSERT_FALSE (fits());
    // The same zoom as before, so fitting to the screen must happen even when the value doesn't
    // change.
    editor->setZoom (2.0);
    EXPECT_TRUE (orvo::test::pumpUntil (fits, 5000)) << window.getScreenBounds().toString();
}

TEST (EditorOnScreen, ClosingTheStandaloneWindowDuringADemoKeepsTheUsersSound)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    orvo::test::ignoreXErrors();

    const auto options = standaloneSettingsOptions();
    {
        juce::StandaloneFilterWindow window ("Orvo", juce::Colours::black, new juce::PropertiesFile (options), true);
        window.setVisible (true);
        auto* processor = dynamic_cast<LodestarProcessor*> (window.getAudioProcessor());
        ASSERT_NE (processor, nullptr);
        ASSERT_NE (orvo::test::findComponent<LodestarEditor> (window), nullptr);

        auto* cutoff = processor->parameters.getParameter ("f1Cutoff");
        // The user's sound has 0.25. It is captured in borrowedState before the flag is raised,
        // and only then does the parameter move to 0.75, so saving must write the captured state
        // and not the live one.
        cutoff->setValueNotifyingHost (0.25f);
        processor->getStateInformation (processor->borrowedState);
        processor->presets.soundBorrowed = true;
        cutoff->setValueNotifyingHost (0.75f); // the demo's sound

        // What the window's close button does first: the holder saves what plays.
        window.pluginHolder->savePluginState();
    }

    // Opened after the window is gone: its own properties file writes pending values when it is
    // destroyed.
    juce::PropertiesFile saved (options);
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (saved.getValue ("filterState")));
    // A new processor, so the 0.25 can only come from the saved state.
    auto restored = EditorRig::makeProcessor (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_TRUE (restored->restoreState (state.getData(), (int) state.getSize()));
    EXPECT_NEAR (restored->parameters.getParameter ("f1Cutoff")->getValue(), 0.25f, 1e-6f);
    // Other tests open the same file, so this state must not be left for them.
    saved.getFile().deleteFile();
}
} // namespace
