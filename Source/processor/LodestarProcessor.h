#pragma once

#include <array>
#include <atomic>
#include <cstdint>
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
#include "engine/midi/StepSequencer.h"
#include "foundation/ParamTable.h"
#include "foundation/UiSettings.h"
#include "engine/synth/LodeSynth.h"
#include "engine/tuning/TuningTable.h"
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
    // Controller values for the page, 0..1 (pitch, mod, slide); -1 nothing new.
    std::array<std::atomic<float>, 3> expressionOut { -1.0f, -1.0f, -1.0f };
    std::array<std::atomic<int>, 128> midiMap {};
    std::atomic<int> midiLearnTarget { -1 };
    std::atomic<int> midiMapVersion { 0 };

    //==========================================================================
    // MIDI CC map and learn.

    // Audio block, once per block, right after updateTuningTable and the copy
    // of "mpe" into the voice controls, with the block's incoming MIDI so far
    // (host or device, page, demo and link notes). Completes a pending learn
    // and turns mapped controllers into parameter moves; controllers the
    // session map owns go to it instead. Reads the buffer only; no allocation,
    // no lock of ours.
    void applyMidiMap (const juce::MidiBuffer& midi) noexcept;

    // Message thread. Writes the map to the "midiMap" setting.
    void saveMidiMap();
    // Message thread. {"map": {targetId: controller}, "learning": targetId or ""}.
    juce::var midiMapState() const;
    // Message thread. Unmaps every controller of the target (and cancels its
    // learn), then saves; an unknown ID changes nothing but is still saved.
    void clearMidiMapping (const juce::String& targetId);
    // Message thread. The next controller moved takes this target; an unknown
    // or empty ID cancels learning.
    void setMidiLearnTarget (const juce::String& targetId);

    //==========================================================================
    // Page controllers, let-go notes and the page's live feeds.

    static constexpr int numActivityValues = 93; // 55 destinations, then 38 sources
    static constexpr int numActivityDestinations = 55;
    static constexpr int scopeSize = 2048;
    static constexpr int scopePoints = 128;
    static constexpr int spectrumOrder = 12;
    static constexpr int spectrumSize = 1 << spectrumOrder;
    static constexpr int spectrumBands = 96;

    // Message thread (the page's controllers) and audio thread (mapped control
    // targets): queues a value 0..1 that the next block's page-controller step
    // turns into MIDI. Names "pitch", "mod", "slide", "pressure", "sustain";
    // any other name does nothing.
    void setPageController (const juce::String& name, float value);
    // The same by slot; never allocates.
    void setPageController (PageController which, float value) noexcept;

    // Message thread. The next block's hold step lets go of the note, here and
    // down the split chain. Notes outside 0..127 do nothing.
    void letGoNote (int note);

    // Editor's timer. The controller values that arrived since the last call,
    // {"pitch", "mod", "slide"} (only those that came), or undefined for none.
    juce::var takeControllerValues();

    // Editor's timer, for the frame: the sounding voice's modulation
    // {"active", "dest", "src"}, the scope {"points", "peak"}, and 96 spectrum
    // bands in dB (empty before the first prepare).
    juce::var modulationActivity() const;
    juce::var scopeSnapshot() const;
    juce::Array<juce::var> spectrumSnapshot();

    // Audio block, modulation capture after the render: the active voice with
    // the latest note-on supplies its 55 destination and 38 source values;
    // clearActivity when no voice is active (and in a sleeping block).
    void publishActivity (const float* destinations, const float* sources) noexcept;
    void clearActivity() noexcept;

    // Audio block, the scope and meters step (after the limiter and the split
    // and layer mixing): writes each sample's (left + right) / 2 into the scope
    // ring and returns the block's largest |mono| (for scopePeak).
    float feedScope (const float* left, const float* right, int numSamples) noexcept;
    // Mix chain, just before the EQ unit, while the page shows the EQ: writes
    // each sample's (left + right) / 2 into the spectrum ring.
    void feedSpectrum (const float* left, const float* right, int numSamples) noexcept;

    std::array<std::atomic<float>, numActivityValues> activityValues {};
    std::atomic<bool> activityLive { false };
    std::array<std::atomic<float>, scopeSize> scopeRing {};
    std::atomic<int> scopeWriteIndex { 0 };
    std::array<std::atomic<float>, spectrumSize> spectrumRing {};
    std::atomic<int> spectrumWriteIndex { 0 };

    //==========================================================================
    // Chords and tuning state.

    // The page's chord state: {"on", "name", "root", "notes", "magic", "magicTable"}.
    juce::var chordState() const;
    // Message thread: stores the held keys (else the generators' keys) as the
    // chord and switches chord memory on, or toggles it; answers chordState().
    juce::var learnChord();

    // A table as 12 arrays of offsets, one per pitch class from C.
    static juce::var magicTableToVar (const MagicTable& table);
    // Message or link thread: rows from a JSON table (offsets held to -36..36,
    // at most 8 a row; a row that is not an array becomes empty; rows the
    // array lacks stay) and the table's flag. Stores are atomic.
    static void magicTableFromVar (MagicTable& table, bool on, const juce::var& value);
    // Audio block, the chord inputs step: copies the 12 rows with atomic loads
    // (counts held to 0..8). magicTableOn reads the table's flag.
    static void magicTableSnapshot (const MagicTable& table, std::array<ChordIntervals, 12>& rows) noexcept;
    static bool magicTableOn (const MagicTable& table) noexcept;

    // Message thread: Scala text becomes the custom scale and "tuning" moves to
    // its custom entry. {"ok", "name", "size"}; a failed parse changes nothing.
    juce::var loadScala (const juce::String& text);
    // {"name", "size"} of the custom scale.
    juce::var tuningInfo() const;

    // Audio block, once per block before rendering: just after the session
    // recorder's recordMidi and before applyMidiMap. Rebuilds the voices'
    // per-key tuning offsets when "tuning", "tuningRoot" or the custom scale
    // changed since the last block; otherwise does nothing.
    void updateTuningTable() noexcept;

    // 1 while the player holds the key; the block's played-keys step writes it.
    std::array<std::atomic<uint8_t>, 128> playedKeys {};

    // The custom scale: written on the message thread with the size at 0 and
    // the version raised last, read by updateTuningTable.
    std::array<std::atomic<double>, TuningTable::maxDegrees> scalaCents {};
    std::atomic<int> scalaSize { 0 };
    std::atomic<int> scalaVersion { 0 };
    juce::String scalaName;

private:
    // Spectrum transform, made on the first snapshot (message thread only).
    std::unique_ptr<juce::dsp::FFT> spectrumFft;
    std::vector<float> spectrumWork;

    // Inputs the tuning offsets were last built from; -1 until the first block.
    int tuningCacheIndex = -1;
    int tuningCacheRoot = -1;
    int tuningCacheVersion = -1;
    TuningTable tuningScratch; // audio thread
    // The built-in temperaments, made once so that the audio thread only copies.
    static std::array<TuningTable, TuningTable::numBuiltIn> makeBuiltInTunings();
    const std::array<TuningTable, TuningTable::numBuiltIn> builtInTunings = makeBuiltInTunings();

    const std::atomic<float>* tuningValue = parameters.getRawParameterValue (Params::Id::tuning);
    const std::atomic<float>* tuningRootValue = parameters.getRawParameterValue (Params::Id::tuningRoot);
    const std::atomic<float>* chordOnValue = parameters.getRawParameterValue (Params::Id::chordOn);

public:

    StepSequencer stepSequencer;
    std::array<uint32_t, 4> generatorKeys {};
    juce::Reverb reverb;
    AtmosBed atmosBed;
    juce::AudioProcessLoadMeasurer loadMeasurer;

    int blockSize = 0;
    std::atomic<double> currentSampleRate { 0.0 };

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

    // Audio block steps.
    void takePageNotes (juce::MidiBuffer& midi) noexcept;
    void takePageControllers (juce::MidiBuffer& midi) noexcept;
    void renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LodestarProcessor)
};

// The wrapper words of the log: "app", "VST3", "AUv3", else "test".
juce::String wrapperWord (juce::AudioProcessor::WrapperType type);
