/*
 * Plays takes through the player's two halves: its reading thread fills a FIFO from a WAV file,
 * and the test stands in for the audio thread by calling mixInto itself. The two run at their own
 * pace, so tests that need sound first wait for the FIFO to hold enough of it, and then count
 * blocks to know the exact position and level. They look straight at the player's source, gain and
 * flags. The last test runs the player inside the processor's own block and checks that the take
 * reaches the output, but neither the moment buffer nor the recorded file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "recording/RecorderFixture.h"
#include "recording/TakeListening.h"
#include "recording/TakePlayer.h"
#include "recording/WavFixture.h"
#include "support/AllocationCounter.h"
#include "support/IsolatedHome.h"

// Listening back to a take: real WAV files read by the player's thread and
// mixed in by the audio thread's call.
namespace
{
using orvo::test::writeTestWav;

// Polls once a millisecond, and tests the condition again after each sleep before it looks at the
// clock. It does not run the message loop, so it only suits state that another thread changes,
// such as the FIFO's fill.
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

class TakePlayerTest : public ::testing::Test
{
protected:
    // The value callback gets the channel first, then the frame. A failed write is reported with
    // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    juce::File wav (const juce::String& name, double rate, int channels, int frames,
                    const std::function<float (int, int)>& value)
    {
        auto f = folder.getChildFile (name);
        EXPECT_TRUE (writeTestWav (f, rate, channels, frames, value));
        return f;
    }

    // Frames the reading thread has put in the FIFO.
    int ready()
    {
        // The count is taken under sourceLock, the same lock that mixInto needs, and is 0 when no
        // source is open.
        const juce::SpinLock::ScopedLockType lock (player.sourceLock);
        return player.source != nullptr ? player.source->fifo.getNumReady() : 0;
    }

    // Mixes blocks into silence until the gain has settled; returns the last block.
    juce::AudioBuffer<float> mixBlocks (int channels, int blocks, int samples = 480)
    {
        // Each block starts from silence, so what comes back is the player's share of the last
        // block alone and not a sum over all of them.
        juce::AudioBuffer<float> out (channels, samples);
        for (int b = 0; b < blocks; ++b)
        {
            out.clear();
            player.mixInto (out);
        }
        return out;
    }

    // The order matters: folder is built from home's path, and player comes last so that it is
    // destroyed first, while the folder it reads from still exists.
    orvo::test::IsolatedHome home;
    juce::File folder = juce::File (home.path().string());
    TakePlayer player;
};
} // namespace

TEST_F (TakePlayerTest, StartIsAFractionOfTheFileAndReportedAtOnce)
{
    const auto file = wav ("ten.wav", 48000.0, 1, 480000, [] (int, int) { return 0.0f; });
    // The file lasts 480000 / 48000 = 10 s, so 0.5 gives 5 s. Fractions outside 0 to 1 are
    // clamped: -0.3 starts at 0 s and 1.7 at 10 s, the very end.
    const std::pair<double, double> cases[] = { { 0.5, 5.0 }, { -0.3, 0.0 }, { 0.0, 0.0 }, { 1.7, 10.0 } };
    for (const auto& [start, seconds] : cases)
    {
        // Each round plays again without a stop in between, so play must also replace a running
        // source. No block is mixed here, which means the position comes from play itself.
        ASSERT_TRUE (player.play (file, 48000.0, start));
        EXPECT_DOUBLE_EQ (player.positionSeconds.load(), seconds) << start;
        EXPECT_TRUE (player.playing.load());
        EXPECT_FALSE (player.finished.load());
        EXPECT_TRUE (player.isThreadRunning());
    }
    player.stop();
    EXPECT_FALSE (player.isThreadRunning());
    EXPECT_EQ (player.source, nullptr);
}

TEST_F (TakePlayerTest, FilesWithoutAudioDoNotPlay)
{
    const auto empty = wav ("empty.wav", 48000.0, 2, 0, [] (int, int) { return 0.0f; });
    const auto text = folder.getChildFile ("text.wav");
    text.replaceWithText ("not audio at all, not even close to it");
    const auto good = wav ("good.wav", 48000.0, 2, 100, [] (int, int) { return 0.1f; });

    // Missing, without frames, not a WAV, and then a good file with an output rate that is not
    // positive. The rate divides the file's rate to give the reading step, so 0 or less has no
    // meaning.
    const std::pair<juce::File, double> cases[] = {
        { folder.getChildFile ("missing.wav"), 48000.0 }, { empty, 48000.0 }, { text, 48000.0 }, { good, 0.0 }, { good, -1.0 },
    };
    for (const auto& [file, rate] : cases)
    {
        EXPECT_FALSE (player.play (file, rate, 0.0)) << file.getFileName() << " " << rate;
        EXPECT_EQ (player.source, nullptr);
        EXPECT_FALSE (player.playing.load());
    }
}

TEST_F (TakePlayerTest, OtherRatesAreReadByLinearInterpolation)
{
    // A ramp at 44.1 kHz: any linear interpolation of it lies on the ramp.
    const int frames = 44100;
    // The right channel is the negated left, so swapped channels would show. Dividing by 65536 is
    // exact in float and keeps the ramp in range: the last frame is 44099 / 65536, about 0.673.
    const auto file = wav ("ramp.wav", 44100.0, 2, frames, [] (int c, int i) { return (c == 0 ? 1.0f : -1.0f) * (float) i / 65536.0f; });
    ASSERT_TRUE (player.play (file, 48000.0, 0.0));
    // Nothing is mixed in this test, so the FIFO is never drained and output frame k stays at
    // index k of its storage, where the loop below reads it.
    ASSERT_TRUE (waitFor ([this] { return player.source->endOfFile.load(); }));

    const auto& s = *player.source;
    // File frames per output frame: 44100 / 48000. The file therefore becomes 44100 / 0.91875 =
    // 48000 output frames.
    EXPECT_DOUBLE_EQ (s.ratio, 0.91875);
    // One frame more when the summed steps fall just short of the end.
    const int produced = s.fifo.getNumReady();
    ASSERT_NEAR (produced, (int) std::ceil (frames / 0.91875), 1);
    for (int k = 0; k < produced; ++k)
    {
        // Frame 100 is read at 91.875, between file frames 91 and 92, and must be 91.875 / 65536.
        // Frame 47999 falls at 44099.08, past the last file frame, so that frame's value is held.
        const double pos = k * 0.91875;
        const double at = pos >= frames - 1 ? frames - 1 : pos; // the last frame has no neighbour
        ASSERT_NEAR (s.fifoStorage.getSample (0, k), at / 65536.0, 5.0e-7) << k;
        ASSERT_NEAR (s.fifoStorage.getSample (1, k), -at / 65536.0, 5.0e-7) << k;
    }
}

TEST_F (TakePlayerTest, ChannelsAreSpreadOverTheOutput)
{
    struct Case
    {
        int fileChannels, outputChannels;
        std::vector<float> expected;
    };
    // Outputs beyond the file's channels repeat its last channel. A stereo file on one output
    // gives just its first channel: an average of the two would be 0.125, not 0.5.
    const Case cases[] = {
        { 1, 2, { 0.5f, 0.5f } },
        { 2, 2, { 0.5f, -0.25f } },
        { 2, 4, { 0.5f, -0.25f, -0.25f, -0.25f } },
        { 2, 1, { 0.5f } },
    };
    for (const auto& c : cases)
    {
        const auto file = wav ("level.wav", 48000.0, c.fileChannels, 96000, [] (int ch, int) { return ch == 0 ? 0.5f : -0.25f; });
        ASSERT_TRUE (player.play (file, 48000.0, 0.0));
        // The 40 blocks below take 40 * 480 = 19200 frames, so with 48000 waiting the FIFO can't
        // run dry however slow the reader is.
        ASSERT_TRUE (waitFor ([this] { return ready() > 48000; }));
        const auto out = mixBlocks (c.outputChannels, 40); // 0.4 s: the 5 ms ramp has settled
        for (int ch = 0; ch < c.outputChannels; ++ch)
            EXPECT_NEAR (out.getSample (ch, 100), c.expected[(size_t) ch], 1.0e-4f) << c.fileChannels << " on " << c.outputChannels << ", " << ch;
        player.stop();
    }
}

TEST_F (TakePlayerTest, FinishedOnceTheFifoIsDryAndTheGainHasFallen)
{
    const auto file = wav ("short.wav", 48000.0, 2, 4800, [] (int, int) { return 0.3f; });
    ASSERT_TRUE (player.play (file, 48000.0, 0.0));
    ASSERT_TRUE (waitFor ([this] { return player.source->endOfFile.load(); }));

    juce::AudioBuffer<float> out (2, 512);
    int blocks = 0;
    // 4800 frames fill nine blocks of 512 and leave 192 for the tenth, which runs dry and
    // finishes. The loop goes on until the gain is 0 as well, because the two need not happen in
    // the same block.
    for (; blocks < 100 && ! (player.finished.load() && player.gain.load() == 0.0f); ++blocks)
    {
        const int before = ready();
        out.clear();
        player.mixInto (out);
        if (player.finished.load())
        {
            EXPECT_LT (before, 512) << blocks; // only a block that ran the FIFO dry finishes
        }
    }
    EXPECT_TRUE (player.finished.load());
    EXPECT_EQ (player.gain.load(), 0.0f);
    EXPECT_EQ (ready(), 0);
    // Counts the frames played, 4800 / 48000, and not the blocks: ten whole blocks would give
    // about 0.107.
    EXPECT_DOUBLE_EQ (player.positionSeconds.load(), 0.1);
    EXPECT_TRUE (player.playing.load()); // until stopped
    EXPECT_LT (blocks, 100);
}

TEST_F (TakePlayerTest, BusySourceLockCostsOneBlockAndMixingAllocatesNothing)
{
    const auto file = wav ("level.wav", 48000.0, 2, 96000, [] (int, int) { return 0.5f; });
    ASSERT_TRUE (player.play (file, 48000.0, 0.0));
    ASSERT_TRUE (waitFor ([this] { return ready() > 48000; }));
    mixBlocks (2, 20);
    const auto position = player.positionSeconds.load();

    juce::AudioBuffer<float> out (2, 480);
    out.clear();
    // This thread holds the lock itself and a SpinLock is not re-entrant, so a mixInto that waited
    // for it would hang here. It has to give up and leave the block silent. The position stays put
    // too, so the frames are delayed and not skipped.
    player.sourceLock.enter();
    player.mixInto (out);
    player.sourceLock.exit();
    EXPECT_EQ (out.getMagnitude (0, 480), 0.0f);
    EXPECT_EQ (player.positionSeconds.load(), position);

    long allocations = 0;
    for (int i = 0; i < 50; ++i)
    {
        out.clear();
        // Made anew after the clear, so the count covers the mixing and not the test's own work.
        const orvo::test::AllocationCounter counter;
        player.mixInto (out);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_NEAR (out.getSample (0, 0), 0.5f, 1.0e-4f);
    // 50 blocks of 480 frames are 24000 frames, or 0.5 s, counted from the position before the
    // locked block.
    EXPECT_NEAR (player.positionSeconds.load(), position + 0.5, 1.0e-9);
}

TEST_F (TakePlayerTest, StopTakeListeningFadesAtOnceAndStopsTheThreadLater)
{
    const auto file = wav ("level.wav", 48000.0, 2, 480000, [] (int, int) { return 0.5f; });
    auto messages = juce::MessageManager::getInstance();

    // What happens between the fade and the late step, and whether that step may still close the
    // source.
    struct Case
    {
        const char* label;
        bool playAgain, ownerGone, stopped;
    };
    const Case cases[] = {
        { "stopped", false, false, true },
        { "played again", true, false, false },
        { "editor gone", false, true, false },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (player.play (file, 48000.0, 0.0));
        ASSERT_TRUE (waitFor ([this] { return ready() > 48000; }));
        mixBlocks (2, 10);

        auto owner = std::make_shared<int> (0);
        stopTakeListening (player, owner);
        EXPECT_FALSE (player.playing.load());

        // 48 samples a block: the level falls with a 5 ms time constant.
        float last = 1.0f;
        for (int b = 0; b < 60; ++b)
        {
            const auto out = mixBlocks (2, 1, 48);
            const float level = out.getMagnitude (0, 48);
            EXPECT_LE (level, last) << c.label;
            last = level;
            // This tenth block starts 9 ms into the fade, where the level is about 0.5 * exp(-1.8)
            // = 0.083, under the limit of 0.1.
            if (b == 9) // after 10 ms
            {
                EXPECT_LT (level, 0.5f * 0.2f) << c.label;
            }
        }
        // A plain exponential would still be near 0.000003 after 60 ms. Exact silence needs the
        // gain to be set to 0 once it is small enough.
        EXPECT_EQ (last, 0.0f) << c.label;
        EXPECT_EQ (player.gain.load(), 0.0f) << c.label;
        EXPECT_NE (player.source, nullptr) << c.label; // the file stays open until the late step

        if (c.playAgain)
        {
            ASSERT_TRUE (player.play (file, 48000.0, 0.25));
        }
        if (c.ownerGone)
            owner.reset();
        // The late step arrives through the message loop. It must find out for itself that the
        // player was started again or that the owner is gone, and then leave the source alone.
        messages->runDispatchLoopUntil (200);

        EXPECT_EQ (player.source == nullptr, c.stopped) << c.label;
        // Checked apart from the source: with the editor gone the file stays open, yet the thread
        // has ended all the same.
        EXPECT_EQ (player.isThreadRunning(), c.playAgain) << c.label;
        player.stop();
    }
}

//==============================================================================
namespace
{
class TakePlayerInBlockTest : public orvo::test::RecorderFixture
{
};
} // namespace

TEST_F (TakePlayerInBlockTest, ListenedTakeReachesOnlyTheOutput)
{
    processor->momentBuffer.prepare (rate);
    const auto file = juce::File (home.path().string()).getChildFile ("take.wav");
    ASSERT_TRUE (writeTestWav (file, rate, 2, 96000, [] (int, int) { return 0.5f; }));

    // Once with the processor awake and once asleep, since a take must be heard even when there is
    // nothing else to process.
    for (const bool asleep : { false, true })
    {
        processor->momentBuffer.prepare (rate / 2); // a fresh, silent moment
        processor->momentBuffer.prepare (rate);
        ASSERT_TRUE (processor->takePlayer.play (file, rate, 0.0));
        ASSERT_TRUE (waitFor ([this] { return processor->takePlayer.source->fifo.getNumReady() > 48000; }));

        recorder->startTake ("listening");
        float heard = 0.0f;
        for (int i = 0; i < 40; ++i)
        {
            // Set again before every block, so that each one finds ten seconds of silence behind
            // it and runs asleep.
            if (asleep)
                processor->silentSamples = (int64_t) (rate * 10);
            block();
            heard = audio.getSample (0, samples - 1);
            EXPECT_EQ (processor->asleep.load(), asleep);
        }
        recorder->stopTake();
        processor->takePlayer.stop();
        EXPECT_NEAR (heard, 0.5f, 1.0e-3f) << asleep;

        double momentRate = 0.0;
        const auto moment = processor->momentBuffer.read (momentRate);
        EXPECT_EQ (moment.getMagnitude (0, moment.getNumSamples()), 0.0f) << asleep;

        juce::WavAudioFormat format;
        auto reader = orvo::test::readerFor (format, recorder->sessionWav);
        ASSERT_NE (reader, nullptr);
        // The take has its full length, so the silence checked below was really recorded and is
        // not just an empty file.
        ASSERT_EQ (reader->lengthInSamples, 40 * samples);
        const auto recorded = orvo::test::readAll (*reader);
        EXPECT_EQ (recorded.getMagnitude (0, recorded.getNumSamples()), 0.0f) << asleep;
    }
}
