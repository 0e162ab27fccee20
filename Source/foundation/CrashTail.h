#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The last lines of the log, kept where a crash handler can read them: no
// lock, no heap. One writer at a time (the log's own lock sees to that); a
// reader that meets a write in progress tries again, and gives up rather
// than copy lines that are being changed.
class CrashTail
{
public:
    static constexpr int lineCount = 60;
    // Room for a line of 501 characters of up to 4 bytes each and its prefix.
    static constexpr size_t lineBytes = 2304;
    // Enough for every kept line and the '\n' between two.
    static constexpr size_t snapshotCapacity = lineCount * (lineBytes + 1);

    // Keeps a line (UTF-8, no line end); a longer one is cut at a character boundary.
    void push (const char* utf8, size_t length) noexcept;

    // Copies the kept lines, oldest first, joined with '\n', into out.
    // Returns the bytes copied: 0 when there are no lines or a write never
    // finished while the reader waited (say, the crash hit the writer).
    // Safe inside a signal handler.
    size_t snapshot (char* out, size_t capacity) const noexcept;

private:
    struct Slot
    {
        size_t length = 0;
        char bytes[lineBytes];
    };

    Slot slots[lineCount];
    uint64_t pushed = 0;
    std::atomic<uint32_t> sequence { 0 };
};
