/*
 * Exchanges MIDI with a linked peer, block by block. shareBlockNotes pushes the player's messages
 * to the outgoing queue, holding back those played on the split sound; takeRemoteNotes empties the
 * incoming queue, checks the bytes and adds the messages to the main buffer or a layer's. Both
 * record the latest pitch bend, mod wheel and slide in the link.
 */
#include "processor/LodestarProcessor.h"

#include "link/Link.h"

namespace
{
// Note-ons and note-offs, polyphonic and channel pressure, controllers and the
// pitch wheel travel; program changes and system messages stay here.
bool isShared (const juce::MidiMessage& m) noexcept
{
    if (m.getRawDataSize() > 3)
        return false;
    const int status = m.getRawData()[0] & 0xf0;
    return status == 0x80 || status == 0x90 || status == 0xa0 || status == 0xb0 || status == 0xd0 || status == 0xe0;
}

// A peer's bytes form one complete channel message: its status, then data
// bytes below 0x80, as many as the status calls for.
bool isWellFormed (const LinkEventFifo::Slot& slot) noexcept
{
    const int status = slot.bytes[0];
    if (status < 0x80 || status >= 0xf0)
        return false;
    // The length must match the status exactly: three bytes for a note-on, two for a program
    // change.
    if (juce::MidiMessage::getMessageLengthFromFirstByte ((juce::uint8) status) != (int) slot.length)
        return false;
    for (int i = 1; i < (int) slot.length; ++i)
        if (slot.bytes[(size_t) i] >= 0x80)
            return false;
    return true;
}

// What may still arrive after the session stopped, so no remote note hangs.
bool isRelease (const juce::MidiMessage& m) noexcept
{
    // Passing true counts a note-on with velocity 0 as a release. The other two are the centred
    // wheel and the sustain pedal going up.
    return m.isNoteOff (true)
        || (m.isPitchWheel() && m.getPitchWheelValue() == 8192)
        || (m.isController() && m.getControllerNumber() == 64 && m.getControllerValue() < 64);
}

void noteRemoteFlag (Link& link, const juce::MidiMessage& m) noexcept
{
    if (! m.isNoteOnOrOff())
        return;
    // A note-on with velocity 0 clears the flag, as a note-off does.
    link.remoteNoteOn[(size_t) m.getNoteNumber()] = m.isNoteOn (false);
    ++link.remoteNoteChanges;
}

void noteLastControls (Link& link, const juce::MidiMessage& m) noexcept
{
    if (m.isPitchWheel())
        link.lastPitchBend = m.getPitchWheelValue();
    else if (m.isControllerOfType (1))
        link.lastModWheel = m.getControllerValue();
    else if (m.isControllerOfType (74))
        link.lastSlide = m.getControllerValue();
}
} // namespace

void LodestarProcessor::shareBlockNotes (Link& link, const juce::MidiBuffer& midi, bool splitActive, int lowestSplitKey)
{
    for (const auto metadata : midi)
    {
        const auto m = metadata.getMessage();

        // After all notes off or all sound off the held keys may send no note-off, so leftover
        // counts would swallow later releases.
        if (m.isController() && (m.getControllerNumber() == 123 || m.getControllerNumber() == 120))
            shareSplitCounts.fill (0);

        // Notes played on the split sound are this player's own.
        if (m.isNoteOn (false))
        {
            auto& count = shareSplitCounts[(size_t) (m.getNoteNumber() & 0x7f)];
            if (splitActive && m.getNoteNumber() >= lowestSplitKey)
            {
                // Stops at 255 instead of wrapping to 0, which would let releases of held-back
                // notes through.
                if (count < 255)
                    ++count;
                continue;
            }
        }
        else if (m.isNoteOff (true) || m.isAftertouch())
        {
            auto& count = shareSplitCounts[(size_t) (m.getNoteNumber() & 0x7f)];
            // The count decides, not the present split: if key 60 went down on the split and the
            // split is then switched off, its release is still held back. Pressure is held back
            // too but uses up no count.
            if (count > 0)
            {
                if (! m.isAftertouch())
                    --count;
                continue;
            }
        }

        // Recorded even while the link is not running.
        noteLastControls (link, m);

        if (link.running.load() && isShared (m))
            link.outgoingNotes.push (m.getRawData(), m.getRawDataSize(), 0);
    }
}

void LodestarProcessor::takeRemoteNotes (Link& link, juce::MidiBuffer& midi, juce::MidiBuffer* layerBuffers)
{
    const bool active = link.running.load();
    LinkEventFifo::Slot slot;

    // The queue is emptied even when inactive, so old notes cannot sound when a session starts
    // later.
    while (link.incomingNotes.pop (slot))
    {
        if (! isWellFormed (slot))
            continue;

        const juce::MidiMessage m (slot.bytes.data(), (int) slot.length, 0.0);
        if (! active && ! isRelease (m))
            continue;

        noteRemoteFlag (link, m);

        if (slot.target >= 1 && slot.target <= numLayers)
        {
            // Targets count layers from 1. Without layer buffers the message is dropped here,
            // though noteRemoteFlag has already recorded it.
            if (layerBuffers != nullptr)
                layerBuffers[slot.target - 1].addEvent (m, 0);
        }
        else if (slot.target == 0)
        {
            midi.addEvent (m, 0);
            // After the session has stopped, a late release still plays but no longer alters the
            // recorded controls.
            if (active)
                noteLastControls (link, m);
            addRemoteKey (m);
        }
    }
}
