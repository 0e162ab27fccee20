// The standalone program's side of the editor: its saved sound.

#include "editor/LodestarEditor.h"

#include "processor/LodestarProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// Puts the processor's state into the standalone program's settings and writes them to disk at
// once.
void LodestarEditor::saveFilterState()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    // The holder must run this very processor; another processor's settings are left alone.
    if (holder == nullptr || holder->processor.get() != &processor || holder->settings == nullptr)
        return;

    juce::MemoryBlock state;
    // A non-empty borrowedState is stored in place of the live state.
    if (processor.borrowedState.getSize() > 0)
        state = processor.borrowedState;
    else
        processor.getStateInformation (state);

    holder->settings->setValue ("filterState", state.toBase64Encoding());
    if (auto* file = dynamic_cast<juce::PropertiesFile*> (holder->settings.get()))
        file->saveIfNeeded();
}
