/*
 * Keeps undo and redo stacks, two comparison slots, a mark to rewind to and a preview backup, all
 * made of snapshots of parameter values, sound info and split text. poll() compares the current
 * sound with baseline, the last recorded state, and pushes baseline once changes have settled.
 * commit() does so without waiting, and undo, redo, slot switches, marks and previews run it
 * first. restore() writes a snapshot back and captures again, so that it does not count as an
 * edit. Reset requests only set flags, which the next poll() carries out.
 */
#include "presets/SoundHistory.h"

#include <algorithm>
#include <utility>

namespace
{
// Raises the counter again however the restore ends.
struct RestoreScope
{
    // One restore adds two, so a reader that compares two readings can tell that a restore began
    // or ended in between.
    explicit RestoreScope (std::atomic<int>& c) : counter (c) { counter.fetch_add (1); }
    ~RestoreScope() { counter.fetch_add (1); }
    std::atomic<int>& counter;
};

juce::var renamedInfo (const juce::var& info, const juce::String& newName)
{
    // A copy: snapshots share their info objects.
    auto copy = info.clone();
    if (auto* object = copy.getDynamicObject())
    {
        object->setProperty ("name", newName);
        object->setProperty ("custom", false);
        object->setProperty ("modified", true);
    }
    return copy;
}
} // namespace

SoundHistory::SoundHistory (juce::AudioProcessorValueTreeState& state, Clock clockToUse)
    : parameters (state), clock (std::move (clockToUse))
{
    if (! clock)
        clock = [] { return juce::Time::getMillisecondCounter(); };

    // The order of params fixes which position in a snapshot's values belongs to which parameter;
    // parameters without a range are not recorded.
    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            params.push_back (ranged);

    baseline = capture();
}

void SoundHistory::setHooks (InfoGetter newInfoGetter, InfoSetter newInfoSetter, SplitGetter newSplitGetter, SplitSetter newSplitSetter)
{
    infoGetter = std::move (newInfoGetter);
    infoSetter = std::move (newInfoSetter);
    splitGetter = std::move (newSplitGetter);
    splitSetter = std::move (newSplitSetter);

    // The first snapshot was taken before there was a getter. Filling in its info here keeps the
    // arrival of the hook from being recorded as an edit.
    if (infoGetter && baseline.info.isVoid())
    {
        lastSeen.info = infoGetter();
        baseline.info = lastSeen.info;
    }
}

SoundSnapshot SoundHistory::capture() const
{
    SoundSnapshot s;
    s.values.reserve (params.size());
    for (auto* p : params)
        s.values.push_back (p->getValue());

    if (infoGetter)
        s.info = infoGetter();
    if (splitGetter)
        s.splitText = splitGetter();
    return s;
}

// An empty split text is filled in rather than compared, so the first split
// sound ever set is not taken for a change.
void SoundHistory::adoptSplit (const SoundSnapshot& snapshot)
{
    if (baseline.splitText.isEmpty())
        baseline.splitText = snapshot.splitText;
    if (lastSeen.splitText.isEmpty())
        lastSeen.splitText = snapshot.splitText;
}

void SoundHistory::pushCapped (Stack& stack, const SoundSnapshot& snapshot)
{
    // The entry is added before the size check, so a full stack loses its oldest one and stays at
    // maxEntries.
    stack.push_back (snapshot);
    if (stack.size() <= maxEntries)
        return;

    stack.erase (stack.begin());

    // The mark's depth counts undo entries from the front; dropping the
    // oldest one moves the mark's place down with it.
    if (&stack == &undoStack && markDepth > 0)
        --markDepth;
}

// Does nothing when the sound equals baseline, so repeated calls add no entries. A new edit
// empties the redo stack, as its entries no longer follow from the current sound.
void SoundHistory::commit()
{
    auto c = capture();
    adoptSplit (c);
    if (c == baseline)
        return;

    pushCapped (undoStack, baseline);
    redoStack.clear();
    lastSeen = std::move (c);
    baseline = lastSeen;
}

void SoundHistory::resetNow()
{
    undoStack.clear();
    redoStack.clear();

    // The request is cleared even when no preview is active, so it cannot affect a later reset.
    const bool bringBackSaved = std::exchange (restoreSavedRequested, false);
    if (bringBackSaved && previewActive)
    {
        undoStack.swap (savedUndo);
        redoStack.swap (savedRedo);
    }
    endPreview();

    lastSeen = capture();
    baseline = lastSeen;
}

// Returns true when a reset or a new undo entry has changed the history.
bool SoundHistory::poll()
{
    // Handled ahead of the hold, so a reset takes effect even while recording is held.
    if (resetRequested.exchange (false))
    {
        resetNow();
        return true;
    }

    if (recordingHeld.load())
        return false;

    auto c = capture();
    adoptSplit (c);
    const auto now = clock();

    if (c != lastSeen)
    {
        lastSeen = std::move (c);
        // Each further change restarts the wait, so a continuous knob movement becomes a single
        // undo entry.
        lastChangeMs = now;
    }

    // The unsigned difference survives the counter's wrap: from 4294967290 to 4 it gives 10. A
    // sound that returns to baseline before settling leaves no entry.
    if (lastSeen == baseline || (juce::uint32) (now - lastChangeMs) <= settleMs)
        return false;

    pushCapped (undoStack, baseline);
    redoStack.clear();
    baseline = lastSeen;
    return true;
}

// An unrecorded edit is committed first, so undo takes back that edit. For redo the same commit
// empties the redo stack, and the call ends with nothing to restore.
void SoundHistory::step (Stack& from, Stack& to)
{
    commit();
    if (from.empty())
        return;

    pushCapped (to, baseline);
    auto s = std::move (from.back());
    from.pop_back();
    restore (s, true);
}

void SoundHistory::undo()
{
    step (undoStack, redoStack);
}

void SoundHistory::redo()
{
    step (redoStack, undoStack);
}

void SoundHistory::restore (const SoundSnapshot& s, bool withSplit)
{
    RestoreScope scope (restoreCounter);

    if (withSplit && splitSetter && s.splitText.isNotEmpty() && splitGetter)
        if (splitGetter() != s.splitText)
            splitSetter (s.splitText);

    // The shorter length limits the loop, so a snapshot without values leaves the parameters
    // alone.
    const auto count = std::min (params.size(), s.values.size());
    for (size_t i = 0; i < count; ++i)
    {
        auto* p = params[i];
        const auto current = p->getValue();
        const auto wanted = s.values[i];
        // Parameters already at their value are skipped, which spares the host needless
        // notifications.
        if (! (current == wanted))
            p->setValueNotifyingHost (wanted);
    }

    // Info goes last, so a setter that compares the parameters with a preset sees the restored
    // values.
    if (infoSetter && ! s.info.isVoid())
        infoSetter (s.info);

    // Captured anew rather than copied from s, because parameters and setters may settle on
    // slightly different values; poll() would take the difference for an edit.
    lastSeen = capture();
    baseline = lastSeen;
}

void SoundHistory::selectSlot (int slot)
{
    if ((slot != 0 && slot != 1) || slot == slotIndex)
        return;

    commit();
    slots[(size_t) slotIndex] = capture();
    slotIndex = slot;

    auto& target = slots[(size_t) slot];
    // A slot never filled starts as a copy of the one just left, so the sound does not change.
    // Otherwise the slot is restored without its split.
    if (! target.hasSound())
        target = slots[(size_t) (1 - slot)];
    else
        restore (target, false);
}

void SoundHistory::copyToOtherSlot()
{
    slots[(size_t) (1 - slotIndex)] = capture();
}

void SoundHistory::mark()
{
    commit();
    markSnapshot = baseline;
    // The depth and the redo copy let rewind() drop what was recorded after this point.
    markDepth = undoStack.size();
    markRedo = redoStack;
}

void SoundHistory::rewind()
{
    if (! markSnapshot.hasSound())
        return;

    // With a mark at depth 4 and 6 entries now, the newest two are dropped. If undo has gone below
    // the mark, both stacks stay as they are and only the sound is restored.
    if (undoStack.size() >= markDepth)
    {
        undoStack.resize (markDepth);
        redoStack = markRedo;
    }

    restore (markSnapshot, true);
    clearMark();
}

void SoundHistory::clearMark()
{
    markSnapshot = {};
    markRedo.clear();
}

void SoundHistory::beginPreview()
{
    commit();
    // Copies, so edits during the preview can go on using the live stacks until resetNow() swaps
    // these back.
    savedUndo = undoStack;
    savedRedo = redoStack;
    previewActive = true;
}

void SoundHistory::endPreview()
{
    previewActive = false;
    savedUndo.clear();
    savedRedo.clear();
}

void SoundHistory::requestReset()
{
    resetRequested.store (true);
}

void SoundHistory::requestPreviewRestore()
{
    if (! previewActive)
        return;
    // Set before resetRequested, so the poll that sees the reset also finds this request.
    restoreSavedRequested = true;
    resetRequested.store (true);
}

// Walks from the newest entry back and stops at the first that belongs to another sound, so older,
// separate uses of the same name are not renamed.
void SoundHistory::renameStack (Stack& stack, const juce::String& oldName, const juce::var& oldCustom, const juce::String& newName)
{
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    {
        auto& info = it->info;
        if (! info.isObject() || info["name"].toString() != oldName || info["custom"] != oldCustom)
            return;

        // The saved preset as it was keeps its own name.
        if (! static_cast<bool> (info["modified"]) && ! static_cast<bool> (info["custom"]))
            continue;

        info = renamedInfo (info, newName);
    }
}

// Expects the info from before the rename, with the getter already giving the new one. The commit
// may push an entry that still has the old name, so it must come before the stacks are renamed.
void SoundHistory::renameEntries (const juce::var& oldInfo)
{
    if (! infoGetter)
        return;

    commit();
    const auto newInfo = infoGetter();
    const auto oldName = oldInfo["name"].toString();
    const auto newName = newInfo["name"].toString();

    if (oldName.isNotEmpty() && newName.isNotEmpty() && oldName != newName)
    {
        renameStack (undoStack, oldName, oldInfo["custom"], newName);
        renameStack (redoStack, oldName, oldInfo["custom"], newName);
    }

    // Both take the new info, or the next poll() would see the rename as an edit.
    lastSeen.info = newInfo;
    baseline.info = newInfo;
}
