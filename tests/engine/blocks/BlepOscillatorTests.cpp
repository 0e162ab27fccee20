/*
 * Renders an oscillator sample by sample and judges the output through its mean, its largest step
 * and its measured pitch, and also reads the oscillator's public fields for phase, fade and wrap.
 * A wave is chosen with setWave before the ticks that use it. Each tick hands back the sample
 * computed by the tick before, so the first output is a held zero and the statistics start at
 * index 1. In hard sync the master ticks first, then restarts the slave, and only then does the
 * slave tick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/blocks/BlepOscillator.h"

namespace
{
// Calls tick once per output sample and leaves setWave to the caller, so a test can choose the
// starting phase first. Element 0 is the sample held before the call, not part of the wave.
std::vector<float> render (BlepOscillator& osc, int wave, double dt, int samples, double width = 0.5, float curve = 0.0f)
{
    std::vector<float> out ((size_t) samples);
    for (auto& s : out)
        s = osc.tick (wave, dt, width, curve);
    return out;
}

double mean (const std::vector<float>& v, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += v[i];
    return sum / (double) count;
}

// Frequency from the first and last rising zero crossing, interpolated between samples.
double measuredFrequency (const std::vector<float>& v, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < v.size(); ++i)
    {
        if (v[i - 1] < 0.0f && v[i] >= 0.0f)
        {
            // Both terms of the quotient are negative, which gives a fraction from 0 to 1: samples
            // -0.25 and 0.75 give -0.25 / -1.0, so the crossing lies 0.25 after sample i - 1.
            const auto t = (double) (i - 1) + v[i - 1] / (double) (v[i - 1] - v[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 cycles: 5 crossings spread over 480 samples at 48 kHz give 4 *
    // 48000 / 480 = 400 Hz. With fewer than two there is no span to divide by, so the result is 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

// The sample at from is only the left side of the first difference, so passing 1 leaves out the
// jump away from the held zero.
float maxStep (const std::vector<float>& v, size_t from)
{
    float m = 0.0f;
    for (size_t i = from + 1; i < v.size(); ++i)
        m = std::max (m, std::abs (v[i] - v[i - 1]));
    return m;
}
} // namespace

TEST (BlepOscillator, FirstTickReturnsTheHeldZeroThenTheFirstValue)
{
    BlepOscillator osc;
    osc.reset (0.25);
    osc.setWave (BlepOscillator::sine);
    EXPECT_EQ (osc.tick (BlepOscillator::sine, 0.01, 0.5, 0.0f), 0.0f);
    EXPECT_NEAR (osc.tick (BlepOscillator::sine, 0.01, 0.5, 0.0f), 1.0f, 1.0e-6f); // sin at phase 0.25
    // Two ticks of 0.01 from 0.25. The value returned by the second tick belongs to phase 0.25, as
    // a tick computes its sample before it moves the phase.
    EXPECT_NEAR (osc.phase, 0.27, 1.0e-12);
}

TEST (BlepOscillator, SineMatchesTheLibrarySine)
{
    for (int i = 0; i <= 100000; ++i)
    {
        // The factor keeps the last point just below 1, so the phase stays within 0 to 1 with 1
        // excluded.
        const auto p = i / 100000.0 * (1.0 - 1.0e-12);
        ASSERT_NEAR (sinOfPhase (p), std::sin (2.0 * 3.14159265358979323846 * p), 1.2e-7) << p;
    }
}

TEST (BlepOscillator, SawHasZeroMeanWithAndWithoutCurve)
{
    // a period of 97.3 samples never lines an edge up with a sample, and 100 000
    // samples average out where the edges fall
    for (auto curve : { 0.0f, 0.12f, 0.24f })
    {
        BlepOscillator osc;
        osc.setWave (BlepOscillator::saw);
        // One sample more than is averaged, because the mean skips the held zero at index 0.
        const auto out = render (osc, BlepOscillator::saw, 1.0 / 97.3, 100001, 0.5, curve);
        EXPECT_NEAR (mean (out, 1, 100000), 0.0, 2.0e-4) << "curve " << curve;
    }

    // the naive curved ramp itself carries curve / 3
    double naive = 0.0;
    // Sampling at the middle of 1000 equal slices makes the straight part of the ramp cancel,
    // which leaves 0.24 / 3 = 0.08. The oscillator has to take this offset out for the means above
    // to be zero.
    for (int i = 0; i < 1000; ++i)
        naive += naiveWave (2, (i + 0.5) / 1000.0, 0.5, 0.24f);
    EXPECT_NEAR (naive / 1000.0, 0.08, 1.0e-4);
}

TEST (BlepOscillator, UnevenPulseHasZeroMean)
{
    for (auto width : { 0.1, 0.3, 0.5, 0.8 })
    {
        BlepOscillator osc;
        osc.setWave (BlepOscillator::square);
        // A pulse between -1 and 1 that is high for 0.1 of its cycle averages -0.8, so every width
        // but 0.5 needs its own offset correction.
        const auto out = render (osc, BlepOscillator::square, 1.0 / 97.3, 100001, width);
        EXPECT_NEAR (mean (out, 1, 100000), 0.0, 1.0e-3) << "width " << width;
    }
}

TEST (BlepOscillator, MeasuredFundamentalMatchesFrequency)
{
    struct Case { int wave; double frequency, sampleRate; };
    const Case cases[] = {
        { BlepOscillator::sine, 440.0, 88200.0 },     { BlepOscillator::triangle, 110.0, 96000.0 },
        { BlepOscillator::saw, 1234.5, 96000.0 },     { BlepOscillator::square, 55.0, 44100.0 },
        { BlepOscillator::saw, 7040.0, 192000.0 },    { BlepOscillator::square, 3520.0, 48000.0 },
    };
    for (const auto& c : cases)
    {
        BlepOscillator osc;
        osc.reset (0.1);
        osc.setWave (c.wave);
        // One second of audio at each rate, so even 55 Hz has about 54 whole cycles between its
        // first and last crossing.
        const auto out = render (osc, c.wave, c.frequency / c.sampleRate, (int) c.sampleRate);
        EXPECT_NEAR (measuredFrequency (out, c.sampleRate), c.frequency, c.frequency * 1.0e-4)
            << "wave " << c.wave << " at " << c.frequency;
    }
}

TEST (BlepOscillator, NegativeIncrementRunsBackwardsAtTheSamePitch)
{
    BlepOscillator osc;
    osc.setWave (BlepOscillator::square);
    // An increment of -0.01 at 48 kHz is 480 Hz backwards. The phase falls below 0 once a cycle
    // and must be brought back into the range checked below.
    const auto out = render (osc, BlepOscillator::square, -0.01, 48000);
    EXPECT_NEAR (measuredFrequency (out, 48000.0), 480.0, 0.05);
    EXPECT_GE (osc.phase, 0.0);
    EXPECT_LT (osc.phase, 1.0);
}

TEST (BlepOscillator, EdgesAreSpreadOverTwoSamples)
{
    for (auto wave : { BlepOscillator::saw, BlepOscillator::square })
    {
        BlepOscillator osc;
        osc.setWave (wave);
        const auto out = render (osc, wave, 0.01, 1000);
        EXPECT_LT (maxStep (out, 1), 1.5f) << "wave " << wave; // a naive edge jumps by 2
    }
}

TEST (BlepOscillator, WrappedFlagsTheCycleEnd)
{
    BlepOscillator osc;
    osc.reset (0.9);
    osc.setWave (BlepOscillator::saw);
    // The phase goes from 0.9 to 0.95 here and reaches 1 on the next tick, which must wrap it to 0
    // and raise the flag in that same tick.
    osc.tick (BlepOscillator::saw, 0.05, 0.5, 0.0f);
    EXPECT_FALSE (osc.wrapped);
    osc.tick (BlepOscillator::saw, 0.05, 0.5, 0.0f);
    EXPECT_TRUE (osc.wrapped);
    EXPECT_NEAR (osc.phase, 0.0, 1.0e-12);
}

TEST (BlepOscillator, WaveChangeFades)
{
    BlepOscillator osc;
    osc.setWave (BlepOscillator::saw);
    EXPECT_EQ (osc.waveFade, 1.0f); // first use: no fade
    EXPECT_EQ (osc.currentWave, BlepOscillator::saw);

    osc.setWave (BlepOscillator::saw);
    EXPECT_EQ (osc.waveFade, 1.0f); // same wave: nothing to fade

    osc.setWave (BlepOscillator::square);
    EXPECT_EQ (osc.previousWave, BlepOscillator::saw);
    EXPECT_EQ (osc.waveFade, 0.0f);

    // halfway through the fade the held sample is the mean of both waves
    for (int i = 0; i < 128; ++i)
        osc.tick (BlepOscillator::square, 0.001, 0.5, 0.0f);
    // Read before the tick, since the tick computes its held sample at this phase and then moves
    // on.
    const auto p = osc.phase;
    const auto expected = 0.5f * (BlepOscillator::bandLimited (2, p, 0.001, 0.5, 0.0f, false)
                                  + BlepOscillator::bandLimited (3, p, 0.001, 0.5, 0.0f, false));
    osc.tick (BlepOscillator::square, 0.001, 0.5, 0.0f);
    EXPECT_NEAR (osc.heldSample, expected, 1.0e-6f);

    // a second change during the fade restarts it from the wave now playing
    osc.setWave (BlepOscillator::triangle);
    EXPECT_EQ (osc.previousWave, BlepOscillator::square);
    EXPECT_EQ (osc.waveFade, 0.0f);

    // 256 ticks complete a fade, in step with the halfway point at 128 above. From then on the
    // previous wave must add nothing to the held sample.
    for (int i = 0; i < 256; ++i)
        osc.tick (BlepOscillator::triangle, 0.001, 0.5, 0.0f);
    EXPECT_EQ (osc.waveFade, 1.0f);
    const auto q = osc.phase;
    osc.tick (BlepOscillator::triangle, 0.001, 0.5, 0.0f);
    EXPECT_FLOAT_EQ (osc.heldSample, BlepOscillator::bandLimited (1, q, 0.001, 0.5, 0.0f, false));
}

TEST (BlepOscillator, ResetForgetsTheWave)
{
    BlepOscillator osc;
    osc.setWave (BlepOscillator::saw);
    osc.tick (BlepOscillator::saw, 0.01, 0.5, 0.0f);
    osc.reset (0.5);
    // After a reset this counts as a first use, so the square starts without a fade from the saw.
    // The saw's held sample must be gone too, or the tick below would return it.
    osc.setWave (BlepOscillator::square);
    EXPECT_EQ (osc.waveFade, 1.0f);
    EXPECT_EQ (osc.tick (BlepOscillator::square, 0.01, 0.5, 0.0f), 0.0f);
}

TEST (BlepOscillator, HardSyncRestartsTheSlaveEveryMasterCycleWithoutClicks)
{
    // The master runs at 100 Hz, 480 samples a cycle. The slave makes 2.37 cycles in that time, so
    // it is cut off mid-cycle and would not repeat every 480 samples without the sync.
    constexpr double masterDt = 100.0 / 48000.0;
    constexpr double slaveDt = masterDt * 2.37;

    for (auto wave : { BlepOscillator::saw, BlepOscillator::square, BlepOscillator::triangle })
    {
        BlepOscillator master, slave;
        master.setWave (BlepOscillator::saw);
        slave.setWave (wave);

        std::vector<float> out (4800);
        for (auto& s : out)
        {
            master.tick (BlepOscillator::saw, masterDt, 0.5, 0.0f);
            // The master's phase divided by its increment is the part of a sample that has passed
            // since the wrap, and the slave restarts as far into its own cycle. A master phase of
            // 0.001 is 0.48 of a sample, so the slave begins at 0.48 * slaveDt, about 0.00237.
            // Restarting at plain 0 would make the edge jitter by up to a sample.
            if (master.wrapped)
                slave.hardSync (slaveDt * master.phase / masterDt, slaveDt, wave, 0.5, 0.0f);
            s = slave.tick (wave, slaveDt, 0.5, 0.0f);
        }

        // restarts lock the slave's cycle to the master's: the output repeats every 480 samples
        for (size_t i = 1000; i < 4000; ++i)
            ASSERT_NEAR (out[i], out[i + 480], 1.0e-3f) << "wave " << wave << " at " << i;

        // the reset jump is spread over two samples like any edge
        EXPECT_LT (maxStep (out, 2), 1.5f) << "wave " << wave;
    }
}

TEST (BlepOscillator, SubIsAnEvenSquareWithoutDc)
{
    BlepOscillator sub;
    // At 0.005 a cycle takes 200 samples, so the 48000 averaged samples hold 240 whole cycles and
    // a leftover part cycle cannot pass for an offset.
    std::vector<float> out (48001);
    for (auto& s : out)
        s = sub.tickSub (0.005);
    EXPECT_NEAR (mean (out, 1, 48000), 0.0, 1.0e-4);
    EXPECT_NEAR (measuredFrequency (out, 48000.0), 240.0, 0.05);
    EXPECT_LT (maxStep (out, 1), 1.5f);
    EXPECT_EQ (out[0], 0.0f);
}
