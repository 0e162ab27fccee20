#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/midi/BeatPosition.h"
#include "engine/midi/FixedList.h"
#include "engine/midi/MidiNoteEvent.h"

struct SeqStep
{
    int pitch = 0;      // semitones, -24..24
    bool on = false;
    bool accent = false;
    bool slide = false; // tie into the next step
    int chance = 100;   // percent
    int ratchet = 1;    // repeats within the step, 1..4
};

// The sequencer's settings for one block, built by the processor from its
// parameters (the step parameters through a SeqStepTable).
struct SeqSettings
{
    static constexpr int numPatterns = 4;
    static constexpr int numSteps = 16;
    static constexpr int numChainSlots = 8;

    enum Direction { forward = 0, reverse = 1, pingPong = 2, random = 3 };

    using Pattern = std::array<SeqStep, numSteps>;

    std::array<Pattern, numPatterns> patterns {};
    int pattern = 0;                 // 0..3, A..D
    bool chainOn = false;
    std::array<int, numChainSlots> chain { -1, -1, -1, -1, -1, -1, -1, -1 }; // -1 none, 0..3
    int direction = forward;
    int scaleMask = 0;               // bit k: k semitones above the root is in the scale
    int root = 0;                    // 0..11
    int length = 16;
    double division = 0.25;          // step length in beats
    float gate = 0.5f;               // 0.05..1
    float swing = 0.0f;              // 0..0.6, delays the odd steps
    int transposeNote = -1;          // most recent key played before chord memory, -1 none

    // The mask of a scale choice (0 off, 1 major, 2 minor, ... 10 blues).
    static int scaleMaskFor (int scaleIndex) noexcept;
};

// Plays a 16-step pattern transposed by the held key. Runs on the audio
// thread like the arpeggiator: replaces a block's note messages by its own
// output, passes the rest through, and never allocates while processing.
// The playing step, pattern and chain slot are published for the editor.
class StepSequencer
{
public:
    static constexpr int maxHeld = 128;
    static constexpr int maxBoundaries = 64;

    StepSequencer();

    void prepare (double newSampleRate) noexcept;

    // Reads the block's MIDI and replaces it by the sequencer's output.
    void process (juce::MidiBuffer& midi, int numSamples, const SeqSettings& settings,
                  double tempo, BeatPosition synced, BeatPosition free);

    // Forgets keys, timing and the published position (engine reset).
    void reset() noexcept;

    // Switching off: ends the sounding note at the buffer's first sample, then resets.
    void reset (juce::MidiBuffer& midi);

    // At least 0 while running freely, -1 otherwise.
    double getNextFreeStep() const noexcept { return nextFreeStep; }
    int getSoundingNote() const noexcept    { return soundingNote; }

    // Forgets the synchronised grid point last played, so the grid restarts
    // from the next position it is given (the split clock restarting).
    void restartGrid() noexcept { lastSyncedIndex = noSyncedIndex; }

    // Read from any thread; -1 while nothing plays.
    int getPublishedStep() const noexcept      { return publishedStep.load (std::memory_order_relaxed); }
    int getPublishedPattern() const noexcept   { return publishedPattern.load (std::memory_order_relaxed); }
    int getPublishedChainSlot() const noexcept { return publishedChainSlot.load (std::memory_order_relaxed); }

private:
    struct Boundary
    {
        int offset = 0;
        int64_t step = 0;
    };

    void stopNote (int position);
    void playStep (int position, int64_t stepNumber);
    void playRatchet (int position);
    void advanceTo (int position);

    void stop (int position);
    void collectSyncedBoundaries (BeatPosition synced);
    // The steps of the shared block loop.
    friend struct NoteGeneratorBlock;
    void handleNoteOn (MidiNoteEvent event, int position, int64_t& pendingStop, BeatPosition free);
    void handleNoteOff (int note, int position, int64_t& pendingStop);
    void forgetKeys (int position);
    void endAfterRelease (int64_t position) { stop ((int) position); }
    void endBlock (int numSamples) noexcept;
    void choosePattern (int64_t stepNumber, int64_t cyclePosition);
    int chooseStepIndex (int64_t cyclePosition) noexcept;
    int transposedNote (const SeqStep& step) const noexcept;
    bool isHeld (int note) const noexcept;
    double swungBeat (int64_t stepNumber) const noexcept;
    uint32_t nextRandom() noexcept;
    void publish (int step, int pattern, int chainSlot) noexcept;
    void emit (int position, uint8_t status, int note, int velocity);

    static constexpr int64_t noSyncedIndex = std::numeric_limits<int64_t>::min();

    juce::MidiBuffer output;
    double sampleRate = 44100.0;

    FixedList<int, maxHeld> held;
    FixedList<Boundary, maxBoundaries> boundaries;

    int soundingNote = -1;
    int noteOffTime = -1;
    int currentPattern = -1;
    int currentChainSlot = -1;

    int ratchetsRemaining = 0;
    int nextRatchetTime = -1;
    int ratchetNote = 0;
    double ratchetInterval = 0.0;
    float ratchetVelocity = 0.72f;
    bool stepSlides = false;

    uint32_t randomState = 2654435769u;

    double nextFreeStep = -1.0;
    int64_t stepCounter = 0;
    int64_t lastSyncedIndex = noSyncedIndex;

    std::atomic<int> publishedStep { -1 };
    std::atomic<int> publishedPattern { -1 };
    std::atomic<int> publishedChainSlot { -1 };

    // The block in progress.
    const SeqSettings* block = nullptr;
    int blockSamples = 0;
    int nextBoundary = 0;
    int length = 16;
    int64_t cycle = 16;
    double stepLength = 1.0;
    double beatsPerSample = 0.0;
    double swing = 0.0;
    bool synchronised = false;

    JUCE_DECLARE_NON_COPYABLE (StepSequencer)
};
