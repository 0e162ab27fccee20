#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "platform/NamedLock.h"
#include "recording/MomentFrame.h"
#include "recording/SessionEvent.h"

class LodestarProcessor;

// Records one take at a time: the incoming MIDI, the notes the engine played
// (after the generators, chord memory and hold, also those of the split and
// layer children), every parameter move, and the rendered stereo audio. The
// events go to a take file and the audio to a WAV file, side by side in the
// private temporary folder; a take left by a crash is taken over by the next
// process's first recorder.
//
// Threads: the audio thread calls recordMidi, recordGestures and recordAudio
// once per block; everything else runs on the message thread; the "Orvo
// session audio" thread writes the WAV. The fields below are read by the take
// status and the exports on the message thread; the audio thread touches only
// the FIFOs, the atomics and blockStart/blockStarted.
class SessionRecorder : public juce::Timer
{
public:
    static constexpr int fifoSlots = 8192;     // one fewer usable
    static constexpr int timerMs = 20;
    static constexpr int flushEveryTicks = 50; // once a second
    static constexpr int diskEveryTicks = 100; // every 2 s
    static constexpr juce::int64 minFreeBytes = 200 * 1024 * 1024;
    static constexpr int threadStopMs = 2000;

    // The other sounds of a take: a layer's player and preset.
    struct LayerSound
    {
        juce::String playerName;
        juce::String presetJson;
        int player = 2; // 2..4
    };

    // Message thread. Starts the "Orvo session audio" thread and takes over a
    // take that a crashed run left, when the clean-up found one.
    explicit SessionRecorder (LodestarProcessor& owner);
    // Ends a running take and writes out what it holds. In the standalone
    // program an unsaved take with audio stays on disk for the next start;
    // any other take's files are deleted.
    ~SessionRecorder() override;

    //==========================================================================
    // Message thread.

    // Starts a new take (ending a running one first). An empty name gives
    // "Orvo <preset> <date time>".
    void startTake (const juce::String& name);
    // Ends the running take; nothing when none runs.
    void stopTake();

    // The 20 ms tick: drains the FIFOs, records parameter moves, flushes the
    // take file once a second, and stops the take at the time or disk limit.
    void timerCallback() override;

    // Appends the events not yet in the take file, in one write.
    void flushEvents();

    // Keep the split sound (once per take) and the layer sounds of this take.
    void captureSplitSound();
    void captureLayerSounds();

    // True once a take has ended and its WAV holds more than 1000 bytes.
    bool hasTakeAudio() const;

    // Marks the take as exported or shared, so it is not kept for recovery.
    void markSaved();

    //==========================================================================
    // Audio thread, once per block. None waits or allocates.

    // The block's input MIDI before any generator runs: notes, pressure,
    // pitch bend and controllers 1, 64 and 74. Advances the take's clock.
    void recordMidi (const juce::MidiBuffer& midi, int numSamples) noexcept;
    // The MIDI a sound is about to play (source 0 main, 1 split, 2..4 layers):
    // notes and controllers 120 and 123, at the clock recordMidi set.
    void recordGestures (const juce::MidiBuffer& midi, int source) noexcept;
    // The block's final output (first two channels) into the WAV writer's
    // FIFO; a busy writer lock skips the block.
    void recordAudio (const juce::AudioBuffer<float>& buffer) noexcept;

    //==========================================================================
    // Take file.

    // Closes the previous take file and starts the new one beside the WAV.
    void writeTakeHeader();
    // Reads a take file back into the take's fields (recovery). sampleClock
    // must already hold the take's length: times are clamped to it.
    void readTakeFile (const juce::File& file, int parameterCount);

    // The header fields in file order, and the record kinds.
    static juce::String takeHeaderText (const juce::String& name, double bpm, double rate, const juce::String& macros,
                                        const juce::var& values, const std::vector<float>& first);
    enum RecordKind : uint8_t { incomingKind = 0, playedKind = 1, moveKind = 2, otherSoundKind = 3 };

    //==========================================================================
    // Session audio, temporary files and recovery.

    // Writes the take's WAV on the "Orvo session audio" thread from a FIFO
    // the audio thread fills.
    class AudioWriter : public juce::TimeSliceClient
    {
    public:
        AudioWriter (std::unique_ptr<juce::AudioFormatWriter> writer, juce::TimeSliceThread& thread, int fifoFrames);
        // Leaves the thread, writes what is left and completes the WAV.
        ~AudioWriter() override;

        // Audio thread: the whole block, or nothing (false) when it doesn't fit.
        bool push (const float* left, const float* right, int numSamples) noexcept;
        int useTimeSlice() override;

    private:
        void writeWaiting();

        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::TimeSliceThread& thread;
        juce::AbstractFifo fifo;
        juce::AudioBuffer<float> storage;
    };

    void startAudioWriter();
    void waitForAudioWriter();

    // The once-per-process clean-up of left-over recordings; later calls
    // return 0 at once, and concurrent first calls wait for the one that runs.
    // With recover, the newest unsaved take becomes recoveredTakePath.
    // Returns the number of files deleted.
    static int removeLeftovers (bool recover);
    // The same without the once-flag: sweeps the private temporary folder now.
    static int removeLeftoversNow (bool recover);

    struct SweepResult
    {
        int deleted = 0;
        juce::File candidate; // the newest unsaved take, or none
    };
    // One sweep of a folder: files whose names begin "orvo-session-audio".
    // inUse is asked once per take; files it calls in use are never touched.
    static SweepResult sweepTempFolder (const juce::File& folder, juce::int64 nowMs, double ageLimitSeconds,
                                        bool wantCandidate, const std::function<bool (const juce::File&)>& inUse);
    static constexpr double leftoverAgeSeconds = 172800.0; // 48 h

    // Takes a left-over take over: its lock, its repaired WAV and its events.
    // Leaves everything alone when another recorder holds the take's lock.
    void recoverTake (const juce::File& wav);
    // Puts a crashed WAV's RIFF and data sizes right. True when they are right
    // now (also when they already were).
    static bool repairWav (const juce::File& wav);
    // True when this process or another holds the take lock of that file.
    static bool isFileInUse (const juce::File& file);
    static juce::String lockNameFor (const juce::File& file);

    void discardTakeFiles();
    void deleteExports();
    void lockTake();
    void unlockTake();

    // A take a crashed run left behind, waiting for the first recorder of the
    // process (empty when none); read and written under its mutex.
    static std::mutex& recoveredTakeMutex();
    static juce::String& recoveredTakePath();

    // Take files of a session WAV.
    juce::File takeFileFor (const juce::String& extension) const;

    //==========================================================================
    // Audio files and exports. The static ones touch no recorder state and
    // run on any thread; all work moves in chunks of fileChunkFrames.

    static constexpr int fileChunkFrames = 32768;

    // A take WAV's rate, its trimmed range [start, end) and 120 peaks across
    // it, scaled so the largest is 1.
    struct TakeShape
    {
        double rate = 48000.0;
        int64_t start = 0;
        int64_t end = 0;
        std::vector<float> peaks;
    };

    // The buffer as a 16-bit stereo WAV image (empty when no writer is made).
    static juce::MemoryBlock wavToMemory (const juce::AudioBuffer<float>& audio, double sampleRate);
    // The buffer as a stereo file: "flac" (24 bits), "ogg" (256 kbps),
    // "wav16" (16 bits), anything else a 24-bit WAV.
    static bool writeAudioFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& format,
                                const juce::File& target);

    // The finished take's audio from 10 ms before its first sound to 50 ms
    // after its last, with a 5 ms fade-in and a 5 ms fade-out (with fade up to
    // 3 s, squared), as "<stem>-export.<ext>" beside the session WAV ("wav16"
    // stays 24-bit here). Blocking; empty on failure, on a take without sound
    // and when cancel is raised.
    juce::File exportAudio (const juce::String& format, bool fade, std::atomic<float>* progress,
                            std::atomic<bool>* cancel);
    // Message thread. Starts the export on exportThread, or answers the last
    // one when it had the same format and fade and its file is still there.
    // True: done is called once, later, on the message thread (with an empty
    // file when the export failed), unless the export is cancelled. False,
    // and done dropped, while an export runs.
    bool exportAudioAsync (const juce::String& format, bool fade, std::function<void (juce::File)> done);
    // Raises exportCancel and waits for the export thread.
    void cancelExport();

    // The finished take's session WAV; empty while recording or without audio.
    juce::File lastTakeAudioFile() const;

    // The trimmed range and overview of a stereo WAV; false for mono,
    // silent, missing or unreadable files.
    static bool readWav (const juce::File& file, TakeShape& shape);
    // [from, to) of a stereo WAV, at most maxSeconds long, levelled to a peak
    // of 0.891 (raised by at most +12 dB); empty on failure.
    static juce::AudioBuffer<float> readWavTail (const juce::File& file, int64_t from, int64_t to, double maxSeconds);

    //==========================================================================
    // The take as MIDI files and as a session package for a DAW. Message
    // thread, on an ended take.

    // A knob's controller lane on channel 1: one controller (7 bits), or msb
    // with lsb (14 bits, lsb sent first).
    struct KnobLane
    {
        int msb = 0;
        int lsb = -1; // -1: a 7-bit lane
    };

    struct SessionFiles
    {
        juce::MemoryBlock midiFile;   // the MIDI the player sent, on channel 1, and a lane per moved knob
        juce::MemoryBlock playedFile; // the notes the sounds played, a channel per sound; empty when they are the incoming ones
        juce::String presetJson;      // the take's sound, with the map from lanes to knobs
        juce::String splitJson;
        std::vector<LayerSound> players;
    };

    // Type-1 files at 960 ticks per quarter note; name names the tracks and
    // the preset. Only the 99 most moved knobs get a lane.
    SessionFiles writePlayedMidi (const juce::String& name) const;
    // The lane's controller message(s) for a normalised value at tick.
    static void addKnobLane (juce::MidiMessageSequence& track, double tick, KnobLane lane, float value);
    // True when the played notes are the incoming ones (same note, on or
    // off, and time; channels aside): no generator changed anything.
    bool playedMatchesIncoming() const;
    // The controllers a knob lane may use, ascending: 2..119 without the
    // ones DAWs and synths give a meaning (volume, pan, pedals, RPN...).
    static std::vector<int> freeControllerNumbers();

    // The session package: a zip of the MIDI files, the sounds as presets
    // and a README that tells how to rebuild the take in a DAW.
    juce::MemoryBlock sessionReadme (const juce::String& takeName) const;
    // The take name as a file name; "Orvo session" when nothing of it is left.
    static juce::String takeFileStem (const juce::String& takeName);
    // Raised by every startTake: tells a take from a later one of the same name.
    uint32_t takeSerial() const noexcept { return takeNumber.load(); }

    std::thread exportThread;
    std::atomic<bool> exporting { false };
    std::atomic<bool> exportCancel { false };
    std::atomic<float> exportProgress { 0.0f };
    juce::CriticalSection exportLock; // guards the two below
    juce::String lastExportKey;       // the format, "+fade" when faded
    juce::File lastExportFile;

    //==========================================================================
    // The kept moment: "kept.wav" (16-bit stereo) and "kept.gestures" (the
    // 32-bit value 15, then 30 bytes per MomentFrame) in a folder, valid for
    // a day. Any thread; each holds keptMomentLock for its whole run, so no
    // caller of this process sees half a pair.

    // "Moment" in the per-user folder.
    static juce::File keptMomentFolder();
    // Process-wide and re-entrant.
    static juce::CriticalSection& keptMomentLock();
    static void deleteKeptMoment (const juce::File& folder);
    // True when "kept.wav" is a file last changed less than 24 hours ago and
    // at most 60 s ahead; a pair outside that is deleted.
    static bool keptMomentIsFresh (const juce::File& folder);
    // Writes both files beside their targets and then replaces the gestures
    // and, only after them, the WAV. False for audio without samples and on
    // any failure (the previous pair then stays as it was).
    static bool writeKeptMoment (const juce::File& folder, const juce::AudioBuffer<float>& audio, double rate,
                                 const std::vector<MomentFrame>& frames);
    // A fresh pair back: a WAV that is not 2 channels at 8000..192000 Hz of
    // 1 to 120 s deletes both files. Missing or foreign gestures give no
    // frames; at most 2 frames more than the audio's length are read.
    static bool readKeptMoment (const juce::File& folder, juce::AudioBuffer<float>& audio, double& rate,
                                std::vector<MomentFrame>& frames);

    //==========================================================================
    // Take state. The message thread writes these except where marked.
    LodestarProcessor& processor;

private:
    juce::AbstractFifo incomingFifo { fifoSlots };
    std::vector<SessionEvent> incomingSlots = std::vector<SessionEvent> (fifoSlots);
    juce::AbstractFifo playedFifo { fifoSlots };
    std::vector<SessionEvent> playedSlots = std::vector<SessionEvent> (fifoSlots);

public:
    juce::String splitSoundJson;
    int splitKeyAtTake = -1;
    std::vector<LayerSound> layerSounds;

private:
    // Audio thread only.
    int64_t blockStart = 0;
    bool blockStarted = false;
    uint32_t blockTake = 0;

public:
    std::vector<SessionEvent> incomingEvents;
    std::vector<SessionEvent> playedEvents;

    juce::String takeName { "Orvo session" };
    juce::String stopReason; // "time" or "space" after the recorder stopped by itself
    int diskTicks = 0;
    double maxSeconds = 3600.0;
    // How much room the WAV's volume has; tests replace it.
    std::function<juce::int64 (const juce::File&)> bytesFree = [] (const juce::File& f) { return f.getBytesFreeOnVolume(); };

    std::vector<ParameterMove> parameterMoves;
    std::vector<float> lastValues;
    std::vector<float> firstValues;
    juce::var takeValues;
    juce::String takeMacros;
    double takeBpm = 120.0;
    double takeRate = 48000.0;

    std::atomic<int64_t> sampleClock { 0 }; // the audio thread advances it while recording
    std::atomic<bool> recording { false };
    std::atomic<bool> ended { false };
    bool recovered = false;

    std::unique_ptr<juce::FileOutputStream> takeStream;
    uint64_t writtenIncoming = 0;
    uint64_t writtenPlayed = 0;
    uint64_t writtenMoves = 0;
    int flushTicks = 0;

    juce::TimeSliceThread audioThread { "Orvo session audio" };

    // The audio thread only tries it; the message thread holds it to swap the writer.
    juce::SpinLock audioWriterLock;
    std::unique_ptr<AudioWriter> audioWriter;
    juce::File sessionWav;
    std::unique_ptr<NamedLock> takeLock;
    juce::String takeLockName;

    bool isStandalone = false;

    std::atomic<int> droppedBlocks { 0 };

    SessionRecorder (const SessionRecorder&) = delete;
    SessionRecorder& operator= (const SessionRecorder&) = delete;

private:
    // Raised by recordMidi and recordGestures around their FIFO and clock
    // work, before they look at recording; the message thread waits for 0
    // before it resets what they write.
    std::atomic<int> hooksInside { 0 };
    // Raised for every take, so a block whose MIDI was seen in one take adds
    // no played notes to the next.
    std::atomic<uint32_t> takeNumber { 0 };

    void waitForHooks() const noexcept;
    void exportAudioJob (const juce::String& format, bool fade, const juce::String& key,
                         std::function<void (juce::File)> done);
    void drainFifos();
    void scanParameters();
    void takeOverWriter (std::unique_ptr<AudioWriter> writer);
    bool claimNewSessionWav (const juce::File& folder);
};
