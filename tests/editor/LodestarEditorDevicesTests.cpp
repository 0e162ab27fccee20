// The standalone program's devices: the device log, the stall watch, MIDI
// inputs and the settings dialog, on a real device manager with test drivers.

#include <gtest/gtest.h>

#include "editor/TestStandalone.h"
#include "foundation/FileLog.h"
#include "platform/web/BridgeClient.h"

using orvo::test::EditorRig;
using orvo::test::TestStandalone;

namespace
{
// The texts of the log lines written since it was made that contain the word.
struct LogWatch
{
    // Asks the log for as many of its latest lines as were added since the start mark, then
    // searches only their text, so a word in the category cannot match.
    juce::StringArray lines (const juce::String& word) const
    {
        // After the time (23 characters) and the padded category.
        constexpr int textStart = 23 + 2 + 6 + 2;
        auto& log = FileLog::shared();
        juce::StringArray found;
        for (auto& line : log.recentLines (log.linesWritten() - start))
            if (line.substring (textStart).contains (word))
                found.add (line.substring (textStart));
        return found;
    }

    // The mark is set when the object is made, so a LogWatch has to be created before the action
    // it watches.
    int start = FileLog::shared().linesWritten();
};

// Sets only the wrapper type. The devices come separately, from a TestStandalone installed on the
// rig.
EditorRig::Options standalone()
{
    return { .wrapper = juce::AudioProcessor::wrapperType_Standalone };
}

// The identifier differs from the name ("midi-A" for "A"): stored lists and enabled inputs use the
// identifier, the log uses the name.
juce::MidiDeviceInfo keyboard (const char* name)
{
    return { name, juce::String ("midi-") + name };
}

//==============================================================================
TEST (EditorDevices, AStalledDeviceIsReopenedWithGrowingPauses)
{
    EditorRig rig (standalone());
    TestStandalone devices (rig);
    ASSERT_NE (devices.device(), nullptr);
    ASSERT_EQ (rig.processor.getSampleRate(), 48000.0) << "the device prepared the processor";
    const LogWatch log;
    // Setting up has already opened the device, so reopenings are counted from here.
    const int opened = devices.testState->opens;
    auto& editor = *rig.editor;

    // A pause, then the next check: nothing delivered each time.
    std::vector<int> pauses;
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        // Read before the check, because a check that finds a stall lengthens the interval for the
        // next round.
        const int pause = editor.stallInterval;
        // Stops 1 ms short, for example at 1999 of 2000, to show that the check does nothing
        // early; the last millisecond then sets it off.
        rig.advance ((juce::uint32) pause - 1);
        editor.watchAudioDevice();
        ASSERT_EQ (devices.testState->opens, opened + attempt) << "not before the pause is over";
        rig.advance (1);
        editor.watchAudioDevice();
        ASSERT_EQ (devices.testState->opens, opened + attempt + 1);
        pauses.push_back (pause);
    }
    // The pause doubles after each failed attempt until 32000 would pass the limit and 30000 is
    // used from then on.
    EXPECT_EQ (pauses, (std::vector<int> { 2000, 4000, 8000, 16000, 30000, 30000 }));
    EXPECT_EQ (log.lines ("device stalled").joinIntoString ("|"),
               juce::StringArray ({ "device stalled (0 blocks in 2000 ms), reopening",
                                    "device stalled (0 blocks in 4000 ms), reopening",
                                    "device stalled (0 blocks in 8000 ms), reopening",
                                    "device stalled (0 blocks in 16000 ms), reopening",
                                    "device stalled (0 blocks in 30000 ms), reopening",
                                    "device stalled (0 blocks in 30000 ms), reopening" })
                   .joinIntoString ("|"));

    // The reopened device delivers again: one normal interval resets the pause.
    devices.deliver (750);
    // 100 blocks a second make 3000 in this pause, and the 750 delivered are exactly a quarter,
    // the least that counts as working.
    rig.advance (30000);
    editor.watchAudioDevice();
    EXPECT_EQ (editor.stallInterval, 2000);
    EXPECT_EQ (devices.testState->opens, opened + 6);
}

TEST (EditorDevices, AQuarterOfTheExpectedBlocksIsNoStall)
{
    // 48000 Hz in 480-sample blocks: 200 blocks in 2000 ms, a quarter is 50.
    for (const int blocks : { 50, 49 })
    {
        EditorRig rig (standalone());
        TestStandalone devices (rig);
        const int opened = devices.testState->opens;
        devices.deliver (blocks);
        rig.advance (2000);
        // Goes through the timer and not straight to the check, so it also shows that the timer
        // runs the stall watch.
        rig.editor->timerCallback();
        // 50 blocks just reach the quarter and leave the device alone; 49 fall short, so it is
        // reopened and the pause doubles to 4000.
        EXPECT_EQ (devices.testState->opens, opened + (blocks < 50 ? 1 : 0)) << blocks << " blocks";
        EXPECT_EQ (rig.editor->stallInterval, blocks < 50 ? 4000 : 2000) << blocks << " blocks";
    }
}

TEST (EditorDevices, NoStallIsActedOnWithoutADeviceToReopen)
{
    struct Case
    {
        const char* what;
        bool standalone, deviceInSetup, suspended;
    };
    for (const auto& c : { Case { "the plug-in", false, true, false },
                           Case { "no device in the last setup", true, false, false },
                           Case { "a suspended processor", true, true, true } })
    {
        EditorRig rig (standalone());
        // Stays empty for the plug-in. Declared after the rig, so the devices go before the rig
        // they are installed on.
        std::optional<TestStandalone> devices;
        if (c.standalone)
            devices.emplace (rig, c.deviceInSetup);
        // Gives each case a rate and block size, so that none passes merely because no blocks
        // could be expected.
        rig.processor.setRateAndBufferSizeDetails (48000.0, 480);
        rig.processor.suspendProcessing (c.suspended);
        const int opened = devices ? devices->testState->opens : 0;
        const LogWatch log;

        rig.advance (2000);
        rig.editor->watchAudioDevice();
        EXPECT_TRUE (log.lines ("stalled").isEmpty()) << c.what;
        EXPECT_EQ (rig.editor->stallInterval, 2000) << c.what;
        if (devices)
        {
            EXPECT_EQ (devices->testState->opens, opened) << c.what;
        }
        rig.processor.suspendProcessing (false);
    }
}

TEST (EditorDevices, TheDeviceAndItsNewXrunsAreLoggedOnceASecond)
{
    EditorRig rig (standalone());
    TestStandalone devices (rig);
    const LogWatch log;
    auto& editor = *rig.editor;
    // These two happened before the first look. They become the starting count and are not
    // reported.
    devices.testState->xruns = 2;

    editor.logXruns();
    EXPECT_EQ (log.lines ("device").joinIntoString ("|"), juce::String::fromUTF8 ("device: Test audio · Test out, 48000 Hz, buffer 480"));

    devices.testState->xruns = 5;
    rig.advance (999);
    editor.logXruns();
    EXPECT_EQ (log.lines ("xrun").size(), 0) << "once a second";
    rig.advance (1);
    editor.logXruns();
    // 5 counted now less the 2 at the first look gives 3; the call at 999 ms neither logged them
    // nor lost them.
    EXPECT_EQ (log.lines ("xrun").joinIntoString ("|"), "3 device xrun(s)");

    // Another driver: one line for it, and its own earlier count is not ours.
    devices.otherState->xruns = 7;
    devices.switchToOtherDriver();
    // Two rounds are needed: the first logs the new device and takes its 7 as the starting count,
    // the second would report xruns if that count had been missed.
    for (int second = 0; second < 2; ++second)
    {
        rig.advance (1000);
        editor.logXruns();
    }
    EXPECT_EQ (log.lines ("device: ").size(), 2);
    EXPECT_EQ (log.lines ("device: ")[1], juce::String::fromUTF8 ("device: Other audio · Other out, 48000 Hz, buffer 480"));
    EXPECT_EQ (log.lines ("xrun").size(), 1);

    // A device that counts no xruns never reports any.
    devices.otherState->xruns = -1;
    // JUCE uses -1 for a device that cannot count xruns. Going from 7 to -1 must not be taken for
    // a change worth logging.
    rig.advance (1000);
    editor.logXruns();
    EXPECT_EQ (log.lines ("xrun").size(), 1);
    // Passing true asks for the xrun count at the end; it is left out while the device reports -1
    // and appears once there is a real count.
    EXPECT_EQ (editor.audioDeviceDescription (true), juce::String::fromUTF8 ("Other audio · Other out, 48000 Hz, buffer 480"));
    devices.otherState->xruns = 4;
    EXPECT_TRUE (editor.audioDeviceDescription (true).endsWith (", xruns 4"));

    devices.manager.closeAudioDevice();
    EXPECT_EQ (editor.audioDeviceDescription (true), "no audio device");
}

TEST (EditorDevices, ThePlugInHasNoDeviceToDescribe)
{
    EditorRig rig;
    const LogWatch log;
    // An empty text, unlike "no audio device", which is for a standalone program whose device is
    // closed.
    EXPECT_EQ (rig.editor->audioDeviceDescription (true), "");
    rig.editor->logXruns();
    EXPECT_TRUE (log.lines ("device").isEmpty());
}

//==============================================================================
TEST (EditorDevices, MidiInputsSeenForTheFirstTimeOpenOnlyWhileNoneIsOpen)
{
    EditorRig rig (standalone());
    TestStandalone devices (rig);
    const LogWatch log;
    // The queued first look has not run yet, because no messages have been pumped since the editor
    // was built; it therefore finds both keyboards.
    devices.midiInputs = { keyboard ("A"), keyboard ("B") };

    // The first run opens every input (the call queued at construction).
    ASSERT_TRUE (orvo::test::pumpUntil ([&] { return devices.saves > 0; }, 2000));
    EXPECT_EQ (devices.enabledInputs, (std::set<juce::String> { "midi-A", "midi-B" }));
    // Identifiers are stored one to a line in the order they were first seen, and new ones are
    // added at the end.
    EXPECT_EQ (devices.settingsFile.getValue ("midiInputsSeen"), "midi-A\nmidi-B");
    EXPECT_EQ (log.lines ("input opened").joinIntoString ("|"), "input opened: A|input opened: B");
    EXPECT_EQ (devices.saves, 1);

    // The user closes B; a third keyboard comes while A is open: noted only.
    devices.enabledInputs.erase ("midi-B");
    devices.midiInputs.add (keyboard ("C"));
    rig.advance (1000);
    rig.editor->timerCallback();
    EXPECT_EQ (devices.settingsFile.getValue ("midiInputsSeen"), "midi-A\nmidi-B\nmidi-C");
    EXPECT_EQ (devices.enabledInputs, (std::set<juce::String> { "midi-A" }));
    // The longer list of seen inputs is worth a save even though no input was opened.
    EXPECT_EQ (devices.saves, 2);

    // With none open, a new keyboard opens; one seen before stays closed.
    devices.enabledInputs.clear();
    devices.midiInputs.add (keyboard ("D"));
    rig.advance (1000);
    rig.editor->timerCallback();
    // A, B and C are unopened too, but they are already in the stored list, so D alone counts as
    // new.
    EXPECT_EQ (devices.enabledInputs, (std::set<juce::String> { "midi-D" }));

    // An unchanged list is not looked at again.
    rig.advance (1000);
    rig.editor->timerCallback();
    // The third save was for D; the last timer call added none.
    EXPECT_EQ (devices.saves, 3);
}

TEST (EditorDevices, AnInputListStoredBeforeIsKept)
{
    EditorRig rig (standalone());
    TestStandalone devices (rig);
    // The blank line and the input that is no longer connected must not disturb the lookup of A.
    devices.settingsFile.setValue ("midiInputsSeen", "midi-A\n\nmidi-gone");
    devices.midiInputs = { keyboard ("A") };

    // Called directly, as no messages are pumped here and the queued first look has not run.
    rig.editor->enableMidiInputs();
    EXPECT_TRUE (devices.enabledInputs.empty()) << "seen before: the user left it closed";
    EXPECT_EQ (devices.saves, 0) << "nothing new to keep";
}

TEST (EditorDevices, AudioSettingsAnswersWhetherTheDevicesAreOurs)
{
    struct Case
    {
        const char* what;
        bool standalone, ours;
        const char* action;
        bool answer;
        int dialogs;
    };
    // Declared outside the loop so that it outlives the devices that point to it in the last case.
    LodestarProcessor other;
    for (const auto& c : { Case { "plug-in, open", false, false, "open", false, 0 },
                           Case { "standalone, state", true, true, "state", true, 0 },
                           Case { "standalone, open", true, true, "open", true, 1 },
                           Case { "another processor's holder", true, false, "open", false, 0 } })
    {
        EditorRig rig (standalone());
        std::optional<TestStandalone> devices;
        if (c.standalone)
        {
            devices.emplace (rig, false);
            if (! c.ours)
                devices->played = &other;
        }

        // Without devices, or with devices that play another processor, the answer is false and no
        // dialog opens. "state" only asks, so it answers true without opening one.
        EXPECT_EQ ((bool) *rig.call ("audioSettings", { c.action }), c.answer) << c.what;
        if (devices)
        {
            EXPECT_EQ (devices->dialogs, c.dialogs) << c.what;
        }
    }

    // A dialog already open comes to the front instead of a second one.
    EditorRig rig (standalone());
    TestStandalone devices (rig, false);
    // An empty dialog window that shares the title is enough for the editor to take the settings
    // as already open.
    juce::DialogWindow open (TRANS ("Audio/MIDI Settings"), juce::Colours::black, true, false);
    EXPECT_TRUE ((bool) *rig.call ("audioSettings", { "open" }));
    // The answer is still true, because the devices are the editor's own; only the second dialog
    // is held back.
    EXPECT_EQ (devices.dialogs, 0);
    EXPECT_TRUE (devices.settingsFile.containsKey ("midiInputsSeen")) << "the inputs are looked at first";
}
} // namespace
