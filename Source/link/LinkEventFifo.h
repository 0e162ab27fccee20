#pragma once

#include <array>
#include <cstdint>

#include <juce_core/juce_core.h>

// One direction of the link's note traffic: short MIDI messages with the sound
// they are for (target 0 this processor, 1..3 a layer child). Writers
// serialise on a spin lock held for one record's copy; the single reader
// takes no lock.
class LinkEventFifo
{
public:
    static constexpr int numSlots = 1024;

    struct Slot
    {
        std::array<uint8_t, 3> bytes {};
        uint8_t length = 0;
        uint8_t target = 0;
    };

    // Any thread. Drops messages longer than 3 bytes, and any message while
    // the FIFO is full; never waits for the reader.
    void push (const uint8_t* bytes, int length, int target) noexcept
    {
        if (bytes == nullptr || length < 1 || length > 3)
            return;

        const juce::SpinLock::ScopedLockType sl (writeLock);
        int start1, size1, start2, size2;
        fifo.prepareToWrite (1, start1, size1, start2, size2);
        if (size1 + size2 < 1)
            return;

        auto& slot = slots[(size_t) (size1 > 0 ? start1 : start2)];
        for (int i = 0; i < length; ++i)
            slot.bytes[(size_t) i] = bytes[i];
        slot.length = (uint8_t) length;
        slot.target = (uint8_t) target;
        fifo.finishedWrite (1);
    }

    // The reader: the oldest record, false when none is ready.
    bool pop (Slot& out) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (1, start1, size1, start2, size2);
        if (size1 + size2 < 1)
            return false;

        out = slots[(size_t) (size1 > 0 ? start1 : start2)];
        fifo.finishedRead (1);
        return true;
    }

    int numReady() const noexcept { return fifo.getNumReady(); }

private:
    // AbstractFifo keeps one slot free.
    juce::AbstractFifo fifo { numSlots + 1 };
    std::array<Slot, numSlots + 1> slots {};
    juce::SpinLock writeLock;
};
