#pragma once

#include <juce_core/juce_core.h>

// A lock shared by all processes of this user, named by a text: an flock on
// a file of that name in the locks folder. The system releases it when the
// holding process dies, however it dies. A name is turned into a file name
// that can't leave the folder (anything but letters, digits, '-', '_' and a
// '.' not in front is written as "%XX"), so names may come from outside.
//
// Within one process two NamedLock objects of one name exclude each other
// like two processes do. Not thread-safe on one object; use one per owner.
class NamedLock
{
public:
    // The lock is not taken yet; folder defaults to Platform::locksFolder().
    explicit NamedLock (const juce::String& name, const juce::File& folder = {});

    // Releases the lock when it is held.
    ~NamedLock();

    // Takes the lock without waiting. True when this object holds it now
    // (also when it already held it). False when another holder has it or
    // the lock file can't be opened; failureReason() tells which.
    bool tryEnter();

    // Releases the lock (nothing when not held).
    void exit();

    bool isHeld() const noexcept { return fd >= 0; }

    // Why the last tryEnter failed: "held" when another holder has the lock,
    // otherwise the system's error text. Empty after a success.
    const juce::String& failureReason() const noexcept { return reason; }

    // The file that stands for the lock.
    const juce::File& file() const noexcept { return lockFile; }

    // The file name a lock name maps to.
    static juce::String fileNameFor (const juce::String& name);

    NamedLock (const NamedLock&) = delete;
    NamedLock& operator= (const NamedLock&) = delete;

private:
    juce::File lockFile;
    juce::String reason;
    int fd = -1;
};
