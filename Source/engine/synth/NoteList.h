#pragma once

#include <array>
#include <atomic>

/** Keys held in Mono and Legato modes, oldest first, at most 128. Written on the audio
    thread; the display reads it from the message thread without a lock, so the slots
    are relaxed atomics and a reader tolerates a list that changes under it. */
class NoteList
{
public:
    static constexpr int capacity = 128;

    int size() const noexcept { return count.load (std::memory_order_relaxed); }
    int operator[] (int index) const noexcept { return notes[(size_t) index].load (std::memory_order_relaxed); }

    /** Does nothing when the list is full. */
    void append (int note) noexcept
    {
        const int n = size();
        if (n >= capacity)
            return;
        notes[(size_t) n].store (note, std::memory_order_relaxed);
        count.store (n + 1, std::memory_order_relaxed);
    }

    /** Removes the first entry equal to note, moving the later ones down. */
    void remove (int note) noexcept
    {
        const int n = size();
        for (int i = 0; i < n; ++i)
        {
            if ((*this)[i] != note)
                continue;
            for (int j = i + 1; j < n; ++j)
                notes[(size_t) j - 1].store ((*this)[j], std::memory_order_relaxed);
            count.store (n - 1, std::memory_order_relaxed);
            return;
        }
    }

    bool contains (int note) const noexcept
    {
        for (int i = 0, n = size(); i < n; ++i)
            if ((*this)[i] == note)
                return true;
        return false;
    }

    /** The newest key; only valid when the list is not empty. */
    int newest() const noexcept { return (*this)[size() - 1]; }

    void clear() noexcept { count.store (0, std::memory_order_relaxed); }

private:
    std::array<std::atomic<int>, capacity> notes {};
    std::atomic<int> count { 0 };
};
