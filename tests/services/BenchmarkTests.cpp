/*
 * Checks the voice benchmark from its block plan and load arithmetic up to the background job. The
 * timing tests prepare a processor with the test sound, run timeVoices with a stop test that
 * counts its calls, and compare that count with the planned blocks. Measured loads depend on the
 * machine, so they are compared only with zero or with each other. The job test changes the shared
 * settings and has to put them back.
 */
#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"
#include "services/Benchmark.h"
#include "services/CentralTestSupport.h"

#include <chrono>

using namespace orvo::test;

namespace
{
// The value comes in the parameter's own units, not in a host's 0 to 1. An unknown id gives a null
// pointer, so the id must exist.
float plainValue (LodestarProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void prepare (LodestarProcessor& processor, double rate, int block)
{
    Benchmark::prepareTestSound (processor);
    processor.setNonRealtime (true);
    // This stores the layout, rate and block size in the JUCE base class, which prepareToPlay
    // alone does not do.
    processor.setPlayConfigDetails (0, 2, rate, block);
    processor.prepareToPlay (rate, block);
}
} // namespace

TEST (Benchmark, EveryBlockOfARunAsksTheStopTestFirst)
{
    struct Case
    {
        double rate;
        int block;
        Benchmark::Plan plan;
    };
    // The timed blocks are the whole blocks in one second: 48000 / 512 = 93.75 gives 93, and 44100
    // / 64 = 689.06 gives 689.
    const Case cases[] = {
        { 48000.0, 512, { 4, 93, 4 } },
        { 44100.0, 64, { 34, 689, 13 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        const auto plan = Benchmark::planFor (c.rate, c.block);
        EXPECT_EQ (plan.warm, c.plan.warm);
        EXPECT_EQ (plan.timed, c.plan.timed);
        EXPECT_EQ (plan.release, c.plan.release);

        LodestarProcessor processor;
        prepare (processor, c.rate, c.block);
        // The stop test counts its calls and never says stop, because the count never falls below
        // zero.
        int asked = 0;
        double worst = -1.0;
        // No time limit here: a slow (sanitised) build still runs every block.
        const double load = Benchmark::timeVoices (processor, 4, c.rate, c.block, [&] { return ++asked < 0; }, worst, 600000);
        EXPECT_EQ (asked, c.plan.warm + c.plan.timed + c.plan.release);
        EXPECT_GT (load, 0.0);
        EXPECT_GE (worst, load);
        // The release let every voice go.
        EXPECT_EQ (processor.activeVoices.load(), 0);
    }
}

TEST (Benchmark, AStoppedOrSlowRunTimesWhatItGotTo)
{
    LodestarProcessor processor;
    prepare (processor, 48000.0, 512);

    // Past the time limit after the first (warm-up) block: nothing is timed.
    int asked = 0;
    // Starts at a value no run can give, so the 0 expected below proves that an untimed run still
    // writes it.
    double worst = -1.0;
    EXPECT_EQ (Benchmark::timeVoices (processor, 4, 48000.0, 512, [&] { return ++asked < 0; }, worst, 0), 0.0);
    // One warm-up block asks before the limit ends the run, and the four release blocks still
    // follow.
    EXPECT_EQ (asked, 1 + 4);
    EXPECT_EQ (worst, 0.0);

    // Stopped after ten blocks: the rest, the release blocks too, are skipped.
    asked = 0;
    const double load = Benchmark::timeVoices (processor, 16, 48000.0, 512, [&] { return ++asked > 10; }, worst);
    EXPECT_GT (load, 0.0);
    // Ten calls answer no and the eleventh yes, so four warm-up and six timed blocks ran. The
    // release blocks still ask once each.
    EXPECT_EQ (asked, 11 + 4);

    const auto result = Benchmark::measure (processor, 48000.0, 512, [] { return true; });
    EXPECT_FALSE (result.completed);
    EXPECT_EQ (result.high.maxVoices, 69); // no load measured: every voice fits
    EXPECT_EQ (result.rate, 48000.0);
    EXPECT_EQ (result.block, 512);
}

TEST (Benchmark, TheVoiceCountKeepsTheLoadAt70Percent)
{
    struct Case
    {
        double load4, load16;
        double base, perVoice;
        int maxVoices;
    };
    // With load = base + voices x perVoice, the first row gives perVoice = (0.37 - 0.13) / 12 =
    // 0.02, base = 0.13 - 4 x 0.02 = 0.05 and (0.7 - 0.05) / 0.02 = 32.5 voices. A flat or falling
    // load takes the floor of 0.000001 per voice, the base never goes below 0, and the count is
    // held to 69.
    const Case cases[] = {
        { 0.13, 0.37, 0.05, 0.02, 32 },        // 32.5 voices, truncated
        { 0.2, 0.2, 0.199996, 0.000001, 69 },  // no cost per voice: all of them
        { 0.2, 0.1, 0.199996, 0.000001, 69 },
        { 0.9, 1.02, 0.86, 0.01, 0 },          // the base alone is above 70 %
        { 0.0, 0.0, 0.0, 0.000001, 69 },
    };
    for (const auto& c : cases)
    {
        const auto m = Benchmark::fromLoads (c.load4, c.load16, 0.5);
        EXPECT_NEAR (m.base, c.base, 1.0e-9) << c.load4 << " " << c.load16;
        EXPECT_NEAR (m.perVoice, c.perVoice, 1.0e-12) << c.load4 << " " << c.load16;
        EXPECT_EQ (m.maxVoices, c.maxVoices) << c.load4 << " " << c.load16;
        EXPECT_EQ (m.worstBlock, 0.5);
    }
}

TEST (Benchmark, ThePageGetsTheResultsKeysInOrder)
{
    Benchmark::Result result;
    result.high = { 0.05, 0.02, 0.4, 32 };
    result.eco = { 0.01, 0.01, 0.2, 69 };
    result.rate = 44100.0;
    result.block = 64;
    result.completed = true;
    const auto value = Benchmark::resultToVar (result);
    // Comparing text also fixes the key order, and shows that completed is not passed on.
    EXPECT_EQ (juce::JSON::toString (value, true),
               R"({"high": {"base": 0.05, "perVoice": 0.02, "worstBlock": 0.4, "maxVoices": 32}, )"
               R"("eco": {"base": 0.01, "perVoice": 0.01, "worstBlock": 0.2, "maxVoices": 69}, )"
               R"("rate": 44100.0, "block": 64, "paced": false})");
}

TEST (Benchmark, TheJobsProcessorPlaysTheTestSoundAndStopsWhenAsked)
{
    // The user's settings do not reach the job's processor.
    UiSettings::shared()->file.setValue ("multicore", true);
    UiSettings::shared()->file.setValue ("polyphony", 120);

    bool done = false;
    auto job = std::make_unique<Benchmark::Job> (48000.0, 512, [&] (Benchmark::Result) { done = true; });
    auto& processor = job->getProcessor();
    EXPECT_EQ (job->getThreadName(), "Orvo benchmark");
    EXPECT_TRUE (processor.isChild.load());
    EXPECT_FALSE (processor.multicore.load());
    EXPECT_EQ (processor.getPolyphony(), 69);
    EXPECT_EQ (processor.presets.currentIndex, 0);
    EXPECT_NEAR (plainValue (processor, "attack"), 0.001f, 1.0e-6f);
    EXPECT_EQ (plainValue (processor, "sustain"), 1.0f);
    EXPECT_NEAR (plainValue (processor, "release"), 0.001f, 1.0e-6f);
    for (const auto* id : { "gateOn", "compOn", "eqOn" })
        EXPECT_EQ (plainValue (processor, id), 1.0f) << id;

    job->startThread (juce::Thread::Priority::high);
    // Lets the thread get into its run, so that the reset has to stop work under way.
    juce::Thread::sleep (100);
    const auto start = std::chrono::steady_clock::now();
    job.reset();
    EXPECT_LT (millisecondsSince (start), 2000);
    // A completion already posted to the message thread would run here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (done);

    UiSettings::shared()->file.removeValue ("multicore");
    UiSettings::shared()->file.removeValue ("polyphony");
}
