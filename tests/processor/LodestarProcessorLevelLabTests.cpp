#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "processor/LodestarProcessor.h"

namespace
{
// A processor whose delayed level jobs wait in a queue the test runs.
struct LodestarProcessorLevelLabTest : ::testing::Test
{
    LodestarProcessor p;
    std::deque<std::function<void()>> jobs;
    juce::AudioParameterFloat* volume = nullptr;

    void SetUp() override
    {
        p.levelScheduler = [this] (int, std::function<void()> job) { jobs.push_back (std::move (job)); };
        volume = dynamic_cast<juce::AudioParameterFloat*> (p.getValueTree().getParameter ("volume"));
        ASSERT_NE (volume, nullptr);
    }

    void setVolume (float plain) { volume->setValueNotifyingHost (volume->convertTo0to1 (plain)); }

    // Starts a levelled random sound and sets its volume, as if the
    // randomiser had left it there.
    void startWithVolume (float plain)
    {
        p.randomizeLevelled();
        setVolume (plain);
        p.startFingerprint = p.volumeFingerprint();
    }
};

juce::AudioBuffer<float> constantCapture (float value)
{
    juce::AudioBuffer<float> capture (2, LodestarProcessor::RandomLevel::captureSamples);
    capture.clear();
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (capture.getWritePointer (c), value, capture.getNumSamples());
    return capture;
}
} // namespace

TEST (LodestarProcessorLevelDb, LoudestWindowAndFaults)
{
    using RL = LodestarProcessor::RandomLevel;
    // A constant 0.1 on both channels: 10 log10 (0.01) = -20 dB.
    EXPECT_NEAR (RL::levelDb (constantCapture (0.1f)), -20.0, 1.0e-6);

    // Silence still measures (the floor keeps log10 finite), far below -90.
    EXPECT_LT (RL::levelDb (constantCapture (0.0f)), -190.0);

    // Loud only in the last window: that window decides.
    auto late = constantCapture (0.0f);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (late.getWritePointer (c) + 43200, 1.0f, 19200);
    EXPECT_NEAR (RL::levelDb (late), 0.0, 1.0e-6);

    auto broken = constantCapture (0.1f);
    broken.setSample (1, 30000, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (RL::levelDb (broken), RL::failedDb);
}

TEST_F (LodestarProcessorLevelLabTest, RandomSoundHoldsTheHistoryAndSchedulesOneMeasurement)
{
    p.randomizeLevelled();
    EXPECT_TRUE (p.levelling);
    EXPECT_TRUE (p.measuring);
    EXPECT_TRUE (p.history.recordingHeld.load());
    EXPECT_EQ (p.presets.currentPresetName(), p.randomiser.name());
    ASSERT_NE (p.pendingSound, nullptr);
    EXPECT_EQ (p.pendingSound->values.size(), (size_t) p.getParameters().size());
    EXPECT_EQ (jobs.size(), 1u);
    EXPECT_NEAR (p.volumeFingerprint(), static_cast<juce::AudioProcessorParameter*> (volume)->getValue() * 1.618, 1.0e-9);
}

struct LevelCase
{
    float start;
    double measuredDb;
    float expected; // 0: the top of the range
    bool accepted;
};

TEST_F (LodestarProcessorLevelLabTest, MeasuredLevelSetsTheVolume)
{
    const float top = volume->range.end;
    const LevelCase cases[] = {
        { 0.5f, -20.5, 0.5f, true },                       // on target: unchanged
        { 0.4f, -26.5, 0.4f * 1.99526f, true },            // 6 dB quiet: about twice
        { 0.2f, 40.0, 0.05f, true },                       // far too loud: the floor
        { top * 0.9f, -26.5, 0.0f, false },                // needs more than 1.26 x top
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.measuredDb);
        startWithVolume (c.start);
        const int before = p.levelRetries;
        p.applyMeasuredLevel (p.randomGeneration, c.measuredDb);
        const float expected = c.expected > 0.0f ? c.expected : top;
        if (c.accepted)
        {
            EXPECT_NEAR (volume->get(), expected, 2.0e-3f * expected);
            EXPECT_FALSE (p.levelling);
            EXPECT_FALSE (p.history.recordingHeld.load());
        }
        else
        {
            // Set to the top, then replaced by another random sound (which
            // leaves the volume alone).
            EXPECT_NEAR (volume->get(), expected, 1.0e-4f * expected);
            EXPECT_EQ (p.levelRetries, before + 1);
            EXPECT_TRUE (p.levelling);
            EXPECT_TRUE (p.measuring);
        }
    }
}

TEST_F (LodestarProcessorLevelLabTest, ThreeSilentSoundsEndLevellingWithTheLastVolume)
{
    p.randomizeLevelled();
    for (int sound = 1; sound <= 3; ++sound)
    {
        ASSERT_TRUE (p.levelling) << sound;
        setVolume (0.3f);
        p.startFingerprint = p.volumeFingerprint();
        p.applyMeasuredLevel (p.randomGeneration, -120.0);
    }
    EXPECT_FALSE (p.levelling);
    EXPECT_FALSE (p.history.recordingHeld.load());
    EXPECT_EQ (p.levelRetries, 3);
    EXPECT_NEAR (volume->get(), 0.3f, 1.0e-4f);
    EXPECT_EQ (jobs.size(), 3u); // one measurement per sound
}

TEST_F (LodestarProcessorLevelLabTest, UserVolumeMoveAbortsLevelling)
{
    startWithVolume (0.4f);
    setVolume (0.7f); // the user
    p.applyMeasuredLevel (p.randomGeneration, -26.5);
    EXPECT_FALSE (p.levelling);
    EXPECT_FALSE (p.measuring);
    EXPECT_FALSE (p.history.recordingHeld.load());
    EXPECT_NEAR (volume->get(), 0.7f, 1.0e-4f);
}

TEST_F (LodestarProcessorLevelLabTest, NewerRequestWinsAndOnlyItIsMeasured)
{
    p.randomizeLevelled();
    const int first = p.randomGeneration;
    p.randomizeLevelled();
    EXPECT_EQ (jobs.size(), 1u); // the running measurement picks up the new sound

    // The old generation's result is not applied; the newest sound is measured.
    setVolume (0.4f);
    p.startFingerprint = p.volumeFingerprint();
    p.applyMeasuredLevel (first, -26.5);
    EXPECT_NEAR (volume->get(), 0.4f, 1.0e-4f);
    EXPECT_TRUE (p.levelling);
    EXPECT_TRUE (p.measuring);
    EXPECT_EQ (jobs.size(), 2u);
}

TEST_F (LodestarProcessorLevelLabTest, MeasurementRunsOnTheLabInSlices)
{
    p.randomizeLevelled();
    int slices = 0;
    while (! jobs.empty() && slices < 100000)
    {
        auto job = std::move (jobs.front());
        jobs.pop_front();
        job();
        ++slices;
    }
    EXPECT_TRUE (jobs.empty());
    EXPECT_GT (slices, 1); // the measurement job and at least one slice
    EXPECT_FALSE (p.measuring);
    EXPECT_FALSE (p.levelling);
    EXPECT_FALSE (p.history.recordingHeld.load());

    auto* lab = p.getLevelLab();
    ASSERT_NE (lab, nullptr);
    EXPECT_TRUE (lab->isChild.load());
    EXPECT_TRUE (lab->isNonRealtime());
    EXPECT_EQ (lab->getPolyphony(), 8);
    EXPECT_FALSE (lab->multicore.load());
    EXPECT_FALSE (lab->eco.load());
    EXPECT_EQ (lab->getSampleRate(), 48000.0);
    EXPECT_EQ (lab->getBlockSize(), 256);
    EXPECT_EQ (lab->getTotalNumOutputChannels(), 2);
}

TEST_F (LodestarProcessorLevelLabTest, JobsAfterTheProcessorIsGoneDoNothing)
{
    auto doomed = std::make_unique<LodestarProcessor>();
    doomed->levelScheduler = [this] (int, std::function<void()> job) { jobs.push_back (std::move (job)); };
    doomed->randomizeLevelled();
    ASSERT_EQ (jobs.size(), 1u);
    doomed.reset();
    jobs.front()(); // must not touch the destroyed processor
    jobs.clear();
}

namespace
{
void runMessageLoopWhile (const std::function<bool()>& condition, int limitMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
} // namespace

// The editor's path: the jobs go through JUCE's timers on the message loop.
TEST (LodestarProcessorLevelLabTimers, LevellingRunsToItsEndOnTheMessageLoop)
{
    LodestarProcessor p;
    p.randomizeLevelled();
    runMessageLoopWhile ([&p] { return p.levelling; }, 30000);
    EXPECT_FALSE (p.levelling);
    EXPECT_FALSE (p.measuring);
    EXPECT_FALSE (p.history.recordingHeld.load());
    ASSERT_NE (p.getLevelLab(), nullptr);
    EXPECT_GE (p.levelRetries, 0);
    EXPECT_LE (p.levelRetries, 3);
}

// Processors destroyed while their measurement or one of its slices waits on
// a timer: the waiting jobs must not reach the freed processor or its lab.
TEST (LodestarProcessorLevelLabTimers, WaitingJobsOfADestroyedProcessorDoNothing)
{
    for (int waitMs : { 0, 70, 120 })
    {
        SCOPED_TRACE (waitMs);
        {
            LodestarProcessor p;
            p.randomizeLevelled();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (waitMs);
            p.randomizeLevelled(); // a second generation queued behind the first
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    }
}
