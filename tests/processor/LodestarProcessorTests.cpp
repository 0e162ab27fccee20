#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"

TEST (LodestarProcessor, FixedBusLayoutIsStereoOutOnly)
{
    LodestarProcessor p;
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (p.checkBusesLayoutSupported (mono));

    juce::AudioProcessor::BusesLayout withInput;
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    withInput.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (withInput));
}

TEST (LodestarProcessor, BasicIdentity)
{
    LodestarProcessor p;
    EXPECT_EQ (p.getName(), "Orvo");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 8.0);
    EXPECT_EQ (p.getValueTree().state.getType().toString(), "LODESTAR21");
}

TEST (LodestarProcessor, ValueTreeHoldsTheWholeLayout)
{
    LodestarProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 670);
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[0])->getParameterID(), "osc1Wave");
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[669])->getParameterID(), "bedMove");
    EXPECT_NE (p.getValueTree().getParameter ("mixChain"), nullptr);
}
