#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "Parameters.h"
#include "engine/effects/AtmosBed.h"
#include "engine/effects/ChorusUnit.h"
#include "engine/effects/CompressorUnit.h"
#include "engine/effects/CrusherUnit.h"
#include "engine/effects/DelayUnit.h"
#include "engine/effects/EqUnit.h"
#include "engine/effects/ExpanderUnit.h"
#include "engine/effects/GateUnit.h"
#include "engine/effects/HarmonicDriveUnit.h"
#include "engine/effects/LimiterUnit.h"
#include "engine/effects/PhaserUnit.h"
#include "engine/effects/StereoImageUnit.h"
#include "engine/midi/Arpeggiator.h"
#include "engine/midi/ChordIntervals.h"
#include "engine/midi/ChordMemory.h"
#include "engine/midi/DemoPlayer.h"
#include "engine/midi/NoteHold.h"
#include "engine/midi/SeqStepTable.h"
#include "engine/midi/StepSequencer.h"
#include "foundation/ParamTable.h"
#include "foundation/UiSettings.h"
#include "engine/synth/LodeSynth.h"
#include "engine/voice/VoiceControls.h"
#include "presets/PatchRandomizer.h"
#include "presets/PresetManager.h"
#include "presets/SoundHistory.h"
#include "processor/PageNote.h"
#include "recording/MomentBuffer.h"
#include "recording/TakePlayer.h"

class Link;
class SessionRecorder;

// The engine's root object: one per plug-in instance or standalone window,
// and built privately for children, the level lab and offline renders.
//
// Members are declared in construction order; the destructor ends the
// companions first and then lets the members go in reverse. The records that
// other threads share with the audio thread are public: each is an atomic, a
// single-producer FIFO, or written by one side only.
class LodestarProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numVoices = 169;
    static constexpr int defaultPolyphony = 69;
    static constexpr int multicorePolyphony = 169;
    static constexpr int pageNoteSlots = 512;
    static constexpr int numMotionInputs = 15;
    static constexpr int numLayers = 3;
    static constexpr int midiBufferBytes = 16384;
    static constexpr float missingPageVelocity = 0.8f;

    // Order of the page controller inputs.
    enum PageController { pagePitch = 0, pageMod, pageSlide, pagePressure, pageSustain, numPageControllers };

    // Reads the wrapper type that the wrapper set before creating it.
    LodestarProcessor();
    ~LodestarProcessor() override;

    //==========================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& getValueTree() noexcept { return parameters; }

    //==========================================================================
    // Saved state: the value tree as binary XML, with every choice also by its
    // slug and every float also by its bits, so a restore is exact.

    // Applies a block made by getStateInformation. False, with nothing applied,
    // when the block is not this processor's state. Leaves the split keyboard
    // alone on a child or while the link applies a peer's sound.
    bool restoreState (const void* data, int sizeInBytes);

    // The companions made on first use (message thread only). Never null; the
    // same object for the processor's whole life.
    Link* getLink();
    SessionRecorder* getSessionRecorder();

    // What the audio thread reads once per block: null until the first get.
    Link* linkForAudioThread() const noexcept { return linkForAudio.load (std::memory_order_acquire); }
    SessionRecorder* recorderForAudioThread() const noexcept { return recorderForAudio.load (std::memory_order_acquire); }

    // The split keyboard's sound: false on a child or when the text does not
    // load. Until the split child exists, no text loads.
    bool setSplitSound (const juce::String& presetJson);

    // Loads Scala text as the custom scale; answers the page with the outcome.
    juce::var loadScala (const juce::String& text);

    //==========================================================================
    // Page notes: the editor is the only writer (message thread).

    // Queues a page key. Notes outside 0..127 are ignored; a velocity that is
    // not finite counts as 0.8, others are limited to 0..1. With the queue
    // full a note-on is dropped and a note-off releases every page note.
    void pushPageNote (int note, bool on, float velocity);

    // Any thread: the next block releases every note the page holds.
    void releasePageNotes() noexcept;

    // Voices the synthesiser may use, 1..169 (1..69 without multicore).
    int getPolyphony() const noexcept;

    // True while the editor's "benchSound" deadline lies ahead.
    bool benchSoundActive() const noexcept;

    // Stores a chord as semitones above its lowest note (message thread).
    void setChordNotes (const juce::Array<int>& notes);

    // The current chord: up to 8 intervals and the lowest note.
    ChordIntervals storedChordIntervals() const noexcept;
    int storedChordBase() const noexcept { return storedChord.base.load(); }

    // The log's instance description: version, wrapper (and host), system.
    static juce::String instanceDescription (WrapperType type);

    // Rebuilds the session controller map from a preset's "sessionMap" text:
    // "high,low,parameterId" entries joined by ";". An entry packs the
    // parameter's index (bits 16 up), the partner controller (bits 8..15) and
    // the kind: a single controller, or the coarse or fine half of a pair.
    void applySessionMap (const juce::String& text);
    static constexpr int sessionMapSingle = 0, sessionMapCoarse = 1, sessionMapFine = 2;

    // The history's hooks: the sound info of each snapshot, and the split
    // sound's preset text (empty while there is none).
    juce::var captureHistoryExtras() const;
    void restoreHistoryExtras (const juce::var& info);
    juce::String historySplitText() const;
    void restoreHistorySplit (const juce::String& text);

    // The learnable MIDI map's target names: slider IDs, then the control targets.
    static int midiTargetIndex (const juce::String& targetId);

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    PresetManager presets;

    std::atomic<int> pendingProgram { -1 }; // a standalone program change for the editor, -1 none
    DemoPlayer demoPlayer;
    juce::MemoryBlock borrowedState;

    // Motion inputs from the page's sensors or the link, each -1..1.
    std::array<std::atomic<float>, numMotionInputs> motionInputs {};
    std::atomic<float> motionRange { 30.0f };
    std::atomic<int> motionReference { 90 };
    std::atomic<bool> motionHold { false };
    std::array<std::atomic<bool>, 2> motionZeroRequest {};

    // Requests taken by the next block with an exchange to false.
    std::atomic<bool> allNotesOffRequest { false };
    std::atomic<bool> panicRequest { false };
    // Built privately by the system (children, level lab, benchmark, previews).
    std::atomic<bool> isChild { false };

    MomentBuffer momentBuffer;
    TakePlayer takePlayer;

    // Written by the network link only.
    std::array<juce::String, numLayers> layerPlayerNames;
    std::atomic<bool> linkActive { false };
    std::atomic<bool> linkOwnClock { true };
    std::atomic<int> linkMeterBeats { 4 };
    std::atomic<int> linkMeterUnit { 4 };

    SoundHistory history;
    PatchRandomizer randomiser;

    std::shared_ptr<UiSettings> settings;
    // Voices the synthesiser may use. LodeSynth reads it through an
    // atomic_ref on the audio thread; every access here is atomic too.
    alignas (std::atomic_ref<int>::required_alignment) int polyphony = defaultPolyphony;
    std::atomic<int> benchSoundDeadline { 0 }; // millisecond counter, 0 none
    bool ecoLatched = false;

    ParamTable paramTable;
    VoiceControls voiceControls;
    LodeSynth synth;

    juce::dsp::Oversampling<float> oversampling;
    juce::MidiBuffer blockMidi;
    juce::SmoothedValue<float> volumeSmoother;
    ChorusUnit chorus;
    DelayUnit delay;
    Arpeggiator arpeggiator;
    NoteHold noteHold;
    NoteHold splitNoteHold;

    // Notes routed to the split child: the child's events, the parent's, and
    // per note the split note-ons still sounding.
    juce::MidiBuffer splitMidi;
    juce::MidiBuffer keepMidi;
    std::array<uint8_t, 128> splitCounts {};

    // Page controllers: pitch 0..16383, the others 0..127; -1 nothing pending.
    std::array<std::atomic<int>, numPageControllers> pageControllerIn;

    // JUCE's FIFO keeps one slot free, so it gets one more than it holds.
    juce::AbstractFifo pageNoteFifo { pageNoteSlots + 1 };
    std::array<PageNote, pageNoteSlots + 1> pageNotes {};
    std::atomic<bool> pageNotesOffRequest { false };
    std::array<bool, 128> pageHeldNotes {}; // audio thread
    std::array<std::atomic<uint32_t>, 4> letGoMask {};

    std::atomic<bool> eco { false };
    std::atomic<bool> multicore { false };
    std::atomic<bool> engineSleep { true };
    std::atomic<bool> asleep { false };
    int64_t silentSamples = 0;

    ChordMemory chordMemory;
    struct StoredChord
    {
        std::array<std::atomic<int>, ChordIntervals::maxNotes> intervals {};
        std::atomic<int> count { 0 };
        std::atomic<int> base { 0 };
    } storedChord;
    MagicTable magicTable;
    MagicTable linkMagicTable;

    PhaserUnit phaser;
    CrusherUnit crusher;
    LimiterUnit limiter;
    GateUnit gate;
    CompressorUnit compressor;
    EqUnit eq;
    StereoImageUnit stereoImage;
    ExpanderUnit expander;
    HarmonicDriveUnit harmonicDrive;

private:
    std::unique_ptr<Link> link;
    std::atomic<Link*> linkForAudio { nullptr };
    std::unique_ptr<SessionRecorder> sessionRecorder;
    std::atomic<SessionRecorder*> recorderForAudio { nullptr };

public:
    // Set on children so that they record into their parent's take.
    SessionRecorder* parentRecorder = nullptr;
    int parentRecorderSource = 1;

    std::array<std::atomic<int>, 128> sessionMap {};
    std::array<std::atomic<int>, 128> ccLsbValues {};

private:
    std::unique_ptr<LodestarProcessor> splitChild;
    std::unique_ptr<LodestarProcessor> levelLab;
    juce::CriticalSection processorLock;

public:
    std::atomic<bool> splitOn { false };
    std::atomic<int> splitKey { 60 };
    juce::String splitSoundText;

    // Link notes diverted from the block's MIDI, and the split child's output.
    juce::MidiBuffer remoteMidi;
    juce::MidiBuffer divertScratch;
    juce::AudioBuffer<float> splitRender;

    // Odd while restoreState runs.
    std::atomic<int> restoreCounter { 0 };
    // The program the host last set, and the current program taken right after
    // the last setStateInformation; both travel in the saved state.
    std::atomic<int> lastHostProgram { 0 };
    std::atomic<int> programAfterRestore { 0 };
    // Program numbers that keep the restored sound when the host sets them; -1 none.
    std::array<std::atomic<int>, 2> repeatGuard { { -1, -1 } };
    // Raised by the link around its restore of a peer's whole sound.
    std::atomic<bool> applyingRemoteSound { false };

    // The play head that split and layer children follow: only a beat
    // position and a playing flag, so a child takes its tempo from its own
    // "tempo" parameter.
    class SplitClock : public juce::AudioPlayHead
    {
    public:
        ~SplitClock() override = default;
        juce::Optional<PositionInfo> getPosition() const override;

        double blockStartBeat = 0.0;
        double runningBeat = 0.0;
        bool running = false;
        double secondBeat = 0.0;
        bool secondRunning = false;
    };
    SplitClock splitClock;

    // Removes a layer child under the layer lock; an empty slot does nothing.
    void removeLayer (int slot);

private:
    std::array<std::unique_ptr<LodestarProcessor>, numLayers> layers;
    juce::SpinLock layerLock;

public:
    std::array<juce::MidiBuffer, numLayers> layerMidi;
    juce::AudioBuffer<float> layerRender;
    juce::AudioBuffer<float> layerSumAll;
    juce::AudioBuffer<float> layerSumHeard;
    juce::AudioBuffer<float> bandMix;

private:

public:
    // The learnable MIDI map: slider parameters by index of Params::sliderIds,
    // and per controller the target index (-1 none).
    std::array<juce::RangedAudioParameter*, Params::numSliders> sliderParams {};
    std::array<std::atomic<float>, 3> expressionOut {}; // pitch, mod, slide
    std::array<std::atomic<int>, 128> midiMap {};
    std::atomic<int> midiLearnTarget { -1 };
    std::atomic<int> midiMapVersion { 0 };

    StepSequencer stepSequencer;
    std::array<uint32_t, 4> generatorKeys {};
    juce::Reverb reverb;
    AtmosBed atmosBed;
    juce::AudioProcessLoadMeasurer loadMeasurer;

    int blockSize = 0;
    std::atomic<double> currentSampleRate { 0.0 };

    //==========================================================================
    // Engine settings (message thread). Each writes the interface settings
    // when asked to; multicore and eco restart what depends on them.
    void setPolyphony (int voices, bool save);
    void setMulticore (bool on, bool save);
    void setEco (bool on, bool save);
    void setEngineSleep (bool on);

    // Physical cores that the voice-worker count is worked out from; 0 asks
    // the system. Set before prepareToPlay (tests).
    std::atomic<int> physicalCpusOverride { 0 };
    int workerCount() const noexcept { return (int) synth.workers.workers.size(); }

    //==========================================================================
    // Set by prepareToPlay; read by the engine report.
    std::atomic<bool> prepared { false };
    std::atomic<int> preparedBlockSize { 0 };

    // Block counters (audio thread writes, any thread reads).
    std::atomic<int> oversizedBlocks { 0 };
    std::atomic<int> lastOversizedBlock { 0 };
    std::atomic<int> lastBlockSamples { 0 };
    std::atomic<int> nanBlocks { 0 };
    std::atomic<int> panicCount { 0 };
    std::atomic<int> activeVoices { 0 };

    // Requests taken by the next block with an exchange to false.
    std::atomic<bool> restrikeRequest { false };
    std::atomic<bool> generatorRestart { false };
    std::atomic<bool> keepHoldsOnPanic { false };
    std::atomic<bool> outputMuted { false };

    // Outputs for the editor; torn reads only affect a display.
    static constexpr int scopeSize = 2048;
    std::array<std::atomic<float>, scopeSize> scopeRing {};
    std::atomic<float> scopePeak { 0.0f };
    std::atomic<float> peakHoldLeft { 0.0f }, peakHoldRight { 0.0f };
    std::array<std::atomic<uint8_t>, 128> playedKeys {};
    std::atomic<double> currentBpm { 120.0 };
    std::atomic<bool> hostTempo { false };
    std::atomic<uint32_t> lastOwnSoundTime { 0 };

    // Audio-thread state carried from block to block.
    bool demoInOutput = false;
    int demoQuietSamples = 0;
    bool restruckUntouched = false;
    int restruckChangeCount = 0;
    int lastPlayedNote = -1;
    std::array<uint8_t, 128> keyCounts {};
    int heldKeyCount = 0;
    bool playing = false, wasPlaying = false;
    int playingChangeAt = 0;
    float renderLoad = 0.0f;
    std::array<float, 2> declickLast {};
    int declickAppliedCount = 0;
    bool splitRendered = false, layersRendered = false, someLayerOff = false;
    int discardBlocks = 0;
    bool seqWasOn = false, arpWasOn = false;
    double displayedBeat = 0.0;
    std::atomic<bool> beatLamp { false };

    //==========================================================================
    // Engine status and the engine report (LodestarProcessorStatus.cpp).

    // Any thread: {"cpu", "voices", "late", "spread", "maxVoices", "notes",
    // ["rightNotes", "rightVoices", "rightSpread"], "latencyMs", "bufferMs",
    // "sampleRate", "bpm", "hostTempo"} in that order.
    juce::var engineStatus() const;

    // Message thread, at most once a second (the editor's timer): logs what
    // changed since the last call: audio format, late blocks (one line per
    // 10 s at most), oversized host blocks, invalid output, panics, presets.
    void engineReport();

    // Where the report's lines go and its millisecond clock; FileLog::shared
    // and the JUCE millisecond counter unless a test replaces them.
    std::function<void (const juce::String& category, const juce::String& text)> reportLog;
    std::function<uint32_t()> reportClock;

    // Audio block, right after the voice render (renderSynth): whether the
    // voice workers shared the block's voices.
    std::atomic<bool> lastBlockSpread { false };

    //==========================================================================
    // Moment audition (LodestarProcessorAudition.cpp).

    // Message thread: plays a copy of the buffer, looping, from its start; a
    // null or empty buffer fades the playing clip out. A rate of 0 or less
    // counts as 48 kHz.
    void playBuffer (const juce::AudioBuffer<float>* buffer, double sampleRate);

    // Audio block, once per block, after the session recorder and the moment
    // buffer have taken the block (the listener alone hears it): adds the
    // clip, resampled to the processor's rate, with a 5 ms fade. Tries the
    // audition lock once and skips the block when it is busy.
    void mixAudition (juce::AudioBuffer<float>& output) noexcept;

    struct AuditionClip
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 48000.0;
    };

    juce::SpinLock auditionLock;
    std::unique_ptr<AuditionClip> audition;   // under auditionLock
    double auditionPosition = 0.0;            // under auditionLock
    std::atomic<bool> auditionPlaying { false };
    float auditionLevel = 0.0f;               // audio thread
    std::atomic<double> auditionProgress { 0.0 }; // seconds, for the editor

    //==========================================================================
    // Loudness levelling of random sounds (LodestarProcessorLevelLab.cpp).
    // Message thread only; the level lab is a private offline processor.

    struct RandomLevel
    {
        static constexpr double labRate = 48000.0;
        static constexpr int labBlock = 256;
        static constexpr int labVoices = 8;
        static constexpr int captureSamples = 62400; // 1.3 s
        static constexpr int noteOffSample = 57600;  // 1.2 s
        static constexpr int testNote = 57;
        static constexpr int testVelocity = 102;
        static constexpr int windowSamples = 19200;  // 0.4 s
        static constexpr int windowHop = 4800;
        static constexpr double targetDb = -20.5;
        static constexpr double silentDb = -90.0;
        static constexpr double failedDb = -200.0;
        static constexpr float lowestVolume = 0.05f;
        static constexpr double reachFactor = 1.26;
        static constexpr int maxSounds = 3;
        static constexpr double sliceMs = 6.0;

        // One value per parameter in order: plain for floats, else normalised.
        struct Sound
        {
            std::vector<float> values;
            juce::String chord;
            juce::String scala;
        };

        struct Run
        {
            Run();
            juce::AudioBuffer<float> capture;
            juce::AudioBuffer<float> block;
            juce::MidiBuffer midi;
            int position = 0;
        };

        // The loudest 0.4 s window of a capture in dB; -200 when non-finite.
        static double levelDb (const juce::AudioBuffer<float>& capture);
    };

    // The page's fresh random sound: a new generation, then randomizeSound.
    void randomizeLevelled();
    // A random sound, named as a custom sound, queued for measuring.
    void randomizeSound();
    // Schedules the pending sound's measurement on the lab in 60 ms.
    void randomMeasure();
    // Renders the run for about 6 ms (one block at least), then yields 1 ms.
    void randomSlice (int generation, std::shared_ptr<RandomLevel::Run> run);
    // Sets "volume" for the measured level, or tries another sound.
    void applyMeasuredLevel (int generation, double levelDb);
    // Renders 256-sample blocks of the test note into the run for about 6 ms.
    static void renderLabSlice (LodestarProcessor& lab, RandomLevel::Run& run);

    RandomLevel::Sound captureRandomSound();
    static void applyRandomSound (LodestarProcessor& lab, const RandomLevel::Sound& sound);
    void ensureLevelLab();
    double volumeFingerprint();
    LodestarProcessor* getLevelLab() const noexcept { return levelLab.get(); }

    std::shared_ptr<RandomLevel::Sound> pendingSound;
    int randomGeneration = 0;
    int levelRetries = 0;
    bool levelling = false;
    bool measuring = false;
    double startFingerprint = 0.0;

    // Where measuring starts its delayed job; a test may run jobs by hand.
    std::function<void (int delayMs, std::function<void()> job)> levelScheduler;

    // Engine report memory (message thread).
    double reportedRate = 0.0;
    int reportedBlock = 0;
    int seenXruns = 0;
    int lateToReport = 0;
    uint32_t lastLateReportMs = 0; // 0: never
    int seenOversized = 0;
    int seenNanBlocks = 0;
    int seenPanics = 0;
    int seenPresetCount = -1;

private:
    // Guards delayed level jobs queued on the message thread: false once the
    // processor is going.
    std::shared_ptr<std::atomic<bool>> randomLevelAlive;

    //==========================================================================
    // Construction steps, in order.
    void resetSessionMap() noexcept;
    void installHooks();
    void addVoices();
    void readEngineSettings();
    void setHostProgramFields() noexcept;
    void resolveSliderParams();
    void loadMidiMapSetting();
    void addSound();
    void writeStartLog();
    void removeLeftoverRecordings();

    // Saved-state steps.
    juce::String choiceIdsText() const;
    juce::String floatBitsText() const;
    void snapRestoredParameters();
    void applyChoiceIds (const juce::String& text);
    void applyFloatBits (const juce::String& text);
    void restoreChord (const juce::ValueTree& tree);
    void restoreSplitKeyboard (const juce::ValueTree& tree);
    void restoreScala (const juce::ValueTree& tree);

    void setPolyphonyValue (int voices) noexcept;

    // Voice workers for blocks of the given length (the synthesiser's rate).
    void startWorkers (int renderBlockSize);

    // Preparing steps.
    void prepareChildren (double sampleRate, int samples);
    void prepareEffects (double sampleRate, int samples);
    void reportLatency (double sampleRate);
    void bindBlockParameters();

    // Audio block steps, in block order.
    void processPieces (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void takeIncomingMidi (const juce::MidiBuffer& midi, bool& panic) noexcept;
    void takePageNotes (juce::MidiBuffer& midi) noexcept;
    void takePageControllers (juce::MidiBuffer& midi) noexcept;
    void runDemoPlayer (juce::MidiBuffer& midi, int samples, double rate);
    void notePlayedKeys (const juce::MidiBuffer& midi) noexcept;
    void runChordMemory (juce::MidiBuffer& midi);
    void runHold (juce::MidiBuffer& midi);
    void countGeneratorKeys (const juce::MidiBuffer& midi) noexcept;
    bool runGenerators (juce::MidiBuffer& midi, int samples, double tempo, bool& seqOn);
    void updateBeatDisplay (bool seqOn, bool arpRan, int samples, double tempo, double rate, bool wasRunning);
    bool shouldSleep (const juce::MidiBuffer& midi, double rate) const noexcept;
    void renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, double rate);
    void declick (float* left, float* right, int samples, double rate) noexcept;
    float feedScope (const float* left, const float* right, int samples) noexcept;
    void writeMoment (const juce::AudioBuffer<float>& source, bool mute) noexcept;
    void silenceAfterFault (juce::AudioBuffer<float>& buffer) noexcept;

    // Parameters the block reads, resolved once (null when missing).
    struct BlockParameters
    {
        const std::atomic<float>* mpe = nullptr;
        const std::atomic<float>* tempo = nullptr;
        const std::atomic<float>* chordOn = nullptr;
        const std::atomic<float>* hold = nullptr;
        const std::atomic<float>* seqOn = nullptr;
        const std::atomic<float>* seqPattern = nullptr;
        const std::atomic<float>* seqChainOn = nullptr;
        std::array<const std::atomic<float>*, SeqSettings::numChainSlots> seqChain {};
        const std::atomic<float>* seqDir = nullptr;
        const std::atomic<float>* seqScale = nullptr;
        const std::atomic<float>* seqRoot = nullptr;
        const std::atomic<float>* seqLength = nullptr;
        const std::atomic<float>* seqDiv = nullptr;
        const std::atomic<float>* seqGate = nullptr;
        const std::atomic<float>* seqSwing = nullptr;
        const std::atomic<float>* arpOn = nullptr;
        const std::atomic<float>* arpMode = nullptr;
        const std::atomic<float>* arpOctaves = nullptr;
        const std::atomic<float>* arpDiv = nullptr;
        const std::atomic<float>* arpGate = nullptr;
        const std::atomic<float>* arpLatch = nullptr;
        const std::atomic<float>* bedLevel = nullptr;
        const std::atomic<float>* volume = nullptr;
        const std::atomic<float>* limiter = nullptr;
        const std::atomic<float>* mixChain = nullptr;
    } blockParams;

    static float read (const std::atomic<float>* value, float fallback) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
    static bool isOn (const std::atomic<float>* value) noexcept { return read (value, 0.0f) > 0.5f; }

    SeqStepTable seqSteps;
    SeqSettings seqSettings;
    juce::MidiBuffer scratchMidi[2];
    juce::AudioBuffer<float> workBuffer;
    juce::AudioBuffer<float> monoScratch;
    juce::AudioBuffer<float> bedBuffer;
    juce::SmoothedValue<float> outputSmoother;
    int mixChainOrder = 0;
    int scopeIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LodestarProcessor)
};

// The wrapper words of the log: "app", "VST3", "AUv3", else "test".
juce::String wrapperWord (juce::AudioProcessor::WrapperType type);
