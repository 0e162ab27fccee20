/*
 * Times the parts a synth voice is made of, one at a time: oscillators, envelopes, filters,
 * shapers, drift and smoothing. Units are built before the timed loop and live through all its
 * blocks, so set-up stays out of the figures. The loops hand their results to DoNotOptimize() and
 * ClobberMemory(), without which the compiler could drop work nobody reads, and perSample() turns
 * the block time into the reported figure once the loop is over.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "engine/blocks/BlepOscillator.h"
#include "engine/blocks/DcBlocker.h"
#include "engine/blocks/DiodeFilter.h"
#include "engine/blocks/DriftWalkers.h"
#include "engine/blocks/DriveState.h"
#include "engine/blocks/Envelope.h"
#include "engine/blocks/LadderFilter.h"
#include "engine/blocks/ParamSmoothers.h"
#include "engine/blocks/SoftClip.h"
#include "engine/blocks/StateVariableFilter.h"

// Each benchmark runs one 256-sample block per iteration at a 96 kHz render rate (a
// 48 kHz device doubled) and reports "per_sample": the time per sample of that block.

namespace
{
constexpr int blockSize = 256;
constexpr float renderRate = 96000.0f;

struct Block
{
    std::array<float, blockSize> in {};
    std::array<float, blockSize> out {};

    explicit Block (float level = 1.0f)
    {
        // The fixed seed gives the same noise in every run, so timings can be compared. Values lie
        // within plus or minus level: a draw of 0.75 at level 4 becomes 2.
        juce::Random random (5);
        for (auto& x : in)
            x = (random.nextFloat() * 2.0f - 1.0f) * level;
    }
};

void perSample (benchmark::State& state)
{
    // The rate flag scales 256 by the iterations and divides by the time; the invert flag turns
    // that into time per sample. A block taking 512 ns reads as 2 ns.
    state.counters["per_sample"] = benchmark::Counter ((double) blockSize,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

void oscillatorWave (benchmark::State& state)
{
    const auto wave = (int) state.range (0);
    BlepOscillator osc;
    osc.setWave (wave);
    std::array<float, blockSize> out {};
    // Cycles per sample, about 0.0027: one cycle takes some 367 samples, so a block holds about
    // 0.7 of a cycle and only some blocks contain a wrap.
    const auto dt = 261.63 / renderRate;
    for (auto _ : state)
    {
        for (auto& s : out)
            s = osc.tick (wave, dt, 0.37, 0.1f);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (oscillatorWave)->ArgName ("wave")->DenseRange (0, 3);

// A fade runs through every block: the wave flips between saw and square each block.
void oscillatorWaveFade (benchmark::State& state)
{
    BlepOscillator osc;
    std::array<float, blockSize> out {};
    const auto dt = 261.63 / renderRate;
    auto wave = (int) BlepOscillator::saw;
    for (auto _ : state)
    {
        wave = wave == BlepOscillator::saw ? BlepOscillator::square : BlepOscillator::saw;
        osc.setWave (wave);
        for (auto& s : out)
            s = osc.tick (wave, dt, 0.5, 0.0f);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (oscillatorWaveFade);

void oscillatorSub (benchmark::State& state)
{
    BlepOscillator sub;
    std::array<float, blockSize> out {};
    const auto dt = 130.81 / renderRate;
    for (auto _ : state)
    {
        for (auto& s : out)
            s = sub.tickSub (dt);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (oscillatorSub);

// Master and hard-synced slave saw, as the voice runs oscillators 1 and 2 with sync on.
void oscillatorHardSyncPair (benchmark::State& state)
{
    BlepOscillator master, slave;
    master.setWave (BlepOscillator::saw);
    slave.setWave (BlepOscillator::saw);
    std::array<float, blockSize> out {};
    const auto dt1 = 523.25 / renderRate;
    // Not a whole multiple, so the slave is cut off in mid-cycle at a sync.
    const auto dt2 = dt1 * 2.37;
    for (auto _ : state)
    {
        for (auto& s : out)
        {
            // The master goes first, as its wrap decides whether the slave is reset before the
            // slave's own tick. master.phase / dt1 is the part of a sample gone by since the wrap:
            // a phase of 0.00218 with dt1 0.00545 gives 0.4 of a sample, which at dt2 0.01292 puts
            // the slave at 0.00517.
            const auto m = master.tick (BlepOscillator::saw, dt1, 0.5, 0.0f);
            if (master.wrapped)
                slave.hardSync (dt2 * master.phase / dt1, dt2, BlepOscillator::saw, 0.5, 0.0f);
            s = m + slave.tick (BlepOscillator::saw, dt2, 0.5, 0.0f);
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (oscillatorHardSyncPair);

// The four envelopes of a voice, one of them attacking, one decaying, two sustaining.
void envelopeFourPerVoice (benchmark::State& state)
{
    std::array<Envelope, 4> envs;
    for (auto& e : envs)
    {
        e.setSampleRate (renderRate);
        e.setTimes (0.5f, 2.0f, 0.6f, 1.0f);
    }
    std::array<float, blockSize> out {};
    for (auto _ : state)
    {
        // Put back before each block, because envelopes left running would move on to later stages
        // and the intended mix of stages would be lost after some iterations.
        envs[0].state = Envelope::attack;
        envs[0].level = 0.0;
        envs[1].state = Envelope::decay;
        envs[1].level = 1.0;
        envs[2].state = envs[3].state = Envelope::sustaining;
        for (auto& s : out)
            s = envs[0].step() + envs[1].step() + envs[2].step() + envs[3].step();
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (envelopeFourPerVoice);

// Filters run with coefficients refreshed every 8 samples, as in the voice, and a
// cutoff that moves so that the refresh is not a constant the compiler could fold.
template <typename SetCoefficients, typename Tick>
void filterBlock (benchmark::State& state, SetCoefficients&& set, Tick&& tick)
{
    Block block;
    auto cutoff = 800.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // True at 0, 8 and so on up to 248, so a block has 32 refreshes and each sample bears
            // an eighth of the cost of one.
            if ((i & 7) == 0)
            {
                // Rises 1 % a refresh and starts over once past 8000: that takes 232 steps from
                // 800, so one sweep lasts a little over 7 blocks.
                cutoff = cutoff > 8000.0f ? 800.0f : cutoff * 1.01f;
                set (cutoff);
            }
            block.out[(size_t) i] = tick (block.in[(size_t) i]);
        }
        benchmark::DoNotOptimize (block.out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}

void stateVariableFilter (benchmark::State& state)
{
    StateVariableFilter f;
    filterBlock (state, [&] (float c) { f.setCoefficients (c, 0.7f, renderRate); },
                 [&] (float x) { return f.tick (x).low; });
}
BENCHMARK (stateVariableFilter);

void ladderFilter (benchmark::State& state)
{
    LadderFilter f;
    filterBlock (state, [&] (float c) { f.setCoefficients (c, 0.7f, renderRate); },
                 [&] (float x) { return f.tick (x); });
}
BENCHMARK (ladderFilter);

void diodeFilter (benchmark::State& state)
{
    // Two states work together here: the refresh sets coefficients in core only, while fold is
    // handed along from tick to tick.
    StateVariableFilter core;
    FoldState fold;
    filterBlock (state, [&] (float c) { core.setCoefficients (c, 0.7f, renderRate); },
                 [&] (float x) { return diodeFilterTick (core, fold, x, 0.5f); });
}
BENCHMARK (diodeFilter);

void softClipBlock (benchmark::State& state)
{
    // Noise up to 4 either way puts about three quarters of the samples beyond plus or minus 1.
    Block block (4.0f);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            block.out[(size_t) i] = softClip (block.in[(size_t) i]);
        benchmark::DoNotOptimize (block.out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (softClipBlock);

void driveShaper (benchmark::State& state)
{
    // Picked once per run from the argument, so the two cases are reported apart.
    const auto highNote = state.range (0) != 0;
    Block block (3.0f);
    DriveState drive;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            block.out[(size_t) i] = drive.shape (block.in[(size_t) i], highNote);
        benchmark::DoNotOptimize (block.out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (driveShaper)->ArgName ("highNote")->Arg (0)->Arg (1);

void dcBlocker (benchmark::State& state)
{
    Block block;
    DcBlocker b;
    b.setSampleRate (renderRate);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            block.out[(size_t) i] = b.process (block.in[(size_t) i]);
        benchmark::DoNotOptimize (block.out.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (dcBlocker);

// Control-rate work, counted per audio sample: one step every 4 samples.
void driftWalkers (benchmark::State& state)
{
    DriftWalkers d;
    juce::Random random (3);
    for (auto _ : state)
    {
        // At 4 samples a step this makes 64 steps a block. perSample() still divides by 256, so a
        // step of 40 ns shows as 10 ns.
        for (int i = 0; i < blockSize; i += DriftWalkers::samplesPerStep)
            d.advance (renderRate, random);
        benchmark::DoNotOptimize (d.walkers.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (driftWalkers);

void paramSmoothers (benchmark::State& state)
{
    ParamSmoothers s;
    for (int i = 0; i < ParamSmoothers::count; ++i)
        s.target[(size_t) i] = (float) i;
    // The share of the remaining distance that a 5 ms exponential glide covers in 4 samples: 1 -
    // exp(-4 / 480) is about 0.0083. The 4 has to match the stride of the loop below.
    const auto k = 1.0f - std::exp (-4.0f / (0.005f * renderRate));
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += 4)
            s.glideAll (k);
        benchmark::DoNotOptimize (s.current.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}
BENCHMARK (paramSmoothers);
} // namespace
