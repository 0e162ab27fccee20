/*
 * Builds and looks after further processors owned by this one: one split sound and an array of
 * layers. makeChild configures both kinds, and the caller prepares the child, when a rate is
 * known, before the audio thread can reach it. The split child is published through an atomic
 * pointer and later sounds load into the same object, while layers are swapped under layerLock.
 * Children get no children of their own here, as setSplitSound and ensureLayer refuse when isChild
 * is set.
 */
#include "processor/LodestarProcessor.h"

namespace
{
constexpr int childPolyphonyLimit = 32;
}

std::unique_ptr<LodestarProcessor> LodestarProcessor::makeChild()
{
    auto child = std::make_unique<LodestarProcessor>();
    child->isChild = true;
    // Children render inside the parent's block, so they borrow its workers
    // rather than starting their own.
    child->multicore = false;
    child->synth.workers.shared = &synth.workers;
    child->eco = eco.load();
    // The child takes the parent's polyphony up to the cap: 64 becomes 32, 16 stays 16.
    child->setPolyphonyValue (juce::jmin (getPolyphony(), childPolyphonyLimit));
    return child;
}

//==============================================================================
bool LodestarProcessor::setSplitSound (const juce::String& presetJson)
{
    if (isChild)
        return false;

    if (splitChild != nullptr)
    {
        // Loading into the existing child keeps the audio thread's pointer valid. A failed load
        // returns before splitSoundText changes.
        if (! splitChild->presets.loadPresetJson (presetJson))
            return false;
        splitChild->allNotesOffRequest = true;
        splitSoundText = presetJson;
        return true;
    }

    auto child = makeChild();
    // The new child is not yet published, so a failed load just destroys it and leaves the split
    // state as it was.
    if (! child->presets.loadPresetJson (presetJson))
        return false;

    const juce::ScopedLock sl (processorLock);
    const double rate = getSampleRate();
    if (rate > 0.0)
    {
        const int samples = getBlockSize() > 0 ? getBlockSize() : juce::jmax (1, blockSize);
        child->setRateAndBufferSizeDetails (rate, samples);
        child->prepareToPlay (rate, samples);
    }

    // The audio thread sees the child only once it is built, loaded and prepared.
    splitChild = std::move (child);
    // Ownership moves first, then the raw pointer goes out with release order, so a thread that
    // loads it with acquire sees the finished child.
    splitChildForAudio.store (splitChild.get(), std::memory_order_release);
    splitSoundText = presetJson;
    return true;
}

// Commits the history on both sides of the change, whereas restoreHistorySplit applies a sound
// with neither commit.
void LodestarProcessor::setSplitSoundUndoable (const juce::String& presetJson)
{
    history.commit();
    setSplitSound (presetJson);
    history.commit();
}

void LodestarProcessor::restoreHistorySplit (const juce::String& text)
{
    setSplitSound (text);
}

void LodestarProcessor::setSplit (bool on, int key)
{
    const bool wasOn = splitOn.load();
    const int oldKey = splitKey.load();

    splitKey = juce::jlimit (1, 127, key);
    // The split cannot be on without a child, so asking for it before a sound is set leaves it
    // off.
    splitOn = on && splitChild != nullptr;

    // Only a running split that ends or moves asks the child to drop its notes. The clamped key is
    // compared, so asking for 200 when the key is already 127 counts as no change.
    if (splitChild != nullptr && wasOn && (! splitOn.load() || splitKey.load() != oldKey))
        splitChild->allNotesOffRequest = true;
}

juce::var LodestarProcessor::splitState() const
{
    juce::String name;
    if (splitChild != nullptr)
    {
        const auto& childPresets = splitChild->presets;
        const int index = childPresets.currentIndex;
        // The index can lie outside the list, so the name is asked for only with a listed preset
        // or a custom name; otherwise it stays empty.
        const bool listed = index >= 0 && index < (int) childPresets.entries.size();
        if (listed || childPresets.customName.isNotEmpty())
            name = childPresets.currentPresetName();
    }

    auto* state = new juce::DynamicObject();
    state->setProperty ("on", splitOn.load());
    state->setProperty ("key", splitKey.load());
    state->setProperty ("has", splitChild != nullptr);
    state->setProperty ("name", name);
    state->setProperty ("paused", splitPaused.load());
    return juce::var (state);
}

// Returns one bit per key, key n being bit n % 64 of word n / 64, with the split child's keys
// merged in. The recursion ends at the child, which has no split of its own.
std::array<uint64_t, 2> LodestarProcessor::keysDown() const
{
    std::array<uint64_t, 2> mask {};

    const auto* seqOn = parameters.getRawParameterValue ("seqOn");
    const auto* arpOn = parameters.getRawParameterValue ("arpOn");
    const bool generating = (seqOn != nullptr && seqOn->load() > 0.5f) || (arpOn != nullptr && arpOn->load() > 0.5f);

    if (generating)
    {
        // The keys the player holds, not the notes the generators make of them.
        const auto keys = generatorKeyMask();
        for (int word = 0; word < 4; ++word)
            mask[(size_t) (word / 2)] |= (uint64_t) keys[(size_t) word] << (32 * (word % 2));
    }
    else
    {
        const auto held = synth.heldNotes();
        for (int note = 0; note < 128; ++note)
            if (held[(size_t) note])
                mask[(size_t) (note / 64)] |= uint64_t { 1 } << (note % 64);
    }

    if (splitChild != nullptr)
    {
        const auto child = splitChild->keysDown();
        mask[0] |= child[0];
        mask[1] |= child[1];
    }
    return mask;
}

//==============================================================================
LodestarProcessor* LodestarProcessor::ensureLayer (int index, bool create)
{
    if (index < 0 || index >= numLayers || isChild)
        return nullptr;

    std::unique_ptr<LodestarProcessor> made;
    {
        const juce::SpinLock::ScopedLockType sl (layerLock);
        if (layers[(size_t) index] != nullptr || ! create)
            return layers[(size_t) index].get();
    }

    made = makeChild();
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : currentSampleRate.load();
    const int samples = getBlockSize() > 0 ? getBlockSize() : blockSize;
    if (rate > 0.0 && samples > 0)
    {
        made->setRateAndBufferSizeDetails (rate, samples);
        made->prepareToPlay (rate, samples);
    }

    // Only the pointer swap happens under the lock the audio thread tries.
    const juce::SpinLock::ScopedLockType sl (layerLock);
    // Another caller may have filled the slot in the meantime. That layer is then kept, and the
    // spare one is destroyed after the lock is released, because made was declared before it.
    if (layers[(size_t) index] == nullptr)
        layers[(size_t) index] = std::move (made);
    return layers[(size_t) index].get();
}

void LodestarProcessor::removeLayer (int index)
{
    if (index < 0 || index >= numLayers)
        return;

    std::unique_ptr<LodestarProcessor> removed;
    {
        const juce::SpinLock::ScopedLockType sl (layerLock);
        removed = std::move (layers[(size_t) index]);
    }
    // Destroyed here, outside the lock: the audio thread can no longer reach it.
}

void LodestarProcessor::setLayerMix (int index, float level, bool on)
{
    if (index < 0 || index >= numLayers)
        return;

    // A level that is not finite becomes 0, so infinity mutes the layer instead of reaching 1.
    layerLevels[(size_t) index] = std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;
    layerSwitches[(size_t) index] = on;
}

// Reports a clock that is always playing, at the beat linkPosition or splitPosition last stored as
// the block start.
juce::Optional<juce::AudioPlayHead::PositionInfo> LodestarProcessor::SplitClock::getPosition() const
{
    PositionInfo info;
    info.setPpqPosition (blockStartBeat);
    info.setIsPlaying (true);
    return info;
}
