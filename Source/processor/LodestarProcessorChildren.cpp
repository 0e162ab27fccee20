#include "processor/LodestarProcessor.h"

void LodestarProcessor::removeLayer (int slot)
{
    if (slot < 0 || slot >= numLayers)
        return;

    std::unique_ptr<LodestarProcessor> removed;
    {
        // Only the pointer swap happens under the lock the audio thread tries.
        const juce::SpinLock::ScopedLockType sl (layerLock);
        removed = std::move (layers[(size_t) slot]);
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> LodestarProcessor::SplitClock::getPosition() const
{
    PositionInfo info;
    info.setPpqPosition (blockStartBeat);
    info.setIsPlaying (true);
    return info;
}
