#include "processor/LodestarProcessor.h"

namespace
{
const std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return tree.getRawParameterValue (id);
}

// Parameter IDs of destinations 35..54, in destination order.
constexpr std::array<const char*, LodestarProcessor::MixParams::numModulated> modulatedIds {
    "chorusMix", "delayMix", "delayFeedback", "delayTime", "reverbMix", "reverbSize", "phaserMix",
    "phaserRate", "crushMix", "eqLowCut", "eqHighCut", "eqMidGain", "eqMidFreq", "hdriveAmount",
    "hdriveMix", "compMix", "stereoWidth", "balance", "bedLevel", "bedTone"
};
} // namespace

LodestarProcessor::MixParams::MixParams (juce::AudioProcessorValueTreeState& tree)
    : bedFade (rawValue (tree, "bedFade")), bedMove (rawValue (tree, "bedMove")),
      analog (rawValue (tree, "analog")), mixChain (rawValue (tree, "mixChain")),
      gateOn (rawValue (tree, "gateOn")), gateThreshold (rawValue (tree, "gateThreshold")),
      gateRange (rawValue (tree, "gateRange")), gateHold (rawValue (tree, "gateHold")),
      gateRelease (rawValue (tree, "gateRelease")),
      compOn (rawValue (tree, "compOn")), compThreshold (rawValue (tree, "compThreshold")),
      compRatio (rawValue (tree, "compRatio")), compAttack (rawValue (tree, "compAttack")),
      compRelease (rawValue (tree, "compRelease")), compMakeup (rawValue (tree, "compMakeup")),
      compGain (rawValue (tree, "compGain")),
      eqOn (rawValue (tree, "eqOn")), eqLowGain (rawValue (tree, "eqLowGain")),
      eqLowFreq (rawValue (tree, "eqLowFreq")), eqMidQ (rawValue (tree, "eqMidQ")),
      eqHighGain (rawValue (tree, "eqHighGain")), eqHighFreq (rawValue (tree, "eqHighFreq")),
      eqLowQ (rawValue (tree, "eqLowQ")), eqHighQ (rawValue (tree, "eqHighQ")),
      expOn (rawValue (tree, "expOn")), expThreshold (rawValue (tree, "expThreshold")),
      expRatio (rawValue (tree, "expRatio")), expRange (rawValue (tree, "expRange")),
      expAttack (rawValue (tree, "expAttack")), expRelease (rawValue (tree, "expRelease")),
      hdriveOn (rawValue (tree, "hdriveOn")), hdriveChar (rawValue (tree, "hdriveChar")),
      crushBits (rawValue (tree, "crushBits")), crushRate (rawValue (tree, "crushRate")),
      phaserDepth (rawValue (tree, "phaserDepth")), phaserFeedback (rawValue (tree, "phaserFeedback")),
      chorusRate (rawValue (tree, "chorusRate")), chorusDepth (rawValue (tree, "chorusDepth")),
      ensemble (rawValue (tree, "ensemble")),
      delayBpm (rawValue (tree, "delayBpm")), delayDiv (rawValue (tree, "delayDiv"))
{
    for (size_t i = 0; i < modulatedIds.size(); ++i)
    {
        modulated[i] = dynamic_cast<juce::RangedAudioParameter*> (tree.getParameter (modulatedIds[i]));
        modulatedValues[i] = rawValue (tree, modulatedIds[i]);
        jassert (modulated[i] != nullptr && modulatedValues[i] != nullptr);
    }
}

void LodestarProcessor::runMixChain (juce::AudioBuffer<float>&) {}

float LodestarProcessor::modulatedValue (const char*, int) const noexcept { return 0.0f; }

void LodestarProcessor::runFxGroup() noexcept {}

void LodestarProcessor::resetEffects() {}

void LodestarProcessor::updateChainMeters (float, int) noexcept {}
