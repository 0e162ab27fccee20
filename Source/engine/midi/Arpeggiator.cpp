/*
 * Plays held keys one at a time, on a synchronised beat grid or on a free-running clock. process()
 * copies the settings into block, lists the grid points that fall in the block and hands over to
 * NoteGeneratorBlock, which works through the private handlers. There, advanceTo() carries out due
 * note-offs and steps, and playStep() picks and emits a note. The list down has the keys
 * physically pressed, while held has the notes to play, which latch keeps after release. Event
 * times are samples from the block start, and endBlock() shifts them for the next block.
 */
#include "engine/midi/Arpeggiator.h"

#include <algorithm>
#include <cmath>

#include "engine/midi/NoteGeneratorBlock.h"

namespace
{
    // Room for a few thousand events; a block's arpeggio needs far fewer.
    constexpr size_t outputBytes = 32768;
    // Stands for "no such event", so that std::min passes over it.
    constexpr double infinite = std::numeric_limits<double>::infinity();
}

Arpeggiator::Arpeggiator()
{
    output.ensureSize (outputBytes);
}

void Arpeggiator::prepare (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

// The press counter carries on, since only the relative order of presses matters.
void Arpeggiator::reset() noexcept
{
    held.clear();
    down.clear();
    soundingNote = -1;
    noteOffTime = -1;
    nextFreeStep = -1.0;
    stepCounter = 0;
    lastSyncedIndex = noSyncedIndex;
}

// The note-off has to go out before the plain reset, which forgets the sounding note.
void Arpeggiator::reset (juce::MidiBuffer& midi)
{
    if (soundingNote >= 0)
    {
        const uint8_t off[] { 0x80, (uint8_t) soundingNote, 0 };
        midi.addEvent (off, 3, 0);
    }

    reset();
}

void Arpeggiator::emit (int position, uint8_t status, int note, int velocity)
{
    const uint8_t bytes[] { status, (uint8_t) note, (uint8_t) velocity };
    output.addEvent (bytes, 3, position);
}

void Arpeggiator::stopNote (int position)
{
    if (soundingNote >= 0)
        emit (position, 0x80, soundingNote, 0);

    soundingNote = -1;
    noteOffTime = -1;
}

void Arpeggiator::process (juce::MidiBuffer& midi, int numSamples, const ArpSettings& settings,
                           double tempo, BeatPosition synced, BeatPosition free)
{
    output.clear();

    jassert (tempo > 0.0 && std::isfinite (tempo) && settings.division > 0.0);

    if (numSamples <= 0)
        return;

    // The handlers are not passed the settings and read this copy instead.
    block = settings;
    block.octaves = juce::jlimit (1, 4, settings.octaves);
    blockSamples = numSamples;
    // A quarter of a beat at 120 bpm and 48 kHz is 6000 samples. The minimum of 1 makes sure that
    // every free step moves time forward.
    stepLength = std::max (1.0, settings.division * 60.0 / tempo * sampleRate);
    beatsPerSample = tempo / 60.0 / sampleRate;
    synchronised = synced.valid;

    // Latch released: keys still down keep sounding.
    if (previousLatch && ! settings.latch)
        held.removeWhere ([this] (const HeldNote& h) { return down.indexWhere ([&h] (int k) { return k == h.note; }) < 0; });

    previousLatch = settings.latch;

    // Needs the block values set above, and must come before the run, where advanceTo() reads the
    // list.
    collectSyncedBoundaries (synced);
    NoteGeneratorBlock::run (*this, midi, output, numSamples, free);
}

void Arpeggiator::forgetKeys (int position)
{
    held.clear();
    down.clear();
    stopNote (position);
}

// Only pending times are shifted; -1 means none and has to stay as it is.
void Arpeggiator::endBlock (int numSamples) noexcept
{
    if (noteOffTime >= 0)
        noteOffTime -= numSamples;

    if (nextFreeStep >= 0.0)
        nextFreeStep -= numSamples;
}

void Arpeggiator::collectSyncedBoundaries (BeatPosition synced)
{
    boundaries.clear();
    nextBoundary = 0;

    if (! synced.valid)
    {
        // Nothing to guard against doubling: the next synchronised block
        // starts a fresh grid (a transport restarted at the same spot plays
        // its first step again).
        lastSyncedIndex = noSyncedIndex;
        return;
    }

    const double division = block.division;

    // Start half a sample before the block: a grid point that rounded to the
    // previous block's end belongs here, at sample 0.
    auto i = (int64_t) std::ceil ((synced.beat - 0.5 * beatsPerSample) / division - 0.000000001);

    // The cap ends the loop even if the grid points lie so close together that many share a
    // sample.
    for (int visited = 0; visited <= blockSamples + maxBoundaries; ++visited, ++i)
    {
        const auto offset = BeatPosition::nearestSample (synced.samplesUntil ((double) i * division, beatsPerSample));

        if (offset >= blockSamples)
            break;

        // The index check keeps a grid point at a block edge from sounding twice.
        if (i != lastSyncedIndex && ! boundaries.isFull())
            boundaries.add ((int) std::max<int64_t> (0, offset));

        lastSyncedIndex = i;
    }

    // Clears the free clock, so that if the synchronised position is lost, held notes start a new
    // free run at the block start.
    nextFreeStep = -1.0;
}

void Arpeggiator::endAfterRelease (int64_t position)
{
    stopNote ((int) position);
    nextFreeStep = -1.0;
    stepCounter = 0;
}

void Arpeggiator::handleNoteOn (MidiNoteEvent event, int p, int64_t& pendingStop, BeatPosition free)
{
    const int note = event.note;
    const int velocity = event.velocity;
    // Counted before a latched chord is cleared, so a chord that replaces it keeps the running
    // rhythm instead of restarting it.
    const int heldBefore = held.size();

    // A new chord replaces the latched one.
    if (block.latch && down.isEmpty())
        held.clear();

    if (down.indexWhere ([note] (int k) { return k == note; }) < 0)
        down.add (note);

    // Pressing a note again moves it to the end of the as-played order and never lists it twice.
    held.removeWhere ([note] (const HeldNote& h) { return h.note == note; });

    if (! held.isFull())
        held.add ({ note, (float) velocity / 127.0f, pressCounter++ });

    if (heldBefore == 0 && p == pendingStop)
    {
        // Pressed at the sample where the last key was let go: carry on.
        stepCounter = 0;
        pendingStop = -1;
    }
    else if (! synchronised && (heldBefore == 0 || nextFreeStep < 0.0))
    {
        stepCounter = 0;
        nextFreeStep = p;

        if (free.valid && std::isfinite (free.beat))
        {
            const double division = block.division;
            const double b = p * beatsPerSample + free.beat;
            // At beat 1.1 with a division of 0.25 the first step waits for beat 1.25, which is
            // 3600 samples at 120 bpm and 48 kHz. A key up to half a sample late still counts as
            // on the grid point, and the max below turns its negative wait into 0.
            const double grid = std::ceil (b / division - 0.5 * beatsPerSample / division) * division;
            nextFreeStep = p + std::max (0.0, (grid - b) / beatsPerSample);
        }
    }
}

void Arpeggiator::handleNoteOff (int note, int p, int64_t& pendingStop)
{
    down.removeWhere ([note] (int k) { return k == note; });

    if (! block.latch)
        held.removeWhere ([note] (const HeldNote& h) { return h.note == note; });

    // The stop is only noted here, so that a key pressed on the same sample can cancel it in
    // handleNoteOn().
    if (held.isEmpty())
        pendingStop = p;
}

// Carries out everything due strictly before t, earliest first. An event at t itself waits for a
// later call.
void Arpeggiator::advanceTo (int t)
{
    for (;;)
    {
        // Latched notes restart at the block start.
        if (! synchronised && nextFreeStep < 0.0 && ! held.isEmpty())
            nextFreeStep = 0.0;

        const double boundary = nextBoundary < boundaries.size() ? (double) boundaries[nextBoundary] : infinite;
        const double freeStep = (! synchronised && nextFreeStep >= 0.0 && ! held.isEmpty()) ? nextFreeStep : infinite;
        const double noteOff = noteOffTime >= 0 ? (double) noteOffTime : infinite;
        // At most one of boundary and freeStep is finite, because the free clock counts only
        // without synchronisation.
        const double f = std::min ({ boundary, freeStep, noteOff });

        if ((double) t <= f)
            return;

        const int q = juce::jlimit (0, blockSamples - 1, (int) f);

        // A note-off and a step on the same sample: the note-off comes first.
        if (f == noteOff)
            stopNote (q);

        if (f == freeStep)
        {
            playStep (q);
            nextFreeStep += stepLength;
        }
        else if (f == boundary)
        {
            playStep (q);
            // The grid point is used up even when no key is held and playStep() did nothing.
            ++nextBoundary;
        }
    }
}

int Arpeggiator::pickIndex (int n) noexcept
{
    // Also protects upDown, where a single note would make the modulus 0.
    if (n <= 1)
        return 0;

    const auto s = stepCounter;

    switch (block.mode)
    {
        case ArpSettings::down:
            return n - 1 - (int) (s % n);

        case ArpSettings::upDown:
        {
            // The top and bottom notes are not repeated.
            const auto r = (int) (s % (2 * n - 2));
            // With four notes the cycle is six steps long: 0, 1, 2, 3, 2, 1.
            return r < n ? r : 2 * n - 2 - r;
        }

        case ArpSettings::random:
            return random.nextInt (n);

        default:
            return (int) (s % n);
    }
}

void Arpeggiator::playStep (int q)
{
    if (held.isEmpty())
        return;

    // At a full gate, or after a tempo change, the last note can still be sounding here; ending it
    // first keeps the output to one note at a time.
    stopNote (q);

    sorted.clear();
    for (const auto& h : held)
        sorted.add (h);

    if (block.mode == ArpSettings::asPlayed)
        std::sort (sorted.begin(), sorted.end(), [] (const HeldNote& a, const HeldNote& b) { return a.order < b.order; });
    else
        std::sort (sorted.begin(), sorted.end(), [] (const HeldNote& a, const HeldNote& b) { return a.note < b.note; });

    // Whole octaves follow one another: 60 and 64 over two octaves give 60, 64, 72, 76. Notes
    // above 127 are left out.
    expanded.clear();
    for (int o = 0; o < block.octaves; ++o)
        for (const auto& h : sorted)
            if (h.note + 12 * o < 128)
                expanded.add ({ h.note + 12 * o, h.velocity, h.order });

    if (expanded.isEmpty())
        return;

    const auto& chosen = expanded[pickIndex (expanded.size())];

    soundingNote = chosen.note;
    emit (q, 0x90, soundingNote, juce::jlimit (0, 127, (int) std::round (chosen.velocity * 127.0f)));
    // A gate of 0.6 on a 6000-sample step gives 3600 samples. The end may lie beyond this block,
    // and at least one sample separates note-on from note-off.
    noteOffTime = q + std::max (1, (int) (block.gate * stepLength));
    ++stepCounter;
}
