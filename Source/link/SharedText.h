#pragma once

#include <juce_core/juce_core.h>

// A text that one thread replaces while others read it: each side copies
// the string (a reference count) under a spin lock.
class SharedText
{
public:
    juce::String get() const
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return text;
    }

    void set (const juce::String& newText)
    {
        juce::String old = newText;
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            std::swap (text, old);
        }
        // The old text is released outside the lock.
    }

private:
    mutable juce::SpinLock lock;
    juce::String text;
};
