#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"

namespace
{
// A clip whose channel c holds (c + 1) * (i + 1) at sample i.
juce::AudioBuffer<float> rampClip (int channels, int samples)
{
    juce::AudioBuffer<float> clip (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            clip.setSample (c, i, (float) ((c + 1) * (i + 1)));
    return clip;
}

// Plays enough blocks at 48 kHz for the 5 ms fade to settle (level ~1).
void settle (LodestarProcessor& p, int channels)
{
    juce::AudioBuffer<float> out (channels, 4800);
    out.clear();
    p.mixAudition (out);
}
} // namespace

struct AuditionMapping
{
    int clipChannels, outputChannels;
    float expected[2]; // sample value on output channels 0 and 1 at position 0
};

class LodestarProcessorAuditionTest : public ::testing::TestWithParam<AuditionMapping>
{
};

TEST_P (LodestarProcessorAuditionTest, ChannelsMapByClampingToTheClip)
{
    const auto c = GetParam();
    LodestarProcessor p;
    p.currentSampleRate = 48000.0;
    // A one-sample clip repeats the same value, so the settled level shows directly.
    auto clip = rampClip (c.clipChannels, 1);
    p.playBuffer (&clip, 48000.0);
    settle (p, c.outputChannels);

    juce::AudioBuffer<float> out (c.outputChannels, 16);
    out.clear();
    p.mixAudition (out);
    for (int ch = 0; ch < c.outputChannels; ++ch)
        EXPECT_NEAR (out.getSample (ch, 15), c.expected[ch], 1.0e-3f) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Mappings, LodestarProcessorAuditionTest,
                          ::testing::Values (AuditionMapping { 1, 2, { 1.0f, 1.0f } },  // mono on stereo: both
                                             AuditionMapping { 2, 1, { 1.0f, 0.0f } },  // stereo on mono: left
                                             AuditionMapping { 2, 2, { 1.0f, 2.0f } }));

TEST (LodestarProcessorAudition, ClipAtAnotherRateIsResampledAndLoops)
{
    LodestarProcessor p;
    p.currentSampleRate = 48000.0;
    auto clip = rampClip (1, 44100); // one second
    p.playBuffer (&clip, 44100.0);

    juce::AudioBuffer<float> out (1, 100);
    out.clear();
    p.mixAudition (out);
    EXPECT_NEAR (p.auditionPosition, 100 * 0.91875, 1.0e-9);
    EXPECT_NEAR (p.auditionProgress.load(), 100 * 0.91875 / 44100.0, 1.0e-12);

    // Interpolated between samples: the value at position 10 * 0.91875 is 1 + 9.1875.
    const float expectedLevel = out.getSample (0, 10) / (1.0f + 10 * 0.91875f);
    EXPECT_GT (expectedLevel, 0.0f);
    EXPECT_LE (expectedLevel, 1.0f);

    // After one second of output and more, the position has wrapped inside the clip.
    juce::AudioBuffer<float> longer (1, 48000);
    longer.clear();
    p.mixAudition (longer);
    EXPECT_GE (p.auditionPosition, 0.0);
    EXPECT_LT (p.auditionPosition, 44100.0);
    EXPECT_NEAR (p.auditionPosition, std::fmod (48100 * 0.91875, 44100.0), 1.0e-6);
}

TEST (LodestarProcessorAudition, StoppingFadesOutThenAddsNothing)
{
    LodestarProcessor p;
    p.currentSampleRate = 48000.0;
    auto clip = rampClip (1, 1);
    p.playBuffer (&clip, 0.0); // 0: taken as 48 kHz
    settle (p, 2);

    p.playBuffer (nullptr, 48000.0);
    EXPECT_FALSE (p.auditionPlaying.load());
    juce::AudioBuffer<float> out (2, 4800);
    out.clear();
    p.mixAudition (out);
    EXPECT_GT (out.getSample (0, 0), 0.5f);      // fading, not cut
    EXPECT_EQ (out.getSample (0, 4799), 0.0f);   // silent after the fade
    EXPECT_EQ (p.auditionLevel, 0.0f);

    out.clear();
    p.mixAudition (out);
    EXPECT_TRUE (out.hasBeenCleared());

    // An empty buffer stops too; a new clip restarts at position 0.
    juce::AudioBuffer<float> empty (2, 0);
    p.playBuffer (&clip, 48000.0);
    p.playBuffer (&empty, 48000.0);
    EXPECT_FALSE (p.auditionPlaying.load());
    p.playBuffer (&clip, 48000.0);
    EXPECT_TRUE (p.auditionPlaying.load());
    EXPECT_EQ (p.auditionPosition, 0.0);
}

TEST (LodestarProcessorAudition, BusyLockSkipsTheBlock)
{
    LodestarProcessor p;
    p.currentSampleRate = 48000.0;
    auto clip = rampClip (1, 64);
    p.playBuffer (&clip, 48000.0);

    juce::AudioBuffer<float> out (2, 32);
    out.clear();
    {
        const juce::SpinLock::ScopedLockType held (p.auditionLock);
        p.mixAudition (out);
    }
    EXPECT_TRUE (out.hasBeenCleared());
    EXPECT_EQ (p.auditionPosition, 0.0);
}

// The audio block adds the clip after the recorder and the moment buffer took
// the block: it is heard before the first prepare and while the output is muted.
TEST (LodestarProcessorAudition, TheAudioBlockPlaysTheClip)
{
    const auto settledOutput = [] (LodestarProcessor& p)
    {
        auto clip = rampClip (1, 1);
        p.playBuffer (&clip, 48000.0);
        juce::AudioBuffer<float> out (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 8; ++block)
            p.processBlock (out, midi);
        return out;
    };

    LodestarProcessor unprepared;
    const auto silentEngine = settledOutput (unprepared);
    EXPECT_NEAR (silentEngine.getSample (0, 255), 1.0f, 1.0e-3f);
    EXPECT_NEAR (silentEngine.getSample (1, 255), 1.0f, 1.0e-3f);

    LodestarProcessor muted;
    muted.setPlayConfigDetails (0, 2, 48000.0, 256);
    muted.prepareToPlay (48000.0, 256);
    muted.outputMuted = true;
    const auto mutedEngine = settledOutput (muted);
    EXPECT_NEAR (mutedEngine.getSample (0, 255), 1.0f, 1.0e-3f);
    EXPECT_NEAR (mutedEngine.getSample (1, 255), 1.0f, 1.0e-3f);
}
