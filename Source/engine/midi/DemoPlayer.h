#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/midi/DemoMaterial.h"

// Plays demonstration material into the engine's MIDI stream: either a
// recorded phrase (notes and controller gestures, played once) or a queue of
// notes looped as phrases of a set length. A new queue loaded while one plays
// takes over at the next quantum boundary. Notes go out on channel 1.
//
// Threads: the loaders and requests run on the message thread, process on the
// audio thread. The loaders write the input block only while `ready` is clear
// and publish it by setting `ready` (release); the audio thread reads the
// input only after seeing `ready` (acquire) and clears it when it has taken the
// material, so the two sides never touch the input at once. The audio thread
// neither allocates nor frees: queue storage is moved in and released by the
// loader, recordings are copied into fixed arrays.
class DemoPlayer
{
public:
    static constexpr int maxNotes = 512;
    static constexpr int maxPoints = 256;
    static constexpr int maxSoundingQueueNotes = 32;
    static constexpr int gestureControllers = 18;
    static constexpr int motionControllers = 15; // controllers 3..17

    // What the loaders leave for the audio thread to take.
    struct Input
    {
        std::array<DemoNote, maxNotes> inNotes {};
        int inNoteCount = 0;
        std::array<DemoGesturePoint, maxPoints> inPoints {};
        int inPointCount = 0;

        // A double buffer: the audio thread plays queues[playingQueue] while
        // the loader fills the other one.
        std::array<std::vector<DemoQueueEvent>, 2> queues;
        int playingQueue = 0;
        int nextQueue = 1;

        bool queueMode = false; // the waiting material is a queue (else a recording)
        double queueLength = 0.25;
        double queueFade = 0.25;  // hand-over quantum: a waiting queue starts on a multiple of it
        float queueWindow = 0.0f; // seconds after the user's last note that flagged events stay silent
        int queueRepeat = 0;      // 0 nine passes, 1 endless, 2 once

        std::atomic<bool> ready { false };
    };

    DemoPlayer();

    // Message thread. Copies up to 512 notes and 256 gesture points to be
    // played from the next block; the points are ordered by controller, then
    // time. Returns false, changing nothing, while earlier material waits.
    bool loadRecording (const std::vector<DemoNote>& notes, const std::vector<DemoGesturePoint>& points);

    // Message thread. Takes the events (ordered here by start time) as the
    // next queue: at once when no queue plays, else at the playing queue's
    // next quantum boundary. The length is at least 0.25 s; a quantum not
    // strictly between 0.05 s and the length becomes the length. Returns
    // false while earlier material waits, and then releases the events.
    bool loadQueue (std::vector<DemoQueueEvent>&& events, double length, double quantum,
                    float yieldSeconds, int repeatMode);

    // Any thread. Ends what plays at the next block; a queue still waiting to
    // take over is dropped with it.
    void requestStop() noexcept;

    // Any thread. Fades the queue out over its last 45 s and stops it after
    // `seconds`; 0 cancels a running sleep timer.
    void requestSleep (double seconds) noexcept { sleepRequest.store (seconds); }
    // The sleep request the next block takes; -1 when none waits.
    double pendingSleep() const noexcept { return sleepRequest.load(); }

    // Audio thread. Adds the demo's events to the block; the user's events stay.
    void process (juce::MidiBuffer& midi, int numSamples, double sampleRate);

    // Published for other threads.
    bool isActive() const noexcept  { return published.active.load(); }
    bool isPlaying() const noexcept { return published.playing.load(); }  // a queue plays
    bool isAlong() const noexcept   { return published.along.load(); }    // the user played within 10 s
    int phrases() const noexcept    { return published.phrases.load(); }
    float at() const noexcept       { return published.at.load(); }       // seconds into the phrase

    // Audio thread (the processor): the latest value of gesture controller
    // 0..2 (0..1) since the previous call, or -1 when none was sent.
    float takeGestureValue (int controller) noexcept;

    // The motion control of gesture controller 3..17 as -1..1, and whether the
    // playing recording moves it (audio thread).
    float motionValue (int controller) const noexcept;
    bool usesController (int controller) const noexcept;

    // The input block as the loaders left it (message thread).
    const Input& getInput() const noexcept { return input; }

private:
    struct SoundingQueueNote
    {
        int64_t end = 0;
        int note = 0;
        bool yields = false;
    };

    void takeStopRequest (juce::MidiBuffer& midi);
    void startPendingMaterial (juce::MidiBuffer& midi);
    void takeSleepRequest (double sampleRate);
    void stopActive() noexcept;

    void rewind();
    void runQueue (juce::MidiBuffer& midi, int numSamples, double sampleRate, bool userPlayed);
    void playQueue (juce::MidiBuffer& midi, int offset, int64_t seg, double sampleRate);
    void runRecording (juce::MidiBuffer& midi, int numSamples, double sampleRate);
    bool playRecording (juce::MidiBuffer& midi, int numSamples, double sampleRate);
    void playGestures (juce::MidiBuffer& midi, int numSamples, double sampleRate);
    float gestureValue (int controller, double time) const noexcept;
    void releaseQueueNotes (juce::MidiBuffer& midi, int position);
    void resetGestures (juce::MidiBuffer& midi, int position);
    void silence (juce::MidiBuffer& midi);

    bool queuePending() const noexcept { return pendingSeen && input.queueMode; }

    Input input;

    // The material playing (audio thread only).
    std::array<DemoNote, maxNotes> notes {};
    std::array<DemoGesturePoint, maxPoints> points {};
    std::array<int, gestureControllers> pointsBegin {}, pointsEnd {}; // each controller's run of points
    double length = 0.25, quantum = 0.25;
    float yieldSeconds = 0.0f;
    int repeatMode = 0;
    bool activeIsQueue = false;
    int activeCount = 0, activeGestureCount = 0;
    uint64_t readIndex = 0;
    int repeatCounter = 0;

    std::array<SoundingQueueNote, maxSoundingQueueNotes> soundingQueue {};
    int soundingQueueCount = 0;
    std::array<bool, 128> soundingRecorded {};

    std::array<bool, gestureControllers> used {};
    std::array<int, gestureControllers> lastSent {};

    int64_t position = 0; // samples into the current phrase
    int64_t samplesSinceUserNote = 0;
    bool yielding = false;
    bool pendingSeen = false; // `ready` as seen at the start of this block

    std::atomic<double> sleepRequest { -1.0 };
    int64_t countdown = -1;
    float velocityFactor = 1.0f;

    std::atomic<bool> stopRequest { false }, haltQueueRequest { false };

    struct Published
    {
        std::atomic<bool> active { false }, playing { false }, along { false };
        std::atomic<int> phrases { 0 };
        std::atomic<float> at { 0.0f };
        std::array<std::atomic<float>, 3> gestures { -1.0f, -1.0f, -1.0f };
        std::array<std::atomic<float>, motionControllers> motion {};
    } published;
};
