/*
 * Derives one gain factor per sample from the louder channel and applies it to both, so the stereo
 * image holds still. The peak after input gain is turned into dB over the threshold, the knee
 * curve gives the wanted reduction, and attack or release smooths it. Makeup, mix and the on/off
 * fade then shape the factor. Block peaks go to atomic meters that another thread can read.
 */
#include "engine/effects/CompressorUnit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

void CompressorUnit::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    reduction = 0.0f;
    reductionMeter.exchange (0.0f);
    inputMeter.exchange (0.0f);
    outputMeter.exchange (0.0f);

    onRamp.setCurrentAndTarget (0.0f);
    mixRamp.setCurrentAndTarget (1.0f);
    makeupRamp.setCurrentAndTarget (0.0f);
    inputGainRamp.setCurrentAndTarget (1.0f);
    for (auto* ramp : { &onRamp, &mixRamp, &makeupRamp, &inputGainRamp })
        ramp->reset (newSampleRate, 0.02);
}

// A peak only ever raises the held value. The reader may take the value at any
// moment, so this is a compare-and-swap rather than a load and a store, which
// could put back a peak that was already taken.
void CompressorUnit::raisePeak (std::atomic<float>& meter, float peak) noexcept
{
    auto held = meter.load (std::memory_order_relaxed);
    // A failed exchange reloads held, so the loop ends once this peak is stored or a value at
    // least as high is already there.
    while (peak > held && ! meter.compare_exchange_weak (held, peak))
    {
    }
}

void CompressorUnit::process (float* left, float* right, int numSamples, bool on,
                              float thresholdDb, float ratio, float attackSeconds, float releaseSeconds,
                              float makeupDb, float mix, float inputGainDb) noexcept
{
    onRamp.setTarget (on ? 1.0f : 0.0f);
    // At -100 dB and below the gain is a true 0 rather than a very small number.
    inputGainRamp.setTarget (inputGainDb <= -100.0f ? 0.0f : std::pow (10.0f, inputGainDb / 20.0f));
    mixRamp.setTarget (mix);
    makeupRamp.setTarget (makeupDb);

    // Switching off keeps processing until the on ramp has settled, so the effect fades out
    // instead of stopping with a click.
    if (! on && onRamp.isIdle())
    {
        reduction = 0.0f;
        reductionMeter.exchange (0.0f);
        inputMeter.exchange (0.0f);
        outputMeter.exchange (0.0f);
        return;
    }

    const auto attack = std::exp (-1.0f / (sampleRate * attackSeconds));
    const auto release = std::exp (-1.0f / (sampleRate * releaseSeconds));
    // dB of reduction per dB over the threshold: 0.75 at a ratio of 4, and 0 at a ratio of 1.
    const auto slope = 1.0f - 1.0f / ratio;

    auto blockReduction = 0.0f;
    auto blockInput = 0.0f;
    auto blockOutput = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gl = inputGainRamp.next();
        const auto peakIn = std::max (std::abs (left[i]), std::abs (right[i]));
        // The floor of -120 dB keeps log10 away from 0 on silent input.
        const auto x = 20.0f * std::log10 (std::max (peakIn * gl, 0.000001f)) - thresholdDb;

        // The knee meets both straight parts: it gives 0 at -3 dB and slope * 3 at +3 dB. At the
        // threshold itself a ratio of 4 gives 0.75 * 9 / 12 = 0.56 dB.
        auto wanted = 0.0f;
        if (x >= 3.0f)
            wanted = slope * x;
        else if (x > -3.0f)
            wanted = slope * (x + 3.0f) * (x + 3.0f) / 12.0f;

        const auto coefficient = wanted > reduction ? attack : release;
        reduction = (1.0f - coefficient) * wanted + reduction * coefficient;
        blockReduction = std::max (blockReduction, reduction);
        blockInput = std::max (blockInput, peakIn);

        const auto g = std::pow (10.0f, (makeupRamp.next() - reduction) / 20.0f);
        // The input gain sits inside the blend, so at mix 0 the signal passes without it. With g *
        // gl = 0.5 and half mix the factor is 0.75.
        const auto factor = 1.0f + mixRamp.next() * onRamp.next() * (g * gl - 1.0f);
        left[i] *= factor;
        right[i] *= factor;
        blockOutput = std::max (blockOutput, std::max (std::abs (left[i]), std::abs (right[i])));
    }

    // Reduction is replaced every block, while the two peaks are held until they are taken.
    reductionMeter.exchange (blockReduction);
    raisePeak (inputMeter, blockInput);
    raisePeak (outputMeter, blockOutput);
}
