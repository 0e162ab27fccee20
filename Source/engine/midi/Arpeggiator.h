#pragma once

#include <cstdint>
#include <limits>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/midi/BeatPosition.h"
#include "engine/midi/FixedList.h"
#include "engine/midi/MidiNoteEvent.h"

// The arpeggiator's settings for one block, built by the processor from its
// parameters.
struct ArpSettings
{
    enum Mode { up = 0, down = 1, upDown = 2, random = 3, asPlayed = 4 };

    int mode = up;
    int octaves = 1;        // 1..4
    double division = 0.25; // step length in beats (quarter notes)
    float gate = 0.6f;      // fraction of a step that a note sounds, 0.05..1
    bool latch = false;
};

struct HeldNote
{
    int note = 0;
    float velocity = 0.0f; // note-on velocity / 127
    uint64_t order = 0;    // press number, for "as played"
};

// Turns held keys into a rhythmic stream of single notes. Runs on the audio
// thread, replacing a block's note messages by arpeggio notes and passing
// every other message through; all lists have fixed capacities and the
// scratch output is reserved at construction, so processing never allocates.
class Arpeggiator
{
public:
    static constexpr int maxHeld = 128;
    static constexpr int maxBoundaries = 256;
    static constexpr int maxExpanded = 512;

    Arpeggiator();

    void prepare (double newSampleRate) noexcept;

    // Reads the block's MIDI and replaces it by the arpeggiator's output.
    // Steps follow `synced` while it is valid; otherwise they run freely from
    // the first key, the first step waiting for the next grid point of `free`.
    // The buffer keeps its storage between blocks, so after the first blocks
    // copying back into it does not allocate either.
    void process (juce::MidiBuffer& midi, int numSamples, const ArpSettings& settings,
                  double tempo, BeatPosition synced, BeatPosition free);

    // Forgets held keys and timing (engine reset).
    void reset() noexcept;

    // Switching off: ends the sounding note at the buffer's first sample, then resets.
    void reset (juce::MidiBuffer& midi);

    // Time of the next free-running step in samples from the next block's
    // start; at least 0 while the arpeggiator runs freely, -1 otherwise.
    double getNextFreeStep() const noexcept { return nextFreeStep; }
    int getSoundingNote() const noexcept    { return soundingNote; }

    // Forgets the synchronised grid point last played, so the grid restarts
    // from the next position it is given (the split clock restarting).
    void restartGrid() noexcept { lastSyncedIndex = noSyncedIndex; }

private:
    void stopNote (int position);
    void playStep (int position);
    void advanceTo (int position);

    void collectSyncedBoundaries (BeatPosition synced);
    // The steps of the shared block loop.
    friend struct NoteGeneratorBlock;
    void handleNoteOn (MidiNoteEvent event, int position, int64_t& pendingStop, BeatPosition free);
    void handleNoteOff (int note, int position, int64_t& pendingStop);
    void forgetKeys (int position);
    void endAfterRelease (int64_t position);
    void endBlock (int numSamples) noexcept;
    int pickIndex (int count) noexcept;
    void emit (int position, uint8_t status, int note, int velocity);

    static constexpr int64_t noSyncedIndex = std::numeric_limits<int64_t>::min();

    juce::MidiBuffer output;
    double sampleRate = 44100.0;

    FixedList<HeldNote, maxHeld> held;
    FixedList<int, maxHeld> down;
    FixedList<int, maxBoundaries> boundaries;
    FixedList<HeldNote, maxHeld> sorted;
    FixedList<HeldNote, maxExpanded> expanded;

    int soundingNote = -1;
    int64_t noteOffTime = -1;
    int64_t stepCounter = 0;
    uint64_t pressCounter = 0;
    double nextFreeStep = -1.0;
    int64_t lastSyncedIndex = noSyncedIndex;
    bool previousLatch = false;
    juce::Random random;

    // The block in progress.
    ArpSettings block;
    int blockSamples = 0;
    int nextBoundary = 0;
    double stepLength = 1.0;
    double beatsPerSample = 0.0;
    bool synchronised = false;

    JUCE_DECLARE_NON_COPYABLE (Arpeggiator)
};
