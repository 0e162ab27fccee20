/*
 * Runs a table of effect units against a table of input signals and checks two properties: the
 * output stays finite and bounded, and it does not depend on how the stream is cut into blocks.
 * Each row holds a factory instead of a unit, so both tests start every run from a newly prepared
 * unit and no state leaks between cases. The factory yields a plain block function, which
 * StereoSignal::processInBlocks calls in place over both channels. A row added to unitCases joins
 * both tests.
 */
#include <gtest/gtest.h>

#include "engine/effects/AtmosBed.h"
#include "engine/effects/ChorusUnit.h"
#include "engine/effects/CompressorUnit.h"
#include "engine/effects/CrusherUnit.h"
#include "engine/effects/DelayUnit.h"
#include "engine/effects/EqUnit.h"
#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/ExpanderUnit.h"
#include "engine/effects/GateUnit.h"
#include "engine/effects/HarmonicDriveUnit.h"
#include "engine/effects/LimiterUnit.h"
#include "engine/effects/PhaserUnit.h"
#include "engine/effects/StereoImageUnit.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using orvo::test::StereoSignal;

namespace
{
using BlockFunction = std::function<void (float*, float*, int)>;

// Each unit prepared at 48 kHz and driven hard: full mix, strong feedback,
// extreme gains, so that any instability has room to show.
struct UnitCase
{
    // Printed on failure, and also compared by the block-size test to leave out the equaliser, so
    // renaming that row would bring it back in.
    std::string name;
    // Each call builds a separate unit. Repeated calls to the block function it returns continue
    // that one unit's state.
    std::function<BlockFunction()> make;
};

// Unit has to be named at the call, which lets a plain lambda convert to the std::function
// parameter, while Process is deduced from its argument.
template <typename Unit, typename Process>
std::function<BlockFunction()> maker (Process process, std::function<void (Unit&)> prepare)
{
    // Nothing is built here: the unit is created and prepared only when the returned function is
    // called, once per call.
    return [process, prepare]
    {
        // std::function needs a copyable target, and its copies must keep feeding the same unit.
        // Shared ownership gives both, and the unit lives as long as the last copy of the block
        // function.
        auto unit = std::make_shared<Unit>();
        prepare (*unit);
        return BlockFunction ([unit, process] (float* l, float* r, int n) { process (*unit, l, r, n); });
    };
}

// The low cut lies above the high cut, 2000 against 500, so no frequency escapes both filters,
// while all three bands boost by 15 dB. Fields not set here keep their defaults.
EqSettings extremeEq()
{
    EqSettings s;
    s.lowCut = 2000.0f;
    s.highCut = 500.0f;
    s.lowGain = 15.0f;
    s.lowFreq = 30.0f;
    s.midGain = 15.0f;
    s.midQ = 6.0f;
    s.highGain = 15.0f;
    s.highFreq = 16000.0f;
    s.lowQ = 4.0f;
    s.highQ = 0.3f;
    return s;
}

std::vector<UnitCase> unitCases()
{
    // Settings are fixed literals, so nothing but the audio varies from block to block. For the
    // gate, expander, equaliser, harmonic drive and limiter, true is the on switch; switched off,
    // they would pass these tests without being exercised.
    return {
        { "chorus", maker<ChorusUnit> ([] (ChorusUnit& u, float* l, float* r, int n) { u.process (l, r, n, 8.0f, 1.0f, 1.0f, true); },
                                       [] (ChorusUnit& u) { u.prepare (48000.0); }) },
        { "phaser", maker<PhaserUnit> ([] (PhaserUnit& u, float* l, float* r, int n) { u.process (l, r, n, 8.0f, 1.0f, 0.9f, 1.0f); },
                                       [] (PhaserUnit& u) { u.prepare (48000.0); }) },
        { "delay", maker<DelayUnit> ([] (DelayUnit& u, float* l, float* r, int n) { u.process (l, r, n, 0.01f, 0.95f, 1.0f, 1.0f); },
                                     [] (DelayUnit& u) { u.prepare (48000.0, 5.1); }) },
        { "crusher", maker<CrusherUnit> ([] (CrusherUnit& u, float* l, float* r, int n) { u.process (l, r, n, 2.0f, 500.0f, 1.0f); },
                                         [] (CrusherUnit& u) { u.prepare (48000.0); }) },
        { "gate", maker<GateUnit> ([] (GateUnit& u, float* l, float* r, int n) { u.process (l, r, n, true, -30.0f, 80.0f, 0.0f, 0.005f); },
                                   [] (GateUnit& u) { u.prepare (48000.0); }) },
        { "compressor", maker<CompressorUnit> ([] (CompressorUnit& u, float* l, float* r, int n) { u.process (l, r, n, true, -60.0f, 20.0f, 0.0001f, 0.01f, 24.0f, 1.0f, 24.0f); },
                                               [] (CompressorUnit& u) { u.prepare (48000.0); }) },
        { "expander", maker<ExpanderUnit> ([] (ExpanderUnit& u, float* l, float* r, int n) { u.process (l, r, n, true, 0.0f, 8.0f, 60.0f, 0.0001f, 0.01f); },
                                           [] (ExpanderUnit& u) { u.prepare (48000.0); }) },
        { "equaliser", maker<EqUnit> ([] (EqUnit& u, float* l, float* r, int n) { u.process (l, r, n, true, extremeEq()); },
                                      [] (EqUnit& u) { u.prepare (48000.0); }) },
        { "harmonic drive", maker<HarmonicDriveUnit> ([] (HarmonicDriveUnit& u, float* l, float* r, int n) { u.process (l, r, n, true, 24.0f, -1.0f, 1.0f); },
                                                      [] (HarmonicDriveUnit& u) { u.prepare (48000.0); }) },
        { "stereo image", maker<StereoImageUnit> ([] (StereoImageUnit& u, float* l, float* r, int n) { u.process (l, r, n, 2.0f, -0.5f); },
                                                  [] (StereoImageUnit& u) { u.prepare (48000.0); }) },
        { "atmos bed", maker<AtmosBed> ([] (AtmosBed& u, float* l, float* r, int n) { u.process (l, r, n, true, true, 0, 1.0f, 150.0f, 0.01f, 1.0f); },
                                        [] (AtmosBed& u) { u.prepare (48000.0); }) },
        { "limiter", maker<LimiterUnit> ([] (LimiterUnit& u, float* l, float* r, int n) { u.process (l, r, n, true); },
                                         [] (LimiterUnit& u) { u.prepare (48000.0); }) },
    };
}

struct InputCase
{
    std::string name;
    // Takes a length in samples and returns a new signal, because processing overwrites the
    // buffers.
    std::function<StereoSignal (int)> make;
};

// DC has opposite signs left and right, so its mid part is zero and all of it is side signal.
// Noise scaled by 1e-38 stays below the smallest normal float, about 1.18e-38, so its nonzero
// samples are denormal.
std::vector<InputCase> inputCases()
{
    return {
        { "silence", [] (int n) { return StereoSignal (n); } },
        { "DC", [] (int n) { auto s = StereoSignal (n, 1.0f); std::fill (s.right.begin(), s.right.end(), -1.0f); return s; } },
        { "full-scale noise", [] (int n) { return orvo::test::whiteNoise (n); } },
        { "denormal noise", [] (int n) { return orvo::test::whiteNoise (n, 1e-38f); } },
    };
}
}

TEST (EffectStability, EveryUnitStaysFiniteOnEveryInput)
{
    // Two seconds at the prepared rate, so that growth too slow to see in a few blocks still
    // shows.
    const int length = 96000;
    for (const auto& unit : unitCases())
    {
        for (const auto& input : inputCases())
        {
            auto process = unit.make();
            auto s = input.make (length);
            s.processInBlocks (512, process);
            // Finiteness needs its own check: peakOf keeps its old maximum when compared with NaN,
            // so a NaN could slip past the bound below.
            EXPECT_TRUE (orvo::test::allFinite (s.left) && orvo::test::allFinite (s.right))
                << unit.name << " on " << input.name;
            // The bound is about +49.5 dB. Three 15 dB boosts stacked on one frequency give 45 dB,
            // a factor of 178, which still fits.
            EXPECT_LT (std::max (orvo::test::peakOf (s.left), orvo::test::peakOf (s.right)), 300.0f)
                << unit.name << " on " << input.name;
        }
    }
}

// Every unit but the equaliser works sample by sample with per-block settings,
// so how the host cuts the stream must not change a single sample. (The
// equaliser's coefficient grid restarts at each block by design.)
TEST (EffectStability, OutputDoesNotDependOnBlockSize)
{
    // The length leaves a short last block for most sizes: 6000 is 11 blocks of 512 plus 368, for
    // example.
    const auto input = orvo::test::whiteNoise (6000, 0.7f);
    for (const auto& unit : unitCases())
    {
        if (unit.name == "equaliser")
            continue;

        auto reference = input;
        reference.processInBlocks (512, unit.make());
        // Size 1 makes all state cross a call boundary at every sample, 7 drifts against the 512
        // grid, and 4096 spans eight reference blocks.
        for (int blockSize : { 1, 7, 100, 4096 })
        {
            auto s = input;
            s.processInBlocks (blockSize, unit.make());
            // The vectors are compared without tolerance, so even a rounding difference tied to
            // block position fails.
            EXPECT_EQ (s.left, reference.left) << unit.name << " in blocks of " << blockSize;
            EXPECT_EQ (s.right, reference.right) << unit.name << " in blocks of " << blockSize;
        }
    }
}
