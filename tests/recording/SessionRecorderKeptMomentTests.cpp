/*
 * Checks the moment kept on disk as a pair of files, a WAV for the sound and a gestures file for
 * the frames of values. The tests write a pair through SessionRecorder or lay down damaged files
 * by hand, then read it back into the fixture's members. The WAV decides for the pair: when it is
 * too old or breaks a rule both files are deleted, while bad gestures cost only the frames. The
 * last test writes and reads on two threads to show that a pair is read whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "recording/SessionRecorder.h"
#include "recording/WavFixture.h"
#include "support/IsolatedHome.h"

namespace
{
using orvo::test::IsolatedHome;

// A moment whose samples and frames carry one mark, so a pair read back
// shows whether its two files belong together.
struct Moment
{
    juce::AudioBuffer<float> audio;
    std::vector<MomentFrame> frames;
};

// The left channel holds the mark throughout, the right a ramp repeating every 100 samples. In the
// frames the sign alternates by value and the size shrinks by frame without reaching zero (10
// frames end at 1 - 9/11 = 0.18 of the mark), so a lost or moved frame shows.
Moment markedMoment (int samples, int frames, float mark)
{
    Moment m { juce::AudioBuffer<float> (2, samples), std::vector<MomentFrame> ((size_t) frames) };
    for (int i = 0; i < samples; ++i)
    {
        m.audio.setSample (0, i, mark);
        m.audio.setSample (1, i, -mark * (float) (i % 100) / 100.0f);
    }
    for (int k = 0; k < frames; ++k)
        for (int v = 0; v < MomentFrame::numValues; ++v)
            m.frames[(size_t) k].set (v, mark * (v % 2 == 0 ? 1.0 : -1.0) * (1.0 - k / (double) (frames + 1)));
    return m;
}

class KeptMoment : public ::testing::Test
{
protected:
    juce::File wav() const { return folder.getChildFile ("kept.wav"); }
    juce::File gestures() const { return folder.getChildFile ("kept.gestures"); }

    bool write (const Moment& m, double rate = 48000.0)
    {
        return SessionRecorder::writeKeptMoment (folder, m.audio, rate, m.frames);
    }
    // Reads into the fixture's audio, rate and frames, which the tests then inspect.
    bool read()
    {
        return SessionRecorder::readKeptMoment (folder, audio, rate, frames);
    }
    // Writes a raw gestures file: one int, which must be 15 to be accepted, then frameCount frames
    // of 16-bit values.
    void writeGestures (int firstValue, int frameCount, std::int16_t value)
    {
        juce::FileOutputStream out (gestures());
        // FileOutputStream opens an existing file at its end, so without the rewind and the cut
        // the old content would stay in front.
        out.setPosition (0);
        out.truncate();
        out.writeInt (firstValue);
        for (int i = 0; i < frameCount * MomentFrame::numValues; ++i)
            out.writeShort (value);
    }
    // Ages the WAV alone, as its time stands for the pair; a negative age lies in the future.
    void setAge (double seconds)
    {
        ASSERT_TRUE (wav().setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (seconds)));
    }

    // Must come before folder, so that keptMomentFolder() runs with the isolated home in place.
    IsolatedHome home;
    juce::File folder = SessionRecorder::keptMomentFolder();
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    std::vector<MomentFrame> frames;
};
} // namespace

TEST_F (KeptMoment, APairComesBackAsItWasWritten)
{
    const auto m = markedMoment (24000, 50, 0.5f);
    ASSERT_FALSE (folder.exists());
    ASSERT_TRUE (write (m, 44100.0));
    EXPECT_TRUE (wav().existsAsFile());
    // The leading int and 50 frames of 15 two-byte values: 1504 bytes.
    EXPECT_EQ (gestures().getSize(), 4 + 50 * 30);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2); // no temporary file left

    ASSERT_TRUE (read());
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 24000);
    for (int i : { 0, 99, 12345, 23999 })
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (audio.getSample (c, i), m.audio.getSample (c, i), 1.0 / 32767.0) << c << " " << i;
    EXPECT_EQ (frames, m.frames);
}

TEST_F (KeptMoment, FreshForADayAndUpToAMinuteAhead)
{
    struct Case
    {
        const char* name;
        double ageSeconds;
        bool kept;
    };
    const Case cases[] = {
        { "23 hours old", 23.0 * 3600.0, true },
        { "25 hours old", 25.0 * 3600.0, false },
        { "2 minutes ahead", -120.0, false },
        { "30 seconds ahead", -30.0, true },
    };
    for (const auto& c : cases)
    {
        // Written anew each round, since reading a stale pair deletes it.
        ASSERT_TRUE (write (markedMoment (4800, 10, 0.25f)));
        setAge (c.ageSeconds);
        EXPECT_EQ (read(), c.kept) << c.name;
        EXPECT_EQ (wav().existsAsFile(), c.kept) << c.name;
        EXPECT_EQ (gestures().existsAsFile(), c.kept) << c.name;
        if (c.kept)
        {
            EXPECT_EQ (frames.size(), 10u) << c.name;
        }
    }

    SessionRecorder::deleteKeptMoment (folder);
    EXPECT_FALSE (SessionRecorder::keptMomentIsFresh (folder));
    EXPECT_FALSE (read());
}

TEST_F (KeptMoment, AWavThatBreaksTheRulesTakesTheGesturesWithIt)
{
    struct Case
    {
        const char* name;
        int channels;
        double wavRate;
        int samples;
    };
    // Each row breaks one rule and gets acceptable gestures beside it, so their deletion can only
    // come from the WAV.
    const Case cases[] = {
        { "121 s at 48 kHz", 2, 48000.0, 121 * 48000 },
        { "mono", 1, 48000.0, 48000 },
        { "4 kHz", 2, 4000.0, 4000 },
        { "no frames", 2, 48000.0, 0 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (orvo::test::writeTestWav (wav(), c.wavRate, c.channels, c.samples, [] (int, int) { return 0.0f; }));
        writeGestures (15, 3, 100);
        EXPECT_FALSE (read()) << c.name;
        EXPECT_FALSE (wav().exists()) << c.name;
        EXPECT_FALSE (gestures().exists()) << c.name;
    }

    // 120 s and one frame is still a moment.
    ASSERT_TRUE (orvo::test::writeTestWav (wav(), 8000.0, 2, 120 * 8000 + 1, [] (int, int) { return 0.0f; }));
    EXPECT_TRUE (read());
}

TEST_F (KeptMoment, GesturesOnlyCostTheirFrames)
{
    ASSERT_TRUE (write (markedMoment (24000, 10, 0.5f))); // 0.5 s: at most 52 frames

    struct Case
    {
        const char* name;
        int firstValue;
        int frameCount;
        size_t expected;
    };
    // A wrong first int drops all the frames, 200 are cut to the 52 that the audio allows, and 7
    // stay 7. The audio comes back whole in each case.
    const Case cases[] = {
        { "another kind of file", 14, 10, 0 },
        { "only the mark", 15, 0, 0 },
        { "more than the audio allows", 15, 200, 52 },
        { "fewer", 15, 7, 7 },
    };
    for (const auto& c : cases)
    {
        writeGestures (c.firstValue, c.frameCount, -1234);
        ASSERT_TRUE (read()) << c.name;
        EXPECT_EQ (audio.getNumSamples(), 24000) << c.name;
        ASSERT_EQ (frames.size(), c.expected) << c.name;
        for (const auto& f : frames)
            EXPECT_EQ (f.values[14], -1234) << c.name;
    }

    gestures().deleteFile();
    ASSERT_TRUE (read());
    EXPECT_EQ (audio.getNumSamples(), 24000);
    EXPECT_TRUE (frames.empty());
}

TEST_F (KeptMoment, AnEmptyMomentIsNeverWritten)
{
    // Five frames but no samples: having no audio is enough to make a moment empty.
    const Moment empty { juce::AudioBuffer<float> (2, 0), std::vector<MomentFrame> (5) };
    EXPECT_FALSE (write (empty));
    EXPECT_FALSE (folder.exists());

    // Nor does it replace a pair already kept.
    ASSERT_TRUE (write (markedMoment (4800, 10, 0.25f)));
    EXPECT_FALSE (write (empty));
    ASSERT_TRUE (read());
    EXPECT_EQ (audio.getNumSamples(), 4800);
    EXPECT_EQ (frames.size(), 10u);
}

TEST_F (KeptMoment, AReaderNeverSeesHalfOfTwoPairs)
{
    // The pairs differ in length, frame count and mark, so the WAV of one with the gestures of the
    // other can be told.
    const Moment pairs[] = { markedMoment (4800, 10, 0.25f), markedMoment (9600, 20, -0.5f) };
    std::atomic<bool> done { false };
    std::thread writer ([&]
                        {
                            for (int i = 0; i < 60; ++i)
                                EXPECT_TRUE (write (pairs[i % 2]));
                            done = true;
                        });

    int reads = 0;
    int mixed = 0;
    // Goes on after the writer has finished until one read has succeeded, so the loop cannot end
    // without having compared a pair.
    while (! done.load() || reads == 0)
    {
        juce::AudioBuffer<float> a;
        double r = 0.0;
        std::vector<MomentFrame> f;
        if (! SessionRecorder::readKeptMoment (folder, a, r, f))
            continue;
        ++reads;
        // The length of the WAV says which pair to expect; the frames and the first sample must
        // then agree with it.
        const auto& expected = pairs[a.getNumSamples() == 4800 ? 0 : 1];
        const bool same = a.getNumSamples() == expected.audio.getNumSamples() && f == expected.frames
                          && std::abs (a.getSample (0, 0) - expected.audio.getSample (0, 0)) < 1.0e-4f;
        mixed += same ? 0 : 1;
    }
    writer.join();
    EXPECT_GT (reads, 0);
    EXPECT_EQ (mixed, 0);
}
