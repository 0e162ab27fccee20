#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// The crash description, built inside a signal handler: everything here is
// written into caller-owned buffers and uses no lock of its own and no heap.
namespace Platform
{
// Text in a fixed buffer; whatever does not fit is cut. Always NUL-terminated.
class CrashText
{
public:
    CrashText (char* storage, size_t capacity) noexcept;

    CrashText& add (const char* text) noexcept;
    CrashText& add (const char* text, size_t length) noexcept;
    CrashText& addDecimal (long long value) noexcept;
    // Lower-case hexadecimal without prefix or leading zeros.
    CrashText& addHex (uintptr_t value) noexcept;

    const char* text() const noexcept { return data; }
    size_t length() const noexcept { return used; }
    void clear() noexcept;

private:
    char* data;
    size_t capacity;
    size_t used = 0;
};

// Modules met while describing a crash, in the order they were met, each once.
struct ModuleList
{
    static constexpr int capacity = 64;
    const void* bases[capacity] {};
    const char* paths[capacity] {};
    int count = 0;
};

// Adds the module that holds the address, unless none holds it, it is listed
// already or the list is full.
void moduleList (ModuleList& list, const void* address) noexcept;

// The module's file name, "+0x" and the offset in it, or the bare address in
// hexadecimal when no module holds it.
void addressText (CrashText& out, const void* address) noexcept;

// The debug identity of a loaded module (the base its ELF header is mapped
// at): its GNU build-id in lower-case hexadecimal; nothing when it has none.
void pdbId (CrashText& out, const void* moduleBase) noexcept;

// The whole crash description: with a signal, a first line naming it, the
// instruction's place and (for faults) the faulting address, then the stack
// (up to 64 frames from the innermost, handler frames first), the modules
// with their build-ids and the frames with their nearest symbols. Without a
// signal (0) the text starts with the stack lines "0: ".
void describeCrash (CrashText& out, int signal, const siginfo_t* info, const void* context) noexcept;

using CrashHandler = void (*) (int signal, siginfo_t* info, void* context);

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (with
// siginfo, on an alternate stack for the calling thread) and warms up the
// stack capture so that the first capture inside a handler loads nothing.
// True when every signal was set.
bool installCrashHandler (CrashHandler handler);
} // namespace Platform
