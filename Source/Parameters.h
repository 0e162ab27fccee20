#pragma once

#include <array>

#include <juce_audio_processors/juce_audio_processors.h>

// The parameter layout shared by every processor. Parameter order is the index a
// host, a take file and a link message use, so new parameters only ever go last.
namespace Params
{
constexpr int numParameters = 670;
constexpr int versionHint = 1;
constexpr int numSliders = 346;
constexpr int numDivisions = 15;
constexpr int numPatterns = 4;
constexpr int numSeqSteps = 16;
constexpr int numModSlots = 24;
constexpr int numMacros = 8;

// Builds all 670 parameters in their fixed order; every processor calls it once.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

//==============================================================================
// Choice lists. Their order is what saved states and the engine store, so an entry
// never moves. Filled during static initialisation and never changed afterwards:
// safe to read from any thread, but not from another static initialiser.
extern const juce::StringArray divisionNames;       // 15
extern const juce::StringArray modSourceNames;      // 38
extern const juce::StringArray modDestinationNames; // 55
extern const juce::StringArray viaSourceNames;      // 38, same names as modSourceNames, other order
extern const juce::StringArray arpModeNames;        // 5
extern const juce::StringArray tuningNames;         // 6; entry 5 is the Scala tuning
extern const juce::StringArray noteNames;           // 12
extern const juce::StringArray patternNames;        // 4: "A" .. "D"
extern const juce::StringArray chainPatternNames;   // 5: "-", "A" .. "D"
extern const juce::StringArray seqDirectionNames;   // 4
extern const juce::StringArray scaleNames;          // 11
extern const juce::StringArray meterNames;          // 9

// ID prefixes of the step parameters of patterns A to D.
extern const juce::StringArray seqPrefixes;
// MIDI-map targets numbered after sliderIds().
extern const juce::StringArray controlTargetIds;

constexpr int scalaTuningIndex = 5;

// Length in beats (quarter notes) of each entry of divisionNames.
inline constexpr std::array<double, numDivisions> divisionBeats {
    16.0, 8.0, 4.0, 2.0, 3.0, 1.0, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0, 0.125
};

// Length in beats of a division index, the index limited to 0..14 first.
constexpr double divisionLength (int index) noexcept
{
    return divisionBeats[(size_t) (index < 0 ? 0 : (index >= numDivisions ? numDivisions - 1 : index))];
}

//==============================================================================
// Value texts shown by the host. The maximum length is ignored.
juce::String percentText (float value, int maximumLength = 0);
juce::String timeText (float seconds, int maximumLength = 0);
juce::String formatTime (float seconds);
juce::String frequencyText (float hertz, int maximumLength = 0);
juce::String formatFrequency (float hertz);
juce::String hzText (float hertz, int maximumLength = 0);
juce::String dbText (float decibels, int maximumLength = 0);
juce::String bitsText (float bits, int maximumLength = 0);
juce::String ratioText (float ratio, int maximumLength = 0);
juce::String oneToText (float ratio, int maximumLength = 0);
juce::String numberText (float value, int maximumLength = 0);

// A range whose centre value sits at normalised 0.5 (skew computed in single precision).
juce::NormalisableRange<float> centredRange (float start, float end, float centre);
// 0.001 to 5 seconds, centred on the given value.
juce::NormalisableRange<float> timeRange (float centre);
// 20 to 20000 Hz, centred on 1000.
juce::NormalisableRange<float> frequencyRange();

//==============================================================================
// ID lists.

// For n = 1..count and each suffix in turn: prefix + n + suffix. Empty for count <= 0.
juce::StringArray numberedIds (const juce::String& prefix, int count, const juce::StringArray& suffixes);
// prefix + n + suffix, e.g. numberedId ("mod", 12, "Src") is "mod12Src".
juce::String numberedId (const juce::String& prefix, int n, const juce::String& suffix = {});
// ID of a step parameter of pattern 0..3 (A..D), step 1..16, e.g. "seqB3Chance".
juce::String seqStepId (int pattern, int step, const juce::String& suffix);

// The 346 float and integer parameter IDs in the order MIDI learn and the page
// controls walk them; built once, thread-safe, never changed.
const juce::StringArray& sliderIds();

// The file slugs of a choice parameter's choices, index by index, or null when
// the ID is not a choice parameter. Valid for the life of the process.
const juce::StringArray* choiceSlugs (const juce::String& parameterId);

//==============================================================================
// IDs of the parameters that are not in a numbered group. Numbered ones are
// built with numberedId: "osc" 1..3 + Wave/Oct/Semi/Fine/Pwm/PwmSrc, "lfo" 1..3 +
// Shape/Rate/Fade/Sync/Bpm/Div, "mod" 1..24 + Src/Dst/Amt/Via, "macro" 1..8,
// "seqChain" 1..8, and seqStepId for the pattern steps.
namespace Id
{
    inline constexpr const char* osc2Sync = "osc2Sync";
    inline constexpr const char* osc3Sync = "osc3Sync";
    inline constexpr const char* osc2Fm = "osc2Fm";
    inline constexpr const char* osc3Fm = "osc3Fm";
    inline constexpr const char* mix1 = "mix1";
    inline constexpr const char* mix2 = "mix2";
    inline constexpr const char* mix3 = "mix3";
    inline constexpr const char* mixSub = "mixSub";
    inline constexpr const char* mixNoise = "mixNoise";
    inline constexpr const char* drive = "drive";
    inline constexpr const char* f1On = "f1On";
    inline constexpr const char* f1Cutoff = "f1Cutoff";
    inline constexpr const char* f1Res = "f1Res";
    inline constexpr const char* f1Mode = "f1Mode";
    inline constexpr const char* f2On = "f2On";
    inline constexpr const char* f2Cutoff = "f2Cutoff";
    inline constexpr const char* f2Res = "f2Res";
    inline constexpr const char* f3On = "f3On";
    inline constexpr const char* f3Cutoff = "f3Cutoff";
    inline constexpr const char* f3Res = "f3Res";
    inline constexpr const char* f3Fold = "f3Fold";
    inline constexpr const char* routing = "routing";
    inline constexpr const char* fenvAttack = "fenvAttack";
    inline constexpr const char* fenvDecay = "fenvDecay";
    inline constexpr const char* fenvSustain = "fenvSustain";
    inline constexpr const char* fenvRelease = "fenvRelease";
    inline constexpr const char* fenvAmount = "fenvAmount";
    inline constexpr const char* attack = "attack";
    inline constexpr const char* decay = "decay";
    inline constexpr const char* sustain = "sustain";
    inline constexpr const char* release = "release";
    inline constexpr const char* analog = "analog";
    inline constexpr const char* drift = "drift";
    inline constexpr const char* chorusRate = "chorusRate";
    inline constexpr const char* chorusDepth = "chorusDepth";
    inline constexpr const char* chorusMix = "chorusMix";
    inline constexpr const char* delayTime = "delayTime";
    inline constexpr const char* delayFeedback = "delayFeedback";
    inline constexpr const char* delayMix = "delayMix";
    inline constexpr const char* reverbSize = "reverbSize";
    inline constexpr const char* reverbMix = "reverbMix";
    inline constexpr const char* volume = "volume";
    inline constexpr const char* modAttack = "modAttack";
    inline constexpr const char* modDecay = "modDecay";
    inline constexpr const char* modSustain = "modSustain";
    inline constexpr const char* modRelease = "modRelease";
    inline constexpr const char* modEnv2Attack = "modEnv2Attack";
    inline constexpr const char* modEnv2Decay = "modEnv2Decay";
    inline constexpr const char* modEnv2Sustain = "modEnv2Sustain";
    inline constexpr const char* modEnv2Release = "modEnv2Release";
    inline constexpr const char* glide = "glide";
    inline constexpr const char* bendRange = "bendRange";
    inline constexpr const char* voiceMode = "voiceMode";
    inline constexpr const char* unison = "unison";
    inline constexpr const char* unisonDetune = "unisonDetune";
    inline constexpr const char* stereoSpread = "stereoSpread";
    inline constexpr const char* keyTrack = "keyTrack";
    inline constexpr const char* velCurve = "velCurve";
    inline constexpr const char* velAmp = "velAmp";
    inline constexpr const char* velFilter = "velFilter";
    inline constexpr const char* mixRing = "mixRing";
    inline constexpr const char* tempo = "tempo";
    inline constexpr const char* arpOn = "arpOn";
    inline constexpr const char* arpMode = "arpMode";
    inline constexpr const char* arpOctaves = "arpOctaves";
    inline constexpr const char* arpDiv = "arpDiv";
    inline constexpr const char* arpGate = "arpGate";
    inline constexpr const char* arpLatch = "arpLatch";
    inline constexpr const char* delayBpm = "delayBpm";
    inline constexpr const char* delayDiv = "delayDiv";
    inline constexpr const char* ensemble = "ensemble";
    inline constexpr const char* hold = "hold";
    inline constexpr const char* motionStrike = "motionStrike";
    inline constexpr const char* chordOn = "chordOn";
    inline constexpr const char* phaserRate = "phaserRate";
    inline constexpr const char* phaserDepth = "phaserDepth";
    inline constexpr const char* phaserFeedback = "phaserFeedback";
    inline constexpr const char* phaserMix = "phaserMix";
    inline constexpr const char* crushBits = "crushBits";
    inline constexpr const char* crushRate = "crushRate";
    inline constexpr const char* crushMix = "crushMix";
    inline constexpr const char* tuning = "tuning";
    inline constexpr const char* tuningRoot = "tuningRoot";
    inline constexpr const char* mpe = "mpe";
    inline constexpr const char* seqOn = "seqOn";
    inline constexpr const char* seqLength = "seqLength";
    inline constexpr const char* seqDiv = "seqDiv";
    inline constexpr const char* seqGate = "seqGate";
    inline constexpr const char* seqSwing = "seqSwing";
    inline constexpr const char* limiter = "limiter";
    inline constexpr const char* gateOn = "gateOn";
    inline constexpr const char* gateThreshold = "gateThreshold";
    inline constexpr const char* gateRange = "gateRange";
    inline constexpr const char* gateHold = "gateHold";
    inline constexpr const char* gateRelease = "gateRelease";
    inline constexpr const char* compOn = "compOn";
    inline constexpr const char* compThreshold = "compThreshold";
    inline constexpr const char* compRatio = "compRatio";
    inline constexpr const char* compAttack = "compAttack";
    inline constexpr const char* compRelease = "compRelease";
    inline constexpr const char* compMakeup = "compMakeup";
    inline constexpr const char* compMix = "compMix";
    inline constexpr const char* eqOn = "eqOn";
    inline constexpr const char* eqLowCut = "eqLowCut";
    inline constexpr const char* eqHighCut = "eqHighCut";
    inline constexpr const char* eqLowGain = "eqLowGain";
    inline constexpr const char* eqLowFreq = "eqLowFreq";
    inline constexpr const char* eqMidGain = "eqMidGain";
    inline constexpr const char* eqMidFreq = "eqMidFreq";
    inline constexpr const char* eqMidQ = "eqMidQ";
    inline constexpr const char* eqHighGain = "eqHighGain";
    inline constexpr const char* eqHighFreq = "eqHighFreq";
    inline constexpr const char* stereoWidth = "stereoWidth";
    inline constexpr const char* balance = "balance";
    inline constexpr const char* compGain = "compGain";
    inline constexpr const char* mixChain = "mixChain";
    inline constexpr const char* expOn = "expOn";
    inline constexpr const char* expThreshold = "expThreshold";
    inline constexpr const char* expRatio = "expRatio";
    inline constexpr const char* expRange = "expRange";
    inline constexpr const char* expAttack = "expAttack";
    inline constexpr const char* expRelease = "expRelease";
    inline constexpr const char* hdriveOn = "hdriveOn";
    inline constexpr const char* hdriveAmount = "hdriveAmount";
    inline constexpr const char* hdriveChar = "hdriveChar";
    inline constexpr const char* hdriveMix = "hdriveMix";
    inline constexpr const char* seqPattern = "seqPattern";
    inline constexpr const char* seqChainOn = "seqChainOn";
    inline constexpr const char* seqDir = "seqDir";
    inline constexpr const char* seqScale = "seqScale";
    inline constexpr const char* seqRoot = "seqRoot";
    inline constexpr const char* seqMeter = "seqMeter";
    inline constexpr const char* eqLowQ = "eqLowQ";
    inline constexpr const char* eqHighQ = "eqHighQ";
    inline constexpr const char* bedLevel = "bedLevel";
    inline constexpr const char* bedTone = "bedTone";
    inline constexpr const char* bedFade = "bedFade";
    inline constexpr const char* bedMove = "bedMove";
} // namespace Id
} // namespace Params

//==============================================================================
// The master chain: seven units whose order the integer parameter mixChain holds.
namespace MixUnit
{
    constexpr int gate = 0, compressor = 1, eq = 2, effects = 3, stereo = 4, expander = 5, harmonicDrive = 6;
    constexpr int count = 7;
    constexpr int numOrders = 5040; // 7!
} // namespace MixUnit

// The order (first entry runs first) of the seven master-chain units for a mixChain
// value; values outside 0..5039 are clamped. Every value gives a different order.
std::array<int, MixUnit::count> decodeMixChain (int value) noexcept;
