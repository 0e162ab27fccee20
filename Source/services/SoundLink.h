#pragma once

#include "services/ServiceThread.h"

#include <juce_core/juce_core.h>

namespace ProblemReport::Central
{
// Asks the central service for the short code of a shared sound as soon as
// it is made ("Orvo sound link"), and puts the short link in place of the
// long one when asked. Held through a std::shared_ptr; dropping the last one
// cuts the request short.
class SoundLink final : public ServiceThread
{
public:
    // Digits 2-9 and capitals without I and O; a code has exactly 8 of them.
    static constexpr const char* codeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    static constexpr int codeLength = 8;
    // The reply is parsed from its first 2000 characters, read from at most 4 bytes each.
    static constexpr int replyCharacterLimit = 2000;

    // Takes the texts over and starts the request at once. applyTo waits up
    // to applyWaitMs for the reply.
    SoundLink (juce::String data, juce::String recipe, juce::String longLink, juce::String shortPrefix,
               int applyWaitMs = 10000);

    // Cancels the request, then waits for the thread (within about a second).
    ~SoundLink() override;

    // Waits for the reply (up to applyWaitMs; not at all once it came), then
    // returns text with every long link replaced by the short prefix and the
    // code, or text unchanged when no code was accepted. Any thread.
    juce::String applyTo (const juce::String& text);

    static bool isValidCode (const juce::String& candidate);

private:
    void exchange() override;

    const juce::String data;
    const juce::String recipe;
    const juce::String longLink;
    const juce::String shortPrefix;
    const juce::String url; // "" when the central service is not configured
    const int applyWaitMs;
    juce::String code;      // under lock; empty until one is accepted
    juce::CriticalSection lock;
    juce::WaitableEvent done { true };
};
} // namespace ProblemReport::Central
