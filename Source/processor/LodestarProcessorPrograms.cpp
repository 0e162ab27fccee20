// The presets as the host's programs, and the editor.

#include "processor/LodestarProcessor.h"

#include "editor/LodestarEditor.h"

#include "foundation/FileLog.h"
#include "processor/HostCallLock.h"

namespace
{
int presetCount (const PresetManager& presets) noexcept
{
    return (int) presets.entries.size();
}
} // namespace

juce::AudioProcessorEditor* LodestarProcessor::createEditor()
{
    return new LodestarEditor (*this);
}

int LodestarProcessor::getNumPrograms()
{
    // Hosts expect at least one program, even with an empty preset list.
    return juce::jmax (1, presetCount (presets));
}

int LodestarProcessor::getCurrentProgram()
{
    const int current = presets.currentIndex;
    return juce::isPositiveAndBelow (current, presetCount (presets)) ? current : 0;
}

const juce::String LodestarProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, presetCount (presets)) ? presets.entries[(size_t) index].name
                                                                   : juce::String();
}

void LodestarProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, presetCount (presets)))
        return;

    const HostCallLock treeLock;

    // Hosts often set the program they had saved right after restoring the
    // state; that must not replace the restored (possibly edited) sound.
    const bool repeat = index == repeatGuard[0].load() || index == repeatGuard[1].load();
    const int guard = repeat ? index : -1;
    repeatGuard[1] = guard;
    repeatGuard[0] = guard;
    lastHostProgram = index;

    if (repeat)
    {
        FileLog::shared().write ("preset", "the host repeated program " + juce::String (index)
                                               + " after restoring a state: kept " + presets.currentPresetName());
        return;
    }

    // The host chose the program: its values are not edits to report back.
    // JUCE's VST3 wrapper would report them as edits or, off its message
    // thread, keep copies that the first block hands the host, which writes
    // them back over a state or an edit made in between. The next block
    // tells the host the values as they are then.
    presets.selectPresetQuietly (index);
    announceValuesRequest = true;
}
