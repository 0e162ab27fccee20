#pragma once

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

// Undo, redo and A/B over the processor's parameters. The processor builds it
// right after its value tree and hands it four hooks that carry the sound
// info and the split sound with every snapshot.
class SoundHistory
{
public:
    using InfoGetter = std::function<juce::var()>;
    using InfoSetter = std::function<void (const juce::var&)>;
    using SplitGetter = std::function<juce::String()>;
    using SplitSetter = std::function<void (const juce::String&)>;

    explicit SoundHistory (juce::AudioProcessorValueTreeState& tree);

    // Stores the hooks; the starting snapshot takes its sound info from the
    // info getter when it has none yet.
    void setHooks (InfoGetter infoGetter, InfoSetter infoSetter, SplitGetter splitGetter, SplitSetter splitSetter);

    // The sound info of the starting snapshot (void until a getter gave one).
    const juce::var& baselineInfo() const noexcept { return baseline; }

    SoundHistory (const SoundHistory&) = delete;
    SoundHistory& operator= (const SoundHistory&) = delete;

private:
    juce::AudioProcessorValueTreeState& parameters;
    InfoGetter getInfo;
    InfoSetter setInfo;
    SplitGetter getSplit;
    SplitSetter setSplit;
    juce::var baseline;
};
