#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The standalone program's devices as the editor looks after them: JUCE's
// standalone plug-in holder in the program (holder), nothing in the plug-in,
// where the host owns the devices. Tests give their own. Message thread only.
class StandaloneDevices
{
public:
    virtual ~StandaloneDevices() = default;

    // The processor the holder plays.
    virtual const juce::AudioProcessor* processor() const = 0;
    virtual juce::AudioDeviceManager& deviceManager() = 0;
    // The holder's settings file ("filterState", "audioSetup",
    // "midiInputsSeen"); null when it has none.
    virtual juce::PropertySet* settings() = 0;
    // The holder's own save of "audioSetup".
    virtual void saveAudioDeviceState() = 0;
    // Opens the holder's audio and MIDI settings dialog.
    virtual void showAudioSettingsDialog() = 0;

    // The MIDI inputs the system offers, in JUCE's order, and whether the
    // device manager has one open.
    virtual juce::Array<juce::MidiDeviceInfo> availableMidiInputs() = 0;
    virtual bool isMidiInputEnabled (const juce::String& identifier) = 0;
    virtual void enableMidiInput (const juce::String& identifier) = 0;

    // JUCE's holder of this process (StandalonePluginHolder::getInstance);
    // null in the plug-in.
    static StandaloneDevices* holder();
};

// "<type name> · <device name>" (U+00B7 between spaces).
juce::String deviceTypeAndName (juce::AudioIODevice& device);
