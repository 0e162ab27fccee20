#pragma once

#include <optional>

#include <juce_events/juce_events.h>

// Held by the host calls that write the parameter state's value tree, and
// while a processor is built and while it goes.
//
// A Linux VST3 host calls from its own thread, which is not JUCE's message
// thread until an editor attaches the host's run loop. The message thread
// meanwhile writes parameter values into the same tree (the value tree
// state's timer, which stopping does not wait for), and a value tree and its
// listener lists are not safe from two threads. Holding the message manager
// keeps the two apart; on the message thread itself this costs nothing.
class HostCallLock
{
public:
    HostCallLock() { acquire(); }

    HostCallLock (const HostCallLock&) = delete;
    HostCallLock& operator= (const HostCallLock&) = delete;

    void acquire()
    {
        if (! lock.has_value() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            lock.emplace();
    }

    void release() { lock.reset(); }

private:
    std::optional<juce::MessageManagerLock> lock;
};
