#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/IsolatedHome.h"

namespace orvo::test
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

// The body of every test program's main: an isolated home is in place before
// anything can cache a home-relative path.
inline int runAllTests (int argc, char** argv)
{
    IsolatedHome home;
    // libcurl honours these; every test talks to 127.0.0.1 directly.
    for (const char* name : { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" })
        unsetenv (name);
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
} // namespace orvo::test
