#include "presets/SoundHistory.h"

SoundHistory::SoundHistory (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree)
{
}

void SoundHistory::setHooks (InfoGetter infoGetter, InfoSetter infoSetter, SplitGetter splitGetter, SplitSetter splitSetter)
{
    getInfo = std::move (infoGetter);
    setInfo = std::move (infoSetter);
    getSplit = std::move (splitGetter);
    setSplit = std::move (splitSetter);

    if (getInfo && baseline.isVoid())
        baseline = getInfo();
}
