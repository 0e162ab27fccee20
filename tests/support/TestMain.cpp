#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/IsolatedHome.h"

namespace
{
// JUCE's message manager and singletons live for the whole test run.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
} // namespace

int main (int argc, char** argv)
{
    // Before anything can cache a home-relative path.
    orvo::test::IsolatedHome home;
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
