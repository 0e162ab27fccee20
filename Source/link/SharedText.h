#pragma once

#include <mutex>

#include <juce_core/juce_core.h>

// A text that one thread replaces while others read it: each side copies
// the string (a reference count) under a short lock.
class SharedText
{
public:
    juce::String get() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return text;
    }

    void set (const juce::String& newText)
    {
        juce::String old = newText;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            std::swap (text, old);
        }
        // The old text is released outside the lock.
    }

private:
    mutable std::mutex mutex;
    juce::String text;
};
