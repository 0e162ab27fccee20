/*
 * Covers what passes between the processor and its page: controller values coming in, controller
 * values and modulation activity going out, and the scope and spectrum pictures. The tests reach
 * into the processor's shared slots and rings directly, where -1 stands for an empty controller
 * slot. Samples are fed first and a snapshot is taken afterwards, which works on what the rings
 * hold at that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processor/LodestarProcessor.h"
#include "support/AllocationCounter.h"
#include "support/IsolatedHome.h"

namespace
{
class ProcessorExpressionTest : public ::testing::Test
{
protected:
    orvo::test::IsolatedHome home;
    LodestarProcessor p;

    // Feeds the same samples to both channels.
    template <typename Signal>
    void feedScope (int count, Signal signal)
    {
        std::vector<float> samples ((size_t) count);
        for (int n = 0; n < count; ++n)
            samples[(size_t) n] = signal (n);
        // The processor averages the two channels, so equal ones leave the signal as it is.
        p.feedScope (samples.data(), samples.data(), count);
    }
};

constexpr double twoPi = juce::MathConstants<double>::twoPi;
} // namespace

TEST_F (ProcessorExpressionTest, PageControllerValuesAreScaledRoundedAndClamped)
{
    struct Case
    {
        const char* name;
        float value;
        LodestarProcessor::PageController slot;
        int expected;
    };
    // Pitch is scaled by 16383; mod, slide and pressure by 127, so 0.1 * 127 = 12.7 gives 13.
    // Sustain is a switch that needs more than 0.5. NaN fails ordered comparisons, so a range
    // check alone need not stop it; it has to end at 0.
    const Case cases[] = {
        { "pitch", 0.5f, LodestarProcessor::pagePitch, 8192 }, // 8191.5 rounds to even
        { "pitch", 2.0f, LodestarProcessor::pagePitch, 16383 },
        { "pitch", -1.0f, LodestarProcessor::pagePitch, 0 },
        { "mod", 1.0f, LodestarProcessor::pageMod, 127 },
        { "mod", 0.1f, LodestarProcessor::pageMod, 13 },
        { "slide", 0.25f, LodestarProcessor::pageSlide, 32 },
        { "pressure", 0.7f, LodestarProcessor::pagePressure, 89 },
        { "sustain", 0.5f, LodestarProcessor::pageSustain, 0 },
        { "sustain", 0.51f, LodestarProcessor::pageSustain, 127 },
        { "pressure", std::numeric_limits<float>::quiet_NaN(), LodestarProcessor::pagePressure, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + juce::String (c.value));
        // Emptied first, so a value left by the case before cannot pass for this one.
        p.pageControllerIn[(size_t) c.slot] = -1;
        p.setPageController (c.name, c.value);
        EXPECT_EQ (p.pageControllerIn[(size_t) c.slot].load(), c.expected);
    }

    for (auto& slot : p.pageControllerIn)
        slot = -1;
    for (const auto* name : { "Pitch", "modwheel", "" })
        p.setPageController (name, 1.0f);
    for (const auto& slot : p.pageControllerIn)
        EXPECT_EQ (slot.load(), -1);
}

TEST_F (ProcessorExpressionTest, LetGoNoteSetsOneBitPerKey)
{
    // Note 128 would fall in word 128 / 32 = 4, past words 0..3.
    p.letGoNote (128);
    p.letGoNote (-1);
    for (const auto& word : p.letGoMask)
        EXPECT_EQ (word.load(), 0u);

    p.letGoNote (60);
    p.letGoNote (0);
    p.letGoNote (127);
    p.letGoNote (60);
    EXPECT_EQ (p.letGoMask[0].load(), 1u);
    // 60 is 32 + 28. It was let go twice, and the bit is set rather than added, or it would have
    // carried into bit 29.
    EXPECT_EQ (p.letGoMask[1].load(), 1u << 28);
    EXPECT_EQ (p.letGoMask[2].load(), 0u);
    EXPECT_EQ (p.letGoMask[3].load(), 1u << 31);
}

TEST_F (ProcessorExpressionTest, ControllerValuesAreTakenOnce)
{
    EXPECT_TRUE (p.takeControllerValues().isVoid());

    p.expressionOut[1] = 0.25f;
    EXPECT_EQ (juce::JSON::toString (p.takeControllerValues(), true), R"({"mod": 0.25})");
    EXPECT_TRUE (p.takeControllerValues().isVoid());

    // 0 is a real value, which is why -1 and not 0 marks an empty slot. The answer follows slot
    // order, not the order of writing.
    p.expressionOut[2] = 0.0f;
    p.expressionOut[0] = 0.5f;
    EXPECT_EQ (juce::JSON::toString (p.takeControllerValues(), true), R"({"pitch": 0.5, "slide": 0.0})");
    for (const auto& slot : p.expressionOut)
        EXPECT_EQ (slot.load(), -1.0f);
}

TEST_F (ProcessorExpressionTest, ModulationActivitySplitsDestinationsAndSources)
{
    // publishActivity gets bare pointers without lengths, so these sizes have to cover what it
    // reads. The first and last elements are set, so a shift by one would show.
    std::array<float, 55> destinations {};
    std::array<float, 38> sources {};
    destinations[0] = 0.5f;
    destinations[54] = -1.0f;
    sources[0] = 0.25f;
    sources[37] = 1.0f;
    p.publishActivity (destinations.data(), sources.data());

    auto activity = p.modulationActivity();
    EXPECT_TRUE ((bool) activity["active"]);
    ASSERT_EQ (activity["dest"].size(), 55);
    ASSERT_EQ (activity["src"].size(), 38);
    EXPECT_EQ ((float) activity["dest"][0], 0.5f);
    EXPECT_EQ ((float) activity["dest"][54], -1.0f);
    EXPECT_EQ ((float) activity["src"][0], 0.25f);
    EXPECT_EQ ((float) activity["src"][37], 1.0f);
    EXPECT_TRUE (juce::JSON::toString (activity, true).startsWith (R"({"active": true, "dest": [0.5, 0.0,)"));

    p.clearActivity();
    EXPECT_FALSE ((bool) p.modulationActivity()["active"]);
}

TEST_F (ProcessorExpressionTest, SilentScopeIsFlat)
{
    const auto scope = p.scopeSnapshot();
    ASSERT_EQ (scope["points"].size(), 128);
    for (const auto& point : *scope["points"].getArray())
        EXPECT_EQ ((float) point, 0.0f);
    EXPECT_EQ ((float) scope["peak"], 0.0f);
}

TEST_F (ProcessorExpressionTest, ScopeStartsAtTheLastRisingCrossingBeforeTheMiddle)
{
    // Period 100, rising through zero between samples at n = 37.5 + 100 m.
    const auto sine = [] (int n) { return (float) (0.8 * std::sin (twoPi * (n - 37.5) / 100.0)); };

    // 512 samples more than the ring holds: the oldest kept sample is n = 512,
    // so the crossings lie at ring positions 25.5 + 100 m and the last one at or
    // before 1024 starts at 926.
    feedScope (2048 + 512, sine);
    // 2560 samples in a ring of 2048 wrap to 512, which is also where the oldest sample sits.
    EXPECT_EQ (p.scopeWriteIndex.load(), 512);

    const auto scope = p.scopeSnapshot();
    ASSERT_EQ (scope["points"].size(), 128);
    float peak = 0.0f;
    for (int point = 0; point < 128; ++point)
    {
        // A point is the mean of 8 samples, so 128 points take 1024; a start at or before 1024
        // leaves that many in the ring. Point 0 covers signal samples 1438 to 1445, just after the
        // crossing at 1437.5.
        double sum = 0.0;
        for (int j = 0; j < 8; ++j)
            sum += sine (512 + 926 + 8 * point + j);
        EXPECT_NEAR ((float) scope["points"][point], sum / 8.0, 1.0e-5) << point;
        peak = std::max (peak, (float) std::abs (sum / 8.0));
    }
    EXPECT_GT ((float) scope["points"][0], 0.0f);
    EXPECT_NEAR ((float) scope["peak"], peak, 1.0e-5);
}

TEST_F (ProcessorExpressionTest, ScopeFeedReturnsTheBlockPeakWithoutAllocating)
{
    const float left[] = { 0.2f, -0.9f, 0.4f };
    const float right[] = { 0.0f, -0.5f, 0.4f };

    orvo::test::AllocationCounter allocations;
    const float peak = p.feedScope (left, right, 3);
    p.feedSpectrum (left, right, 3);
    EXPECT_EQ (allocations.count(), 0);

    // The channel means are 0.1, -0.7 and 0.4. The peak is the largest magnitude, while the ring
    // keeps the sign.
    EXPECT_FLOAT_EQ (peak, 0.7f);
    EXPECT_FLOAT_EQ (p.scopeRing[1].load(), -0.7f);
    EXPECT_FLOAT_EQ (p.spectrumRing[2].load(), 0.4f);
    EXPECT_EQ (p.spectrumWriteIndex.load(), 3);
}

TEST_F (ProcessorExpressionTest, SpectrumNeedsARateAndFloorsAtMinus120)
{
    EXPECT_TRUE (p.spectrumSnapshot().isEmpty());

    p.currentSampleRate = 48000.0;
    const auto silent = p.spectrumSnapshot();
    ASSERT_EQ (silent.size(), 96);
    // The ring holds zeros, whose logarithm is not finite, so the floor is what gives -120.
    for (const auto& band : silent)
        EXPECT_EQ ((double) band, -120.0);
}

TEST_F (ProcessorExpressionTest, FullScaleSineOnABinReadsZeroDecibelsInItsBand)
{
    p.currentSampleRate = 48000.0;
    const double binWidth = 48000.0 / 4096.0;
    // On bin 85 exactly 85 periods fit in 4096 samples, so the window spreads the tone to the
    // neighbouring bins and hardly further.
    const double frequency = 85 * binWidth; // about 996 Hz

    std::vector<float> samples (4096);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = (float) std::sin (twoPi * frequency * (double) n / 48000.0);
    p.feedSpectrum (samples.data(), samples.data(), (int) samples.size());

    const auto bands = p.spectrumSnapshot();
    ASSERT_EQ (bands.size(), 96);

    int loudest = 0;
    for (int n = 1; n < 96; ++n)
        if ((double) bands[n] > (double) bands[loudest])
            loudest = n;

    // The Hann window's gain of one half and the 1/1024 scale cancel at 4096 points.
    EXPECT_NEAR ((double) bands[loudest], 0.0, 0.2);
    // The bands split 20 Hz to 20 kHz into 96 equal ratios; the tone lies in band 54, about 974 to
    // 1047 Hz. One bin of slack each way allows for the window's spread.
    const double bandLow = 20.0 * std::pow (1000.0, loudest / 96.0);
    const double bandHigh = 20.0 * std::pow (1000.0, (loudest + 1) / 96.0);
    EXPECT_LE (bandLow, frequency + binWidth);
    EXPECT_GE (bandHigh, frequency - binWidth);

    // Far from the tone the window's side lobes are deep.
    EXPECT_LT ((double) bands[10], -80.0);
    EXPECT_LT ((double) bands[90], -80.0);
    for (const auto& band : bands)
        EXPECT_EQ ((double) band, std::round ((double) band * 10.0) / 10.0);
}
