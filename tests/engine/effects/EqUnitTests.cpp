/*
 * Measures the equaliser in two ways: by the level of sines or noise passed through it, and by the
 * settings it reports while they move. The first covers the response of each stage, the second how
 * changes are smoothed. Two time scales recur at 48 kHz: 16-sample update steps and 20 ms, or 960
 * samples, for glides and fades.
 */
#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/EqUnit.h"

#include <cmath>

using orvo::test::StereoSignal;

namespace
{
// Both channels carry the same sine, starting at phase zero. The frequency holds only for a 48 kHz
// unit.
StereoSignal sine (float frequency, int numSamples, float amplitude = 0.1f)
{
    StereoSignal s (numSamples);
    for (int i = 0; i < numSamples; ++i)
        s.left[(size_t) i] = s.right[(size_t) i] = amplitude * std::sin (6.28318530718f * frequency * (float) i / 48000.0f);
    return s;
}

// The settled gain in dB of a sine through the equaliser.
float gainDb (const EqSettings& settings, float frequency)
{
    // A new unit for each measurement takes the settings over at its first update, so no glide
    // from earlier settings enters the result.
    EqUnit eq;
    eq.prepare (48000.0);
    auto s = sine (frequency, 48000);
    s.processInBlocks (256, [&] (float* l, float* r, int n) { eq.process (l, r, n, true, settings); });
    // The peak is taken over the second half second only, after the fade-in and the filters'
    // start-up have died away. A peak of 0.398 against the input's 0.1 gives 12 dB.
    return 20.0f * std::log10 (orvo::test::peakOf (s.left, 24000) / 0.1f);
}
}

TEST (EqUnit, DefaultSettingsAreTransparentEvenWhileFadingIn)
{
    EqUnit eq;
    eq.prepare (48000.0);
    auto s = orvo::test::whiteNoise (4096);
    const auto input = s;
    // Blocks of 100 are not a multiple of the 16-sample step, so short chunks are covered as well.
    s.processInBlocks (100, [&] (float* l, float* r, int n) { eq.process (l, r, n, true, EqSettings {}); });
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);
}

TEST (EqUnit, EachStageShapesItsBand)
{
    struct Case { const char* name; EqSettings settings; float frequency, expectedDb, tolerance; };
    // Starts from the defaults, so each row alters just the stage it names.
    auto with = [] (auto change) { EqSettings s; change (s); return s; };
    // The cuts are expected to fall 12 dB per octave, hence -24 dB two octaves out. Each boosting
    // or cutting shelf is also probed far from its band, to catch a stage that colours the rest of
    // the spectrum.
    const Case cases[] = {
        { "low cut at 1 kHz, two octaves down", with ([] (EqSettings& s) { s.lowCut = 1000.0f; }), 250.0f, -24.0f, 0.5f },
        { "low cut passes its band", with ([] (EqSettings& s) { s.lowCut = 100.0f; }), 5000.0f, 0.0f, 0.05f },
        { "high cut at 1 kHz, two octaves up", with ([] (EqSettings& s) { s.highCut = 1000.0f; }), 4000.0f, -24.0f, 1.0f },
        { "low shelf +12", with ([] (EqSettings& s) { s.lowGain = 12.0f; }), 20.0f, 12.0f, 0.3f },
        { "low shelf leaves the top", with ([] (EqSettings& s) { s.lowGain = 12.0f; }), 10000.0f, 0.0f, 0.05f },
        { "peak +12 at its centre", with ([] (EqSettings& s) { s.midGain = 12.0f; s.midFreq = 2000.0f; }), 2000.0f, 12.0f, 0.1f },
        { "peak -12 at its centre", with ([] (EqSettings& s) { s.midGain = -12.0f; s.midFreq = 2000.0f; }), 2000.0f, -12.0f, 0.1f },
        { "high shelf -12", with ([] (EqSettings& s) { s.highGain = -12.0f; s.highFreq = 3000.0f; }), 18000.0f, -12.0f, 0.3f },
        { "high shelf leaves the bottom", with ([] (EqSettings& s) { s.highGain = -12.0f; s.highFreq = 3000.0f; }), 100.0f, 0.0f, 0.05f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (gainDb (c.settings, c.frequency), c.expectedDb, c.tolerance) << c.name;
}

TEST (EqUnit, FirstUpdateJumpsAndLaterChangesGlideOverTwentyMilliseconds)
{
    EqUnit eq;
    eq.prepare (48000.0);
    EqSettings settings;
    settings.midGain = 9.0f;
    settings.lowCut = 300.0f;
    StereoSignal s (960);
    // One 16-sample step is enough to reach the targets exactly, because the first update does not
    // glide.
    eq.process (s.left.data(), s.right.data(), 16, true, settings);
    EXPECT_EQ (eq.getCurrentSettings().midGain, 9.0f);
    EXPECT_EQ (eq.getCurrentSettings().lowCut, 300.0f);

    // 20 ms later a change has covered 1 - 1/e of its way, in 16-sample steps.
    settings.midGain = -3.0f;
    eq.process (s.left.data(), s.right.data(), 960, true, settings);
    // 960 samples make 60 steps. The gain travels 0.632 of the 12 dB from 9 to -3, which leaves it
    // near 1.41 dB.
    EXPECT_NEAR (eq.getCurrentSettings().midGain, 9.0f - 12.0f * (1.0f - std::exp (-1.0f)), 0.02f);
    const auto before = eq.getCurrentSettings().midGain;
    // If a chunk carried over between calls, these 15 samples and the single one after them would
    // share one step, and the two checks could not both hold.
    eq.process (s.left.data(), s.right.data(), 15, true, settings);
    const auto oneStep = eq.getCurrentSettings().midGain;
    EXPECT_LT (oneStep, before);
    eq.process (s.left.data(), s.right.data(), 1, true, settings);
    EXPECT_LT (eq.getCurrentSettings().midGain, oneStep); // each call starts a fresh 16-sample chunk
}

TEST (EqUnit, SwitchingOnFadesFromDryWithTheNewSettingsAtOnce)
{
    EqUnit eq;
    eq.prepare (48000.0);
    EqSettings boost;
    boost.midGain = 12.0f;
    // Leaves the unit switched on and settled at flat settings, so that the boost is a real change
    // later on.
    auto warm = sine (1000.0f, 4800);
    warm.processInBlocks (256, [&] (float* l, float* r, int n) { eq.process (l, r, n, true, EqSettings {}); });

    // Off until silent, then on with different settings: they apply at once
    // and the output moves from the dry signal over 20 ms.
    StereoSignal off (4800);
    // 100 ms is five times the fade, enough for the unit to go fully off.
    off.processInBlocks (256, [&] (float* l, float* r, int n) { eq.process (l, r, n, false, boost); });

    auto s = sine (1000.0f, 9600);
    const auto input = s;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { eq.process (l, r, n, true, boost); });
    // Exact equality tells a jump from a glide: after these 200 ms a glide with a 20 ms time
    // constant would still be about 0.0005 dB short.
    EXPECT_EQ (eq.getCurrentSettings().midGain, 12.0f);
    // 21 samples into the fade the wet share is 21/960 of a difference below 0.5.
    EXPECT_LT (std::abs (s.left[20] - input.left[20]), 0.5f * 21.0f / 960.0f);
    // Measured from 100 ms on, when the fade is complete: 12 dB is a factor of 3.98, so the peak
    // is near 0.398.
    EXPECT_NEAR (orvo::test::peakOf (s.left, 4800), 0.1f * std::pow (10.0f, 12.0f / 20.0f), 0.01f);
}
