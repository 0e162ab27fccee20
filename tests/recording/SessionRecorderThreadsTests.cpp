#include "recording/RecorderFixture.h"

#include <atomic>
#include <thread>

// Takes started and stopped on this thread while another thread runs audio
// blocks, as the device would: each take holds only its own blocks.
namespace
{
class SessionRecorderThreadsTest : public orvo::test::RecorderFixture
{
};
} // namespace

TEST_F (SessionRecorderThreadsTest, TakesStartedAndStoppedDuringBlocksHoldOnlyTheirOwnBlocks)
{
    std::atomic<bool> stop { false };
    std::thread audioThread ([this, &stop]
    {
        juce::AudioBuffer<float> out (2, samples);
        juce::MidiBuffer events;
        events.ensureSize (LodestarProcessor::midiBufferBytes);
        for (int i = 0; ! stop.load(); ++i)
        {
            // Every block brings one event at its start.
            events.clear();
            events.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1, 60, 0.7f) : juce::MidiMessage::noteOff (1, 60), 0);
            processor->processBlock (out, events);
        }
    });

    int takesWithBlocks = 0;
    for (int take = 0; take < 60; ++take)
    {
        recorder->startTake ("loop " + juce::String (take));
        std::this_thread::sleep_for (std::chrono::microseconds (500 + 137 * (take % 7)));
        if (take % 3 == 0)
            recorder->timerCallback();
        recorder->stopTake();

        // The clock starts at 0 and counts this take's blocks only; every
        // block left its event at its start.
        const auto& incoming = recorder->incomingEvents;
        const auto clock = recorder->sampleClock.load();
        ASSERT_EQ (clock, (int64_t) incoming.size() * samples) << take;
        for (size_t i = 0; i < incoming.size(); ++i)
            ASSERT_EQ (incoming[i].sampleTime, (int64_t) i * samples) << take;

        // A played note belongs to a block this take saw come in.
        for (const auto& played : recorder->playedEvents)
        {
            ASSERT_EQ (played.sampleTime % samples, 0) << take;
            const auto block = (size_t) (played.sampleTime / samples);
            ASSERT_LT (block, incoming.size()) << take;
            EXPECT_EQ (played.bytes[0] & 0xf0, incoming[block].bytes[0] & 0xf0) << take;
        }
        takesWithBlocks += incoming.empty() ? 0 : 1;
    }

    stop = true;
    audioThread.join();
    EXPECT_GT (takesWithBlocks, 10);
}
