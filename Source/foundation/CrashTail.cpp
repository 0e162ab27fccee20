/*
 * Keeps the newest log lines in a fixed ring that a crash handler can read without a lock. push
 * brackets its slot change with two steps of a sequence counter; snapshot copies the ring and
 * accepts the copy only if the counter was even and has not moved.
 */
#include "foundation/CrashTail.h"

#include <cstring>
#include <ctime>

void CrashTail::push (const char* utf8, size_t length) noexcept
{
    if (length > lineBytes)
    {
        length = lineBytes;
        // Steps back until the first byte left out starts a character: if the limit falls on a
        // character's third byte, length drops by 2.
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
            --length;
    }

    // Odd while the slots change: a reader seeing odd, or a changed count, retries.
    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    auto& slot = slots[pushed % lineCount];
    std::memcpy (slot.bytes, utf8, length);
    slot.length = length;
    ++pushed;

    sequence.store (s + 2, std::memory_order_release);
}

size_t CrashTail::snapshot (char* out, size_t capacity) const noexcept
{
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1) == 0)
        {
            const uint64_t count = pushed;
            // After 75 lines, first is 15: slots 15 to 59 are read, then 0 to 14.
            const uint64_t first = count > (uint64_t) lineCount ? count - lineCount : 0;
            size_t used = 0;

            for (uint64_t i = first; i < count; ++i)
            {
                const auto& slot = slots[i % lineCount];
                // A push under way can change the length during the read, so it is bounded before
                // the copy.
                const size_t length = slot.length <= lineBytes ? slot.length : lineBytes;
                const size_t needed = length + (i > first ? 1 : 0);
                if (used + needed > capacity)
                    break;
                if (i > first)
                    out[used++] = '\n';
                std::memcpy (out + used, slot.bytes, length);
                used += length;
            }

            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == before)
                return used;
        }

        const timespec pauseTime { 0, 1000000 };
        nanosleep (&pauseTime, nullptr);
    }

    return 0;
}
