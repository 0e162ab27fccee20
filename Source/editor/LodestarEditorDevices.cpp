// The standalone program's devices: the device log, the stall watch, the
// MIDI inputs and the settings dialog. In the plug-in the host owns the
// devices; only the once-a-second engine report runs there.

#include "editor/LodestarEditor.h"

#include "editor/StandaloneDevices.h"
#include "foundation/FileLog.h"
#include "processor/LodestarProcessor.h"

namespace
{
constexpr juce::uint32 deviceLogMs = 1000;
constexpr juce::uint32 midiWatchMs = 1000;
constexpr int firstStallPauseMs = 2000;
constexpr int longestStallPauseMs = 30000;
constexpr const char* midiInputsSeenKey = "midiInputsSeen";

// Whole rates without decimals: "48000", "44100.5".
juce::String rateText (double rate)
{
    return rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate);
}
} // namespace

StandaloneDevices* LodestarEditor::ownStandalone() const
{
    auto* devices = seams.standalone();
    return devices != nullptr && devices->processor() == &processor ? devices : nullptr;
}

juce::String LodestarEditor::audioDeviceDescription (bool withXruns)
{
    auto* devices = seams.standalone();
    if (devices == nullptr)
        return {};

    auto* device = devices->deviceManager().getCurrentAudioDevice();
    if (device == nullptr)
        return "no audio device";

    juce::String text;
    text << deviceTypeAndName (*device) << ", " << rateText (device->getCurrentSampleRate()) << " Hz, buffer "
         << device->getCurrentBufferSizeSamples();
    if (const int xruns = device->getXRunCount(); withXruns && xruns >= 0)
        text << ", xruns " << xruns;
    return text;
}

void LodestarEditor::logXruns()
{
    const auto time = now();
    if (time - deviceLogTime < deviceLogMs)
        return;
    deviceLogTime = time;

    processor.engineReport();

    auto* devices = seams.standalone();
    if (devices == nullptr)
        return;

    // A new device starts a new count: what it counted before is not ours.
    if (const auto description = audioDeviceDescription (false); description != lastDeviceDescription)
    {
        FileLog::shared().write ("audio", "device: " + description);
        lastDeviceDescription = description;
        xrunBaseline = -1;
    }

    if (auto* device = devices->deviceManager().getCurrentAudioDevice())
    {
        const int xruns = device->getXRunCount();
        if (xrunBaseline >= 0 && xrunBaseline < xruns)
            FileLog::shared().write ("audio", juce::String (xruns - xrunBaseline) + " device xrun(s)");
        xrunBaseline = xruns;
    }
}

void LodestarEditor::watchAudioDevice()
{
    const auto time = now();
    const auto elapsed = time - stallCheckTime;
    if (elapsed < (juce::uint32) stallInterval)
        return;

    const auto blocks = processor.blockCount.load();
    const auto delivered = blocks - lastBlockCount;
    lastBlockCount = blocks;
    stallCheckTime = time;

    // A processor that is suspended or not prepared gets no blocks by design.
    const double rate = processor.getSampleRate();
    const int blockSize = processor.getBlockSize();
    if (processor.isSuspended() || rate <= 0.0 || blockSize <= 0)
        return;

    // A quarter of the blocks the time should have brought.
    if ((double) delivered * 4000.0 * blockSize >= (double) elapsed * rate)
    {
        stallInterval = firstStallPauseMs;
        return;
    }

    auto* devices = seams.standalone();
    if (devices == nullptr)
        return;

    auto& manager = devices->deviceManager();
    if (const auto setup = manager.getAudioDeviceSetup(); setup.outputDeviceName.isEmpty() && setup.inputDeviceName.isEmpty())
        return;

    stallInterval = juce::jmin (stallInterval * 2, longestStallPauseMs);
    FileLog::shared().write ("audio", "device stalled (" + juce::String (delivered) + " blocks in " + juce::String (elapsed)
                                          + " ms), reopening");
    manager.closeAudioDevice();
    manager.restartLastAudioDevice();
    stallCheckTime = now();
}

void LodestarEditor::enableMidiInputs()
{
    auto* devices = ownStandalone();
    if (devices == nullptr || devices->settings() == nullptr)
        return;

    auto& settings = *devices->settings();
    const auto inputs = devices->availableMidiInputs();
    lastMidiInputs = inputs;

    const bool hadList = settings.containsKey (midiInputsSeenKey);
    bool changed = ! hadList;

    juce::StringArray seen;
    seen.addTokens (settings.getValue (midiInputsSeenKey), "\n", {});
    seen.removeEmptyStrings();

    // Once any input is open, the user has chosen: a new one is only noted.
    bool anyEnabled = false;
    if (hadList)
        for (auto& input : inputs)
            anyEnabled = anyEnabled || devices->isMidiInputEnabled (input.identifier);

    for (auto& input : inputs)
    {
        if (seen.contains (input.identifier))
            continue;

        seen.add (input.identifier);
        changed = true;
        if (! anyEnabled && ! devices->isMidiInputEnabled (input.identifier))
        {
            devices->enableMidiInput (input.identifier);
            FileLog::shared().write ("midi", "input opened: " + input.name);
        }
    }

    if (changed)
    {
        settings.setValue (midiInputsSeenKey, seen.joinIntoString ("\n"));
        devices->saveAudioDeviceState();
    }
}

void LodestarEditor::watchMidiInputs()
{
    const auto time = now();
    if (time - midiWatchTime < midiWatchMs)
        return;
    midiWatchTime = time;

    // Asking for the list costs a look at the system's devices: only where
    // the devices are ours.
    if (auto* devices = ownStandalone(); devices != nullptr && devices->availableMidiInputs() != lastMidiInputs)
        enableMidiInputs();
}

void LodestarEditor::audioSettingsFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto* devices = ownStandalone();
    const bool available = devices != nullptr;

    if (available && args[0].toString() == "open")
    {
        enableMidiInputs();

        // One dialog: an open one comes to the front instead of a second.
        bool found = false;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        {
            auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i));
            if (dialog != nullptr && dialog->getName() == TRANS ("Audio/MIDI Settings"))
            {
                dialog->toFront (true);
                found = true;
            }
        }
        if (! found)
            devices->showAudioSettingsDialog();
    }

    completion (available);
}
