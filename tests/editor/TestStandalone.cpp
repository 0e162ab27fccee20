/*
 * Stands in for the audio hardware of a standalone app, so that tests decide when blocks are
 * played. A device manager gets two fake drivers with one output device each, and a player on that
 * manager runs the rig's processor. No audio thread exists: deliver() calls the device's callback
 * directly on the calling thread. Each driver shares its state object with the devices it creates,
 * so the count of opens survives a device being replaced.
 */
#include "editor/TestStandalone.h"

namespace orvo::test
{
TestAudioDevice::TestAudioDevice (const juce::String& deviceName, const juce::String& typeName,
                                  std::shared_ptr<TestAudioState> s)
    : juce::AudioIODevice (deviceName, typeName), state (std::move (s))
{
}

TestAudioDevice::~TestAudioDevice()
{
    // Tells a callback that is still running that the device has stopped before the device goes
    // away.
    stop();
}

juce::String TestAudioDevice::open (const juce::BigInteger&, const juce::BigInteger&, double, int)
{
    ++state->opens;
    opened = true;
    // An empty string is JUCE's sign of success; the requested channels, rate and block size are
    // ignored.
    return {};
}

void TestAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // A second start while running is ignored, so the current callback stays until stop().
    if (newCallback == nullptr || callback != nullptr)
        return;
    // The callback prepares itself before it is stored, so no block can reach it unprepared.
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;
}

void TestAudioDevice::stop()
{
    // Cleared before the call, so repeated stops notify the callback only once.
    if (auto* old = std::exchange (callback, nullptr))
        old->audioDeviceStopped();
}

void TestAudioDevice::deliver (int blocks)
{
    // Checked before each block, since a callback may stop the device while handling one.
    for (int i = 0; i < blocks && callback != nullptr; ++i)
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2, blockSize, {});
}

//==============================================================================
TestAudioType::TestAudioType (const juce::String& typeName, const juce::String& name, std::shared_ptr<TestAudioState> s)
    : juce::AudioIODeviceType (typeName), deviceName (name), state (std::move (s))
{
}

juce::StringArray TestAudioType::getDeviceNames (bool wantInputNames) const
{
    if (wantInputNames)
        return {};
    return { deviceName };
}

int TestAudioType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && ! asInput && device->getName() == deviceName ? 0 : -1;
}

juce::AudioIODevice* TestAudioType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    if (outputDeviceName != deviceName)
        return nullptr;
    // JUCE's device type contract hands ownership to the caller.
    return new TestAudioDevice (deviceName, getTypeName(), state);
}

//==============================================================================
TestStandalone::TestStandalone (EditorRig& r, bool openDevice) : rig (r), played (&r.processor)
{
    manager.addAudioDeviceType (std::make_unique<TestAudioType> ("Test audio", "Test out", testState));
    manager.addAudioDeviceType (std::make_unique<TestAudioType> ("Other audio", "Other out", otherState));
    player.setProcessor (&rig.processor);
    manager.addAudioCallback (&player);

    // The driver's one device opens at its one rate and block size.
    if (openDevice)
        manager.setCurrentAudioDeviceType ("Test audio", true);

    // Set last and cleared first in the destructor, so the rig sees only a fully built standalone.
    rig.standalone = this;
}

TestStandalone::~TestStandalone()
{
    rig.standalone = nullptr;
    // The player leaves the manager before the device closes and lets go of the processor last,
    // when no block can reach it.
    manager.removeAudioCallback (&player);
    manager.closeAudioDevice();
    player.setProcessor (nullptr);
}

TestAudioDevice* TestStandalone::device()
{
    // Null while no device is open, in which case deliver() does nothing.
    return dynamic_cast<TestAudioDevice*> (manager.getCurrentAudioDevice());
}

void TestStandalone::deliver (int blocks)
{
    if (auto* open = device())
        open->deliver (blocks);
}

void TestStandalone::switchToOtherDriver()
{
    // Closed first: the device manager waits 1.5 s between two open drivers.
    manager.closeAudioDevice();
    manager.setCurrentAudioDeviceType ("Other audio", true);
}
} // namespace orvo::test
