/*
 * Lets notes outlive their keys by withholding note-offs and sending them later. Note events
 * update two lists, `down` for keys physically pressed and `held` for notes still sounding, and
 * the bulk releases only end codes that are in `held` but not in `down`. A third list, `kept`, is
 * a snapshot of `held` taken when a demo starts. `process` deals with the change of hold first,
 * then the events in order, then the block-wide releases at the last event's position.
 */
#include "engine/midi/NoteHold.h"

#include <algorithm>

int NoteHold::KeyList::indexOf (int code) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (codes[(size_t) i] == code)
            return i;
    return -1;
}

void NoteHold::KeyList::add (int code) noexcept
{
    if (count < maxKeys && ! contains (code))
        codes[(size_t) count++] = (uint16_t) code;
}

void NoteHold::KeyList::remove (int code) noexcept
{
    if (const int i = indexOf (code); i >= 0)
        removeAt (i);
}

void NoteHold::KeyList::removeAt (int index) noexcept
{
    std::copy (codes.begin() + index + 1, codes.begin() + count, codes.begin() + index);
    --count;
}

NoteHold::NoteHold()
{
    output.ensureSize (8192);
}

int NoteHold::channelOf (int code) noexcept
{
    // Undoes keyCode: channel 0, note 60 is stored as 188, and 188 / 128 - 1 gives 0 again while
    // 188 % 128 gives 60.
    return std::clamp (code / 128 - 1, 0, 15);
}

void NoteHold::process (juce::MidiBuffer& midi, bool hold, bool releaseRequest,
                        const LetGoMask& letGoMask, bool demoPlaying)
{
    output.clear();

    // With the pedal still down the latched notes stay, now kept by the pedal. This runs before
    // the demo snapshot below, so notes released here do not enter `kept`.
    if (previousHold && ! hold)
        releaseUnheld (0, sustain);

    const bool demoEnded = previousDemo && ! demoPlaying;
    if (demoPlaying && ! previousDemo)
        kept = held;
    previousHold = hold;
    previousDemo = demoPlaying;

    // Ends up as the latest event position, so that the releases after the loop follow everything
    // the block played.
    int last = 0;
    for (const auto meta : midi)
    {
        const auto message = meta.getMessage();
        const int position = std::max (0, meta.samplePosition);
        last = std::max (last, position);

        if (message.isNoteOn())
        {
            noteOn (message, position, hold, demoPlaying);
        }
        else if (message.isNoteOff())
        {
            noteOff (message, meta, hold, demoPlaying);
        }
        else if (message.isSustainPedalOn())
        {
            sustain = true;
        }
        else if (message.isSustainPedalOff())
        {
            sustain = false;
            if (! hold)
                releaseUnheld (position, false);
        }
        else
        {
            if (message.isAllNotesOff() || message.isAllSoundOff())
            {
                // The message itself is passed on below, so the lists are emptied without separate
                // note-offs.
                down.clear();
                held.clear();
                kept.clear();
            }
            output.addEvent (meta.data, meta.numBytes, position);
        }
    }

    if (releaseRequest)
        releaseUnheld (last, false);

    if (demoEnded)
        releaseDemoLeftovers (last);

    if (std::any_of (letGoMask.begin(), letGoMask.end(), [] (uint32_t w) { return w != 0; }))
        releaseLetGo (last, letGoMask);

    // Copied back rather than swapped: each buffer keeps the storage it has
    // grown, so neither allocates again once warmed up.
    midi.clear();
    midi.addEvents (output, 0, -1, 0);
}

void NoteHold::noteOn (const juce::MidiMessage& message, int position, bool hold, bool demoPlaying)
{
    const int code = keyCode (message.getChannel() - 1, message.getNoteNumber());

    // A new chord on a free keyboard replaces the latched one.
    if (hold && down.isEmpty() && ! sustain && ! demoPlaying)
        releaseUnheld (position, false);

    down.add (code);
    // A code already sounding, for example one kept by the pedal, is ended before it is struck
    // again, so that note-ons and note-offs stay paired. `held.add` then leaves it at its old
    // place in the list.
    if (held.contains (code))
        sendNoteOff (code, position);
    held.add (code);
    velocities[(size_t) code] = message.getVelocity();
    output.addEvent (message, position);
}

void NoteHold::noteOff (const juce::MidiMessage& message, const juce::MidiMessageMetadata& meta,
                        bool hold, bool demoPlaying)
{
    const int code = keyCode (message.getChannel() - 1, message.getNoteNumber());
    down.remove (code);

    // A key that was never held (its note-on found the list full) has nothing
    // to keep sounding: withholding its note-off would leave it stuck.
    const bool keep = (hold || sustain) && (! demoPlaying || kept.contains (code)) && held.contains (code);
    if (keep)
        return;

    held.remove (code);
    kept.remove (code);
    output.addEvent (meta.data, meta.numBytes, std::max (0, meta.samplePosition));
}

void NoteHold::sendNoteOff (int code, int position)
{
    output.addEvent (juce::MidiMessage::noteOff (channelOf (code) + 1, noteOf (code), (uint8_t) 0), position);
}

void NoteHold::releaseUnheld (int position, bool skipWhileSustained)
{
    if (skipWhileSustained)
        return;

    // Running backwards lets removeAt close the gap by moving only entries already visited; a
    // forward loop would skip the one after each removal.
    for (int i = held.count; --i >= 0;)
    {
        const int code = held.codes[(size_t) i];
        if (down.contains (code))
            continue;
        sendNoteOff (code, position);
        kept.remove (code);
        held.removeAt (i);
    }
}

void NoteHold::releaseDemoLeftovers (int position)
{
    for (int i = held.count; --i >= 0;)
    {
        const int code = held.codes[(size_t) i];
        if (kept.contains (code) || down.contains (code))
            continue;
        sendNoteOff (code, position);
        held.removeAt (i);
    }
    kept.clear();
}

void NoteHold::releaseLetGo (int position, const LetGoMask& mask)
{
    for (int i = held.count; --i >= 0;)
    {
        const int code = held.codes[(size_t) i];
        const int note = noteOf (code);
        // Note 60 is tested in word 1 at bit 28, whatever its channel. A key still down ignores
        // the mask.
        if ((mask[(size_t) (note / 32)] >> (note % 32) & 1u) == 0 || down.contains (code))
            continue;
        sendNoteOff (code, position);
        kept.remove (code);
        held.removeAt (i);
    }
}

void NoteHold::resendHeld (juce::MidiBuffer& midi) const
{
    // These note-ons go straight into the buffer; fed through `process` they would be entered in
    // `down` as if pressed.
    for (int i = 0; i < held.count; ++i)
    {
        const int code = held.codes[(size_t) i];
        const bool struck = std::any_of (midi.begin(), midi.end(), [code] (const juce::MidiMessageMetadata& meta) {
            const auto m = meta.getMessage();
            return m.isNoteOn() && keyCode (m.getChannel() - 1, m.getNoteNumber()) == code;
        });
        if (! struck)
            midi.addEvent (juce::MidiMessage::noteOn (channelOf (code) + 1, noteOf (code), velocities[(size_t) code]), 0);
    }
}

void NoteHold::rememberLatched() noexcept
{
    // With nothing held the earlier list survives, so a second call before restoreLatched does not
    // wipe the notes of the first.
    if (held.isEmpty())
        return;

    remembered.clear();
    if (! previousHold)
        return;

    for (int i = 0; i < held.count; ++i)
        if (! down.contains (held.codes[(size_t) i]))
            remembered.add (held.codes[(size_t) i]);
}

bool NoteHold::restoreLatched (juce::MidiBuffer& midi, bool allow)
{
    const bool restore = allow && held.isEmpty() && ! remembered.isEmpty();
    if (restore)
    {
        for (int i = 0; i < remembered.count; ++i)
        {
            const int code = remembered.codes[(size_t) i];
            // The notes enter `held` but not `down`, so they count as latched and a new chord
            // under hold can replace them.
            held.add (code);
            midi.addEvent (juce::MidiMessage::noteOn (channelOf (code) + 1, noteOf (code), velocities[(size_t) code]), 0);
        }
    }
    remembered.clear();
    return restore;
}

void NoteHold::reset() noexcept
{
    down.clear();
    held.clear();
    kept.clear();
    // `velocities` and `remembered` survive, which lets restoreLatched work after a reset. With
    // previousDemo cleared, a demo still playing counts as just started in the next block.
    sustain = previousHold = previousDemo = false;
}
