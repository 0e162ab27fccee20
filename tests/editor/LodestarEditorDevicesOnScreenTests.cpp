// The device care in JUCE's own standalone window, on a virtual display: run
// under xvfb-run (gui.editorOnScreen).

#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "foundation/FileLog.h"
#include "platform/web/BridgeClient.h"
#include "support/IgnoreXErrors.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdlib>

namespace
{
// Uses JUCE's own window and plug-in holder, not the rig, to show that the editor finds the
// devices that window owns. It has to pass on a machine with a sound card as well as on one
// without.
TEST (EditorOnScreen, TheStandaloneWindowsHolderIsTheEditorsDevices)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    orvo::test::ignoreXErrors();

    juce::PropertiesFile::Options options;
    options.applicationName = "Orvo";
    options.filenameSuffix = ".settings";
    // A folder of its own keeps the test from reading or changing the settings of an installed
    // program.
    options.folderName = "orvo-devices-test";
    // The log is shared by the whole process; this mark limits the search below to lines written
    // from here on.
    const int logStart = FileLog::shared().linesWritten();
    {
        // The last argument hands the settings file to the window, which deletes it.
        juce::StandaloneFilterWindow window ("Orvo", juce::Colours::black, new juce::PropertiesFile (options), true);
        window.setVisible (true);
        auto* editor = orvo::test::findComponent<LodestarEditor> (window);
        ASSERT_NE (editor, nullptr);
        auto* browser = Platform::WebBrowserTestSink::findBrowser (*editor);
        ASSERT_NE (browser, nullptr);
        // Declared after the window, so it is destroyed first, while the browser still exists.
        Platform::WebBrowserTestSink sink (*browser);
        auto& holder = *window.getPluginHolder();

        EXPECT_TRUE ((bool) *sink.callNow ("audioSettings", { "state" }));

        // The queued first look at the MIDI inputs lands in the holder's settings.
        EXPECT_TRUE (orvo::test::pumpUntil ([&] { return holder.settings->containsKey ("midiInputsSeen"); }, 5000));

        // Whatever device this machine has, the editor sees the holder's.
        auto* device = holder.deviceManager.getCurrentAudioDevice();
        const auto performance = *sink.callNow ("performance", {});
        EXPECT_EQ (performance.hasProperty ("device"), device != nullptr);
        const auto description = editor->audioDeviceDescription (false);
        if (device == nullptr)
        {
            EXPECT_EQ (description, "no audio device");
        }
        else
        {
            EXPECT_TRUE (description.startsWith (device->getTypeName())) << description;
        }

        // Sets the last log time back a full second; otherwise the limit of one line a second
        // could swallow this call.
        editor->deviceLogTime = editor->now() - 1000;
        editor->logXruns();
        bool logged = false;
        // Other lines may have been written meanwhile, so any one match is enough. Comparing the
        // end skips the time and category in front.
        for (auto& line : FileLog::shared().recentLines (FileLog::shared().linesWritten() - logStart))
            logged = logged || line.endsWith ("device: " + description);
        EXPECT_TRUE (logged);
    }
    // Must follow the inner scope: the settings file can be saved once more when the window goes,
    // and would then come back after the deletion.
    juce::PropertiesFile (options).getFile().deleteFile();
}
} // namespace
