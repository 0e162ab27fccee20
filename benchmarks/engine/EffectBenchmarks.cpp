/*
 * Times each effect unit alone on the same stereo noise. A benchmark prepares its unit for 48 kHz,
 * outside the timing, and gives runBlocks() a lambda that works on the two channels in place. The
 * lambda holds the unit by reference, so whatever state the unit keeps runs on from one block to
 * the next. Where a benchmark takes arguments, each is a run of its own, so settings of one unit
 * can be compared.
 */
#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include "engine/effects/AtmosBed.h"
#include "engine/effects/ChorusUnit.h"
#include "engine/effects/CompressorUnit.h"
#include "engine/effects/CrusherUnit.h"
#include "engine/effects/DelayUnit.h"
#include "engine/effects/EqUnit.h"
#include "engine/effects/ExpanderUnit.h"
#include "engine/effects/GateUnit.h"
#include "engine/effects/HarmonicDriveUnit.h"
#include "engine/effects/LimiterUnit.h"
#include "engine/effects/PhaserUnit.h"
#include "engine/effects/StereoImageUnit.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int blockSize = 256;
constexpr double sampleRate = 48000.0;

// One 256-sample stereo block of noise at 48 kHz through a unit, refilled from
// the same input each time so the unit sees a steady signal rather than its
// own output piling up.
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    juce::Random random (42);
    std::vector<float> inL (blockSize), inR (blockSize), left (blockSize), right (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        // Uniform from -0.8 up to 0.8: a draw of 0.25 becomes -0.4. The channels take turns
        // drawing from one seeded sequence, so left and right differ but are the same in every
        // run.
        inL[(size_t) i] = random.nextFloat() * 1.6f - 0.8f;
        inR[(size_t) i] = random.nextFloat() * 1.6f - 0.8f;
    }

    for (auto _ : state)
    {
        // Units overwrite their input, so it is restored here. The copying is timed too and adds
        // the same work to each unit's figure.
        std::copy (inL.begin(), inL.end(), left.begin());
        std::copy (inR.begin(), inR.end(), right.begin());
        process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    // An item is one stereo frame. 48000 items are a second of sound, so 48 million items a second
    // means 1000 times real time.
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}
}

static void chorusBlock (benchmark::State& state)
{
    ChorusUnit unit;
    unit.prepare (sampleRate);
    // Read once before the loop: 0 times the unit with ensemble off, 1 with it on.
    const bool ensemble = state.range (0) != 0;
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, 0.8f, 0.5f, 0.5f, ensemble); });
}
BENCHMARK (chorusBlock)->Arg (0)->Arg (1);

static void phaserBlock (benchmark::State& state)
{
    PhaserUnit unit;
    unit.prepare (sampleRate);
    // The argument is in percent, as benchmark arguments are whole numbers: 50 becomes 0.5. The
    // run at 0 shows what a call costs with the mix fully down.
    const auto mix = (float) state.range (0) / 100.0f;
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, 0.4f, 0.6f, 0.5f, mix); });
}
BENCHMARK (phaserBlock)->Arg (0)->Arg (50);

static void delayBlock (benchmark::State& state)
{
    DelayUnit unit;
    unit.prepare (sampleRate, 5.1);
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, 0.375f, 0.35f, 0.3f, 0.5f); });
}
BENCHMARK (delayBlock);

static void crusherBlock (benchmark::State& state)
{
    CrusherUnit unit;
    unit.prepare (sampleRate);
    const auto mix = (float) state.range (0) / 100.0f;
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, 8.0f, 12000.0f, mix); });
}
BENCHMARK (crusherBlock)->Arg (0)->Arg (50);

static void gateBlock (benchmark::State& state)
{
    GateUnit unit;
    unit.prepare (sampleRate);
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, true, -50.0f, 80.0f, 0.05f, 0.15f); });
}
BENCHMARK (gateBlock);

static void compressorBlock (benchmark::State& state)
{
    CompressorUnit unit;
    unit.prepare (sampleRate);
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, true, -18.0f, 4.0f, 0.01f, 0.15f, 3.0f, 1.0f, 0.0f); });
}
BENCHMARK (compressorBlock);

static void expanderBlock (benchmark::State& state)
{
    ExpanderUnit unit;
    unit.prepare (sampleRate);
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, true, -40.0f, 2.0f, 24.0f, 0.005f, 0.15f); });
}
BENCHMARK (expanderBlock);

static void limiterBlock (benchmark::State& state)
{
    LimiterUnit unit;
    unit.prepare (sampleRate);
    // The off case is timed as well, since process() is called either way.
    const bool on = state.range (0) != 0;
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, on); });
}
BENCHMARK (limiterBlock)->Arg (0)->Arg (1);

static void equaliserBlock (benchmark::State& state)
{
    EqUnit unit;
    unit.prepare (sampleRate);
    // None of the three gains is 0, so the low, mid and high bands all have a boost or a cut to
    // apply.
    EqSettings settings;
    settings.lowCut = 80.0f;
    settings.highCut = 12000.0f;
    settings.lowGain = 3.0f;
    settings.midGain = -4.0f;
    settings.highGain = 2.0f;
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, true, settings); });
}
BENCHMARK (equaliserBlock);

static void harmonicDriveBlock (benchmark::State& state)
{
    HarmonicDriveUnit unit;
    unit.prepare (sampleRate);
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, true, 6.0f, 0.0f, 1.0f); });
}
BENCHMARK (harmonicDriveBlock);

static void stereoImageBlock (benchmark::State& state)
{
    StereoImageUnit unit;
    unit.prepare (sampleRate);
    runBlocks (state, [&] (float* l, float* r, int n) { unit.process (l, r, n, 1.4f, 0.1f); });
}
BENCHMARK (stereoImageBlock);

static void atmosBedBlock (benchmark::State& state)
{
    AtmosBed bed;
    bed.prepare (sampleRate);
    // In percent again: the bed is timed with move at 0 and at 0.5, all else equal.
    const auto move = (float) state.range (0) / 100.0f;
    runBlocks (state, [&] (float* l, float* r, int n) { bed.process (l, r, n, true, true, 0, 0.5f, 3000.0f, 1.0f, move); });
}
BENCHMARK (atmosBedBlock)->Arg (0)->Arg (50);
