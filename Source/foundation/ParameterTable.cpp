// The parameter table. The order of the calls below is the parameter index that
// hosts, take files and link messages use: append only, never reorder.

#include "foundation/LayoutBuilder.h"

namespace
{
using namespace Params;
using namespace Params::Id;

// An even range with no skew, for values whose slider travel should match their size.
juce::NormalisableRange<float> linear (float start, float end) { return { start, end }; }

// A choice parameter's value is a position in its list, so moving or inserting a name changes what
// a stored number means. These lists are filled during static initialisation, and createLayout
// must not run before that.
const juce::StringArray waveNames { "Sine", "Triangle", "Saw", "Square" };
const juce::StringArray routingNames { "Serial", "Parallel", "1 > 2+3" };
const juce::StringArray lfoShapeNames { "Sine", "Triangle", "Saw", "Square", "S&H" };
const juce::StringArray voiceModeNames { "Poly", "Mono", "Legato" };
const juce::StringArray pwmSourceNames { "MAN", "LFO", "ENV" };

// Returns a juce::String so that "osc" + num (1) joins text; adding the bare int to the literal
// would move a pointer instead.
juce::String num (int n) { return juce::String (n); }

// 0 to 11
void addOscillators (LayoutBuilder& b)
{
    // Defaults by oscillator, read at n - 1: oscillator 3 starts at octave -1 with fine -5,
    // oscillator 2 at octave 0 with fine 7.
    const int octaves[] = { 0, 0, -1 };
    const float fines[] = { 0.0f, 7.0f, -5.0f };
    for (int n = 1; n <= 3; ++n)
    {
        // Four parameters for each oscillator, so oscillator 2 has indices 4 to 7. The IDs must
        // match those ParamTable builds, such as "osc2Wave", or its slot stays null.
        const auto id = "osc" + num (n);
        const auto name = "Osc " + num (n);
        b.addChoice (id + "Wave", name + " Wave", waveNames, 2);
        b.addInt (id + "Oct", name + " Octave", -3, 2, octaves[n - 1]);
        b.addInt (id + "Semi", name + " Semi", -12, 12, 0);
        b.addFloat (id + "Fine", name + " Fine", linear (-50.0f, 50.0f), fines[n - 1]);
    }
}

// 12 to 53
void addVoiceAndFirstEffects (LayoutBuilder& b)
{
    // The ID constants come from Params::Id. ParamTable looks up many of them by field name, so a
    // constant's text has to equal that name.
    b.addBool (osc2Sync, "Osc 2 Sync", false);
    b.addBool (osc3Sync, "Osc 3 Sync", false);
    b.addFloat (osc2Fm, "Osc 1 > 2 FM", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addFloat (osc3Fm, "Osc 2 > 3 FM", linear (0.0f, 1.0f), 0.0f, percentText);
    // With these defaults a new sound mixes oscillators 1 and 2 and the sub; oscillator 3 and the
    // noise have level 0.
    b.addFloat (mix1, "Osc 1 Level", linear (0.0f, 1.0f), 0.8f, percentText);
    b.addFloat (mix2, "Osc 2 Level", linear (0.0f, 1.0f), 0.6f, percentText);
    b.addFloat (mix3, "Osc 3 Level", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addFloat (mixSub, "Sub Level", linear (0.0f, 1.0f), 0.3f, percentText);
    b.addFloat (mixNoise, "Noise Level", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addFloat (drive, "Drive", linear (0.0f, 1.0f), 0.2f, percentText);
    // The SVF and the ladder start on and the diode off, with the routing at position 0, Serial.
    b.addBool (f1On, "SVF On", true);
    b.addFrequency (f1Cutoff, "SVF Cutoff", 2500.0f);
    b.addFloat (f1Res, "SVF Resonance", linear (0.0f, 1.0f), 0.2f, percentText);
    b.addFloat (f1Mode, "SVF Mode", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addBool (f2On, "Ladder On", true);
    b.addFrequency (f2Cutoff, "Ladder Cutoff", 1800.0f);
    b.addFloat (f2Res, "Ladder Resonance", linear (0.0f, 1.0f), 0.3f, percentText);
    b.addBool (f3On, "Diode On", false);
    b.addFrequency (f3Cutoff, "Diode Cutoff", 8000.0f);
    b.addFloat (f3Res, "Diode Resonance", linear (0.0f, 1.0f), 0.1f, percentText);
    b.addFloat (f3Fold, "Diode Fold", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addChoice (routing, "Filter Routing", routingNames, 0);
    b.addTime (fenvAttack, "Filter Attack", 0.3f, 0.005f);
    b.addTime (fenvDecay, "Filter Decay", 0.3f, 0.4f);
    b.addFloat (fenvSustain, "Filter Sustain", linear (0.0f, 1.0f), 0.2f, percentText);
    b.addTime (fenvRelease, "Filter Release", 0.5f, 0.4f);
    // Runs from -1 to 1, unlike the levels around it, so the amount can also be negative.
    b.addFloat (fenvAmount, "Filter Env Amount", linear (-1.0f, 1.0f), 0.35f, percentText);
    b.addTime (attack, "Attack", 0.3f, 0.005f);
    b.addTime (decay, "Decay", 0.3f, 0.3f);
    b.addFloat (sustain, "Sustain", linear (0.0f, 1.0f), 0.8f, percentText);
    b.addTime (release, "Release", 0.5f, 0.3f);
    b.addFloat (analog, "Analog", linear (0.0f, 1.0f), 0.5f, percentText);
    b.addFloat (drift, "Drift", linear (0.0f, 1.0f), 0.25f, percentText);
    b.addFloat (chorusRate, "Chorus Rate", centredRange (0.05f, 8.0f, 0.8f), 0.5f, hzText);
    b.addFloat (chorusDepth, "Chorus Depth", linear (0.0f, 1.0f), 0.5f, percentText);
    b.addFloat (chorusMix, "Chorus Mix", linear (0.0f, 1.0f), 0.0f, percentText);
    // The default of 0.375 s equals three sixteenths at the default tempo of 120 BPM: one beat is
    // 0.5 s and a sixteenth 0.125 s.
    b.addTime (delayTime, "Delay Time", 0.4f, 0.375f);
    // The range ends at 0.95, short of the gain of 1 at which a feedback loop stops dying away.
    b.addFloat (delayFeedback, "Delay Feedback", linear (0.0f, 0.95f), 0.35f, percentText);
    b.addFloat (delayMix, "Delay Mix", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addFloat (reverbSize, "Reverb Size", linear (0.0f, 1.0f), 0.6f, percentText);
    b.addFloat (reverbMix, "Reverb Mix", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addFloat (volume, "Volume", linear (0.0f, 2.0f), 0.7f, percentText);
}

// 54 to 71
void addLfos (LayoutBuilder& b)
{
    const float rates[] = { 5.5f, 0.5f, 2.0f };
    for (int n = 1; n <= 3; ++n)
    {
        // Six parameters for each LFO: LFO 1 has indices 54 to 59, LFO 2 60 to 65 and LFO 3 66 to
        // 71.
        const auto id = "lfo" + num (n);
        const auto name = "LFO " + num (n);
        b.addChoice (id + "Shape", name + " Shape", lfoShapeNames, 0);
        b.addFloat (id + "Rate", name + " Rate", centredRange (0.02f, 1000.0f, 5.0f), rates[n - 1], frequencyText);
        // addTime starts at 0.001 s, so a time that may be exactly 0 needs its own range. Glide
        // and Gate Hold do the same.
        b.addFloat (id + "Fade", name + " Fade In", centredRange (0.0f, 5.0f, 0.8f), 0.0f, timeText);
        b.addBool (id + "Sync", name + " Key Sync", false);
        b.addBool (id + "Bpm", name + " Tempo Sync", false);
        // divisionNames also serves the arpeggiator, delay and sequencer rates, so changing that
        // list alters the meaning of all those parameters.
        b.addChoice (id + "Div", name + " Division", divisionNames, 5);
    }
}

// 72 to 79
void addModEnvelopes (LayoutBuilder& b)
{
    // The first envelope's IDs carry no number, while the second's begin with modEnv2. Both have a
    // default sustain of 0.
    b.addTime (modAttack, "Mod Env 1 Attack", 0.3f, 0.001f);
    b.addTime (modDecay, "Mod Env 1 Decay", 0.3f, 0.4f);
    b.addFloat (modSustain, "Mod Env 1 Sustain", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addTime (modRelease, "Mod Env 1 Release", 0.5f, 0.3f);
    b.addTime (modEnv2Attack, "Mod Env 2 Attack", 0.3f, 0.001f);
    b.addTime (modEnv2Decay, "Mod Env 2 Decay", 0.3f, 0.4f);
    b.addFloat (modEnv2Sustain, "Mod Env 2 Sustain", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addTime (modEnv2Release, "Mod Env 2 Release", 0.5f, 0.3f);
}

// 80 to 175; a new sound has one route: LFO 1 to Pitch All by 0.02 via the mod wheel.
void addModSlots (LayoutBuilder& b)
{
    // The indices 80 to 175 hold only while numModSlots is 24, at four parameters a slot.
    // ParamTable walks 24 slots with its own literal, so the two have to agree.
    for (int n = 1; n <= numModSlots; ++n)
    {
        const bool first = n == 1;
        const auto id = "mod" + num (n);
        const auto name = "Mod " + num (n);
        b.addChoice (id + "Src", name + " Source", modSourceNames, first ? 1 : 0);
        // The destination default is 0 in every slot, Pitch All as the first slot shows. What
        // differs in slots 2 and up is the source, the via and an amount of 0.
        b.addChoice (id + "Dst", name + " Destination", modDestinationNames, 0);
        b.addFloat (id + "Amt", name + " Amount", linear (-1.0f, 1.0f), first ? 0.02f : 0.0f, percentText);
        b.addChoice (id + "Via", name + " Via", viaSourceNames, first ? 1 : 0);
    }
}

// 176 to 214
void addPerformanceSettings (LayoutBuilder& b)
{
    b.addFloat (glide, "Glide", centredRange (0.0f, 2.0f, 0.25f), 0.0f, timeText);
    b.addInt (bendRange, "Pitch Bend Range", 0, 12, 2);
    b.addChoice (voiceMode, "Voice Mode", voiceModeNames, 0);
    // The minimum of 1 means a voice count of zero cannot be set.
    b.addInt (unison, "Unison Voices", 1, 8, 1);
    b.addFloat (unisonDetune, "Unison Detune", linear (0.0f, 1.0f), 0.3f, percentText);
    b.addFloat (stereoSpread, "Stereo Spread", linear (0.0f, 1.0f), 0.5f, percentText);
    b.addFloat (keyTrack, "Filter Key Track", linear (0.0f, 1.0f), 0.5f, percentText);
    b.addFloat (velCurve, "Velocity Curve", linear (-1.0f, 1.0f), 0.0f, percentText);
    b.addFloat (velAmp, "Velocity > Volume", linear (0.0f, 1.0f), 0.5f, percentText);
    b.addFloat (velFilter, "Velocity > Filter Env", linear (0.0f, 1.0f), 0.0f, percentText);
    // Has index 186, far from the other mixer levels at 16 to 20, while ParamTable lists it right
    // after drive. A table entry number is therefore no guide to the parameter index.
    b.addFloat (mixRing, "Ring Mod Level", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addInt (tempo, "Tempo (BPM)", 40, 240, 120);
    b.addBool (arpOn, "Arp On", false);
    b.addChoice (arpMode, "Arp Mode", arpModeNames, 0);
    b.addInt (arpOctaves, "Arp Octaves", 1, 4, 1);
    b.addChoice (arpDiv, "Arp Rate", divisionNames, 11);
    // The gate cannot go below 0.05, so it never reaches zero; the sequencer gate has the same
    // floor.
    b.addFloat (arpGate, "Arp Gate", linear (0.05f, 1.0f), 0.6f, percentText);
    b.addBool (arpLatch, "Arp Latch", false);
    b.addBool (delayBpm, "Delay Tempo Sync", false);
    // The division is a parameter of its own beside Delay Time, so switching tempo sync overwrites
    // neither value.
    b.addChoice (delayDiv, "Delay Division", divisionNames, 9);
    b.addBool (ensemble, "Chorus Ensemble Mode", false);
    b.addBool (hold, "Hold", false);
    b.addBool (motionStrike, "Motion Strike", false);
    b.addBool (chordOn, "Chord Memory", false);
    b.addFloat (phaserRate, "Phaser Rate", centredRange (0.05f, 8.0f, 0.6f), 0.4f, frequencyText);
    b.addFloat (phaserDepth, "Phaser Depth", linear (0.0f, 1.0f), 0.6f, percentText);
    b.addFloat (phaserFeedback, "Phaser Feedback", linear (0.0f, 0.9f), 0.5f, percentText);
    b.addFloat (phaserMix, "Phaser Mix", linear (0.0f, 1.0f), 0.0f, percentText);
    // A float range, so values between whole bit counts, such as 8.5, are possible.
    b.addFloat (crushBits, "Crush Bits", linear (2.0f, 16.0f), 8.0f, bitsText);
    b.addFloat (crushRate, "Crush Rate", centredRange (500.0f, 48000.0f, 6000.0f), 12000.0f, frequencyText);
    b.addFloat (crushMix, "Crush Mix", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addChoice (tuning, "Tuning", tuningNames, 0);
    b.addChoice (tuningRoot, "Tuning Root", noteNames, 0);
    b.addBool (mpe, "MPE", false);
    b.addBool (seqOn, "Sequencer On", false);
    b.addInt (seqLength, "Sequencer Length", 1, 16, 16);
    b.addChoice (seqDiv, "Sequencer Rate", divisionNames, 11);
    b.addFloat (seqGate, "Sequencer Gate", linear (0.05f, 1.0f), 0.5f, percentText);
    b.addFloat (seqSwing, "Sequencer Swing", linear (0.0f, 0.6f), 0.0f, percentText);
}

// 215 to 278: pattern A's pitches and step switches, automatable.
void addPatternASteps (LayoutBuilder& b)
{
    // One default for each step, read at n - 1. The array has 16 values, so raising numSeqSteps
    // beyond 16 without extending it would read past the end.
    const int pitches[] = { 0, 0, 12, 0, 0, 10, 0, 12, 0, 0, 7, 0, 3, 0, 12, 10 };
    for (int n = 1; n <= numSeqSteps; ++n)
    {
        const auto id = "seq" + num (n);
        const auto name = "Step " + num (n);
        // Default pattern: accents on steps 1, 6, 11 and 15, slides on 3, 8 and 14, and every step
        // switched on.
        const bool accent = n == 1 || n == 6 || n == 11 || n == 15;
        const bool slide = n == 3 || n == 8 || n == 14;
        // Step n starts at index 215 + 4 * (n - 1), so step 16 has 275 to 278. The order of these
        // four calls is part of that numbering.
        b.addInt (id + "Pitch", name + " Pitch", -24, 24, pitches[n - 1]);
        b.addBool (id + "On", name + " On", true);
        b.addBool (id + "Accent", name + " Accent", accent);
        b.addBool (id + "Slide", name + " Slide", slide);
    }
}

// 279 to 287
void addLimiterAndMacros (LayoutBuilder& b)
{
    b.addBool (limiter, "Limiter", false);
    // Eight macros fill indices 280 to 287. The IDs match the "macro1" to "macro8" that ParamTable
    // asks for.
    for (int n = 1; n <= numMacros; ++n)
        b.addFloat ("macro" + num (n), "Macro " + num (n), linear (0.0f, 1.0f), 0.0f, percentText);
}

// 288 to 337
void addMasterChainAndPatternSettings (LayoutBuilder& b)
{
    // The gate, compressor, EQ, expander and harmonic drive each have a switch that starts off, so
    // their other defaults can be working values.
    b.addBool (gateOn, "Gate On", false);
    b.addFloat (gateThreshold, "Gate Threshold", linear (-80.0f, 0.0f), -50.0f, dbText);
    b.addFloat (gateRange, "Gate Range", linear (0.0f, 80.0f), 80.0f, dbText);
    b.addFloat (gateHold, "Gate Hold", centredRange (0.0f, 1.0f, 0.1f), 0.05f, timeText);
    b.addFloat (gateRelease, "Gate Release", centredRange (0.005f, 2.0f, 0.2f), 0.15f, timeText);
    b.addBool (compOn, "Compressor On", false);
    b.addFloat (compThreshold, "Compressor Threshold", linear (-60.0f, 0.0f), -18.0f, dbText);
    b.addFloat (compRatio, "Compressor Ratio", centredRange (1.0f, 20.0f, 4.0f), 4.0f, ratioText);
    // Reaches down to 0.0001 s, below the 0.001 s floor of addTime, as does the expander's attack.
    b.addFloat (compAttack, "Compressor Attack", centredRange (0.0001f, 0.2f, 0.01f), 0.01f, timeText);
    b.addFloat (compRelease, "Compressor Release", centredRange (0.01f, 2.0f, 0.2f), 0.15f, timeText);
    b.addFloat (compMakeup, "Compressor Makeup", linear (0.0f, 24.0f), 0.0f, dbText);
    // Starts fully at 1 because the compressor's switch is what keeps it off; the chorus, delay
    // and reverb have no switch here and start with a mix of 0.
    b.addFloat (compMix, "Compressor Mix", linear (0.0f, 1.0f), 1.0f, percentText);
    b.addBool (eqOn, "EQ On", false);
    // The two cuts start at the outer ends of their ranges, 20 and 20000, and the three gains at
    // 0.
    b.addFloat (eqLowCut, "EQ Low Cut", centredRange (20.0f, 2000.0f, 200.0f), 20.0f, frequencyText);
    b.addFloat (eqHighCut, "EQ High Cut", centredRange (500.0f, 20000.0f, 6000.0f), 20000.0f, frequencyText);
    b.addFloat (eqLowGain, "EQ Low Gain", linear (-15.0f, 15.0f), 0.0f, dbText);
    b.addFloat (eqLowFreq, "EQ Low Freq", centredRange (30.0f, 500.0f, 120.0f), 100.0f, frequencyText);
    b.addFloat (eqMidGain, "EQ Mid Gain", linear (-15.0f, 15.0f), 0.0f, dbText);
    b.addFloat (eqMidFreq, "EQ Mid Freq", centredRange (150.0f, 8000.0f, 1000.0f), 1000.0f, frequencyText);
    b.addFloat (eqMidQ, "EQ Mid Q", centredRange (0.3f, 6.0f, 1.0f), 1.0f, numberText);
    b.addFloat (eqHighGain, "EQ High Gain", linear (-15.0f, 15.0f), 0.0f, dbText);
    b.addFloat (eqHighFreq, "EQ High Freq", centredRange (1500.0f, 16000.0f, 5000.0f), 8000.0f, frequencyText);
    b.addFloat (stereoWidth, "Stereo Width", linear (0.0f, 2.0f), 1.0f, percentText);
    b.addFloat (balance, "Balance", linear (-1.0f, 1.0f), 0.0f, percentText);
    // Kept apart from Compressor Makeup, at index 298: that one only raises, from 0 to 24, while
    // this one spans -24 to 24.
    b.addFloat (compGain, "Compressor Gain", linear (-24.0f, 24.0f), 0.0f, dbText);
    // One integer holds the whole unit order, which decodeMixChain unpacks: 120 orders of units 0
    // to 4, times 6 places for the expander, times 7 for the harmonic drive, make 5040 values. The
    // default 0 gives units 0, expander, 1, 2, harmonic drive, 3, 4, because the expander goes in
    // at position 1 and then the drive at position 4.
    b.addInt (mixChain, "Mix Chain", 0, MixUnit::numOrders - 1, 0);
    b.addBool (expOn, "Expander On", false);
    b.addFloat (expThreshold, "Expander Threshold", linear (-80.0f, 0.0f), -40.0f, dbText);
    b.addFloat (expRatio, "Expander Ratio", centredRange (1.0f, 8.0f, 2.0f), 2.0f, oneToText);
    b.addFloat (expRange, "Expander Range", linear (0.0f, 60.0f), 24.0f, dbText);
    b.addFloat (expAttack, "Expander Attack", centredRange (0.0001f, 0.1f, 0.005f), 0.005f, timeText);
    b.addFloat (expRelease, "Expander Release", centredRange (0.01f, 2.0f, 0.2f), 0.15f, timeText);
    b.addBool (hdriveOn, "Harmonic Drive On", false);
    b.addFloat (hdriveAmount, "Harmonic Drive Amount", linear (0.0f, 24.0f), 6.0f, dbText);
    b.addFloat (hdriveChar, "Harmonic Drive Character", linear (-1.0f, 1.0f), 0.0f, percentText);
    b.addFloat (hdriveMix, "Harmonic Drive Mix", linear (0.0f, 1.0f), 1.0f, percentText);
    b.addChoice (seqPattern, "Sequencer Pattern", patternNames, 0);
    b.addBool (seqChainOn, "Sequencer Chain", false);
    // Eight chain slots with indices 326 to 333; their IDs run from "seqChain1" to "seqChain8".
    for (int n = 1; n <= 8; ++n)
        b.addChoice ("seqChain" + num (n), "Sequencer Chain " + num (n), chainPatternNames, 0);
    b.addChoice (seqDir, "Sequencer Direction", seqDirectionNames, 0);
    b.addChoice (seqScale, "Sequencer Scale", scaleNames, 0);
    b.addChoice (seqRoot, "Sequencer Key", noteNames, 0);
    b.addChoice (seqMeter, "Sequencer Meter", meterNames, 0);
}

// 338 to 657, not automatable. Pattern A keeps its pitches and switches at 215 to
// 278, so only its Chance and Ratchet are here; B, C and D start empty.
void addPatternStepDetails (LayoutBuilder& b)
{
    // Pattern A adds 2 parameters a step, 338 to 369. The other patterns add 6 a step, 96 each:
    // 370 to 465, 466 to 561 and 562 to 657. These figures rely on four patterns of 16 steps.
    for (int p = 0; p < numPatterns; ++p)
    {
        for (int n = 1; n <= numSeqSteps; ++n)
        {
            // Same form as Params::seqStepId builds, prefix then step number from 1, so its
            // lookups find these parameters.
            const auto id = seqPrefixes[p] + num (n);
            const auto name = "Pattern " + patternNames[p] + " Step " + num (n) + " ";
            if (p > 0)
            {
                b.addIntNoAuto (id + "Pitch", name + "Pitch", -24, 24, 0);
                b.addBoolNoAuto (id + "On", name + "On");
                b.addBoolNoAuto (id + "Accent", name + "Accent");
                b.addBoolNoAuto (id + "Slide", name + "Slide");
            }
            // Added for every pattern, after the four pitch and switch parameters where a pattern
            // has them. Within a step of pattern B, Chance is therefore the fifth index, while for
            // pattern A it is the first.
            b.addIntNoAuto (id + "Chance", name + "Chance", 0, 100, 100);
            b.addIntNoAuto (id + "Ratchet", name + "Ratchet", 1, 4, 1);
        }
    }
}

// 658 to 669
void addQsPulseWidthsAndAtmos (LayoutBuilder& b)
{
    // The Qs of the low and high EQ bands sit here, far from their gains and frequencies at 303 to
    // 309, because a place among those would shift every later index.
    b.addFloat (eqLowQ, "EQ Low Q", centredRange (0.3f, 4.0f, 0.71f), 0.7071f, numberText);
    b.addFloat (eqHighQ, "EQ High Q", centredRange (0.3f, 4.0f, 0.71f), 0.7071f, numberText);
    for (int n = 1; n <= 3; ++n)
    {
        // Oscillator n has indices 660 + 2 * (n - 1) and the one after. ParamTable puts the same
        // two values inside the oscillator's own group, as its fifth and sixth entries.
        b.addFloat ("osc" + num (n) + "Pwm", "Osc " + num (n) + " PWM", linear (0.0f, 1.0f), 0.0f, percentText);
        b.addChoice ("osc" + num (n) + "PwmSrc", "Osc " + num (n) + " PWM Source", pwmSourceNames, 0);
    }
    // The level starts at 0, while tone and fade already have usable values; these four take the
    // last indices, 666 to 669.
    b.addFloat (bedLevel, "Atmos Level", linear (0.0f, 1.0f), 0.0f, percentText);
    b.addFloat (bedTone, "Atmos Tone", centredRange (150.0f, 16000.0f, 2000.0f), 3000.0f, frequencyText);
    b.addFloat (bedFade, "Atmos Fade", centredRange (0.01f, 10.0f, 1.0f), 1.0f, timeText);
    b.addFloat (bedMove, "Atmos Move", linear (0.0f, 1.0f), 0.0f, percentText);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    // Each helper continues at the index where the one before it stopped, so these calls must stay
    // in this order and a new group goes after the last.
    LayoutBuilder b;
    addOscillators (b);
    addVoiceAndFirstEffects (b);
    addLfos (b);
    addModEnvelopes (b);
    addModSlots (b);
    addPerformanceSettings (b);
    addPatternASteps (b);
    addLimiterAndMacros (b);
    addMasterChainAndPatternSettings (b);
    addPatternStepDetails (b);
    addQsPulseWidthsAndAtmos (b);
    // Checked in debug builds only. A missing or extra parameter trips it, but two swapped calls
    // leave the total unchanged and pass. The groups above add up to 670.
    jassert (b.size() == numParameters);
    // Moves the layout out of the builder, so nothing may be added to b after this.
    return b.take();
}
