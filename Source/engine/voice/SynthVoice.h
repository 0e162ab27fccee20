#pragma once

#include <array>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/blocks/BlepOscillator.h"
#include "engine/blocks/DcBlocker.h"
#include "engine/blocks/DriftWalkers.h"
#include "engine/blocks/DriveState.h"
#include "engine/blocks/Envelope.h"
#include "engine/blocks/ParamSmoothers.h"
#include "engine/voice/FilterBank.h"
#include "engine/voice/ModMatrix.h"
#include "engine/voice/VoiceControls.h"
#include "foundation/ParamTable.h"

struct VoiceLanes;
struct LaneSources;

/** One voice of the synthesiser. LodeSynth starts, retunes, stops and renders it.

    Parameters are read through the ParamTable once per block and smoothed inside the
    voice; controller, tuning and external modulation values come from the shared
    VoiceControls. Per sample the voice runs its sound path; every 4 samples (a control
    step) it glides the smoothers and pitch and runs the LFOs and the modulation matrix;
    every 8 samples it recomputes the filter coefficients.

    State is public so LodeSynth can set the unison and channel fields before a start,
    and the processor can read the last sources and destinations after a render. */
class SynthVoice : public juce::SynthesiserVoice
{
public:
    static constexpr int controlInterval = 4;
    static constexpr int coefficientInterval = 8;
    static constexpr int numOscillators = 3;
    static constexpr int numLfos = 3;
    static constexpr int numSlots = 24;
    static constexpr int groupSize = 8; // voices rendered side by side (VoiceLanes)

    // Smoother pairs
    enum Pair : int
    {
        pitchOffset1 = 0, pwm1 = 3, fm12 = 6, fm23 = 7, level1 = 8, subLevel = 11, noiseLevel = 12,
        drive = 13, svfMode = 14, diodeFold = 15, res1 = 16, cutoffLog1 = 19, onLevel1 = 22,
        fenvAmount = 25, analogCutoff = 26, bend = 27, modWheel = 28, pressure = 29, keyTrack = 30,
        velocityFilter = 31, panBase = 32, ringLevel = 33, macro1 = 34, slide = 42
    };

    SynthVoice (const ParamTable& table, VoiceControls& sharedControls);

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNote, float velocity, juce::SynthesiserSound*, int pitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Renders count voices (up to groupSize) into the buffer, as each one's
        renderNextBlock would, with the voices' filters side by side. */
    static void renderGroup (SynthVoice* const* voices, int count, juce::AudioBuffer<float>& buffer, int startSample,
                             int numSamples);

    /** Mono and legato note change of a sounding voice; retrigger restarts velocity and
        envelopes as a new note would. */
    void retune (int midiNote, float velocity, bool retrigger);
    void setVelocity (float newVelocity);
    void beginEnvelopes();

    /** The rate the voice renders at (twice the device rate unless eco): sets JUCE's
        rate, the envelopes and the DC blocker. */
    void setRenderRate (double rate);

    /** Values the sound path uses, refreshed at each control step. */
    struct StepValues
    {
        std::array<double, numOscillators> increment {};
        std::array<double, numOscillators> width { 0.5, 0.5, 0.5 };
        float centreWidth = 0.5f;
        float fm12Depth = 0.0f, fm23Depth = 0.0f;
        float svfMode = 0.0f, fold = 0.0f, driveGain = 0.6f, noiseLevel = 0.0f;
        float pan = 0.0f, leftGain = 1.0f, rightGain = 1.0f;
        std::array<float, 5> level {}; // osc 1..3, sub, ring
        float ampFactor = 1.0f;
        std::array<float, numLfos> lfoMultiplier { 1.0f, 1.0f, 1.0f };
        // the filter settings of the last coefficient update; in the lanes the cutoffs
        // are computed from their octaves there
        std::array<float, 3> cutoff {}, resonance {}, cutoffOctaves {};
        std::array<bool, 3> filterUpdated {};
    };

    /** What runs in this block, decided before its samples. */
    struct BlockPlan
    {
        std::array<int, numOscillators> wave {};
        std::array<int, numOscillators> pwmSource {};
        bool sync2 = false, sync3 = false;
        bool runOsc2 = false, runOsc3 = false, runSub = false, fm23Active = false, ringActive = false;
        float analog = 0.0f, drift = 0.0f, sawCurve = 0.0f;
        float keyOctaves = 0.0f;
        float smoothing = 0.0f, lfoSmoothing = 0.0f, motionSmoothing = 0.0f, levelSmoothing = 0.0f;
        double glideCoefficient = 1.0;
        double incrementScale = 0.0; // 440 Hz in cycles a sample
        std::array<double, numLfos> lfoIncrement {};
        std::array<float, numLfos> lfoFadeLength {};
        std::array<int, numLfos> lfoShape {};
        std::array<bool, numLfos> lfoUsed {};
        std::array<ModRoute, numSlots> routes {};
        int numRoutes = 0;
        // The routes that can add anything this block: those whose source and via are
        // not held at 0 throughout it. The LFOs that they (or a PWM) read.
        std::array<ModRoute, numSlots> liveRoutes {};
        std::array<int, numSlots> liveRouteGroup {}; // the SumGroup of each live route's destination
        int numLiveRoutes = 0;
        bool liveDestinationsDistinct = true; // no two live routes share a destination
        std::array<bool, numLfos> lfoLive {};
        std::array<bool, 2> modEnvLive {}; // mod envelopes 1 and 2
        bool externalRead = false;         // a route reads Comp GR, Level or a motion source
    };

    //==============================================================================
    std::array<float, ModDestination::count> lastDestinations {};
    std::array<float, ModSource::count> lastSources {};
    const ParamTable* paramTable;
    VoiceControls* controls;
    juce::Random random;
    std::array<BlepOscillator, numOscillators> oscillators {};
    BlepOscillator sub;
    std::array<LfoState, numLfos> lfos {};
    FilterBank filters;
    Envelope ampEnv, filterEnv, modEnv1, modEnv2;
    DriveState driveState;
    DcBlocker dcBlocker;
    ParamSmoothers smoothers;
    bool snapPending = true;
    std::array<float, numOscillators> noteRandoms {};
    std::array<float, 6> voiceRandoms {}; // [0..2] oscillator pitch, [3] cutoff, [4] width, [5] pan
    float unisonPosition = 0.0f;
    int unisonCount = 1;
    DriftWalkers drift;
    float noteRandom = 0.0f;
    float shapedVelocity = 0.0f;
    float velocityGain = 0.0f;
    double currentPitch = 60.0;
    double targetPitch = 60.0;
    bool highNote = false;
    int midiChannel = 1;
    float velocity = 0.8f;
    int samplesSinceStart = 0;
    int routing = -1;
    int fadingRouting = 0;
    float routingFade = 1.0f;
    FilterBank fadingFilters;
    float compReductionSmoothed = 0.0f, levelSmoothed = 0.0f;
    std::array<float, VoiceControls::numMotionInputs> motionSmoothed {};

    // Working state of the render
    std::array<float, ModSource::count> sources {};
    std::array<float, ModDestination::count> sums {};
    StepValues step;
    BlockPlan plan;
    bool sumsNeedClearing = true; // the routes changed since sums was last cleared
    bool externalSettled = false;
    struct PitchCache
    {
        double semitones = -1.0e9; // the pitch without the drift, in semitones from A4
        double increment = 0.0;    // its increment
    };
    std::array<PitchCache, numOscillators> pitchCache {};
    bool lanesHoldFilters = false;
    // What the last control step's sums changed: the values computeSteadyValues
    // reads, the LFO rates, the oscillators' pitches; all set on a block's first step.
    enum SumGroup : int { steadySums = 1, rateSums = 2, pitchSums = 4 };
    int sumsMoved = steadySums | rateSums | pitchSums;
    bool steadyValuesKnown = false; // computeSteadyValues ran in this block
    bool pitchKnown = false;        // the oscillators' pitches without the drift were worked out in this block
    double heldPitch = 0.0;         // currentPitch when they were
    // An LFO routed only through silent routes skips its value at each step; the
    // value of its last step is published at the block's end.
    struct LfoDisplay
    {
        bool pending = false;
        double phase = 0.0;
        int samples = 0; // samplesSinceStart at that step
    };
    std::array<LfoDisplay, numLfos> lfoDisplay {};
    struct StepLevels
    {
        float modEnv1 = 0.0f, modEnv2 = 0.0f, filterEnv = 0.0f;
    };
    StepLevels stepLevels;          // the envelopes' levels at the last control step
    int samplesStepped = 0;         // the samples of this block that control chunks covered
    bool sourcesFilled = false;     // fillSources wrote every source in this block
    int externalStepsDue = 0;       // control steps whose external smoothing waits for the block's end
    bool laneValuesMoved = true;    // the last control step may have changed what setLaneValues writes

private:
    bool mpeApplies() const noexcept;
    double tunedPitch (int midiNote) const noexcept;
    void resetFromSilence();

    // Control half (once per block and every control step)
    void prepareBlock();
    void setSmootherTargets();
    void gatherRoutes();
    void setEnvelopeTimes();
    void planOscillators();
    void controlStep (bool updateCoefficients);
    void stepLfos();
    bool heldAtZero (int source) const noexcept;
    float lfoValue (int n, double phase) const noexcept;
    float lfoFade (int n, int samples) const noexcept;
    void publishSilentLfos() noexcept;
    void fillSources() noexcept;
    void smoothExternalSources() noexcept;
    void catchUpExternalSources() noexcept;
    void writeExternalSources() noexcept;
    void sumRoutes() noexcept;
    float routeSum (const std::array<float, ModSource::count>& values, int destination) const noexcept;
    void updateFilterCoefficients() noexcept;
    void computeStepValues() noexcept;
    void computeSteadyValues() noexcept;

    // Render of a block: up to groupSize voices side by side in VoiceLanes, or one alone.
    static void renderLanes (SynthVoice* const* lanes, int numLanes, float* left, float* right, int numSamples);
    void renderAlone (float* left, float* right, int numSamples);
    // Envelope steps and the control step before a chunk of n samples starting at i of
    // the block; true when the filter coefficients were recomputed.
    bool controlChunk (int i, int n);
    void endBlock (bool ended);

    // Sound half: adds n (1..4) samples that share one control step into left (and
    // right unless null). False when the amplifier envelope ended: the samples after
    // that one are left untouched.
    bool renderChunk (float* left, float* right, int n) noexcept;
    // Oscillators, noise, mixer and drive: n samples of the filters' input.
    void sourceChunk (float* s, int n) noexcept;
    // The same for the sounding lanes (bit l for lanes[l]) into the lanes' mixed input,
    // together where the voices' chunks allow, else voice by voice as sourceChunk;
    // what does not change within a block is prepared once (prepareLaneSources).
    static void prepareLaneSources (SynthVoice* const* lanes, int numLanes, LaneSources& sources) noexcept;
    static void finishLaneSources (SynthVoice* const* lanes, int numLanes, const LaneSources& sources) noexcept;
    static void sourceLanes (SynthVoice* const* lanes, int numLanes, int sounding, VoiceLanes& bank,
                             LaneSources& sources, int n) noexcept;
    // One oscillator slot (3: the sub) of this voice's chunk, as sourceChunk runs it,
    // into its lane of the bank.
    void sourceSlotAlone (int slot, VoiceLanes& bank, int lane) noexcept;
    // Amplifier envelope levels of the chunk, 0 past its end; the samples it sounds.
    int ampChunk (float* env, int n) noexcept;
    float outputPush() const noexcept;
    void setLaneValues (VoiceLanes& lanes, int lane) const noexcept;
};
