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
#include "engine/midi/BeatPosition.h"
#include "engine/midi/ChordIntervals.h"
#include "engine/midi/ChordMemory.h"
#include "engine/midi/DemoPlayer.h"
#include "engine/midi/NoteHold.h"
#include "engine/midi/SeqStepTable.h"
#include "engine/midi/StepSequencer.h"
#include "foundation/ParamTable.h"
#include "foundation/UiSettings.h"
#include "engine/synth/LodeSynth.h"
#include "engine/tuning/TuningTable.h"
#include "engine/voice/VoiceControls.h"
#include "presets/PatchRandomizer.h"
#include "presets/PresetManager.h"
#include "presets/SoundHistory.h"
#include "processor/HostCallLock.h"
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

    // Changes whenever a whole sound is put in place: a preset applied, a
    // history snapshot restored or a saved state restored. Message thread.
    int soundGeneration() const noexcept;

    // The companions made on first use (message thread only). Never null; the
    // same object for the processor's whole life.
    Link* getLink();
    SessionRecorder* getSessionRecorder();

    // What the audio thread reads once per block: null until the first get.
    Link* linkForAudioThread() const noexcept { return linkForAudio.load (std::memory_order_acquire); }
    SessionRecorder* recorderForAudioThread() const noexcept { return recorderForAudio.load (std::memory_order_acquire); }

    //==========================================================================
    // Page notes: the editor is the only writer (message thread).

    // Queues a page key. Notes outside 0..127 are ignored; a velocity that is
    // not finite counts as 0.8, others are limited to 0..1. With the queue
    // full a note-on is dropped and a note-off releases every page note.
    void pushPageNote (int note, bool on, float velocity);

    // Any thread: the next block releases every note the page holds.
    void releasePageNotes() noexcept;

    // Audio thread, the block's page steps: the queued page notes, then the
    // pending page controllers, appended to midi at sample 0.
    void takePageNotes (juce::MidiBuffer& midi) noexcept;
    void takePageControllers (juce::MidiBuffer& midi) noexcept;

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
private:
    // Held while the processor is built (the first preset and the chord go
    // into the value tree) and while its members go, the value tree state
    // and its timer among them.
    HostCallLock lifeLock;

public:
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
    // Set with a panic that came from the room, so it is not sent back.
    std::atomic<bool> panicFromLink { false };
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
    // Raised by every restoreState that put a state in place.
    std::atomic<int> statesRestored { 0 };
    // The program the host last set, and the current program taken right after
    // the last setStateInformation; both travel in the saved state.
    std::atomic<int> lastHostProgram { 0 };
    std::atomic<int> programAfterRestore { 0 };
    // Program numbers that keep the restored sound when the host sets them; -1 none.
    std::array<std::atomic<int>, 2> repeatGuard { { -1, -1 } };
    // Raised after the host set a program or a state: the next block tells
    // the host every parameter's value (see announceValues).
    std::atomic<bool> announceValuesRequest { false };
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

    //==========================================================================
    // Split sound and layer children (LodestarProcessorChildren.cpp). Message
    // thread. A child is a full processor: no multicore, the parent's voice
    // workers, polyphony min(parent, 32), eco copied from the parent.

    // Loads the split sound, building the split child on first success. False
    // on a child or when the text does not load. The child, once published,
    // lives until the processor ends; later sounds reuse it.
    bool setSplitSound (const juce::String& presetJson);
    // The same as one undo step.
    void setSplitSoundUndoable (const juce::String& presetJson);
    // Key clamped to 1..127; on only with a split child. Turning the split off
    // or moving its key stops the child's notes.
    void setSplit (bool on, int key);
    // {"on", "key", "has", "name", "paused"} for the page.
    juce::var splitState() const;
    // The split child, null until the first split sound loads. Message thread.
    LodestarProcessor* getSplitChild() const noexcept { return splitChild.get(); }
    // Sounding keys, this processor's and the split child's: bit n % 64 of word n / 64.
    std::array<uint64_t, 2> keysDown() const;

    // The layer child of a slot 0..2, built and prepared when create is set and
    // the slot is empty; null outside 0..2, for an empty slot, or on a child.
    LodestarProcessor* ensureLayer (int index, bool create);
    // Takes the child out of its slot under the layer lock, then destroys it.
    void removeLayer (int index);
    static constexpr int maxLayers() noexcept { return numLayers; }
    // Level clamped to 0..1, and the switch that lets the local output hear it.
    void setLayerMix (int index, float level, bool on);

    //==========================================================================
    // Split and layer rendering (LodestarProcessorSplitRender.cpp). Audio thread.

    // Audio block, after the block clocks and before the remote notes are
    // diverted: routes midi's notes between this processor and the split
    // child (a note ends where it started), then renders the child into
    // splitRender. Leaves midi as the parent's share; sets splitRendered.
    void renderSplit (juce::MidiBuffer& midi, int numSamples, bool panic, bool keepHolds);
    // Audio block, right after renderSplit: renders each layer child with its
    // layerMidi into layerSumAll / layerSumHeard; sets layersRendered and
    // someLayerOff. With the layer lock busy the layers' MIDI waits for the
    // next block.
    void renderLayers (int numSamples, bool panic, bool keepHolds);
    // Hands the parent's hold, tempo and turned macros to the split child.
    void syncSplitControls (LodestarProcessor& child);
    // Used where the split child and the layers are added to the output.
    static float softClip (float x) noexcept;
    // (SoundHistory's restore count << 32) + PresetManager's apply count.
    int64_t soundIdentity() const noexcept;

    //==========================================================================
    // Link note exchange (LodestarProcessorLinkNotes.cpp). Audio thread.

    // Audio block, after the page notes and controllers and the motion strike,
    // before the demo player: sends the block's notes and controllers to the
    // link's outgoingNotes, keeping split-side notes local.
    void shareBlockNotes (Link& link, const juce::MidiBuffer& midi, bool splitActive, int splitKey);
    // Audio block, right after the demo player: delivers the peers' notes from
    // incomingNotes into midi (this sound) or layerMidi (slots 1..3); once the
    // session has stopped only releases get through.
    void takeRemoteNotes (Link& link, juce::MidiBuffer& midi, juce::MidiBuffer* layerMidi);

    std::atomic<bool> splitPaused { false };
    std::atomic<bool> splitRestrikeRequest { false };
    std::atomic<bool> layersRestrikeRequest { false };
    std::array<std::atomic<bool>, numLayers> layerNotesOff {};
    std::array<std::atomic<float>, numLayers> layerLevels {};
    std::array<std::atomic<bool>, numLayers> layerSwitches {};
    std::atomic<LodestarProcessor*> splitChildForAudio { nullptr };
    // Guards layers. enter() is up to 20 tries, then yields between tries;
    // the audio thread only tries once.
    juce::SpinLock layerLock;

    // The raw values a parent hands to its children, resolved once.
    struct ChildControls
    {
        explicit ChildControls (juce::AudioProcessorValueTreeState& tree);
        std::atomic<float>* hold = nullptr;
        std::atomic<float>* tempo = nullptr;
        std::array<std::atomic<float>*, 8> macros {};
    };
    ChildControls childControls { parameters };

    // Audio-thread memory of the split and link routing.
    std::array<float, 8> splitMacroLast { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    int64_t splitIdentity = -1;
    int splitRestoreSeen = 0;
    std::array<uint8_t, 128> shareSplitCounts {};

private:
    std::array<std::unique_ptr<LodestarProcessor>, numLayers> layers;
    static juce::MidiBuffer reservedMidi();
    juce::MidiBuffer layerKeepScratch = reservedMidi();
    std::unique_ptr<LodestarProcessor> makeChild();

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
    // Read by the message thread for the page (chord learning, keys down).
    std::array<std::atomic<uint32_t>, 4> generatorKeys {};
    std::array<uint32_t, 4> generatorKeyMask() const noexcept;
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
    std::atomic<int> activeVoices { 0 };

    // Requests taken by the next block with an exchange to false.
    std::atomic<bool> restrikeRequest { false };
    std::atomic<bool> generatorRestart { false };
    std::atomic<bool> outputMuted { false };

    // Outputs for the editor; torn reads only affect a display.
    std::atomic<float> scopePeak { 0.0f };
    std::atomic<float> peakHoldLeft { 0.0f }, peakHoldRight { 0.0f };
    std::atomic<bool> hostTempo { false };
    std::atomic<uint32_t> lastOwnSoundTime { 0 };

    // For the editor's event pump and its device watch.
    // Raised for every block rendered (each piece of a block split up).
    std::atomic<uint32_t> blockCount { 0 };
    // The dynamics meters of the page: the compressor's gain reduction in
    // dB, the gate's open flag, and four peaks held since the last read (the
    // compressor's input and output, the output's left and right), each
    // taken with an exchange to 0. Any thread; one reader.
    struct DynamicsReadings
    {
        float level = 0.0f;
        bool flag = false;
        std::array<float, 4> peaks {};
    };
    DynamicsReadings dynamicsReadings() noexcept;

    // Audio-thread state carried from block to block.
    bool demoInOutput = false;
    int demoQuietSamples = 0;
    bool restruckUntouched = false;
    int restruckChangeCount = 0;
    int lastPlayedNote = -1;
    float renderLoad = 0.0f;
    // Notes let go because rendering ran late, for the engine status.
    std::atomic<int> limitSheds { 0 };
    std::array<float, 2> declickLast {};
    int declickAppliedCount = 0;
    bool splitRendered = false, layersRendered = false, someLayerOff = false;
    bool seqWasOn = false, arpWasOn = false;
    double displayedBeat = 0.0;
    std::atomic<bool> beatLamp { false };
    // Mix chain (LodestarProcessorMixChain.cpp). Audio thread only.

    // The mix stage, once per block after every render (synth, split, layers)
    // and before volume, limiter and oversampling-down steps that follow it:
    // atmos bed, analog stage, then the seven chain units in "mixChain" order
    // with the 10 ms order-switch fade. Channels 0 and 1 in place; a mono buffer
    // runs as a pair made from its one channel and is averaged back.
    // While discardBlocks > 0 the audio block instead clears the buffer, runs
    // this on the silence, clears again, calls resetEffects and lowers discardBlocks.
    void runMixChain (juce::AudioBuffer<float>& buffer);

    // The parameter's plain value with destination's modulation offset
    // (activityValues[destination]) added in its normalised range. For the
    // chain's modulated parameters (destinations 35..54); others give 0.
    float modulatedValue (const char* paramId, int destination) const noexcept;

    // Chain unit 3 (crusher, phaser, chorus, delay, reverb) on mixLeft/mixRight.
    void runFxGroup() noexcept;

    // Re-prepares every effect unit for the current rate (48 kHz before the
    // first prepare) and clears their state, the oversampler's included.
    void resetEffects();

    // The output and compression meters (modulationInputs 1 and 0) from the
    // block's peak; the audio block calls it right after the mix stage.
    void updateChainMeters (float peak, int numSamples) noexcept;

    // Steps of the mix stage, on mixLeft/mixRight for mixSamples.
    void runAnalogStage() noexcept;
    void runChainUnits (bool stereoOutput) noexcept;
    void applyOrderFade() noexcept;
    float delayTimeSetting() const noexcept;
    juce::Reverb::Parameters reverbSettings() const noexcept;
    // The effect units' rate: the processor's, else 48 kHz.
    double effectRate() const noexcept;

    // The chain's parameter values, resolved once so the block never looks an ID up.
    struct MixParams
    {
        using Value = const std::atomic<float>*;
        explicit MixParams (juce::AudioProcessorValueTreeState& tree);

        Value bedFade, bedMove, analog, mixChain;
        Value gateOn, gateThreshold, gateRange, gateHold, gateRelease;
        Value compOn, compThreshold, compRatio, compAttack, compRelease, compMakeup, compGain;
        Value eqOn, eqLowGain, eqLowFreq, eqMidQ, eqHighGain, eqHighFreq, eqLowQ, eqHighQ;
        Value expOn, expThreshold, expRatio, expRange, expAttack, expRelease;
        Value hdriveOn, hdriveChar;
        Value crushBits, crushRate, phaserDepth, phaserFeedback, chorusRate, chorusDepth, ensemble;
        Value delayBpm, delayDiv, motionStrike;

        // The modulated parameters, destination 35 first.
        static constexpr int firstDestination = 35, numModulated = 20;
        std::array<juce::RangedAudioParameter*, numModulated> modulated {};
        std::array<Value, numModulated> modulatedValues {};
    };
    MixParams mixParams { parameters };

    // Shared with the audio block and the editor. activityValues: 55 destination
    // offsets then 38 source values of the captured voice; spectrumRing: the mono
    // mix before the EQ while the page's EQ view is shown (spectrumOn).
    std::atomic<bool> spectrumOn { false };
    std::atomic<double> currentBpm { 120.0 };

    // Written by the audio block before the mix stage, for the atmos bed.
    bool playing = false, wasPlaying = false;
    int playingChangeAt = 0;

    juce::SmoothedValue<float> analogSmoother;
    float analogRate = 44100.0f;
    std::array<float, 2> analogState {};
    std::array<float, 2> analogCoef { 1.0f, 1.0f };
    int chainOrder = 0;
    float chainFade = 1.0f;
    juce::AudioBuffer<float> monoScratch;
    float outputFollower = 0.0f;
    float* mixLeft = nullptr;
    float* mixRight = nullptr;
    int mixSamples = 0;

    //==========================================================================
    // Block clocks and note bookkeeping (LodestarProcessorClocks.cpp).

    // The block position, with the tempo t of this block known (step after
    // currentBpm is set, before the split and layer renders): host, link
    // stamp, split clock, else none; then the free clock, blockStartBeat and
    // beatInBar. Returns the synchronised position; `free` gets the free clock's.
    // splitChild: the split child rendering this block (null when none);
    // splitPaused: the split sound is paused.
    BeatPosition updateBlockClocks (const juce::MidiBuffer& midi, int numSamples, double tempo,
                                    LodestarProcessor* splitChild, bool splitPaused,
                                    BeatPosition& free) noexcept;

    // Steps of updateBlockClocks: each gives a position or leaves it invalid.
    bool hostPosition (BeatPosition& position) noexcept;
    void linkPosition (BeatPosition& position, int numSamples, double tempo, double beatsPerSample) noexcept;
    void splitPosition (BeatPosition& position, const juce::MidiBuffer& midi, int numSamples, double beatsPerSample,
                        LodestarProcessor* splitChild, bool splitPaused) noexcept;
    void updateBeatInBar (BeatPosition position) noexcept;

    // The free clock alone (part of updateBlockClocks): re-anchors at the
    // block's first note-on when it was not running or no key is held.
    BeatPosition freeBeatPosition (const juce::MidiBuffer& midi, int numSamples, double beatsPerSample) noexcept;

    // Any thread: the beat now, from the last block start and the tempo.
    double currentBeat() const noexcept;

    // The link's thread: a beat-clock stamp of the room's sync source.
    void setLinkClockStamp (double beat, double tempo, int64_t time) noexcept;

    // Integer code of a note or sustain event by channel; -1 for other messages.
    static int keyCode (const juce::MidiMessage& message) noexcept;

    // Audio thread, from the link note intake: notes of this sound to divert later.
    void addRemoteKey (const juce::MidiMessage& message) noexcept;

    // Moves the block's link notes (remoteKeys) from midi into remoteMidi;
    // runs after the split and layer renders, before chord memory.
    void divertRemoteNotes (juce::MidiBuffer& midi) noexcept;

    // Rebuilds generatorKeys from keyCounts (end of the generator-input key step).
    void updateGeneratorKeys() noexcept;

    // Generator-input key counts (the audio block keeps them).
    std::array<uint8_t, 128> keyCounts {};
    int heldKeyCount = 0;

    // splitClock.blockStartBeat is the beat the split clock reports.
    bool childrenFollowClock = false;
    double splitBeat = 0.0;
    bool freeClockRunning = false;
    double freeBeat = 0.0;
    std::atomic<uint32_t> linkBeatSequence { 0 };
    // The stamp fields are atomics only so that the sequence lock's reads are not data races.
    std::atomic<double> linkStampBeat { 0.0 };
    std::atomic<double> linkStampTempo { 0.0 };
    std::atomic<int64_t> linkStampTime { 0 };
    uint32_t linkAppliedSequence = 0;
    double linkBeat = 0.0;
    std::atomic<double> blockStartBeat { 0.0 };
    std::atomic<int64_t> blockStartTime { 0 };
    std::atomic<int> beatInBar { -1 };
    static constexpr int maxRemoteKeys = 256;
    std::array<int, maxRemoteKeys> remoteKeys {};
    int remoteKeyCount = 0;

    //==========================================================================
    // Engine reset and motion strike (LodestarProcessorReset.cpp).

    // Silences every sound source and returns the note generators to their
    // start. Audio thread, or any thread while not playing (the level lab).
    void resetEngine();

    // End of a block whose start took panicRequest: optional 10 ms fade,
    // remember or forget latched keys (keepHoldsOnPanic), resetEngine,
    // discardBlocks = 2 and panicCount + 1.
    void handleResetRequest (juce::AudioBuffer<float>& buffer, bool fade);

    // A 10 ms linear fade to silence at the buffer's start; the rest is zeroed.
    void fadeOutStart (juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread: the notes a motion strike picks from (first 32).
    void setMotionNotes (const std::vector<int>& notes) noexcept;

    // Audio thread, once per block before the MIDI reaches the synthesiser
    // (after the page controllers): ends a struck note and strikes a new one.
    void motionStrike (juce::MidiBuffer& midi, int numSamples);

    static constexpr int maxMotionNotes = 32;
    std::atomic<bool> keepHoldsOnPanic { false };
    int discardBlocks = 0;
    std::atomic<int> panicCount { 0 };
    std::array<std::atomic<int>, maxMotionNotes> motionNotes {};
    std::atomic<int> motionNoteCount { 0 };
    // The motion gesture: a counter raised by every new gesture, its position -1..1 and strength 0..1.
    std::atomic<int> motionGesture { 0 };
    std::atomic<float> motionGestureX { 0.0f };
    std::atomic<float> motionGestureStrength { 0.0f };
    int motionGestureSeen = 0;
    int motionNote = -1;
    int motionSamplesLeft = 0;
    std::atomic<int> lastStruckNote { -1 };
    std::atomic<int> strikeCount { 0 };

    //==========================================================================
    // Engine status and the engine report (LodestarProcessorStatus.cpp).

    // Any thread: {"cpu", "voices", "late", "spread", "maxVoices", "maxNotes",
    // "maxNotesLinked", "limitSheds", "notes", ["rightNotes", "rightVoices",
    // "rightSpread"], "latencyMs", "bufferMs", "sampleRate", "bpm",
    // "hostTempo"} in that order.
    juce::var engineStatus() const;
    // Notes that sound at once at full unison in the current voice mode
    // (1 in mono and legato), and each player's share of them while the link
    // has linked peers.
    int maxNotes() const noexcept;
    int maxNotesLinked() const noexcept;

    // Message thread, at most once a second (the editor's timer): logs what
    // changed since the last call: audio format, late blocks (one line per
    // 10 s at most), oversized host blocks, invalid output, panics, presets.
    void engineReport();

    // Where the report's lines go and its millisecond clock; FileLog::shared
    // and the JUCE millisecond counter unless a test replaces them.
    std::function<void (const juce::String& category, const juce::String& text)> reportLog;
    std::function<uint32_t()> reportClock;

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

    // Message thread, once the clip has faded out: takes the stopped clip out
    // under the audition lock (a few tries, then yielding between tries) and
    // frees it outside the lock. False while a clip plays.
    bool releaseAudition();

    // The moment view's three angles; they stay at 0.
    std::array<std::atomic<float>, 3> viewAngles {};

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
    void announceValues();
    void takeIncomingMidi (const juce::MidiBuffer& midi, bool& panic) noexcept;
    void runDemoPlayer (juce::MidiBuffer& midi, int samples, double rate);
    void notePlayedKeys (const juce::MidiBuffer& midi) noexcept;
    void runChordMemory (juce::MidiBuffer& midi);
    void runHold (juce::MidiBuffer& midi, bool linkReleased);
    void countGeneratorKeys (const juce::MidiBuffer& midi) noexcept;
    bool runGenerators (juce::MidiBuffer& midi, int samples, double tempo, BeatPosition synced,
                        BeatPosition free, bool& seqOn);
    void updateBeatDisplay (bool seqOn, bool arpRan, int samples, double tempo, double rate, bool wasRunning,
                            BeatPosition synced, BeatPosition free);
    bool shouldSleep (const juce::MidiBuffer& midi, double rate) const noexcept;
    void renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, double rate);
    void captureModulation() noexcept;
    bool mixLayers (float* left, float* right, int samples) noexcept;
    void declick (float* left, float* right, int samples, double rate) noexcept;
    float meterOutput (const float* left, const float* right, int samples) noexcept;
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

    static float paramValue (const std::atomic<float>* value, float fallback) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
    static bool paramOn (const std::atomic<float>* value) noexcept { return paramValue (value, 0.0f) > 0.5f; }

    SeqStepTable seqSteps;
    SeqSettings seqSettings;
    MagicTable magicRows;
    MagicTable remoteMagicRows;
    juce::MidiBuffer scratchMidi[2];
    juce::AudioBuffer<float> workBuffer;
    juce::AudioBuffer<float> bedBuffer;
    juce::SmoothedValue<float> outputSmoother;
    int mixChainOrder = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LodestarProcessor)
};

// The wrapper words of the log: "app", "VST3", "AUv3", else "test".
juce::String wrapperWord (juce::AudioProcessor::WrapperType type);
