#pragma once

#include <optional>

#include <juce_events/juce_events.h>

// Held by a host call that writes the parameter state's value tree.
//
// A Linux VST3 host calls from its own thread, which is not JUCE's message
// thread until an editor attaches the host's run loop. The message thread
// meanwhile writes parameter values into the same tree (the value tree
// state's timer), and a value tree and its listener lists are not safe from
// two threads. Holding the message manager keeps the two apart; on the
// message thread itself this costs nothing.
class HostCallLock
{
public:
    HostCallLock()
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            lock.emplace();
    }

    HostCallLock (const HostCallLock&) = delete;
    HostCallLock& operator= (const HostCallLock&) = delete;

private:
    std::optional<juce::MessageManagerLock> lock;
};
