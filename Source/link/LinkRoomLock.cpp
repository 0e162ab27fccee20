// The machine-wide lock that tells the instances on one machine which rooms
// are hosted here, with a registry of the names this process holds.

#include "link/Link.h"

#include <mutex>
#include <set>

namespace
{
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A name may be registered by more than one Link of this process.
std::multiset<juce::String>& registry()
{
    static std::multiset<juce::String> names;
    return names;
}
} // namespace

juce::String Link::roomLockName (const juce::String& code)
{
    const auto kept = code.trim().toLowerCase().retainCharacters ("0123456789abcdefghijklmnopqrstuvwxyz");
    return kept.isEmpty() ? juce::String() : "Orvo-link-" + kept;
}

void Link::claimRoomLock()
{
    releaseRoomLock();
    heldRoomLockName = roomLockName (roomCode.get());
    if (heldRoomLockName.isEmpty())
        return;

    {
        const std::lock_guard<std::mutex> guard (registryMutex());
        registry().insert (heldRoomLockName);
    }
    roomLock = std::make_unique<NamedLock> (heldRoomLockName);
    if (! roomLock->tryEnter())
        roomLock.reset();
}

void Link::releaseRoomLock()
{
    if (heldRoomLockName.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> guard (registryMutex());
        const auto found = registry().find (heldRoomLockName);
        if (found != registry().end())
            registry().erase (found);
    }
    roomLock.reset();
    heldRoomLockName.clear();
}

bool Link::isRoomTakenHere (const juce::String& code) const
{
    const auto name = roomLockName (code);
    if (name.isEmpty() || name == heldRoomLockName)
        return false;
    {
        const std::lock_guard<std::mutex> guard (registryMutex());
        if (registry().count (name) > 0)
            return true;
    }

    // Only a lock that someone holds counts; a locks folder that can't be
    // written says nothing about other instances.
    NamedLock probe (name);
    if (probe.tryEnter())
        return false;
    return probe.failureReason() == "held";
}
