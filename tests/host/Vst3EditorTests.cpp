/*
 * Opens the plugin's editor from the built bundle in a desktop window, and checks that its page
 * connects, that one helper process runs while it is open and that none is left afterwards. The
 * connection is read from the log file under XDG_CONFIG_HOME, the helper from the child processes
 * of the test. Without a display the test is skipped.
 */
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/ChildProcesses.h"
#include "support/IgnoreXErrors.h"
#include "host/PluginLoader.h"

using orvo::test::PluginLoader;

namespace
{
juce::File logFile()
{
    return juce::File (juce::CharPointer_UTF8 (std::getenv ("XDG_CONFIG_HOME"))).getChildFile ("LODESTAR21/Logs/orvo.log");
}

// The children of this process that run the given program.
std::vector<int> childrenRunning (const juce::File& program)
{
    // The exe link under /proc names the file a process runs, so children are matched by path, not
    // by name. State Z marks a child that has ended but is not yet reaped; it must not count as
    // running.
    std::vector<int> found;
    for (const auto& child : orvo::test::childProcesses())
        if (child.state != 'Z'
            && juce::File (juce::File ("/proc/" + juce::String (child.pid)).getChildFile ("exe").getLinkedTarget()) == program)
            found.push_back (child.pid);
    return found;
}
} // namespace

// Opens the editor as a host does: in a window of its own on the display.
TEST (Vst3Editor, OpensThePageFromTheBundle)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    orvo::test::ignoreXErrors();
    auto plugin = PluginLoader::create (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    const juce::File helper = juce::File (ORVO_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/orvo-pageview");
    ASSERT_TRUE (helper.existsAsFile());

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.addToDesktop();
        window.setVisible (true);

        const auto connected = [] { return logFile().loadFileAsString().contains ("page connected"); };
        // The message loop has to turn while the test waits, or the editor's own messages would
        // not be handled. 1000 turns of 10 ms allow about ten seconds, and the loop ends as soon
        // as the line is in the log.
        for (int i = 0; i < 1000 && ! connected(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_TRUE (connected());
        EXPECT_EQ (childrenRunning (helper).size(), 1u);

        // The window does not own the editor, so it lets go of it before the editor is deleted.
        // The editor in turn goes before the plugin instance that made it.
        window.clearContentComponent();
        editor.reset();
    }

    // Closing the editor ends its helper.
    EXPECT_TRUE (childrenRunning (helper).empty());
    plugin.reset();
}
