#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include <juce_core/juce_core.h>

// One direction of the link's note traffic: short MIDI messages with the sound
// they belong to (0 this sound, 1..3 a layer slot). Writers serialise on a spin
// lock held for one slot's copy; the single reader takes no lock.
class LinkNoteFifo
{
public:
    static constexpr int numSlots = 1024;

    struct Slot
    {
        std::array<uint8_t, 3> bytes {};
        uint8_t length = 0;
        uint8_t source = 0;
    };

    // Any thread. Drops messages longer than 3 bytes, and any message while
    // the FIFO is full; never waits for the reader.
    void push (const uint8_t* bytes, int length, int source) noexcept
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
        slot.source = (uint8_t) source;
        fifo.finishedWrite (1);
    }

    // The reader: the oldest slot, false when none is ready.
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

// The network link of one processor: rooms, peers and the note, tempo and
// sound exchange between players. The processor creates it on first use and
// ends it first in its destructor.
class Link
{
public:
    Link() = default;

    Link (const Link&) = delete;
    Link& operator= (const Link&) = delete;

    // True while a session runs.
    std::atomic<bool> running { false };

    // The wheels the player holds (bits of the page's), own or received.
    std::atomic<int> wheelHoldMask { 0 };

    // "W" and the mask's low 8 bits.
    juce::MemoryBlock sendWheelHold()
    {
        const uint8_t message[] = { 'W', (uint8_t) (wheelHoldMask.load() & 0xff) };
        return { message, sizeof (message) };
    }

    // Sends the bytes to every linked peer but except; without a network
    // side nobody is linked.
    void broadcast (const juce::MemoryBlock&, const void*) {}

    // The note exchange with the audio block.
    std::atomic<bool> sessionActive { false };
    std::atomic<bool> localMute { false };
    std::atomic<bool> notesReleased { false };
    // Written by the audio side; a stale read only affects a display.
    int lastBend = 8192;
    int lastMod = 0;
    int lastSlide = 0;
    std::array<std::atomic<bool>, 128> remoteNoteOn {};
    std::atomic<int> remoteNoteChanges { 0 };

    LinkNoteFifo outgoingNotes;
    LinkNoteFifo incomingNotes;
};
