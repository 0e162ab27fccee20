// The order in which MIDI learn and the page's slider controls walk the float and
// integer parameters. MIDI maps store positions in this list: append only.

#include "Parameters.h"

namespace
{
// A name's index here is its position in the whole list, from 0 for osc1Oct to 123 for bedMove.
// The generated ids follow directly, so even a name added at the bottom of this array would push
// the first sequencer id from 124 to 125 and shift the stored positions behind it.
const char* const namedSliders[] = {
    "osc1Oct", "osc1Semi", "osc1Fine", "osc1Pwm", "osc2Oct", "osc2Semi", "osc2Fine", "osc2Fm", "osc2Pwm",
    "osc3Oct", "osc3Semi", "osc3Fine", "osc3Fm", "osc3Pwm", "mix1", "mix2", "mix3", "mixSub", "mixNoise",
    "drive", "f1Cutoff", "f1Res", "f1Mode", "f2Cutoff", "f2Res", "f3Cutoff", "f3Res", "f3Fold",
    "fenvAttack", "fenvDecay", "fenvSustain", "fenvRelease", "fenvAmount", "attack", "decay", "sustain",
    "release", "analog", "drift", "chorusRate", "chorusDepth", "chorusMix", "delayTime", "delayFeedback",
    "delayMix", "reverbSize", "reverbMix", "volume", "modAttack", "modDecay", "modSustain", "modRelease",
    "modEnv2Attack", "modEnv2Decay", "modEnv2Sustain", "modEnv2Release", "glide", "bendRange", "unison",
    "unisonDetune", "stereoSpread", "keyTrack", "velCurve", "velAmp", "velFilter", "mixRing", "tempo",
    "arpOctaves", "arpGate", "macro1", "macro2", "macro3", "macro4", "macro5", "macro6", "macro7", "macro8",
    "phaserRate", "phaserDepth", "phaserFeedback", "phaserMix", "crushBits", "crushRate", "crushMix",
    "seqLength", "seqGate", "seqSwing", "gateThreshold", "gateRange", "gateHold", "gateRelease",
    "compThreshold", "compRatio", "compAttack", "compRelease", "compMakeup", "compMix", "eqLowCut",
    "eqHighCut", "eqLowGain", "eqLowFreq", "eqMidGain", "eqMidFreq", "eqMidQ", "eqHighGain", "eqHighFreq",
    "stereoWidth", "balance", "compGain", "mixChain", "expThreshold", "expRatio", "expRange", "expAttack",
    "expRelease", "hdriveAmount", "hdriveChar", "hdriveMix", "eqLowQ", "eqHighQ", "bedLevel", "bedTone",
    "bedFade", "bedMove",
};
// Adjacent string literals join without an error, so one lost comma would merge two names and
// leave 123; the count catches that at compile time.
static_assert (std::size (namedSliders) == 124);

juce::StringArray buildSliderIds()
{
    juce::StringArray ids (namedSliders, (int) std::size (namedSliders));
    // The order and size of these groups are fixed too: a larger numSeqSteps would move the lfo
    // and mod ids. A new id shifts nothing only when it goes after the mod group.
    for (const auto& prefix : Params::seqPrefixes)
        ids.addArray (Params::numberedIds (prefix, Params::numSeqSteps, { "Pitch", "Chance", "Ratchet" }));
    ids.addArray (Params::numberedIds ("lfo", 3, { "Rate", "Fade" }));
    ids.addArray (Params::numberedIds ("mod", Params::numModSlots, { "Amt" }));
    // Checked in debug builds only; Params::numSliders has to grow with each added id.
    jassert (ids.size() == Params::numSliders);
    return ids;
}
} // namespace

// Built once, on the first call, even when threads race for it; later calls return the same array.
const juce::StringArray& Params::sliderIds()
{
    static const juce::StringArray ids = buildSliderIds();
    return ids;
}
