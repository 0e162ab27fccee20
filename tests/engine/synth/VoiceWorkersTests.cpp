#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/synth/VoiceWorkers.h"
#include "support/AllocationCounter.h"

namespace
{
// A clock the test moves by hand: ticks in microseconds, milliseconds apart.
std::atomic<juce::int64> fakeTicks { 0 };
std::atomic<juce::uint32> fakeMillis { 0 };
juce::int64 readFakeTicks() { return fakeTicks.load(); }
juce::uint32 readFakeMillis() { return fakeMillis.load(); }

VoiceWorkers::Clock fakeClock()
{
    VoiceWorkers::Clock c;
    c.ticks = &readFakeTicks;
    c.ticksPerSecond = 1000000;
    c.millis = &readFakeMillis;
    return c;
}

template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return condition();
}

constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr double blockSeconds = block / rate;

// Feeds one block measured at the given load (share of real time) into the timers.
void feedBlock (VoiceWorkers& w, int voices, double measuredLoad)
{
    const bool parallel = w.chooseParallel (voices);
    w.updateLoad ((juce::int64) std::llround (measuredLoad * blockSeconds * 1e6), block, rate, voices, parallel && voices >= 6);
}

void feedSeconds (VoiceWorkers& w, double seconds, int voices, double measuredLoad)
{
    for (int i = 0, n = (int) std::ceil (seconds / blockSeconds); i < n; ++i)
        feedBlock (w, voices, measuredLoad);
}

//==============================================================================
// Voices of a made-up job: each adds a signal of its own that depends only on the
// voice, the block and the sample's place in the range, and costs a few microseconds.
struct TestJob
{
    static constexpr int maxVoices = 169;
    std::array<std::atomic<int>, maxVoices> renders {};
    std::atomic<int> offAudioThread { 0 };
    std::atomic<int> blockIndex { 0 };
    int workPerSample = 8;

    static float value (int voice, int blockNumber, int channel, int sample)
    {
        return 0.001f * (float) (voice + 1) * std::sin (0.01f * (float) (sample + 7 * blockNumber) + (float) channel + 0.3f * (float) voice);
    }

    VoiceWorkers::Job make()
    {
        return [this] (int voice, juce::AudioBuffer<float>& buffer, int start, int length)
        {
            renders[(size_t) voice].fetch_add (1);
            if (juce::Thread::getCurrentThread() != nullptr)
                offAudioThread.fetch_add (1);

            const int b = blockIndex.load();
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* out = buffer.getWritePointer (ch, start);
                for (int s = 0; s < length; ++s)
                {
                    float x = value (voice, b, ch, s);
                    for (int k = 1; k < workPerSample; ++k) // something for the worker to chew on
                        x += 1e-9f * std::sin (x * (float) k);
                    out[s] += x;
                }
            }
        };
    }

    void expectEachRenderedOnce (int voices)
    {
        for (int i = 0; i < maxVoices; ++i)
            ASSERT_EQ (renders[(size_t) i].exchange (0), i < voices ? 1 : 0) << "voice " << i;
    }
};

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int s = 0; s < a.getNumSamples(); ++s)
            worst = std::max (worst, std::abs (a.getSample (ch, s) - b.getSample (ch, s)));
    return worst;
}

void renderSerially (VoiceWorkers::Job& job, int voices, juce::AudioBuffer<float>& out, int start, int length)
{
    for (int i = 0; i < voices; ++i)
        job (i, out, start, length);
}
} // namespace

//==============================================================================
TEST (VoiceWorkers, WorkersWantedFollowsTheEstimateWithinThePool)
{
    VoiceWorkers none;
    EXPECT_EQ (none.workersWanted (5.0), 1);

    VoiceWorkers three;
    three.clock = fakeClock();
    three.start (3, 512, {});

    struct Case { double estimate; int wanted; };
    for (const auto c : { Case { 0.0, 1 }, Case { 0.4, 1 }, Case { 0.5, 1 }, Case { 0.81, 2 }, Case { 1.2, 2 },
                          Case { 1.3, 3 }, Case { 9.0, 3 } })
        EXPECT_EQ (three.workersWanted (c.estimate), c.wanted) << c.estimate;

    // A child asks its parent's pool.
    VoiceWorkers child;
    child.shared = &three;
    EXPECT_EQ (child.workersWanted (1.3), 3);
    EXPECT_EQ (child.numWorkers(), 3);
}

TEST (VoiceWorkers, StaysParallelUntilASecondOfCalm)
{
    VoiceWorkers w;
    w.clock = fakeClock();
    w.start (3, 2048, {});

    // 10 voices at the starting cost of 0.06 each: 0.6 of real time calls for help.
    EXPECT_TRUE (w.chooseParallel (10));

    feedSeconds (w, 0.3, 10, 0.6);
    EXPECT_TRUE (w.parallel);

    // The load drops to 0.1: the decision holds for a full second of audio.
    feedSeconds (w, 0.9, 10, 0.1);
    EXPECT_TRUE (w.parallel);
    EXPECT_LT (w.calmTimer, 1.0);
    feedSeconds (w, 0.2, 10, 0.1);
    EXPECT_FALSE (w.parallel);

    // Between the thresholds (0.3) nothing changes: still serial.
    feedSeconds (w, 2.0, 10, 0.3);
    EXPECT_FALSE (w.parallel);
    EXPECT_EQ (w.calmTimer, 0.0);

    // A burst brings it back at once.
    feedSeconds (w, 0.1, 10, 0.5);
    EXPECT_TRUE (w.parallel);
}

TEST (VoiceWorkers, TargetRisesAtOnceAndFallsAfterASecond)
{
    VoiceWorkers w;
    w.clock = fakeClock();
    w.start (3, 2048, {});
    EXPECT_EQ (w.targetWorkers, 1);

    // Measured at 1.3 of real time: ceil (1.3 / 0.4) - 1 = 3 workers, at the next block.
    feedSeconds (w, 0.06, 20, 1.3);
    EXPECT_NEAR (w.load, 1.3, 1e-3);
    feedBlock (w, 20, 1.3);
    EXPECT_EQ (w.targetWorkers, 3);

    // Demand for one worker only: three stay for a second, then one.
    feedSeconds (w, 0.9, 20, 0.5);
    EXPECT_EQ (w.targetWorkers, 3);
    feedSeconds (w, 0.2, 20, 0.5);
    EXPECT_EQ (w.targetWorkers, 1);
}

TEST (VoiceWorkers, ParentLoadCountsTowardsAChildsEstimate)
{
    VoiceWorkers parent;
    parent.clock = fakeClock();
    parent.start (3, 2048, {});

    VoiceWorkers child;
    child.clock = fakeClock();
    child.shared = &parent;
    child.perVoiceCost = 0.01;

    EXPECT_FALSE (child.chooseParallel (10)); // 0.1 alone
    child.extraLoad = 0.9;                    // the parent already takes 0.9
    EXPECT_TRUE (child.chooseParallel (10));
    EXPECT_EQ (child.targetWorkers, 2);       // ceil (1.0 / 0.4) - 1
    EXPECT_EQ (parent.targetWorkers, 1);      // the decision stays the child's
}

TEST (VoiceWorkers, MeasuresCostPerVoiceOverFiftyMilliseconds)
{
    VoiceWorkers w;
    w.clock = fakeClock();

    feedSeconds (w, 0.04, 8, 0.4);
    EXPECT_EQ (w.perVoiceCost, 0.06); // window not full yet
    feedSeconds (w, 0.02, 8, 0.4);
    EXPECT_NEAR (w.perVoiceCost, 0.05, 1e-3);
    EXPECT_NEAR (w.load, 0.4, 1e-3);

    const auto ticks = w.windowTicks;
    w.updateLoad (100, 0, rate, 8, false); // no samples, no sample rate: ignored
    w.updateLoad (100, block, 0.0, 8, false);
    EXPECT_EQ (w.windowTicks, ticks);
}

//==============================================================================
TEST (VoiceWorkersThreads, ParallelOutputEqualsSerialOutput)
{
    VoiceWorkers w;
    w.start (3, 2048, {});
    w.forceParallel = true;

    TestJob job;
    auto render = job.make();

    for (const int voices : { 1, 6, 23, 169 })
    {
        for (int b = 0; b < 20; ++b)
        {
            job.blockIndex = b;
            const int start = b % 3 * 40;
            const int length = 256 - start;

            juce::AudioBuffer<float> serial (2, 256), parallel (2, 256);
            serial.clear();
            parallel.clear();
            renderSerially (render, voices, serial, start, length);
            job.expectEachRenderedOnce (voices);

            ASSERT_TRUE (w.renderParallel (voices, render, parallel, start, length));
            job.expectEachRenderedOnce (voices);
            EXPECT_LT (maxDifference (serial, parallel), 1e-5f) << voices << " voices, block " << b;
        }
    }

    EXPECT_GT (job.offAudioThread.load(), 0) << "the workers never took a voice";
}

TEST (VoiceWorkersThreads, RefusesWhatItCannotTake)
{
    TestJob job;
    auto render = job.make();
    juce::AudioBuffer<float> out (2, 4096);
    out.clear();

    VoiceWorkers none;
    EXPECT_FALSE (none.renderParallel (10, render, out, 0, 256));

    VoiceWorkers w;
    w.start (2, 1024, {});
    const auto generation = VoiceWorkers::generationOf (w.claimWord.load());

    EXPECT_FALSE (w.renderParallel (10, render, out, 0, 1025)); // over the workers' capacity
    juce::AudioBuffer<float> mono (1, 256);
    EXPECT_FALSE (w.renderParallel (10, render, mono, 0, 256));
    EXPECT_FALSE (w.renderParallel (0, render, out, 0, 256));

    EXPECT_EQ (VoiceWorkers::generationOf (w.claimWord.load()), generation);
    job.expectEachRenderedOnce (0);
    EXPECT_TRUE (out.hasBeenCleared());

    // A range late in a long block still fits: workers render from the start of their buffers.
    EXPECT_TRUE (w.renderParallel (10, render, out, 3072, 1024));
    job.expectEachRenderedOnce (10);
}

TEST (VoiceWorkersThreads, OnlyTargetedWorkersTakePart)
{
    VoiceWorkers w;
    w.start (3, 512, {});
    w.targetWorkers = 2;

    TestJob job;
    auto render = job.make();
    juce::AudioBuffer<float> out (2, 256);
    out.clear();

    ASSERT_TRUE (w.renderParallel (12, render, out, 0, 256));
    EXPECT_EQ (w.activeWorkers.load(), 2);
    w.forceParallel = true;
    ASSERT_TRUE (w.renderParallel (12, render, out, 0, 256));
    EXPECT_EQ (w.activeWorkers.load(), 3);
}

TEST (VoiceWorkersThreads, SleepsAfterTwoHundredMillisecondsAndWakes)
{
    fakeMillis = 1000;
    VoiceWorkers w;
    w.clock = fakeClock();
    std::atomic<int> hookCalls { 0 };
    w.start (1, 512, [&hookCalls] (int index) { if (index == 0) ++hookCalls; });
    auto& worker = *w.workers[0];

    ASSERT_TRUE (eventually ([&] { return hookCalls.load() == 1; }));

    // 199 ms without work: still spinning.
    fakeMillis = 1199;
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (worker.sleeps.load(), 0);
    EXPECT_FALSE (worker.sleeping.load());

    fakeMillis = 1200;
    ASSERT_TRUE (eventually ([&] { return worker.sleeping.load(); }));

    // The next parallel block wakes it and completes.
    TestJob job;
    job.workPerSample = 64;
    auto render = job.make();
    juce::AudioBuffer<float> serial (2, 256), parallel (2, 256);
    serial.clear();
    parallel.clear();
    renderSerially (render, 40, serial, 0, 256);
    job.expectEachRenderedOnce (40);

    w.forceParallel = true;
    ASSERT_TRUE (w.renderParallel (40, render, parallel, 0, 256));
    job.expectEachRenderedOnce (40);
    EXPECT_LT (maxDifference (serial, parallel), 1e-5f);

    // Once at start, once after the sleep.
    ASSERT_TRUE (eventually ([&] { return worker.sleeps.load() == 1 && hookCalls.load() == 2; }));
    EXPECT_FALSE (worker.sleeping.load());

    // Woken at 1200: another 200 ms of silence puts it to sleep again, not less.
    fakeMillis = 1399;
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (worker.sleeps.load(), 1);
    EXPECT_FALSE (worker.sleeping.load());
    fakeMillis = 1400;
    ASSERT_TRUE (eventually ([&] { return worker.sleeping.load(); }));
}

TEST (VoiceWorkersThreads, StopEndsSleepingAndSpinningWorkers)
{
    fakeMillis = 0;
    VoiceWorkers w;
    w.clock = fakeClock();
    std::atomic<int> started { 0 };
    w.start (3, 256, [&started] (int) { ++started; });
    ASSERT_TRUE (eventually ([&] { return started.load() == 3; }));
    fakeMillis = 500;
    ASSERT_TRUE (eventually ([&] { return w.workers[2]->sleeping.load(); }));

    w.stop();
    EXPECT_TRUE (w.workers.empty());

    w.start (2, 256, {}); // and a pool can start again
    EXPECT_EQ (w.numWorkers(), 2);
}

// Thousands of blocks while voices come and go, blocks change length, workers join,
// leave, sleep and wake: every voice is rendered exactly once per block, and the sum is
// the serial sum.
TEST (VoiceWorkersThreads, StressEveryVoiceOncePerBlock)
{
    fakeMillis = 0;
    VoiceWorkers w;
    w.clock = fakeClock();
    w.start (3, 1024, {});

    TestJob job;
    job.workPerSample = 1;
    auto render = job.make();
    juce::Random random (1234);
    juce::AudioBuffer<float> serial (2, 512), parallel (2, 512);

    for (int b = 0; b < 4000; ++b)
    {
        job.blockIndex = b;
        const int voices = random.nextInt (juce::Range<int> (0, 40));
        const int start = random.nextInt (64);
        const int length = 1 + random.nextInt (448);
        w.forceParallel = random.nextInt (4) != 0;
        w.targetWorkers = 1 + random.nextInt (3);
        if (b % 500 == 250)
            fakeMillis += 1000; // let the workers fall asleep now and then

        serial.clear();
        parallel.clear();
        renderSerially (render, voices, serial, start, length);
        job.expectEachRenderedOnce (voices);

        const bool went = w.renderParallel (voices, render, parallel, start, length);
        ASSERT_EQ (went, voices > 0);
        job.expectEachRenderedOnce (voices);
        ASSERT_LT (maxDifference (serial, parallel), 1e-5f) << "block " << b;

        if (b % 1000 == 999)
            w.start (1 + random.nextInt (3), 1024, {}); // restart with another count
    }
}

TEST (VoiceWorkersThreads, ParallelRenderAllocatesNothingOnAnyThread)
{
    VoiceWorkers w;
    w.start (3, 512, {});
    w.forceParallel = true;

    TestJob job;
    auto render = job.make();
    juce::AudioBuffer<float> out (2, 256);

    // Freshly started threads allocate while they set themselves up; only the
    // steady state is the audio path.
    for (int b = 0; b < 50; ++b)
        ASSERT_TRUE (w.renderParallel (30, render, out, 0, 256));
    juce::Thread::sleep (50);

    orvo::test::AllocationCounter counter (orvo::test::AllocationCounter::Threads::allThreads);
    for (int b = 0; b < 200; ++b)
    {
        out.clear();
        ASSERT_TRUE (w.renderParallel (30, render, out, 0, 256));
    }
    EXPECT_EQ (counter.count(), 0);
}

// Multicore switched on and off from another thread while the audio thread renders:
// renders go serial while the pool is down and never lose or repeat a voice.
TEST (VoiceWorkersThreads, StartAndStopWhileRendering)
{
    VoiceWorkers w;
    w.start (3, 512, {});
    w.forceParallel = true;

    std::atomic<bool> done { false };
    std::thread control ([&]
    {
        for (int i = 0; i < 60; ++i)
        {
            if (i % 2 == 0)
                w.stop();
            else
                w.start (1 + i % 3, 512, {});
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        done = true;
    });

    TestJob job;
    job.workPerSample = 1;
    auto render = job.make();
    juce::AudioBuffer<float> serial (2, 256), out (2, 256);
    int parallelBlocks = 0, serialBlocks = 0;

    for (int b = 0; ! done.load() || b < 100; ++b)
    {
        job.blockIndex = b;
        serial.clear();
        out.clear();
        renderSerially (render, 20, serial, 0, 256);
        job.expectEachRenderedOnce (20);

        if (w.renderParallel (20, render, out, 0, 256))
            ++parallelBlocks;
        else
        {
            renderSerially (render, 20, out, 0, 256);
            ++serialBlocks;
        }
        job.expectEachRenderedOnce (20);
        ASSERT_LT (maxDifference (serial, out), 1e-5f) << "block " << b;
    }

    control.join();
    EXPECT_GT (parallelBlocks, 0);
    EXPECT_GT (serialBlocks, 0);
}
