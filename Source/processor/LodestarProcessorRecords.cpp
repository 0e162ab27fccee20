/*
 * Hands notes and controllers from the page to the audio block's MIDI, and keeps the stored chord.
 * pushPageNote queues notes in a ring, and takePageNotes drains it into the block while recording
 * which keys are down, so that a release request can end exactly those. Controllers skip the
 * queue: each has one slot that holds its latest value. The chord is kept twice, as atomics for
 * reading back and as text in the parameter state.
 */
#include "processor/LodestarProcessor.h"

#include <algorithm>
#include <cmath>

void LodestarProcessor::pushPageNote (int note, bool on, float velocity)
{
    // The unsigned cast also rejects negative notes: -1 becomes a huge number.
    if ((unsigned int) note > 127u)
        return;

    // jlimit alone would not catch a NaN, so a velocity that is not finite is replaced first.
    const float stored = std::isfinite (velocity) ? juce::jlimit (0.0f, 1.0f, velocity) : missingPageVelocity;

    if (pageNoteFifo.getFreeSpace() < 1)
    {
        // A lost note-off would leave a key hanging, so it releases them all.
        if (! on)
            pageNotesOffRequest = true;
        return;
    }

    const auto scope = pageNoteFifo.write (1);
    // A single slot lies in either the first or the wrapped range. The scope publishes it only on
    // leaving the function, after the slot has been filled.
    const int index = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
    pageNotes[(size_t) index] = { (uint8_t) note, on, stored };
}

void LodestarProcessor::releasePageNotes() noexcept
{
    // Only raises the flag; takePageNotes acts on it after draining the queue, so notes still
    // waiting there are released too.
    pageNotesOffRequest = true;
}

bool LodestarProcessor::benchSoundActive() const noexcept
{
    // Zero stands for no deadline.
    const int deadline = benchSoundDeadline.load();
    if (deadline == 0)
        return false;

    // A signed difference, so the counter's wrap does not matter.
    const auto now = juce::Time::getMillisecondCounter();
    // With a deadline of 5 and a counter at 4294967291, five before its wrap, the difference is
    // 10, so the sound still counts as active.
    return (int32_t) ((uint32_t) deadline - now) > 0;
}

void LodestarProcessor::setChordNotes (const juce::Array<int>& notes)
{
    // Sorting makes the lowest note the base: 67, 60, 64 is stored as base 60 with intervals 0, 4,
    // 7 and the text "60,64,67". Beyond maxNotes the highest notes are dropped, and duplicates
    // stay. An empty list gives count 0, base 0 and an empty text.
    auto sorted = notes;
    sorted.sort();
    const int n = juce::jmin (sorted.size(), ChordIntervals::maxNotes);

    juce::StringArray texts;
    for (int i = 0; i < n; ++i)
    {
        storedChord.intervals[(size_t) i] = sorted[i] - sorted[0];
        texts.add (juce::String (sorted[i]));
    }
    storedChord.count = n;
    storedChord.base = n > 0 ? sorted[0] : 0;

    parameters.state.setProperty ("chord", texts.joinIntoString (","), nullptr);
}

ChordIntervals LodestarProcessor::storedChordIntervals() const noexcept
{
    ChordIntervals chord;
    // The clamp keeps the loop inside the interval array whatever count was loaded.
    chord.count = juce::jlimit (0, ChordIntervals::maxNotes, storedChord.count.load());
    for (int i = 0; i < chord.count; ++i)
        chord.intervals[(size_t) i] = storedChord.intervals[(size_t) i].load();
    return chord;
}

//==============================================================================
void LodestarProcessor::takePageNotes (juce::MidiBuffer& midi) noexcept
{
    const auto scope = pageNoteFifo.read (pageNoteFifo.getNumReady());
    scope.forEach ([&] (int index)
    {
        const auto& slot = pageNotes[(size_t) index];
        if (slot.on)
        {
            const auto velocity = (juce::uint8) juce::jlimit (0, 127, juce::roundToInt (slot.velocity * 127.0f));
            midi.addEvent (juce::MidiMessage::noteOn (1, slot.note, velocity), 0);
        }
        else
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, slot.note, (juce::uint8) 0), 0);
        }
        // Remembers the key's last state, which the release pass below relies on.
        pageHeldNotes[slot.note] = slot.on;
    });

    // Runs after the queue is drained, so a note-on taken in this same block is ended as well.
    // exchange makes each request count once.
    if (pageNotesOffRequest.exchange (false))
    {
        for (int note = 0; note < 128; ++note)
        {
            if (pageHeldNotes[(size_t) note])
            {
                pageHeldNotes[(size_t) note] = false;
                midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), 0);
            }
        }
    }
}

void LodestarProcessor::takePageControllers (juce::MidiBuffer& midi) noexcept
{
    for (int which = 0; which < numPageControllers; ++which)
    {
        // Takes the value and leaves -1, meaning nothing new, so several moves between two blocks
        // collapse into the last one.
        const int value = pageControllerIn[(size_t) which].exchange (-1);
        if (value < 0)
            continue;

        switch (which)
        {
            // Pitch keeps 14 bits and the other controllers 7, the ranges their MIDI messages can
            // carry.
            case pagePitch:    midi.addEvent (juce::MidiMessage::pitchWheel (1, value & 0x3fff), 0); break;
            case pageMod:      midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, value & 0x7f), 0); break;
            case pageSlide:    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, value & 0x7f), 0); break;
            case pagePressure: midi.addEvent (juce::MidiMessage::channelPressureChange (1, value & 0x7f), 0); break;
            case pageSustain:  midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, value & 0x7f), 0); break;
            default: break;
        }
    }
}
