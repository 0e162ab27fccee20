/*
 * Checks how a bank of three filters combines them in its parallel, split and serial routings. The
 * expected output is rebuilt from the single filters' tick functions, run on identically tuned
 * banks, and compared sample by sample with process. Because ticking a filter advances its state,
 * the paths under comparison use separate banks fed the same noise in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <juce_core/juce_core.h>

#include "engine/voice/FilterBank.h"

namespace
{
constexpr float fs = 96000.0f;

FilterBank tunedBank()
{
    FilterBank bank;
    bank.svf.setCoefficients (1200.0f, 0.4f, fs);
    bank.ladder.setCoefficients (800.0f, 0.5f, fs);
    bank.diode.setCoefficients (3000.0f, 0.3f, fs);
    return bank;
}

// The seed is fixed, so repeated calls return the same samples, spread over -1 to 1.
std::vector<float> noise (int n)
{
    juce::Random random (11);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;
    return x;
}

constexpr float mode = 0.4f;
constexpr float foldAmount = 0.3f;
} // namespace

TEST (FilterBank, AbsentFiltersPassTheInputInEveryRouting)
{
    // The second set sits at or just below 0.001, the level up to which a filter counts as absent.
    // The input must then come back bit for bit, so even a faint blend would fail.
    const FilterBank::Levels offLevels[] = { { 0.0f, 0.0f, 0.0f }, { 0.0009f, 0.0005f, 0.001f } };
    for (const auto& lv : offLevels)
    {
        for (int routing = 0; routing < 3; ++routing)
        {
            auto bank = tunedBank();
            for (const auto x : noise (256))
                ASSERT_EQ (bank.process (routing, x, lv, mode, foldAmount), x) << "routing " << routing;
            EXPECT_EQ (bank.svf.ic1, 0.0f); // skipped, not run
            EXPECT_EQ (bank.ladder.s1, 0.0f);
        }
    }
}

TEST (FilterBank, RoutingsCombineTheFiltersAsWired)
{
    const auto input = noise (512);
    // One bank for each signal path: the ladder fed by the SVF's output, for example, builds up a
    // different state from the ladder fed by the input.
    auto svf = tunedBank(), ladder = tunedBank(), diode = tunedBank();
    auto parallel = tunedBank(), split = tunedBank(), serial = tunedBank(), partial = tunedBank();
    auto afterSvfLadder = tunedBank(), afterSvfDiode = tunedBank();
    const FilterBank::Levels full { 1.0f, 1.0f, 1.0f };

    for (const auto x : input)
    {
        const auto yS = svf.svfTick (x, FilterBank::morph (mode));
        const auto yL = ladder.ladderTick (x);
        const auto yD = diode.diodeTick (x, foldAmount);

        // parallel at full levels: the sum divided by sqrt (3)
        ASSERT_NEAR (parallel.process (FilterBank::parallel, x, full, mode, foldAmount), (yS + yL + yD) / std::sqrt (3.0f),
                     1.0e-5f);

        // 1 > 2+3: the ladder and the diode both hear the SVF
        const auto fromSvfL = afterSvfLadder.ladderTick (yS);
        const auto fromSvfD = afterSvfDiode.diodeTick (yS, foldAmount);
        // Two filters sound at full level after the SVF, so their sum is divided by sqrt (2), not
        // by the sqrt (3) of the parallel case.
        ASSERT_NEAR (split.process (FilterBank::oneIntoTwoAndThree, x, full, mode, foldAmount),
                     (fromSvfL + fromSvfD) / std::sqrt (2.0f), 1.0e-5f);

        // parallel below a total of 1 keeps the rest of the dry input
        ASSERT_NEAR (partial.process (FilterBank::parallel, x, { 0.25f, 0.0f, 0.5f }, mode, foldAmount),
                     0.25f * x + 0.25f * yS + 0.5f * yD, 1.0e-5f);

        // serial with one filter half in: a blend with its own input
        ASSERT_NEAR (serial.process (FilterBank::serial, x, { 0.0f, 0.5f, 0.0f }, mode, foldAmount),
                     x + (yL - x) * 0.5f, 1.0e-5f);
    }
}
