/*
 * Pins the parameter layout as hosts see it: index, id, name, kind, range, default, display text
 * and automation flag. Two tables of expected rows drive the spot checks and the skewed range
 * checks, while other tests loop over the whole layout or over regular groups such as pattern
 * steps and modulation slots. Each test builds a fresh LayoutHost, so the values it reads are the
 * defaults. Indices are checked along with ids because inserting or moving a parameter shifts the
 * ones after it.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/LayoutHost.h"

using orvo::test::LayoutHost;

namespace
{
// The values index counts[4] in CountsPerKind, so a further kind needs a larger array there.
enum class Kind { Float, Int, Switch, Choice };

// Tries three JUCE types in turn and takes whatever is left as a choice, so a parameter of some
// other class would also be counted as Choice.
Kind kindOf (juce::RangedAudioParameter& p)
{
    if (dynamic_cast<juce::AudioParameterFloat*> (&p) != nullptr) return Kind::Float;
    if (dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr) return Kind::Int;
    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr) return Kind::Switch;
    return Kind::Choice;
}

// Expected properties of one parameter. Range and default are plain values, not normalised ones,
// and a switch uses 0 and 1.
struct Row
{
    int index;
    const char* id;
    const char* name;
    Kind kind;
    float low, high, defaultValue; // choice: 0, last index, default index
    // False for the pattern step details at 338 to 657, such as seq1Chance.
    bool automatable;
    // The text includes the unit, which can differ from the stored one: an attack of 0.005 reads
    // "5 ms" and an amount of 0.35 reads "35%".
    const char* defaultText;
};

constexpr auto F = Kind::Float;
constexpr auto I = Kind::Int;
constexpr auto S = Kind::Switch;
constexpr auto C = Kind::Choice;

// A sample of the layout in index order. Positions in regular groups can be worked out: modulation
// slots take four parameters each from 80, so mod24Via is 80 + 4 * 23 + 3 = 175. Patterns B to D
// take six per step, so seqB3Accent is written as the 372 of seqB1Accent plus two steps of six,
// which is 384.
const Row spotRows[] = {
    { 0, "osc1Wave", "Osc 1 Wave", C, 0, 3, 2, true, "Saw" },
    { 1, "osc1Oct", "Osc 1 Octave", I, -3, 2, 0, true, "0" },
    { 2, "osc1Semi", "Osc 1 Semi", I, -12, 12, 0, true, "0" },
    { 3, "osc1Fine", "Osc 1 Fine", F, -50, 50, 0, true, "0.0000000" },
    { 5, "osc2Oct", "Osc 2 Octave", I, -3, 2, 0, true, "0" },
    { 7, "osc2Fine", "Osc 2 Fine", F, -50, 50, 7, true, "7.0000000" },
    { 8, "osc3Wave", "Osc 3 Wave", C, 0, 3, 2, true, "Saw" },
    { 9, "osc3Oct", "Osc 3 Octave", I, -3, 2, -1, true, "-1" },
    { 11, "osc3Fine", "Osc 3 Fine", F, -50, 50, -5, true, "-5.0000000" },
    { 12, "osc2Sync", "Osc 2 Sync", S, 0, 1, 0, true, "Off" },
    { 14, "osc2Fm", "Osc 1 > 2 FM", F, 0, 1, 0, true, "0%" },
    { 15, "osc3Fm", "Osc 2 > 3 FM", F, 0, 1, 0, true, "0%" },
    { 16, "mix1", "Osc 1 Level", F, 0, 1, 0.8f, true, "80%" },
    { 22, "f1On", "SVF On", S, 0, 1, 1, true, "On" },
    { 23, "f1Cutoff", "SVF Cutoff", F, 20, 20000, 2500, true, "2500.0000000" },
    { 27, "f2Cutoff", "Ladder Cutoff", F, 20, 20000, 1800, true, "1800.000" },
    { 29, "f3On", "Diode On", S, 0, 1, 0, true, "Off" },
    { 33, "routing", "Filter Routing", C, 0, 2, 0, true, "Serial" },
    { 34, "fenvAttack", "Filter Attack", F, 0.001f, 5, 0.005f, true, "5 ms" },
    { 38, "fenvAmount", "Filter Env Amount", F, -1, 1, 0.35f, true, "35%" },
    { 42, "release", "Release", F, 0.001f, 5, 0.3f, true, "300 ms" },
    { 45, "chorusRate", "Chorus Rate", F, 0.05f, 8, 0.5f, true, "0.50 Hz" },
    { 48, "delayTime", "Delay Time", F, 0.001f, 5, 0.375f, true, "375 ms" },
    { 49, "delayFeedback", "Delay Feedback", F, 0, 0.95f, 0.35f, true, "35%" },
    { 53, "volume", "Volume", F, 0, 2, 0.7f, true, "70%" },
    { 54, "lfo1Shape", "LFO 1 Shape", C, 0, 4, 0, true, "Sine" },
    { 55, "lfo1Rate", "LFO 1 Rate", F, 0.02f, 1000, 5.5f, true, "5.50 Hz" },
    { 56, "lfo1Fade", "LFO 1 Fade In", F, 0, 5, 0, true, "0 ms" },
    { 57, "lfo1Sync", "LFO 1 Key Sync", S, 0, 1, 0, true, "Off" },
    { 58, "lfo1Bpm", "LFO 1 Tempo Sync", S, 0, 1, 0, true, "Off" },
    { 59, "lfo1Div", "LFO 1 Division", C, 0, 14, 5, true, "1/4" },
    { 61, "lfo2Rate", "LFO 2 Rate", F, 0.02f, 1000, 0.5f, true, "0.50 Hz" },
    { 67, "lfo3Rate", "LFO 3 Rate", F, 0.02f, 1000, 2, true, "2.00 Hz" },
    { 71, "lfo3Div", "LFO 3 Division", C, 0, 14, 5, true, "1/4" },
    { 72, "modAttack", "Mod Env 1 Attack", F, 0.001f, 5, 0.001f, true, "1 ms" },
    { 79, "modEnv2Release", "Mod Env 2 Release", F, 0.001f, 5, 0.3f, true, "300 ms" },
    { 80, "mod1Src", "Mod 1 Source", C, 0, 37, 1, true, "LFO 1" },
    { 81, "mod1Dst", "Mod 1 Destination", C, 0, 54, 0, true, "Pitch All" },
    { 82, "mod1Amt", "Mod 1 Amount", F, -1, 1, 0.02f, true, "2%" },
    { 83, "mod1Via", "Mod 1 Via", C, 0, 37, 1, true, "Mod Wheel" },
    { 84, "mod2Src", "Mod 2 Source", C, 0, 37, 0, true, "-" },
    { 86, "mod2Amt", "Mod 2 Amount", F, -1, 1, 0, true, "0%" },
    { 87, "mod2Via", "Mod 2 Via", C, 0, 37, 0, true, "-" },
    { 172, "mod24Src", "Mod 24 Source", C, 0, 37, 0, true, "-" },
    { 175, "mod24Via", "Mod 24 Via", C, 0, 37, 0, true, "-" },
    { 176, "glide", "Glide", F, 0, 2, 0, true, "0 ms" },
    { 177, "bendRange", "Pitch Bend Range", I, 0, 12, 2, true, "2" },
    { 178, "voiceMode", "Voice Mode", C, 0, 2, 0, true, "Poly" },
    { 184, "velAmp", "Velocity > Volume", F, 0, 1, 0.5f, true, "50%" },
    { 187, "tempo", "Tempo (BPM)", I, 40, 240, 120, true, "120" },
    { 189, "arpMode", "Arp Mode", C, 0, 4, 0, true, "Up" },
    { 191, "arpDiv", "Arp Rate", C, 0, 14, 11, true, "1/16" },
    { 192, "arpGate", "Arp Gate", F, 0.05f, 1, 0.6f, true, "60%" },
    { 195, "delayDiv", "Delay Division", C, 0, 14, 9, true, "1/8." },
    { 196, "ensemble", "Chorus Ensemble Mode", S, 0, 1, 0, true, "Off" },
    { 200, "phaserRate", "Phaser Rate", F, 0.05f, 8, 0.4f, true, "0.40 Hz" },
    { 204, "crushBits", "Crush Bits", F, 2, 16, 8, true, "8.0 bit" },
    { 205, "crushRate", "Crush Rate", F, 500, 48000, 12000, true, "12000 Hz" },
    { 207, "tuning", "Tuning", C, 0, 5, 0, true, "Equal" },
    { 208, "tuningRoot", "Tuning Root", C, 0, 11, 0, true, "C" },
    { 211, "seqLength", "Sequencer Length", I, 1, 16, 16, true, "16" },
    { 212, "seqDiv", "Sequencer Rate", C, 0, 14, 11, true, "1/16" },
    { 214, "seqSwing", "Sequencer Swing", F, 0, 0.6f, 0, true, "0%" },
    { 215, "seq1Pitch", "Step 1 Pitch", I, -24, 24, 0, true, "0" },
    { 216, "seq1On", "Step 1 On", S, 0, 1, 1, true, "On" },
    { 217, "seq1Accent", "Step 1 Accent", S, 0, 1, 1, true, "On" },
    { 218, "seq1Slide", "Step 1 Slide", S, 0, 1, 0, true, "Off" },
    { 223, "seq3Pitch", "Step 3 Pitch", I, -24, 24, 12, true, "12" },
    { 226, "seq3Slide", "Step 3 Slide", S, 0, 1, 1, true, "On" },
    { 270, "seq14Slide", "Step 14 Slide", S, 0, 1, 1, true, "On" },
    { 273, "seq15Accent", "Step 15 Accent", S, 0, 1, 1, true, "On" },
    { 275, "seq16Pitch", "Step 16 Pitch", I, -24, 24, 10, true, "10" },
    { 277, "seq16Accent", "Step 16 Accent", S, 0, 1, 0, true, "Off" },
    { 278, "seq16Slide", "Step 16 Slide", S, 0, 1, 0, true, "Off" },
    { 279, "limiter", "Limiter", S, 0, 1, 0, true, "Off" },
    { 280, "macro1", "Macro 1", F, 0, 1, 0, true, "0%" },
    { 287, "macro8", "Macro 8", F, 0, 1, 0, true, "0%" },
    { 288, "gateOn", "Gate On", S, 0, 1, 0, true, "Off" },
    { 289, "gateThreshold", "Gate Threshold", F, -80, 0, -50, true, "-50.0 dB" },
    { 291, "gateHold", "Gate Hold", F, 0, 1, 0.05f, true, "50 ms" },
    { 295, "compRatio", "Compressor Ratio", F, 1, 20, 4, true, "4.0:1" },
    { 296, "compAttack", "Compressor Attack", F, 0.0001f, 0.2f, 0.01f, true, "10 ms" },
    { 299, "compMix", "Compressor Mix", F, 0, 1, 1, true, "100%" },
    { 302, "eqHighCut", "EQ High Cut", F, 500, 20000, 20000, true, "20000 Hz" },
    { 307, "eqMidQ", "EQ Mid Q", F, 0.3f, 6, 1, true, "1.00" },
    { 309, "eqHighFreq", "EQ High Freq", F, 1500, 16000, 8000, true, "8000 Hz" },
    { 311, "balance", "Balance", F, -1, 1, 0, true, "0%" },
    { 312, "compGain", "Compressor Gain", F, -24, 24, 0, true, "0.0 dB" },
    { 313, "mixChain", "Mix Chain", I, 0, 5039, 0, true, "0" },
    { 316, "expRatio", "Expander Ratio", F, 1, 8, 2, true, "1:2.0" },
    { 321, "hdriveAmount", "Harmonic Drive Amount", F, 0, 24, 6, true, "6.0 dB" },
    { 323, "hdriveMix", "Harmonic Drive Mix", F, 0, 1, 1, true, "100%" },
    { 324, "seqPattern", "Sequencer Pattern", C, 0, 3, 0, true, "A" },
    { 325, "seqChainOn", "Sequencer Chain", S, 0, 1, 0, true, "Off" },
    { 326, "seqChain1", "Sequencer Chain 1", C, 0, 4, 0, true, "-" },
    { 333, "seqChain8", "Sequencer Chain 8", C, 0, 4, 0, true, "-" },
    { 334, "seqDir", "Sequencer Direction", C, 0, 3, 0, true, "FORWARD" },
    { 335, "seqScale", "Sequencer Scale", C, 0, 10, 0, true, "OFF" },
    { 336, "seqRoot", "Sequencer Key", C, 0, 11, 0, true, "C" },
    { 337, "seqMeter", "Sequencer Meter", C, 0, 8, 0, true, "4/4" },
    { 338, "seq1Chance", "Pattern A Step 1 Chance", I, 0, 100, 100, false, "100" },
    { 339, "seq1Ratchet", "Pattern A Step 1 Ratchet", I, 1, 4, 1, false, "1" },
    { 369, "seq16Ratchet", "Pattern A Step 16 Ratchet", I, 1, 4, 1, false, "1" },
    { 370, "seqB1Pitch", "Pattern B Step 1 Pitch", I, -24, 24, 0, false, "0" },
    { 371, "seqB1On", "Pattern B Step 1 On", S, 0, 1, 0, false, "Off" },
    { 372, "seqB1Accent", "Pattern B Step 1 Accent", S, 0, 1, 0, false, "Off" },
    { 373, "seqB1Slide", "Pattern B Step 1 Slide", S, 0, 1, 0, false, "Off" },
    { 374, "seqB1Chance", "Pattern B Step 1 Chance", I, 0, 100, 100, false, "100" },
    { 375, "seqB1Ratchet", "Pattern B Step 1 Ratchet", I, 1, 4, 1, false, "1" },
    { 372 + 6 * 2, "seqB3Accent", "Pattern B Step 3 Accent", S, 0, 1, 0, false, "Off" },
    { 465, "seqB16Ratchet", "Pattern B Step 16 Ratchet", I, 1, 4, 1, false, "1" },
    { 466, "seqC1Pitch", "Pattern C Step 1 Pitch", I, -24, 24, 0, false, "0" },
    { 562, "seqD1Pitch", "Pattern D Step 1 Pitch", I, -24, 24, 0, false, "0" },
    { 563 + 6 * 13, "seqD14On", "Pattern D Step 14 On", S, 0, 1, 0, false, "Off" },
    { 656, "seqD16Chance", "Pattern D Step 16 Chance", I, 0, 100, 100, false, "100" },
    { 657, "seqD16Ratchet", "Pattern D Step 16 Ratchet", I, 1, 4, 1, false, "1" },
    { 658, "eqLowQ", "EQ Low Q", F, 0.3f, 4, 0.7071f, true, "0.71" },
    { 659, "eqHighQ", "EQ High Q", F, 0.3f, 4, 0.7071f, true, "0.71" },
    { 660, "osc1Pwm", "Osc 1 PWM", F, 0, 1, 0, true, "0%" },
    { 661, "osc1PwmSrc", "Osc 1 PWM Source", C, 0, 2, 0, true, "MAN" },
    { 665, "osc3PwmSrc", "Osc 3 PWM Source", C, 0, 2, 0, true, "MAN" },
    { 666, "bedLevel", "Atmos Level", F, 0, 1, 0, true, "0%" },
    { 667, "bedTone", "Atmos Tone", F, 150, 16000, 3000, true, "3000 Hz" },
    // Hosts format the normalised value; 1 s comes back a hair below 1 and so in ms.
    { 668, "bedFade", "Atmos Fade", F, 0.01f, 10, 1, true, "1000 ms" },
    { 669, "bedMove", "Atmos Move", F, 0, 1, 0, true, "0%" },
};

// Every float parameter with a centred (skewed) range, with its centre; all
// other floats are linear.
struct Centred
{
    const char* id;
    // All three are plain values; centre is the one that must land on normalised 0.5.
    float start, end, centre;
};

const Centred centredRows[] = {
    { "f1Cutoff", 20, 20000, 1000 }, { "f2Cutoff", 20, 20000, 1000 }, { "f3Cutoff", 20, 20000, 1000 },
    { "fenvAttack", 0.001f, 5, 0.3f }, { "fenvDecay", 0.001f, 5, 0.3f }, { "fenvRelease", 0.001f, 5, 0.5f },
    { "attack", 0.001f, 5, 0.3f }, { "decay", 0.001f, 5, 0.3f }, { "release", 0.001f, 5, 0.5f },
    { "chorusRate", 0.05f, 8, 0.8f }, { "delayTime", 0.001f, 5, 0.4f },
    { "lfo1Rate", 0.02f, 1000, 5 }, { "lfo2Rate", 0.02f, 1000, 5 }, { "lfo3Rate", 0.02f, 1000, 5 },
    { "lfo1Fade", 0, 5, 0.8f }, { "lfo2Fade", 0, 5, 0.8f }, { "lfo3Fade", 0, 5, 0.8f },
    { "modAttack", 0.001f, 5, 0.3f }, { "modDecay", 0.001f, 5, 0.3f }, { "modRelease", 0.001f, 5, 0.5f },
    { "modEnv2Attack", 0.001f, 5, 0.3f }, { "modEnv2Decay", 0.001f, 5, 0.3f }, { "modEnv2Release", 0.001f, 5, 0.5f },
    { "glide", 0, 2, 0.25f }, { "phaserRate", 0.05f, 8, 0.6f }, { "crushRate", 500, 48000, 6000 },
    { "gateHold", 0, 1, 0.1f }, { "gateRelease", 0.005f, 2, 0.2f },
    { "compRatio", 1, 20, 4 }, { "compAttack", 0.0001f, 0.2f, 0.01f }, { "compRelease", 0.01f, 2, 0.2f },
    { "eqLowCut", 20, 2000, 200 }, { "eqHighCut", 500, 20000, 6000 }, { "eqLowFreq", 30, 500, 120 },
    { "eqMidFreq", 150, 8000, 1000 }, { "eqMidQ", 0.3f, 6, 1 }, { "eqHighFreq", 1500, 16000, 5000 },
    { "expRatio", 1, 8, 2 }, { "expAttack", 0.0001f, 0.1f, 0.005f }, { "expRelease", 0.01f, 2, 0.2f },
    { "eqLowQ", 0.3f, 4, 0.71f }, { "eqHighQ", 0.3f, 4, 0.71f },
    { "bedTone", 150, 16000, 2000 }, { "bedFade", 0.01f, 10, 1 },
};

// getValue() is normalised, so the range turns it back into the plain value. The result carries
// the same rounding as the value that the display text is made from.
float currentPlain (juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }
} // namespace

TEST (ParameterTable, CountsPerKind)
{
    LayoutHost host;
    const auto& params = host.getParameters();
    // Stops the test on a size mismatch, before fixed indices such as 669 are used below.
    ASSERT_EQ (params.size(), Params::numParameters);

    // Zero-initialised, with one slot for each Kind value.
    int counts[4] = {};
    for (int i = 0; i < params.size(); ++i)
        ++counts[(int) kindOf (host.at (i))];
    // The four totals add up to 670, which matches indices 0 to 669. Adding a parameter means
    // changing the total for its kind.
    EXPECT_EQ (counts[(int) Kind::Float], 142);
    EXPECT_EQ (counts[(int) Kind::Int], 204);
    EXPECT_EQ (counts[(int) Kind::Switch], 219);
    EXPECT_EQ (counts[(int) Kind::Choice], 105);
    // Floats and integers are the sliders, 142 + 204 = 346; switches and choices are left out.
    EXPECT_EQ (counts[(int) Kind::Float] + counts[(int) Kind::Int], Params::numSliders);

    EXPECT_EQ (host.at (0).getParameterID(), "osc1Wave");
    EXPECT_EQ (host.at (669).getParameterID(), "bedMove");
}

TEST (ParameterTable, IdsAndNamesAreUniqueAndAttributesShared)
{
    LayoutHost host;
    // The second member of what insert() returns is false when the value is already present, so a
    // duplicate fails at its later occurrence and prints the id or name.
    std::set<juce::String> ids, names;
    int notAutomatable = 0;
    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto& p = host.at (i);
        EXPECT_TRUE (ids.insert (p.getParameterID()).second) << p.getParameterID();
        // 1024 is a maximum length, large enough that names are compared whole and not after being
        // cut short.
        EXPECT_TRUE (names.insert (p.getName (1024)).second) << p.getName (1024);
        // JUCE uses the version hint to order parameters in Audio Unit plug-ins, so a different
        // hint on one of them could change that order.
        EXPECT_EQ (p.getVersionHint(), 1) << p.getParameterID();
        // Units are already part of the value text, as in "5 ms", so a label as well could make a
        // host show the unit twice.
        EXPECT_EQ (p.getLabel(), "") << p.getParameterID();
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_FALSE (p.isOrientationInverted());
        EXPECT_EQ (p.getParameterIndex(), i);
        if (! p.isAutomatable())
        {
            ++notAutomatable;
            // Only the pattern step details are hidden from automation.
            EXPECT_GE (i, 338) << p.getParameterID();
            EXPECT_LE (i, 657) << p.getParameterID();
        }
    }
    // Indices 338 to 657 are exactly 320, so this count together with the bounds above proves that
    // each of them is closed to automation. The sum is 16 steps * 2 for pattern A plus 3 patterns
    // * 16 steps * 6.
    EXPECT_EQ (notAutomatable, 320);
}

TEST (ParameterTable, SpotRows)
{
    LayoutHost host;
    for (const auto& row : spotRows)
    {
        SCOPED_TRACE (row.id);
        // Looked up by position, so a shifted layout shows first as a wrong id in the next check.
        auto& p = host.at (row.index);
        EXPECT_EQ (p.getParameterID(), row.id);
        EXPECT_EQ (p.getName (1024), row.name);
        // An assertion, not an expectation, because the checks below read the row's numbers
        // according to its kind.
        ASSERT_EQ (kindOf (p), row.kind);
        EXPECT_EQ (p.isAutomatable(), row.automatable);
        // What a host shows for the default. JUCE's plain float text is compared only to the
        // digits that survive the trip through the normalised value.
        if (juce::String (row.defaultText).containsOnly ("-0123456789."))
        {
            // A prefix match lets more digits follow the listed ones: f2Cutoff gives only three
            // decimals, "1800.000". Integer texts such as "120" take this branch too.
            EXPECT_TRUE (p.getCurrentValueAsText().startsWith (row.defaultText)) << p.getCurrentValueAsText();
        }
        else
        {
            // Texts with a unit or a word are rounded by their formatter, so they have to match in
            // full.
            EXPECT_EQ (p.getCurrentValueAsText(), row.defaultText);
        }
        // Both sides are normalised; equality shows that a new host starts at its defaults.
        EXPECT_FLOAT_EQ (p.getDefaultValue(), p.getValue());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            // For a choice, high is the last index and not the count: four waves give 3.
            EXPECT_EQ (choice->choices.size() - 1, (int) row.high);
            EXPECT_EQ (choice->getIndex(), (int) row.defaultValue);
        }
        else
        {
            // Switches come through here as well as floats and integers, with a range of 0 to 1.
            const auto& range = p.getNormalisableRange();
            EXPECT_FLOAT_EQ (range.start, row.low);
            EXPECT_FLOAT_EQ (range.end, row.high);
            // The value tree keeps the default after a trip through the normalised value.
            EXPECT_NEAR (host.tree.getRawParameterValue (row.id)->load(), row.defaultValue, (row.high - row.low) * 1.0e-6f);
            // A zero interval means that values do not snap to steps. Integers and switches move
            // in whole steps, so this is asked of floats alone.
            if (row.kind == Kind::Float)
            {
                EXPECT_EQ (range.interval, 0.0f);
            }
        }
    }
}

// Goes the opposite way to the spot rows, from id to index, and so also covers the value tree's
// lookup by id.
TEST (ParameterTable, IndexOfLandmarks)
{
    LayoutHost host;
    const std::pair<const char*, int> landmarks[] = {
        { "volume", 53 }, { "glide", 176 }, { "tempo", 187 }, { "limiter", 279 }, { "mixChain", 313 },
        { "seq1Chance", 338 }, { "eqLowQ", 658 }, { "seqB1Ratchet", 375 }, { "seqC1Pitch", 466 },
    };
    for (auto [id, index] : landmarks)
    {
        auto* p = host.tree.getParameter (id);
        // An unknown id gives null, which must end the test before the pointer is used.
        ASSERT_NE (p, nullptr) << id;
        EXPECT_EQ (p->getParameterIndex(), index) << id;
    }
}

TEST (ParameterTable, PatternStepsFollowTheirPrefixesAndLetters)
{
    LayoutHost host;
    // First index of each pattern. A takes 16 * 2 = 32 parameters from 338, and B, C and D take 16
    // * 6 = 96 each, so D runs from 562 to 657.
    const int starts[] = { 338, 370, 466, 562 };
    for (int pattern = 0; pattern < 4; ++pattern)
    {
        // Pattern A has two details in this block because its pitch, on, accent and slide
        // parameters sit earlier, at 215 to 278, and can be automated.
        const juce::StringArray suffixes = pattern == 0 ? juce::StringArray { "Chance", "Ratchet" }
                                                        : juce::StringArray { "Pitch", "On", "Accent", "Slide", "Chance", "Ratchet" };
        for (int step = 1; step <= 16; ++step)
            for (int s = 0; s < suffixes.size(); ++s)
            {
                // Steps count from one, hence step - 1. For pattern B, step 3, "Accent" this is
                // 370 + 6 * 2 + 2 = 384, the same index as in the spot rows.
                auto& p = host.at (starts[pattern] + suffixes.size() * (step - 1) + s);
                // Ids leave out the letter for pattern A, as in seq1Chance, but carry it for the
                // others, as in seqB1Pitch. The names checked next carry a letter for all four.
                EXPECT_EQ (p.getParameterID(), Params::seqStepId (pattern, step, suffixes[s]));
                EXPECT_EQ (p.getName (1024), "Pattern " + Params::patternNames[pattern] + " Step "
                                                 + juce::String (step) + " " + suffixes[s]);
                EXPECT_FALSE (p.isAutomatable());
            }
    }
}

TEST (ParameterTable, PatternAStepDefaults)
{
    LayoutHost host;
    // One entry per step from step 1, so step 3 reads pitches[2], which is 12 as in the seq3Pitch
    // spot row.
    const int pitches[] = { 0, 0, 12, 0, 0, 10, 0, 12, 0, 0, 7, 0, 3, 0, 12, 10 };
    // These hold step numbers counted from one, not array positions.
    const std::set<int> accents { 1, 6, 11, 15 }, slides { 3, 8, 14 };
    for (int n = 1; n <= 16; ++n)
    {
        const auto id = [n] (const char* suffix) { return Params::seqStepId (0, n, suffix); };
        // Reads the tree's plain value. The pointer is used at once, so the id has to exist in the
        // layout.
        auto value = [&] (const juce::String& paramId) { return host.tree.getRawParameterValue (paramId)->load(); };
        EXPECT_EQ (value (id ("Pitch")), pitches[n - 1]) << n;
        // The tree stores switches as floats, with 1.0 for on.
        EXPECT_EQ (value (id ("On")), 1.0f) << n;
        EXPECT_EQ (value (id ("Accent")), accents.count (n) ? 1.0f : 0.0f) << n;
        EXPECT_EQ (value (id ("Slide")), slides.count (n) ? 1.0f : 0.0f) << n;
        // Patterns B to D start blank, with pitch 0 and their switches off, so only pattern A has
        // notes by default.
        for (int pattern = 1; pattern < 4; ++pattern)
        {
            EXPECT_EQ (value (Params::seqStepId (pattern, n, "Pitch")), 0.0f);
            EXPECT_EQ (value (Params::seqStepId (pattern, n, "On")), 0.0f);
            EXPECT_EQ (value (Params::seqStepId (pattern, n, "Accent")), 0.0f);
            EXPECT_EQ (value (Params::seqStepId (pattern, n, "Slide")), 0.0f);
        }
        // Starts from pattern A again, because the chance and ratchet defaults are the same in all
        // four patterns.
        for (int pattern = 0; pattern < 4; ++pattern)
        {
            EXPECT_EQ (value (Params::seqStepId (pattern, n, "Chance")), 100.0f);
            EXPECT_EQ (value (Params::seqStepId (pattern, n, "Ratchet")), 1.0f);
        }
    }
}

TEST (ParameterTable, ModSlotsAfterTheFirstAreEmpty)
{
    LayoutHost host;
    // Starts at 2 because slot 1 has a default routing: LFO 1 to Pitch All at 2%, via Mod Wheel.
    // For a choice, 0 means the first list item, which is "-" for source and via but "Pitch All"
    // for destination, so the source and the amount are what mark a slot as empty.
    for (int n = 2; n <= 24; ++n)
        for (const char* suffix : { "Src", "Dst", "Amt", "Via" })
            EXPECT_EQ (host.tree.getRawParameterValue (Params::numberedId ("mod", n, suffix))->load(), 0.0f) << n << suffix;
}

TEST (ParameterTable, CentredRangesPutTheCentreInTheMiddle)
{
    LayoutHost host;
    // Filled by the first loop and read by the second, which expects a linear range of each float
    // that is not in it.
    std::set<juce::String> centred;
    for (const auto& row : centredRows)
    {
        SCOPED_TRACE (row.id);
        centred.insert (row.id);
        auto* p = host.tree.getParameter (row.id);
        ASSERT_NE (p, nullptr);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_NEAR (range.convertTo0to1 (row.centre), 0.5f, 1.0e-5f);
        // The inverse mapping. Its tolerance scales with the centre, because centres run from
        // 0.005 to 6000 and one fixed tolerance would be too loose for some or too tight for
        // others.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), row.centre, row.centre * 1.0e-4f);
        // A symmetric skew would bend the two halves outwards from the middle of the range, where
        // these ranges use a single curve from the start.
        EXPECT_FALSE (range.symmetricSkew);
    }

    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto& p = host.at (i);
        if (kindOf (p) == Kind::Float && centred.count (p.getParameterID()) == 0)
        {
            // Compared exactly, since a linear range keeps the default skew of 1 and no
            // calculation can round it.
            EXPECT_EQ (p.getNormalisableRange().skew, 1.0f) << p.getParameterID();
        }
    }
}

TEST (ParameterTable, OnlyCutoffsAndFineTuningUseTheDefaultFloatText)
{
    LayoutHost host;
    // These six have no formatter of their own. JUCE's default text for a float without an
    // interval has seven decimals, as in "2500.0000000", and the loop recognises it by that form.
    const std::set<juce::String> plain { "f1Cutoff", "f2Cutoff", "f3Cutoff", "osc1Fine", "osc2Fine", "osc3Fine" };
    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto& p = host.at (i);
        if (kindOf (p) != Kind::Float)
            continue;
        // Converted from the normalised value just as getText() does it, so both strings below
        // start from the same rounded number and can be compared exactly.
        const auto value = currentPlain (p);
        // A maximum length of 0 asks for the text uncut.
        const bool usesDefault = p.getText (p.getValue(), 0) == juce::String (value, 7);
        // Works in both directions: a listed parameter with custom text fails, and so does an
        // unlisted one that falls back to the default.
        EXPECT_EQ (usesDefault, plain.count (p.getParameterID()) == 1) << p.getParameterID();
    }
}

TEST (ParameterTable, TimeAndFrequencyRanges)
{
    LayoutHost host;
    // Both ends and the middle of the attack range: 0.001 to 5 with 0.3 halfway, where a linear
    // range would have about 2.5.
    const auto& time = host.tree.getParameter ("fenvAttack")->getNormalisableRange();
    EXPECT_FLOAT_EQ (time.convertFrom0to1 (0.0f), 0.001f);
    EXPECT_NEAR (time.convertFrom0to1 (0.5f), 0.3f, 1.0e-5f);
    EXPECT_FLOAT_EQ (time.convertFrom0to1 (1.0f), 5.0f);
    const auto& frequency = host.tree.getParameter ("f2Cutoff")->getNormalisableRange();
    EXPECT_NEAR (frequency.convertFrom0to1 (0.5f), 1000.0f, 0.05f);
    // Fine tuning is linear, so halfway between -50 and 50 is 0.
    const auto& fine = host.tree.getParameter ("osc1Fine")->getNormalisableRange();
    EXPECT_FLOAT_EQ (fine.convertFrom0to1 (0.5f), 0.0f);
}

TEST (ParameterTable, ChoiceParametersCopyTheirLists)
{
    LayoutHost host;
    // Pairs an id with the shared list it should offer. The lists are compared by content and
    // order, since a parameter's value is an index into its list.
    const std::pair<const char*, const juce::StringArray*> shared[] = {
        { "lfo2Div", &Params::divisionNames }, { "mod5Src", &Params::modSourceNames },
        { "mod5Dst", &Params::modDestinationNames }, { "mod5Via", &Params::viaSourceNames },
        { "arpMode", &Params::arpModeNames }, { "tuning", &Params::tuningNames }, { "seqRoot", &Params::noteNames },
        { "seqPattern", &Params::patternNames }, { "seqChain4", &Params::chainPatternNames },
        { "seqDir", &Params::seqDirectionNames }, { "seqScale", &Params::scaleNames }, { "seqMeter", &Params::meterNames },
    };
    // The cast result is used without a check, so each id above must name a choice parameter.
    for (auto [id, list] : shared)
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (host.tree.getParameter (id))->choices, *list) << id;

    // Returns a copy of the list, with the same condition that the id names a choice parameter.
    auto choices = [&] (const char* id) { return dynamic_cast<juce::AudioParameterChoice*> (host.tree.getParameter (id))->choices; };
    // These lists are spelled out in full, so that a reordering shows up: index 2 has to stay
    // "Saw" for the default in the osc1Wave row to hold.
    EXPECT_EQ (choices ("osc2Wave"), juce::StringArray ({ "Sine", "Triangle", "Saw", "Square" }));
    EXPECT_EQ (choices ("routing"), juce::StringArray ({ "Serial", "Parallel", "1 > 2+3" }));
    EXPECT_EQ (choices ("lfo3Shape"), juce::StringArray ({ "Sine", "Triangle", "Saw", "Square", "S&H" }));
    EXPECT_EQ (choices ("voiceMode"), juce::StringArray ({ "Poly", "Mono", "Legato" }));
    EXPECT_EQ (choices ("osc2PwmSrc"), juce::StringArray ({ "MAN", "LFO", "ENV" }));
}
