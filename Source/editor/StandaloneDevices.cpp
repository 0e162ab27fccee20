/*
 * Gives the editor the standalone program's devices by forwarding calls to JUCE's standalone
 * plug-in holder. StandaloneDevices::holder puts the current holder into one shared adapter and
 * returns null when there is none, so callers check the result and ask again for later work
 * instead of keeping it.
 */
#include "editor/StandaloneDevices.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class HolderDevices final : public StandaloneDevices
{
public:
    // Not owned. The methods below use it unchecked, relying on holder() to hand out the adapter
    // only when this is set.
    juce::StandalonePluginHolder* holder = nullptr;

    const juce::AudioProcessor* processor() const override { return holder->processor.get(); }
    juce::AudioDeviceManager& deviceManager() override { return holder->deviceManager; }
    juce::PropertySet* settings() override { return holder->settings.get(); }
    void saveAudioDeviceState() override { holder->saveAudioDeviceState(); }
    void showAudioSettingsDialog() override { holder->showAudioSettingsDialog(); }

    juce::Array<juce::MidiDeviceInfo> availableMidiInputs() override { return juce::MidiInput::getAvailableDevices(); }

    bool isMidiInputEnabled (const juce::String& identifier) override
    {
        return holder->deviceManager.isMidiInputDeviceEnabled (identifier);
    }

    void enableMidiInput (const juce::String& identifier) override
    {
        holder->deviceManager.setMidiInputDeviceEnabled (identifier, true);
    }
};
} // namespace

StandaloneDevices* StandaloneDevices::holder()
{
    // The holder is looked up anew each time: the window and its holder may
    // go while an editor's late call is still queued.
    static HolderDevices devices;
    devices.holder = juce::StandalonePluginHolder::getInstance();
    return devices.holder != nullptr ? &devices : nullptr;
}

juce::String deviceTypeAndName (juce::AudioIODevice& device)
{
    // Wrapped as UTF-8 because juce::String expects plain ASCII from a bare char literal.
    return device.getTypeName() + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + device.getName();
}
