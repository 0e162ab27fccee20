#pragma once

#include "editor/EditorRig.h"
#include "editor/StandaloneDevices.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>
#include <set>

namespace orvo::test
{
// What a test device reports and how often it was opened.
struct TestAudioState
{
    int xruns = 0; // -1: the device does not count xruns
    int opens = 0;
};

// A 48 kHz stereo output with 480-sample blocks that delivers blocks only
// when the test asks (deliver), so a stall is simply not asking.
class TestAudioDevice : public juce::AudioIODevice
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 480;

    TestAudioDevice (const juce::String& deviceName, const juce::String& typeName, std::shared_ptr<TestAudioState> state);
    ~TestAudioDevice() override;

    // Runs the device's callback for that many blocks, as its audio thread would.
    void deliver (int blocks);

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override;
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* newCallback) override;
    void stop() override;
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    int getXRunCount() const noexcept override { return state->xruns; }

private:
    std::shared_ptr<TestAudioState> state;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
    juce::AudioBuffer<float> buffer { 2, blockSize };
};

// A driver with one output device of that name.
class TestAudioType : public juce::AudioIODeviceType
{
public:
    TestAudioType (const juce::String& typeName, const juce::String& deviceName, std::shared_ptr<TestAudioState> state);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    const juce::String deviceName;
    std::shared_ptr<TestAudioState> state;
};

// The standalone holder as the editor of rig sees it: a real device
// manager with two test drivers ("Test audio" with "Test out", "Other
// audio" with "Other out") playing the rig's processor through a real
// processor player, an in-memory settings file, and a MIDI input list and
// its open inputs that the test sets. Installs itself as the rig's
// standalone devices for its life.
class TestStandalone : public StandaloneDevices
{
public:
    // With a device: "Test out" is open (the processor prepared by it).
    explicit TestStandalone (EditorRig& rig, bool openDevice = true);
    ~TestStandalone() override;

    const juce::AudioProcessor* processor() const override { return played; }
    juce::AudioDeviceManager& deviceManager() override { return manager; }
    juce::PropertySet* settings() override { return &settingsFile; }
    void saveAudioDeviceState() override { ++saves; }
    void showAudioSettingsDialog() override { ++dialogs; }
    juce::Array<juce::MidiDeviceInfo> availableMidiInputs() override { return midiInputs; }
    bool isMidiInputEnabled (const juce::String& identifier) override { return enabledInputs.count (identifier) > 0; }
    void enableMidiInput (const juce::String& identifier) override { enabledInputs.insert (identifier); }

    // The open device (null when none) and its blocks.
    TestAudioDevice* device();
    void deliver (int blocks);
    // Closes the device and opens the other driver's.
    void switchToOtherDriver();

    EditorRig& rig;
    std::shared_ptr<TestAudioState> testState = std::make_shared<TestAudioState>();
    std::shared_ptr<TestAudioState> otherState = std::make_shared<TestAudioState>();
    juce::AudioProcessorPlayer player;
    juce::AudioDeviceManager manager;
    juce::PropertySet settingsFile;
    const juce::AudioProcessor* played = nullptr;
    juce::Array<juce::MidiDeviceInfo> midiInputs;
    std::set<juce::String> enabledInputs;
    int saves = 0, dialogs = 0;
};
} // namespace orvo::test
