/*
 * Plays a pattern of steps as MIDI notes while keys are held. `process` fixes the block's timing
 * values, collects the steps due from a synced position and hands over to NoteGeneratorBlock::run,
 * which calls back for key events and runs advanceTo up to each event. advanceTo picks the
 * earliest of four times (synced step, free-running step, note-off, ratchet) and acts on it.
 * Pending times are sample offsets from the block's start, and endBlock shifts those that outlive
 * it. `block` points to the settings only during `process`, so helpers that read it must not be
 * called outside.
 */
#include "engine/midi/StepSequencer.h"

#include <algorithm>
#include <cmath>

#include "engine/midi/NoteGeneratorBlock.h"

namespace
{
    constexpr size_t outputBytes = 32768;
    constexpr double infinite = std::numeric_limits<double>::infinity();
    constexpr float normalVelocity = 0.72f; // MIDI 91
    constexpr float accentVelocity = 1.0f;  // MIDI 127

    // C++ keeps the sign of the dividend, so -1 % 16 is -1; this gives 15, which steps before beat
    // zero need.
    int64_t positiveModulo (int64_t value, int64_t divisor) noexcept
    {
        const auto r = value % divisor;
        return r < 0 ? r + divisor : r;
    }

    int toMidiVelocity (float velocity) noexcept
    {
        return juce::jlimit (0, 127, (int) std::round (velocity * 127.0f));
    }
}

// Bit n of a mask stands for n semitones above the root: 2741 is 1 + 4 + 16 + 32 + 128 + 512 +
// 2048, so degrees 0, 2, 4, 5, 7, 9 and 11. Mask 0 turns snapping off.
int SeqSettings::scaleMaskFor (int scaleIndex) noexcept
{
    // off, major, minor, dorian, phrygian, lydian, mixolydian, harmonic minor,
    // major pentatonic, minor pentatonic, blues
    static constexpr int masks[] { 0, 2741, 1453, 1709, 1451, 2773, 1717, 2477, 661, 1193, 1257 };
    return masks[juce::jlimit (0, 10, scaleIndex)];
}

StepSequencer::StepSequencer()
{
    output.ensureSize (outputBytes);
}

void StepSequencer::prepare (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

void StepSequencer::reset() noexcept
{
    soundingNote = -1;
    noteOffTime = -1;
    held.clear();
    nextFreeStep = -1.0;
    lastSyncedIndex = noSyncedIndex;
    stepCounter = 0;
    publish (-1, -1, -1);
    currentPattern = -1;
    currentChainSlot = -1;
    ratchetsRemaining = 0;
    nextRatchetTime = -1;
}

void StepSequencer::reset (juce::MidiBuffer& midi)
{
    if (soundingNote >= 0)
    {
        // The note-off has to be written first, because reset() forgets which note is sounding.
        const uint8_t off[] { 0x80, (uint8_t) soundingNote, 0 };
        midi.addEvent (off, 3, 0);
    }

    reset();
}

void StepSequencer::publish (int step, int pattern, int chainSlot) noexcept
{
    publishedStep.store (step, std::memory_order_relaxed);
    publishedPattern.store (pattern, std::memory_order_relaxed);
    publishedChainSlot.store (chainSlot, std::memory_order_relaxed);
}

void StepSequencer::emit (int position, uint8_t status, int note, int velocity)
{
    const uint8_t bytes[] { status, (uint8_t) note, (uint8_t) velocity };
    output.addEvent (bytes, 3, position);
}

// A xorshift generator: a state of zero would stay zero, so the seed must be anything else.
uint32_t StepSequencer::nextRandom() noexcept
{
    auto s = randomState;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    randomState = s;
    return s;
}

void StepSequencer::stopNote (int position)
{
    if (soundingNote >= 0)
        emit (position, 0x80, soundingNote, 0);

    soundingNote = -1;
    noteOffTime = -1;
}

void StepSequencer::stop (int position)
{
    stopNote (position);
    ratchetsRemaining = 0;
    nextFreeStep = -1.0;
    nextRatchetTime = -1;
    publish (-1, -1, -1);
    currentPattern = -1;
    currentChainSlot = -1;
}

double StepSequencer::swungBeat (int64_t stepNumber) const noexcept
{
    const double division = block->division;
    // Odd steps come late by `swing` of a division: with division 0.25 and swing 0.2, step 3 falls
    // at 0.75 + 0.05 = 0.80 beats.
    return (double) stepNumber * division + ((stepNumber & 1) != 0 ? swing * division : 0.0);
}

void StepSequencer::process (juce::MidiBuffer& midi, int numSamples, const SeqSettings& settings,
                             double tempo, BeatPosition synced, BeatPosition free)
{
    output.clear();

    jassert (tempo > 0.0 && std::isfinite (tempo) && settings.division > 0.0);

    if (numSamples <= 0)
        return;

    block = &settings;
    blockSamples = numSamples;
    // At 120 BPM, 48 kHz and a division of 0.25 this is 6000 samples. The minimum of one sample
    // keeps the free clock moving forward.
    stepLength = std::max (1.0, settings.division * 60.0 / tempo * sampleRate);
    length = juce::jlimit (1, SeqSettings::numSteps, settings.length);
    cycle = (settings.direction == SeqSettings::pingPong && length > 1) ? 2 * length - 2 : length;
    beatsPerSample = tempo / 60.0 / sampleRate;
    swing = juce::jlimit (0.0, 0.6, (double) settings.swing); // beyond 1 the steps would run backwards
    synchronised = synced.valid;

    collectSyncedBoundaries (synced);
    NoteGeneratorBlock::run (*this, midi, output, numSamples, free);
    block = nullptr;
}

void StepSequencer::forgetKeys (int position)
{
    held.clear();
    stop (position);
}

void StepSequencer::endBlock (int numSamples) noexcept
{
    // advanceTo has handled all that fell inside the block, so a pending note-off lies at
    // numSamples or later and cannot drop below 0, which would read as none: 700 in a 512-sample
    // block becomes 188.
    if (noteOffTime >= 0)
        noteOffTime -= numSamples;

    if (nextRatchetTime >= 0)
        nextRatchetTime -= numSamples;

    if (nextFreeStep >= 0.0)
        nextFreeStep -= numSamples;
}

void StepSequencer::collectSyncedBoundaries (BeatPosition synced)
{
    boundaries.clear();
    nextBoundary = 0;

    if (! synced.valid)
    {
        // A transport restarted at the same spot plays its first step again.
        lastSyncedIndex = noSyncedIndex;
        return;
    }

    const double blockEnd = synced.beat + blockSamples * beatsPerSample;

    // A step that rounded to the previous block's end is due here, at sample 0:
    // steps up to half a sample before the block still count.
    const double earliest = synced.beat - 0.5 * beatsPerSample - 0.000000001;

    for (auto i = (int64_t) std::floor (synced.beat / block->division) - 1; ! boundaries.isFull(); ++i)
    {
        const double beat = swungBeat (i);

        if (beat >= blockEnd)
            break;

        // An offset that rounds up to blockSamples is left out without touching lastSyncedIndex,
        // so the next block can still play the step.
        const auto offset = BeatPosition::nearestSample (synced.samplesUntil (beat, beatsPerSample));

        // The index check keeps a step at a block edge from sounding twice.
        if (beat >= earliest && offset < blockSamples && i != lastSyncedIndex)
        {
            boundaries.add ({ (int) std::max<int64_t> (0, offset), i });
            lastSyncedIndex = i;
        }
    }

    // Clearing the free clock lets advanceTo start it afresh at sample 0 if sync ends with keys
    // held.
    nextFreeStep = -1.0;
}

bool StepSequencer::isHeld (int note) const noexcept
{
    return held.indexWhere ([note] (int k) { return k == note; }) >= 0;
}

void StepSequencer::handleNoteOn (MidiNoteEvent event, int p, int64_t& pendingStop, BeatPosition free)
{
    const int note = event.note;
    const int heldBefore = held.size();

    // Taking a repeated note out first moves it to the end, and transposedNote uses the last entry
    // as the newest key.
    held.removeWhere ([note] (int k) { return k == note; });
    held.add (note);

    if (heldBefore != 0)
        return;

    if (p == pendingStop)
    {
        // Pressed at the sample where the last key was let go: carry on.
        pendingStop = -1;
    }
    else if (! synchronised)
    {
        stepCounter = 0;
        nextFreeStep = p;

        if (free.valid && std::isfinite (free.beat))
        {
            // The first step waits for the free clock's next (swung) grid point.
            const double b = p * beatsPerSample + free.beat;
            // Finds the first grid step no more than half a sample before b: with division 0.25,
            // no swing and b = 1.10, j runs from 3 to 5 and the wait is 0.15 beats. Using j as the
            // counter also gives the right swing parity and pattern position.
            auto j = (int64_t) std::floor (b / block->division) - 1;

            while (swungBeat (j) < b - 0.5 * beatsPerSample)
                ++j;

            stepCounter = j;
            nextFreeStep = p + std::max (0.0, (swungBeat (j) - b) / beatsPerSample);
        }
    }
}

void StepSequencer::handleNoteOff (int note, int p, int64_t& pendingStop)
{
    held.removeWhere ([note] (int k) { return k == note; });

    if (held.isEmpty())
        pendingStop = p;
}

void StepSequencer::advanceTo (int t)
{
    for (;;)
    {
        if (! synchronised && nextFreeStep < 0.0 && ! held.isEmpty())
            nextFreeStep = 0.0;

        const double boundary = nextBoundary < boundaries.size() ? (double) boundaries[nextBoundary].offset : infinite;
        const double freeStep = (! synchronised && nextFreeStep >= 0.0 && ! held.isEmpty()) ? nextFreeStep : infinite;
        const double noteOff = noteOffTime >= 0 ? (double) noteOffTime : infinite;
        const double ratchet = nextRatchetTime >= 0 ? (double) nextRatchetTime : infinite;
        const double g = std::min ({ boundary, freeStep, noteOff, ratchet });

        // Stops short of t, so a key event at sample t is handled before a step due there.
        if ((double) t <= g)
            return;

        const int q = juce::jlimit (0, blockSamples - 1, (int) g);

        if (g == noteOff)
        {
            // A step on the same sample follows in the next round, so the
            // note-off always comes first.
            stopNote (q);
        }
        else if (g == freeStep)
        {
            // Tested before the ratchet, since playStep cancels a repeat due at the same time.
            const bool odd = (stepCounter & 1) != 0;
            playStep (q, stepCounter);
            // 6000 samples with swing 0.2 give gaps of 7200 and 4800, so a pair of steps keeps its
            // length. The fraction is carried along, so rounding does not add up.
            nextFreeStep += stepLength * (odd ? 1.0 - swing : 1.0 + swing);
            ++stepCounter;
        }
        else if (g == ratchet)
        {
            playRatchet (q);
        }
        else
        {
            playStep (q, boundaries[nextBoundary].step);
            // Moves on even when playStep returned for want of keys; otherwise the loop would
            // never end.
            ++nextBoundary;
        }
    }
}

void StepSequencer::choosePattern (int64_t stepNumber, int64_t cyclePosition)
{
    int pattern = block->pattern;
    int chainSlot = -1;

    if (block->chainOn)
    {
        int listed[SeqSettings::numChainSlots] {};
        int count = 0;

        for (int slot = 0; slot < SeqSettings::numChainSlots; ++slot)
            if (block->chain[(size_t) slot] >= 0)
                listed[count++] = slot;

        if (count > 0)
        {
            // The slot follows from the step number, with no counter of its own. If only slots 0
            // and 2 are filled and a cycle is 16 steps, step 16 opens cycle 1 and takes slot 2,
            // and step 32 takes slot 0 again.
            const auto cycleNumber = (stepNumber - cyclePosition) / cycle;
            chainSlot = listed[positiveModulo (cycleNumber, count)];
            pattern = block->chain[(size_t) chainSlot];
        }
    }

    currentPattern = juce::jlimit (0, SeqSettings::numPatterns - 1, pattern);
    currentChainSlot = chainSlot;
}

int StepSequencer::chooseStepIndex (int64_t pos) noexcept
{
    switch (block->direction)
    {
        case SeqSettings::random:
            return (int) (nextRandom() % (uint32_t) length);

        case SeqSettings::reverse:
            return length - 1 - (int) pos;

        default:
            // Ping-pong runs 0 .. len - 1 .. 1 without repeating the ends.
            return pos < length ? (int) pos : (int) (cycle - pos);
    }
}

int StepSequencer::transposedNote (const SeqStep& step) const noexcept
{
    const int base = (block->transposeNote >= 0 && isHeld (block->transposeNote)) ? block->transposeNote : held.back();
    int note = base + step.pitch;

    if (const int mask = block->scaleMask; mask != 0)
    {
        const auto inScale = [mask, root = block->root] (int n)
        {
            return (mask & (1 << (int) positiveModulo (n - root, 12))) != 0;
        };

        // The lower candidate wins a tie.
        for (int k = 0; k < 12; ++k)
        {
            // With root 0 and mask 2741, note 61 has 60 and 62 equally near and becomes 60.
            if (inScale (note - k)) { note -= k; break; }
            if (inScale (note + k)) { note += k; break; }
        }
    }

    return juce::jlimit (0, 127, note);
}

void StepSequencer::playStep (int q, int64_t s)
{
    if (held.isEmpty())
        return;

    const auto pos = positiveModulo (s, cycle);

    // Apart from the first step after a stop, the pattern is chosen only where a cycle starts, so
    // a change of pattern or chain waits for the running cycle to end.
    if (pos == 0 || currentPattern < 0)
        choosePattern (s, pos);

    const int index = chooseStepIndex (pos);

    publish (index, currentPattern, currentChainSlot);
    ratchetsRemaining = 0;
    nextRatchetTime = -1;

    // The previous step slid into this one.
    const bool tie = soundingNote >= 0 && noteOffTime < 0;

    const auto& step = block->patterns[(size_t) currentPattern][(size_t) index];

    if (! step.on || (step.chance < 100 && (int) (nextRandom() % 100u) >= step.chance))
    {
        // A note slid into this step has no note-off pending, so it has to be ended here.
        stopNote (q);
        return;
    }

    const int note = transposedNote (step);
    const float velocity = step.accent ? accentVelocity : normalVelocity;

    if (! (tie && note == soundingNote))
    {
        const int previous = soundingNote;

        if (previous == note)
        {
            // One key cannot overlap itself: end the old note before the new
            // one, or the late note-off would silence the new note.
            emit (q, 0x80, previous, 0);
            emit (q, 0x90, note, toMidiVelocity (velocity));
        }
        else
        {
            // The new note starts before the old one ends, so a slide stays legato.
            emit (q, 0x90, note, toMidiVelocity (velocity));

            if (previous >= 0)
                emit (q, 0x80, previous, 0);
        }

        soundingNote = note;
    }

    const int r = juce::jlimit (1, 4, step.ratchet);
    // A 6000-sample step with three ratchets repeats every 2000 samples; at gate 0.5 each one ends
    // 1000 samples after its start.
    ratchetInterval = stepLength / r;
    ratchetsRemaining = r - 1;
    ratchetNote = note;
    ratchetVelocity = velocity;
    stepSlides = step.slide;
    nextRatchetTime = r >= 2 ? q + (int) std::round (stepLength / r) : -1;

    // -1 with a note still sounding is what the next playStep reads as a tie; with ratchets that
    // is left to the last repeat. The minimum of one sample keeps the note-off after its note-on.
    noteOffTime = (step.slide && r == 1) ? -1 : q + std::max (1, (int) (block->gate * ratchetInterval));
}

void StepSequencer::playRatchet (int q)
{
    // If the gate outlasts the interval, the previous repeat still sounds and is ended first.
    if (soundingNote >= 0)
        emit (q, 0x80, soundingNote, 0);

    emit (q, 0x90, ratchetNote, toMidiVelocity (ratchetVelocity));
    soundingNote = ratchetNote;

    --ratchetsRemaining;
    nextRatchetTime = ratchetsRemaining >= 1 ? q + (int) std::round (ratchetInterval) : -1;

    // The last repeat of a sliding step is tied into the next step.
    noteOffTime = (stepSlides && ratchetsRemaining == 0) ? -1 : q + std::max (1, (int) (block->gate * ratchetInterval));
}
