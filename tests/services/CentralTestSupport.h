#pragma once

#include "foundation/UiSettings.h"
#include "services/ServiceEndpoints.h"
#include "support/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace orvo::test
{
// Points the central service at a root (a local test server) while it lives.
// The settings file is written at once, without the shared settings' save
// timer, whose thread JUCE ends in a way ThreadSanitizer can't follow.
class CentralAt
{
public:
    explicit CentralAt (const std::string& root) { write (juce::String (root)); }
    ~CentralAt() { write ({}, true); }

private:
    static void write (const juce::String& root, bool remove = false)
    {
        auto options = UiSettings::options();
        options.millisecondsBeforeSaving = 0;
        juce::PropertiesFile file (options);
        if (remove)
            file.removeValue (ServiceEndpoints::centralRootSetting.key);
        else
            file.setValue (ServiceEndpoints::centralRootSetting.key, root);
    }
};

// Runs the message loop until ready() or the time passes; ready()'s last answer.
inline bool pumpMessagesUntil (const std::function<bool()>& ready, int limitMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! ready() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return ready();
}

// A POST to the central service as it must arrive.
inline void expectCentralPost (const SeenRequest& seen, const std::string& target, const std::string& contentType)
{
    EXPECT_EQ (seen.method, "POST");
    EXPECT_EQ (seen.target, target);
    EXPECT_EQ (seen.header ("Accept"), "application/json");
    EXPECT_EQ (seen.header ("Content-Type"), contentType);
}

inline int millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}
} // namespace orvo::test
