#pragma once

#include <array>
#include <cstddef>

// A list with a capacity fixed at compile time, for the audio thread: adding
// to a full list is refused rather than growing.
template <typename T, std::size_t Capacity>
class FixedList
{
public:
    static constexpr int capacity = (int) Capacity;

    int size() const noexcept                { return count; }
    bool isEmpty() const noexcept            { return count == 0; }
    bool isFull() const noexcept             { return count >= capacity; }
    void clear() noexcept                    { count = 0; }

    T& operator[] (int i) noexcept             { return items[(std::size_t) i]; }
    const T& operator[] (int i) const noexcept { return items[(std::size_t) i]; }
    const T& back() const noexcept             { return items[(std::size_t) count - 1]; }

    T* begin() noexcept                      { return items.data(); }
    T* end() noexcept                        { return items.data() + count; }
    const T* begin() const noexcept          { return items.data(); }
    const T* end() const noexcept            { return items.data() + count; }

    // Returns false, and drops the item, when the list is full.
    bool add (const T& item) noexcept
    {
        if (isFull())
            return false;

        items[(std::size_t) count++] = item;
        return true;
    }

    // Removes one entry, keeping the order of the others.
    void removeAt (int index) noexcept
    {
        if (index < 0 || index >= count)
            return;

        for (int i = index; i + 1 < count; ++i)
            items[(std::size_t) i] = items[(std::size_t) i + 1];

        --count;
    }

    template <typename Predicate>
    int indexWhere (Predicate&& matches) const noexcept
    {
        for (int i = 0; i < count; ++i)
            if (matches (items[(std::size_t) i]))
                return i;

        return -1;
    }

    template <typename Predicate>
    void removeWhere (Predicate&& matches) noexcept
    {
        int kept = 0;

        for (int i = 0; i < count; ++i)
            if (! matches (items[(std::size_t) i]))
                items[(std::size_t) kept++] = items[(std::size_t) i];

        count = kept;
    }

private:
    std::array<T, Capacity> items {};
    int count = 0;
};
