/*
 * Runs each channel through five state-variable filters in series and crossfades between the dry
 * and filtered signal when switched on or off. Before each chunk of up to 16 samples,
 * updateCoefficients glides the current settings towards the target and rebuilds every stage from
 * them. The stages share one structure: their type comes only from how m0, m1 and m2 mix input,
 * band and low. Coefficients serve both channels, while the integrator states are kept per
 * channel.
 */
#include "engine/effects/EqUnit.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr float pi = 3.14159265358979324f;
const float sqrt2 = std::sqrt (2.0f);
constexpr int chunkSize = 16;

// These index the stages array, which process walks from front to back, so their order is also the
// order of the signal path.
enum StageIndex { lowCutStage, lowShelfStage, peakStage, highShelfStage, highCutStage };
}

// k is the damping, 1/Q; sqrt (2) gives the cuts a Butterworth response with no peak at the
// corner.
void EqUnit::Stage::setFrequency (float g, float k) noexcept
{
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float EqUnit::Stage::process (float x, int channel) noexcept
{
    // The integrator states advance even when m1 and m2 are 0, so a stage that comes back into use
    // has followed the signal.
    auto& s1 = ic1[channel];
    auto& s2 = ic2[channel];
    const auto d = x - s2;
    const auto band = a1 * s1 + a2 * d;
    const auto low = s2 + a2 * s1 + a3 * d;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
    return m0 * x + m1 * band + m2 * low;
}

void EqUnit::Stage::clear() noexcept
{
    ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0f;
}

void EqUnit::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    // The 16 is chunkSize, as settings move once a chunk; change them together to keep the 20 ms
    // glide. At 48 kHz each update covers about 1.65 % of the remaining distance.
    smoothing = 1.0f - std::exp (-16.0f / (sampleRate * 0.02f));
    firstUpdate = true;
    clearStages();
    onRamp.setCurrentAndTarget (0.0f);
    onRamp.reset (newSampleRate, 0.02);
}

void EqUnit::clearStages() noexcept
{
    for (auto& stage : stages)
        stage.clear();
}

float EqUnit::limitFrequency (float f) const noexcept
{
    return std::min (f, 0.45f * sampleRate);
}

// The tangent makes the digital filter's corner land on f. It grows without bound towards half the
// sample rate, hence the limit at 0.45 of it.
float EqUnit::warp (float f) const noexcept
{
    return std::tan (pi * limitFrequency (f) / sampleRate);
}

void EqUnit::updateCoefficients (const EqSettings& target) noexcept
{
    // The two lists are paired by position, so a new setting must go in the same place in both.
    float* const now[] = { &current.lowCut, &current.highCut, &current.lowGain, &current.lowFreq,
                           &current.midGain, &current.midFreq, &current.midQ, &current.highGain,
                           &current.highFreq, &current.lowQ, &current.highQ };
    const float wanted[] = { target.lowCut, target.highCut, target.lowGain, target.lowFreq,
                             target.midGain, target.midFreq, target.midQ, target.highGain,
                             target.highFreq, target.lowQ, target.highQ };
    for (size_t i = 0; i < std::size (wanted); ++i)
        *now[i] = firstUpdate ? wanted[i] : *now[i] + (wanted[i] - *now[i]) * smoothing;
    firstUpdate = false;

    // Input minus sqrt (2) * band minus low is the high-pass output. At 20.5 Hz and below the
    // stage passes its input instead.
    auto& lowCut = stages[lowCutStage];
    lowCut.setFrequency (warp (current.lowCut), sqrt2);
    lowCut.m0 = 1.0f;
    const auto lowCutActive = current.lowCut > 20.5f;
    lowCut.m1 = lowCutActive ? -sqrt2 : 0.0f;
    lowCut.m2 = lowCutActive ? -1.0f : 0.0f;

    // The low output alone is the low-pass; from 19.5 kHz up the stage passes its input.
    auto& highCut = stages[highCutStage];
    highCut.setFrequency (warp (current.highCut), sqrt2);
    highCut.m1 = 0.0f;
    const auto highCutActive = current.highCut < 19500.0f;
    highCut.m0 = highCutActive ? 0.0f : 1.0f;
    highCut.m2 = highCutActive ? 1.0f : 0.0f;

    auto& lowShelf = stages[lowShelfStage];
    // Dividing by 40 gives the square root of the linear gain, so lowA * lowA is the full shelf
    // gain: 3.98 for +12 dB. At DC band is 0 and low equals the input, so m0 + m2 gives just that;
    // at 0 dB m1 and m2 vanish.
    const auto lowA = std::pow (10.0f, current.lowGain / 40.0f);
    const auto lowK = 1.0f / current.lowQ;
    lowShelf.setFrequency (warp (current.lowFreq) / std::sqrt (lowA), lowK);
    lowShelf.m0 = 1.0f;
    lowShelf.m1 = lowK * (lowA - 1.0f);
    lowShelf.m2 = lowA * lowA - 1.0f;

    auto& peak = stages[peakStage];
    const auto midA = std::pow (10.0f, current.midGain / 40.0f);
    // Band peaks at input / midK, so the centre gain is midA squared. Having midA in the damping
    // makes a cut the exact inverse of the same boost.
    const auto midK = 1.0f / (current.midQ * midA);
    peak.setFrequency (warp (current.midFreq), midK);
    peak.m0 = 1.0f;
    peak.m1 = midK * (midA * midA - 1.0f);
    peak.m2 = 0.0f;

    auto& highShelf = stages[highShelfStage];
    const auto highA = std::pow (10.0f, current.highGain / 40.0f);
    const auto highK = 1.0f / current.highQ;
    // The corner shifts the opposite way to the low shelf's. At DC m0 + m2 is 1, and at the top
    // only m0, the full shelf gain, remains.
    highShelf.setFrequency (warp (current.highFreq) * std::sqrt (highA), highK);
    highShelf.m0 = highA * highA;
    highShelf.m1 = highK * (1.0f - highA) * highA;
    highShelf.m2 = 1.0f - highA * highA;
}

void EqUnit::process (float* left, float* right, int numSamples, bool on, const EqSettings& settings) noexcept
{
    onRamp.setTarget (on ? 1.0f : 0.0f);
    if (! on && onRamp.isIdle())
        return;

    // Coming in from fully off: start from clean filters and the settings as
    // they are now, not as they were when the equaliser last played.
    if (onRamp.getCurrent() <= 0.0f)
    {
        clearStages();
        firstUpdate = true;
    }

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        updateCoefficients (settings);
        const auto end = std::min (start + chunkSize, numSamples);
        for (int i = start; i < end; ++i)
        {
            const auto e = onRamp.next();
            auto l = left[i];
            auto r = right[i];
            for (auto& stage : stages)
            {
                l = stage.process (l, 0);
                r = stage.process (r, 1);
            }
            left[i] += (l - left[i]) * e;
            right[i] += (r - right[i]) * e;
        }
    }
}
