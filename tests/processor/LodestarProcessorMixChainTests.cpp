/*
 * Runs constant blocks through the mix chain and compares the result with a second processor or
 * with worked numbers. A new mixChain order is not applied at once: chainFade falls to 0 under the
 * old order, chainOrder then switches, and the fade rises again. The remaining tests call the
 * helpers that turn parameters into effect settings. There, activityValues holds one modulation
 * offset per destination index, added on top of the parameter's own value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "processor/ProcessorFixture.h"
#include "support/AllocationCounter.h"

using orvo::test::PreparedProcessorTest;

namespace
{
constexpr int fadeSamples = 480; // 10 ms at 48 kHz

// A fresh block is needed for each pass, because runMixChain writes its output over its input.
juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}
} // namespace

class LodestarProcessorMixChainTest : public PreparedProcessorTest
{
protected:
    // Every unit neutral, so the chain's order does not change the sound.
    static void neutral (LodestarProcessor& p)
    {
        for (const auto* id : { "chorusMix", "delayMix", "reverbMix", "phaserMix", "crushMix", "bedLevel", "analog" })
            set (p, id, 0.0f);
    }
};

// The reference gets the same input but never the new order, so the ratio between the two outputs
// is the fade gain alone. The checks need a block of at least 480 samples, as each half of the
// fade must finish within one block.
TEST_F (LodestarProcessorMixChainTest, OrderChangeFadesOutOverTenMillisecondsThenInWithTheNewOrder)
{
    LodestarProcessor reference;
    prepare (reference);
    neutral (processor);
    neutral (reference);

    // Settle both on the same input first.
    for (auto* p : { &processor, &reference })
        for (int i = 0; i < 8; ++i)
        {
            auto block = constantBlock (2, blockSamples, 0.25f);
            p->runMixChain (block);
        }

    set ("mixChain", 1.0f);
    auto changed = constantBlock (2, blockSamples, 0.25f);
    auto kept = constantBlock (2, blockSamples, 0.25f);
    processor.runMixChain (changed);
    reference.runMixChain (kept);

    // The old order fades out and holds silence to the end of the block.
    for (int i = 0; i < blockSamples; ++i)
    {
        // The gain has already dropped at the first sample: 479/480 at i = 0, one half at i = 239,
        // and 0 from i = 479 onwards.
        const auto expected = juce::jmax (0.0f, 1.0f - (float) (i + 1) / fadeSamples);
        ASSERT_NEAR (changed.getSample (0, i), kept.getSample (0, i) * expected, 1.0e-4f) << i;
    }
    // The switch has happened by the end of the block, while the output is silent, so the change
    // of order itself cannot click.
    EXPECT_EQ (processor.chainOrder, 1);

    auto next = constantBlock (2, blockSamples, 0.25f);
    auto nextKept = constantBlock (2, blockSamples, 0.25f);
    processor.runMixChain (next);
    reference.runMixChain (nextKept);
    for (int i = 0; i < blockSamples; ++i)
    {
        // The mirror image of the fade-out: 1/480 at i = 0, one half at i = 239, and full level
        // from i = 479.
        const auto expected = juce::jmin (1.0f, (float) (i + 1) / fadeSamples);
        ASSERT_NEAR (next.getSample (1, i), nextKept.getSample (1, i) * expected, 1.0e-3f) << i;
    }
    EXPECT_FLOAT_EQ (processor.chainFade, 1.0f);
}

TEST_F (LodestarProcessorMixChainTest, ChangeBackBeforeSilenceFadesStraightBackIn)
{
    neutral (processor);
    set ("mixChain", 7.0f);
    // 200 samples are fewer than the 480 of a full fade, so the gain stops at 1 - 200/480, about
    // 0.583, and the old order is still running.
    auto block = constantBlock (2, 200, 0.25f);
    processor.runMixChain (block);
    EXPECT_NEAR (processor.chainFade, 1.0f - 200.0f / fadeSamples, 1.0e-4f);

    set ("mixChain", 0.0f);
    // The 200 samples that took the gain down bring it back to exactly 1. Fading to silence first
    // would use up the whole block and leave the gain far below that.
    block = constantBlock (2, 200, 0.25f);
    processor.runMixChain (block);
    EXPECT_EQ (processor.chainOrder, 0);
    EXPECT_FLOAT_EQ (processor.chainFade, 1.0f);
}

TEST_F (LodestarProcessorMixChainTest, MonoBusRunsAsAPairAndSkipsTheStereoImage)
{
    neutral (processor);
    LodestarProcessor centred;
    prepare (centred);
    neutral (centred);

    // A hard balance would change a stereo pair; the mono bus never reaches it.
    set ("balance", -1.0f);
    for (int i = 0; i < 4; ++i)
    {
        auto mono = constantBlock (1, blockSamples, 0.25f);
        auto reference = constantBlock (1, blockSamples, 0.25f);
        processor.runMixChain (mono);
        centred.runMixChain (reference);
        for (int s = 0; s < blockSamples; ++s)
            ASSERT_FLOAT_EQ (mono.getSample (0, s), reference.getSample (0, s));
    }
}

TEST_F (LodestarProcessorMixChainTest, ZeroOffsetsPassPlainValuesAndOffsetsMoveInTheNormalisedRange)
{
    // The destination is the index into activityValues whose offset belongs to that parameter.
    struct Case { const char* id; int destination; float value; };
    const Case cases[] = {
        { "chorusMix", 35, 0.3f }, { "delayMix", 36, 0.4f }, { "delayFeedback", 37, 0.5f }, { "delayTime", 38, 0.7f },
        { "reverbMix", 39, 0.2f }, { "reverbSize", 40, 0.9f }, { "phaserMix", 41, 0.6f }, { "phaserRate", 42, 1.3f },
        { "crushMix", 43, 0.1f }, { "eqLowCut", 44, 120.0f }, { "eqHighCut", 45, 9000.0f }, { "eqMidGain", 46, 3.0f },
        { "eqMidFreq", 47, 2500.0f }, { "hdriveAmount", 48, 6.0f }, { "hdriveMix", 49, 0.5f }, { "compMix", 50, 0.75f },
        { "stereoWidth", 51, 1.5f }, { "balance", 52, -0.25f }, { "bedLevel", 53, 0.35f }, { "bedTone", 54, 4000.0f },
    };

    for (const auto& c : cases)
    {
        set (c.id, c.value);
        // Read back instead of using c.value, since setting a parameter can round it. The
        // comparison is exact because an unmodulated value must not drift through a conversion to
        // the normalised range and back.
        const auto plain = processor.parameters.getRawParameterValue (c.id)->load();
        EXPECT_EQ (processor.modulatedValue (c.id, c.destination), plain) << c.id;
    }

    // Linear 0..1: an offset adds directly and stops at the range's end.
    set ("chorusMix", 0.5f);
    // 0.5 + 0.25 gives 0.75. Offsets of 2 and -2 would give 2.5 and -1.5, so they are held to 1
    // and 0.
    processor.activityValues[35] = 0.25f;
    EXPECT_NEAR (processor.modulatedValue ("chorusMix", 35), 0.75f, 1.0e-6f);
    processor.activityValues[35] = 2.0f;
    EXPECT_FLOAT_EQ (processor.modulatedValue ("chorusMix", 35), 1.0f);
    processor.activityValues[35] = -2.0f;
    EXPECT_FLOAT_EQ (processor.modulatedValue ("chorusMix", 35), 0.0f);
}

TEST_F (LodestarProcessorMixChainTest, SyncedDelayTimeFollowsTempoDivisionAndOffset)
{
    // The division is an index, not a number of beats: 5 is one beat and 0 is sixteen. One beat at
    // 120 BPM lasts 60 / 120 = 0.5 s, which an offset of 1 doubles and -1 halves. Sixteen beats at
    // 20 BPM would be 48 s, held to 5 s.
    struct Case { double bpm; int division; float offset; float seconds; };
    const Case cases[] = {
        { 120.0, 5, 0.0f, 0.5f },  // one beat
        { 120.0, 5, 1.0f, 1.0f },  // the Delay Time offset doubles it
        { 120.0, 5, 3.0f, 1.0f },  // the offset counts only up to one octave
        { 20.0, 0, 0.0f, 5.0f },   // 16 beats at 20 BPM is capped
        { 120.0, 5, -1.0f, 0.25f },
    };

    set ("delayBpm", 1.0f);
    for (const auto& c : cases)
    {
        processor.currentBpm = c.bpm;
        set ("delayDiv", (float) c.division);
        processor.activityValues[38] = c.offset;
        EXPECT_NEAR (processor.delayTimeSetting(), c.seconds, 1.0e-5f) << c.bpm << " " << c.division << " " << c.offset;
    }

    set ("delayBpm", 0.0f);
    // The last case left -1 here, which would otherwise still shift the unsynced time.
    processor.activityValues[38] = 0.0f;
    set ("delayTime", 0.8f);
    EXPECT_FLOAT_EQ (processor.delayTimeSetting(), processor.parameters.getRawParameterValue ("delayTime")->load());
}

TEST_F (LodestarProcessorMixChainTest, ReverbSettingsFollowMixSizeAndAnalog)
{
    set ("analog", 0.0f);
    set ("reverbMix", 0.0f);
    set ("reverbSize", 0.5f);
    auto s = processor.reverbSettings();
    EXPECT_FLOAT_EQ (s.damping, 0.35f);
    EXPECT_FLOAT_EQ (s.dryLevel, 0.5f);
    EXPECT_FLOAT_EQ (s.wetLevel, 0.0f);
    EXPECT_FLOAT_EQ (s.roomSize, 0.64f);

    // The size stays at 0.5, so the second reading differs through analog and mix alone. At full
    // mix the dry level falls from 0.5 to 0.25, not to zero.
    set ("analog", 1.0f);
    set ("reverbMix", 1.0f);
    s = processor.reverbSettings();
    EXPECT_FLOAT_EQ (s.damping, 0.65f);
    EXPECT_FLOAT_EQ (s.wetLevel, 0.2f);
    EXPECT_FLOAT_EQ (s.dryLevel, 0.25f);
    EXPECT_FLOAT_EQ (s.width, 1.0f);
}

TEST_F (LodestarProcessorMixChainTest, AnalogAtZeroIsAPlainLowPassAndHalfPassesTheSaturationUnchanged)
{
    neutral (processor);
    // A settled DC level passes the one-pole filter; the saturation curve
    // leaves 0.5 where it is at any amount.
    for (const float amount : { 0.0f, 1.0f })
    {
        set ("analog", amount);
        processor.resetEffects();
        juce::AudioBuffer<float> block;
        // The low-pass needs time to reach the constant input, so ten blocks are run and just the
        // last sample of the last one is checked.
        for (int i = 0; i < 10; ++i)
        {
            block = constantBlock (2, blockSamples, 0.5f);
            processor.runMixChain (block);
        }
        EXPECT_NEAR (block.getSample (0, blockSamples - 1), 0.5f, 1.0e-3f) << amount;
    }
}

TEST_F (LodestarProcessorMixChainTest, ChainMetersFollowThePeak)
{
    // The second argument is the time covered, in samples: one second at 48 kHz is enough to bring
    // the meter within 0.001 of the peak.
    processor.updateChainMeters (1.0f, 48000);
    EXPECT_NEAR (processor.voiceControls.modulationInputs[VoiceControls::outputLevelInput], 1.0f, 1.0e-3f);

    for (int i = 0; i < 20; ++i)
        processor.updateChainMeters (0.0f, 48000);
    // Twenty seconds of silence must end at zero itself, since this comparison leaves almost no
    // room for a small remainder. The meter is a modulation input, so a leftover would keep acting
    // on the sound.
    EXPECT_FLOAT_EQ (processor.voiceControls.modulationInputs[VoiceControls::outputLevelInput], 0.0f);
}

TEST_F (LodestarProcessorMixChainTest, MixStageAndEffectResetDoNotAllocate)
{
    // Everything is switched on so that the count covers the effects' working paths and not just
    // their bypasses.
    for (const auto* id : { "chorusMix", "delayMix", "reverbMix", "phaserMix", "crushMix", "bedLevel", "compOn",
                            "gateOn", "eqOn", "expOn", "hdriveOn" })
        set (id, 1.0f);
    processor.spectrumOn = true;
    // A zero offset returns the plain parameter value, so one non-zero offset is needed to take
    // modulatedValue through its conversion.
    processor.activityValues[36] = 0.1f;

    // Both blocks are made before counting and reused, each pass processing the previous output,
    // because a new buffer would allocate.
    auto stereo = constantBlock (2, blockSamples, 0.1f);
    auto mono = constantBlock (1, blockSamples, 0.1f);
    processor.runMixChain (mono); // the first mono block sizes its scratch

    orvo::test::AllocationCounter counter;
    for (int i = 0; i < 4; ++i)
    {
        processor.runMixChain (stereo);
        processor.runMixChain (mono);
        processor.updateChainMeters (0.1f, blockSamples);
    }
    processor.resetEffects();
    EXPECT_EQ (counter.count(), 0);
}
