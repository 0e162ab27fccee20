#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "presets/SoundSnapshot.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// Undo and redo of whole sounds, two A/B slots, a mark to rewind to, and a
// temporary preview that leaves the history as it was.
//
// Nothing pushes edits in: the editor's timer calls poll, which records a
// sound once it has changed and then stayed still for more than 400 ms, so a
// slider drag becomes one entry. Operations that replace the sound commit a
// pending change first. Restores set parameters one by one without gestures.
//
// Runs on the message thread and takes no lock; only recordingHeld,
// requestReset and restoreCount may be used from other threads.
class SoundHistory
{
public:
    // Milliseconds of a wrapping 32-bit counter.
    using Clock = std::function<juce::uint32()>;
    using InfoGetter = std::function<juce::var()>;
    using InfoSetter = std::function<void (const juce::var&)>;
    using SplitGetter = std::function<juce::String()>;
    using SplitSetter = std::function<void (const juce::String&)>;

    static constexpr size_t maxEntries = 100;
    // Stillness after the last change, in ms, that poll must see exceeded.
    static constexpr juce::uint32 settleMs = 400;

    // Collects the processor's ranged parameters in processor order and takes
    // the current sound as the baseline. Without a clock, JUCE's millisecond
    // counter is used.
    explicit SoundHistory (juce::AudioProcessorValueTreeState& state, Clock clock = {});

    // Installs the hooks (any may be empty). An info getter also gives the
    // baseline its info when it has none yet.
    void setHooks (InfoGetter infoGetter, InfoSetter infoSetter, SplitGetter splitGetter, SplitSetter splitSetter);

    // The current sound.
    SoundSnapshot capture() const;

    // Records a pending change at once.
    void commit();

    // Timer tick. True when the history changed (an entry was recorded or
    // a reset was carried out), so the page should hear of it.
    bool poll();

    void undo();
    void redo();

    // A/B switch (0 is "A", 1 is "B"). The first switch to an empty slot
    // copies the current sound into it; later ones restore the slot's sound
    // but leave the split sound alone. Other slot numbers are ignored.
    void selectSlot (int slot);
    // The current sound into the slot not being edited.
    void copyToOtherSlot();

    // Remembers the current sound and the history's depth.
    void mark();
    // Back to the marked sound, cutting the undo stack to the mark's depth
    // when it is still that deep; forgets the mark. Records nothing.
    void rewind();
    void clearMark();

    // Around a temporary sound: beginPreview keeps copies of the stacks;
    // endPreview (the temporary sound stays) drops them.
    void beginPreview();
    void endPreview();

    // Clear the stacks and re-baseline at the next poll; any thread.
    void requestReset();
    // During a preview: at the next poll, put back the stacks of before it.
    void requestPreviewRestore();
    // Between beginPreview and its end (endPreview, or the restore at a poll).
    bool isPreviewing() const noexcept { return previewActive; }

    // After the current sound was saved under a new name: entries of the
    // sound as it was called before (oldInfo) take the new name, marked
    // modified, so undo does not bring back a name that no longer exists.
    void renameEntries (const juce::var& oldInfo);

    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }
    int currentSlot() const noexcept { return slotIndex; }
    // Raised by one when a restore begins and again when it ends; compare
    // with an earlier reading to notice that the whole sound was replaced.
    int restoreCount() const noexcept { return restoreCounter.load(); }

    // While true, poll records nothing (a new random sound is being levelled).
    std::atomic<bool> recordingHeld { false };

private:
    using Stack = std::vector<SoundSnapshot>;

    void adoptSplit (const SoundSnapshot& snapshot);
    void pushCapped (Stack& stack, const SoundSnapshot& snapshot);
    void step (Stack& from, Stack& to);
    void restore (const SoundSnapshot& snapshot, bool withSplit);
    void resetNow();
    void renameStack (Stack& stack, const juce::String& oldName, const juce::var& oldCustom, const juce::String& newName);

    InfoGetter infoGetter;
    InfoSetter infoSetter;
    SplitGetter splitGetter;
    SplitSetter splitSetter;

    juce::AudioProcessorValueTreeState& parameters;
    std::vector<juce::RangedAudioParameter*> params;
    Clock clock;

    SoundSnapshot baseline;
    SoundSnapshot lastSeen;
    juce::uint32 lastChangeMs = 0;

    std::atomic<bool> resetRequested { false };
    std::atomic<int> restoreCounter { 0 };

    bool previewActive = false;
    bool restoreSavedRequested = false;
    Stack savedUndo, savedRedo;

    Stack undoStack, redoStack;

    SoundSnapshot markSnapshot;
    size_t markDepth = 0;
    Stack markRedo;

    std::array<SoundSnapshot, 2> slots;
    int slotIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (SoundHistory)
};
