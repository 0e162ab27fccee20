/*
 * Runs a block of mixed audio through the effect chain. runMixChain sets mixLeft, mixRight and
 * mixSamples, which the stages then work on in place: first the bed, then the analog stage, the
 * units in their chosen order, and a fade that covers a change of order. The stages depend on
 * those pointers, so they must run within runMixChain. Parameters are looked up once in MixParams,
 * and twenty of them pass through modulatedValue, which adds the current modulation.
 * updateChainMeters turns the output level and gain reduction into modulation inputs.
 */
#include "processor/LodestarProcessor.h"

#include <cmath>
#include <cstring>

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

// Looking the pointers up here spares the audio code a search by name. plain() does not test for
// null, so every ID must exist in the tree, and the tree must outlive this object.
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
      delayBpm (rawValue (tree, "delayBpm")), delayDiv (rawValue (tree, "delayDiv")),
      motionStrike (rawValue (tree, "motionStrike"))
{
    for (size_t i = 0; i < modulatedIds.size(); ++i)
    {
        // The parameter supplies the range for modulation, the raw value its current setting; both
        // sit at the same index as the ID.
        modulated[i] = dynamic_cast<juce::RangedAudioParameter*> (tree.getParameter (modulatedIds[i]));
        modulatedValues[i] = rawValue (tree, modulatedIds[i]);
        jassert (modulated[i] != nullptr && modulatedValues[i] != nullptr);
    }
}

namespace
{
// Relaxed order is enough, as each setting is read on its own and guards no other data.
float plain (const std::atomic<float>* value) noexcept { return value->load (std::memory_order_relaxed); }
bool switchOn (const std::atomic<float>* value) noexcept { return plain (value) > 0.5f; }

// Destination indices of the modulated chain parameters.
enum Destination
{
    // The order must match modulatedIds: reverbSizeDst is 40, so index 5 must be "reverbSize". If
    // one list is reordered alone, the name check in modulatedValue fails and returns 0.
    chorusMixDst = 35, delayMixDst, delayFeedbackDst, delayTimeDst, reverbMixDst, reverbSizeDst,
    phaserMixDst, phaserRateDst, crushMixDst, eqLowCutDst, eqHighCutDst, eqMidGainDst, eqMidFreqDst,
    hdriveAmountDst, hdriveMixDst, compMixDst, stereoWidthDst, balanceDst, bedLevelDst, bedToneDst
};

constexpr int analogUpdateInterval = 32;
} // namespace

double LodestarProcessor::effectRate() const noexcept
{
    const auto rate = currentSampleRate.load();
    // Until a sample rate is known, 48000 stands in, so later divisions never meet 0.
    return rate > 0.0 ? rate : 48000.0;
}

float LodestarProcessor::modulatedValue (const char* paramId, int destination) const noexcept
{
    const auto index = destination - MixParams::firstDestination;
    if (index < 0 || index >= MixParams::numModulated || std::strcmp (paramId, modulatedIds[(size_t) index]) != 0)
    {
        jassertfalse; // not one of the chain's modulated parameters
        return 0.0f;
    }

    const auto v = plain (mixParams.modulatedValues[(size_t) index]);
    const auto m = activityValues[(size_t) destination].load (std::memory_order_relaxed);
    // Without modulation the stored value is returned untouched, with no rounding from the
    // conversions below.
    if (m == 0.0f)
        return v;

    const auto& range = mixParams.modulated[(size_t) index]->getNormalisableRange();
    // Modulation is added on the 0..1 scale, so its depth follows the parameter's own range. On a
    // linear 0..10 range, 4 with modulation 0.25 becomes 0.65, so 6.5; sums beyond the ends are
    // held there.
    const auto n = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (v)) + m);
    return range.snapToLegalValue (range.convertFrom0to1 (n));
}

void LodestarProcessor::runMixChain (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;

    buffer.setNotClear();
    mixLeft = buffer.getWritePointer (0);
    if (channels >= 2)
    {
        mixRight = buffer.getWritePointer (1);
    }
    else
    {
        // The stages need two channels, so mono input is copied to a scratch buffer that serves as
        // the right one. It is resized only when the block length changes, to spare allocations.
        if (monoScratch.getNumChannels() != 1 || monoScratch.getNumSamples() != n)
            monoScratch.setSize (1, n);
        monoScratch.copyFrom (0, 0, buffer, 0, 0, n);
        mixRight = monoScratch.getWritePointer (0);
    }
    mixSamples = n;

    // The bed comes first, so it passes through the later stages and the order fade too.
    atmosBed.process (mixLeft, mixRight, n, playing, wasPlaying, playingChangeAt,
                      modulatedValue ("bedLevel", bedLevelDst), modulatedValue ("bedTone", bedToneDst),
                      plain (mixParams.bedFade), plain (mixParams.bedMove));
    runAnalogStage();
    runChainUnits (channels >= 2);
    applyOrderFade();

    // The average folds both sides back into one channel, and leaves the level as it was when they
    // are equal.
    if (channels == 1)
        for (int i = 0; i < n; ++i)
            mixLeft[i] = (mixLeft[i] + mixRight[i]) * 0.5f;
}

void LodestarProcessor::runAnalogStage() noexcept
{
    analogSmoother.setTargetValue (plain (mixParams.analog));

    float a = 0.0f, drive = 1.0f, norm = 1.0f;
    for (int i = 0; i < mixSamples; ++i)
    {
        // The coefficients need exp and tanh, so they are renewed every 32 samples. The count
        // restarts with the block, so even a short block picks up a change.
        if (i % analogUpdateInterval == 0)
        {
            a = analogSmoother.getCurrentValue();
            // The low-pass cutoff falls from 20000 Hz at 0 to 11000 Hz at 1. At 48000 Hz and a = 0
            // the coefficient is about 0.93.
            const auto cutoff = 20000.0f - 9000.0f * a;
            const auto coef = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * cutoff / analogRate);
            analogCoef = { coef, coef };
            drive = 1.0f + 1.5f * a;
            // Scales the curve so that an input of 0.5 comes out as 0.5 whatever the drive. At a =
            // 1 the drive is 2.5 and norm about 0.59.
            norm = 0.5f / std::tanh (0.5f * drive);
        }
        // Advanced for every sample, though read every 32, so that the ramp keeps its length in
        // time.
        analogSmoother.getNextValue();

        float* samples[2] = { mixLeft + i, mixRight + i };
        for (size_t c = 0; c < 2; ++c)
        {
            auto& s = analogState[c];
            // The filter runs even at a = 0; the shaping term then vanishes and the filtered
            // sample passes alone.
            s += (*samples[c] - s) * analogCoef[c];
            *samples[c] = s + a * (norm * std::tanh (drive * s) - s);
        }
    }
}

void LodestarProcessor::runChainUnits (bool stereoOutput) noexcept
{
    const auto& p = mixParams;
    const auto n = mixSamples;

    // Uses chainOrder, not the parameter itself: a new order waits until applyOrderFade has faded
    // to silence.
    for (const auto unit : decodeMixChain (chainOrder))
    {
        switch (unit)
        {
            case MixUnit::gate:
                // Units with a switch are called even when it is off and receive its state as an
                // argument.
                gate.process (mixLeft, mixRight, n, switchOn (p.gateOn), plain (p.gateThreshold), plain (p.gateRange),
                              plain (p.gateHold), plain (p.gateRelease));
                break;

            case MixUnit::compressor:
                compressor.process (mixLeft, mixRight, n, switchOn (p.compOn), plain (p.compThreshold), plain (p.compRatio),
                                    plain (p.compAttack), plain (p.compRelease), plain (p.compMakeup),
                                    modulatedValue ("compMix", compMixDst), plain (p.compGain));
                break;

            case MixUnit::eq:
            {
                if (spectrumOn.load (std::memory_order_relaxed))
                {
                    auto index = spectrumWriteIndex.load (std::memory_order_relaxed);
                    for (int i = 0; i < n; ++i)
                    {
                        // The spectrum takes the mono sum as it enters the equaliser, before this
                        // unit changes it.
                        spectrumRing[(size_t) index] = (mixLeft[i] + mixRight[i]) * 0.5f;
                        index = (index + 1) % (int) spectrumRing.size();
                    }
                    // Stored once after the loop, and carried on by the next block; it points to
                    // the slot to be written next.
                    spectrumWriteIndex.store (index, std::memory_order_relaxed);
                }

                EqSettings settings;
                settings.lowCut = modulatedValue ("eqLowCut", eqLowCutDst);
                settings.highCut = modulatedValue ("eqHighCut", eqHighCutDst);
                settings.lowGain = plain (p.eqLowGain);
                settings.lowFreq = plain (p.eqLowFreq);
                settings.midGain = modulatedValue ("eqMidGain", eqMidGainDst);
                settings.midFreq = modulatedValue ("eqMidFreq", eqMidFreqDst);
                settings.midQ = plain (p.eqMidQ);
                settings.highGain = plain (p.eqHighGain);
                settings.highFreq = plain (p.eqHighFreq);
                settings.lowQ = plain (p.eqLowQ);
                settings.highQ = plain (p.eqHighQ);
                eq.process (mixLeft, mixRight, n, switchOn (p.eqOn), settings);
                break;
            }

            case MixUnit::effects:
                runFxGroup();
                break;

            case MixUnit::expander:
                expander.process (mixLeft, mixRight, n, switchOn (p.expOn), plain (p.expThreshold), plain (p.expRatio),
                                  plain (p.expRange), plain (p.expAttack), plain (p.expRelease));
                break;

            case MixUnit::harmonicDrive:
                harmonicDrive.process (mixLeft, mixRight, n, switchOn (p.hdriveOn),
                                       modulatedValue ("hdriveAmount", hdriveAmountDst), plain (p.hdriveChar),
                                       modulatedValue ("hdriveMix", hdriveMixDst));
                break;

            default: // the stereo image, and any entry outside the seven
                // With mono output the two sides are averaged later, so width and balance are left
                // out.
                if (stereoOutput)
                    stereoImage.process (mixLeft, mixRight, n, modulatedValue ("stereoWidth", stereoWidthDst),
                                         modulatedValue ("balance", balanceDst));
                break;
        }
    }
}

void LodestarProcessor::applyOrderFade() noexcept
{
    const auto k = (int) plain (mixParams.mixChain);
    // Nothing to do when the order is current and the fade is fully open.
    if (k == chainOrder && chainFade >= 1.0f)
        return;

    // A full fade takes 10 ms: 480 samples at 48000 Hz. The rate is held at 8000 or above, so the
    // fade has at least 80 steps.
    const auto step = 1.0f / (float) (juce::jmax (effectRate(), 8000.0) * 0.01);
    for (int i = 0; i < mixSamples; ++i)
    {
        // Fades down while another order is wanted and up otherwise. Returning to the old order
        // halfway simply turns the fade round.
        chainFade = k == chainOrder ? juce::jmin (chainFade + step, 1.0f) : juce::jmax (chainFade - step, 0.0f);
        mixLeft[i] *= chainFade;
        mixRight[i] *= chainFade;
    }

    // The switch happens at the end of a block and only at zero gain, so it cannot click. The rest
    // of that block stays silent and the next one fades up.
    if (k != chainOrder && chainFade <= 0.0f)
        chainOrder = k;
}

float LodestarProcessor::delayTimeSetting() const noexcept
{
    if (! switchOn (mixParams.delayBpm))
        return modulatedValue ("delayTime", delayTimeDst);

    const auto beats = Params::divisionLength ((int) plain (mixParams.delayDiv));
    // The synced time replaces the delayTime setting, so the modulation is handed over separately.
    // The tempo is held at 1 or above, which keeps a missing tempo of 0 out of the calculation.
    return DelayUnit::syncedTime (beats, juce::jmax (currentBpm.load (std::memory_order_relaxed), 1.0),
                                  activityValues[delayTimeDst].load (std::memory_order_relaxed));
}

void LodestarProcessor::runFxGroup() noexcept
{
    const auto& p = mixParams;
    const auto n = mixSamples;
    const auto analog = plain (p.analog);

    // The order inside the group is fixed, whatever the chain order: each effect works in place on
    // the output of the one before it.
    crusher.process (mixLeft, mixRight, n, plain (p.crushBits), plain (p.crushRate), modulatedValue ("crushMix", crushMixDst));
    phaser.process (mixLeft, mixRight, n, modulatedValue ("phaserRate", phaserRateDst), plain (p.phaserDepth),
                    plain (p.phaserFeedback), modulatedValue ("phaserMix", phaserMixDst));
    chorus.process (mixLeft, mixRight, n, plain (p.chorusRate), plain (p.chorusDepth),
                    modulatedValue ("chorusMix", chorusMixDst), switchOn (p.ensemble));
    delay.process (mixLeft, mixRight, n, delayTimeSetting(), modulatedValue ("delayFeedback", delayFeedbackDst),
                   modulatedValue ("delayMix", delayMixDst), analog);

    // Set before processing, so the reverb follows modulation once per block.
    reverb.setParameters (reverbSettings());
    reverb.processStereo (mixLeft, mixRight, n);
}

juce::Reverb::Parameters LodestarProcessor::reverbSettings() const noexcept
{
    const auto mix = modulatedValue ("reverbMix", reverbMixDst);
    juce::Reverb::Parameters settings;
    // Maps the size to 0.3..0.98, so 0.5 gives 0.64 and the reverb never gets a room size of 0 or
    // 1.
    settings.roomSize = modulatedValue ("reverbSize", reverbSizeDst) * 0.68f + 0.3f;
    settings.damping = plain (mixParams.analog) * 0.3f + 0.35f;
    settings.wetLevel = mix * 0.2f;
    // juce::Reverb doubles the dry level, so 0.5 at mix 0 passes the signal at full level. At mix
    // 1 the value is 0.25, half the dry level.
    settings.dryLevel = (1.0f - mix * 0.5f) * 0.5f;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}

void LodestarProcessor::resetEffects()
{
    const auto rate = effectRate();

    oversampling.reset();

    analogRate = (float) rate;
    // Changes of the analog amount glide over 50 ms, which is 2400 samples at 48000 Hz.
    analogSmoother.reset ((int) std::floor (0.05 * rate));
    analogSmoother.setCurrentAndTargetValue (analogSmoother.getTargetValue());

    phaser.prepare (rate);
    crusher.prepare (rate);
    chorus.prepare (rate);
    delay.prepare (rate, 5.1);
    reverb.reset();
    atmosBed.reset();
    limiter.prepare (rate);
}

void LodestarProcessor::updateChainMeters (float peak, int numSamples) noexcept
{
    const auto rate = effectRate();
    // The follower rises with a time constant of 5 ms and falls with 150 ms, so it catches peaks
    // and lets them fade slowly.
    const auto t = peak > outputFollower ? 0.005 : 0.15;
    // One step covers the whole block and takes its length into account. For 480 samples at 48000
    // Hz it moves about 86 % of the way up, but about 6 % down.
    outputFollower += (float) (1.0 - std::exp (-((double) numSamples / rate) / t)) * (peak - outputFollower);

    // A follower at 0 has no logarithm and goes straight to the floor of -48 dB.
    const auto db = outputFollower > 0.0f ? juce::jmax (-48.0f, 20.0f * std::log10 (outputFollower)) : -48.0f;
    // Maps -48..0 dB to 0..1, so -24 dB gives 0.5; levels above 0 dB stay at 1.
    voiceControls.modulationInputs[VoiceControls::outputLevelInput] = juce::jlimit (0.0f, 1.0f, db / 48.0f + 1.0f);
    // Full scale is 18 dB of reduction, so 9 dB gives 0.5.
    voiceControls.modulationInputs[VoiceControls::compReductionInput]
        = juce::jlimit (0.0f, 1.0f, compressor.getGainReductionDb() / 18.0f);
}
