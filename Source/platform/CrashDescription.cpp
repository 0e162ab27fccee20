/*
 * Writes a crash report into a fixed buffer and installs the handler that can ask for one.
 * describeCrash drives the rest: it finds the instruction from the signal's context, captures the
 * stack, and prints addresses as module plus offset. While doing so it gathers the modules it
 * meets in a list on its own stack, whose build-ids it then reads from the ELF headers in memory.
 * The text goes through CrashText, which cuts instead of growing. installCrashHandler should run
 * before a crash, since it also loads what the capture needs.
 */
#include "platform/CrashDescription.h"

#include <cstring>
#include <initializer_list>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <ucontext.h>

namespace Platform
{
namespace
{
constexpr int maxFrames = 64;

const char* fileNameOf (const char* path) noexcept
{
    const char* name = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

const char* signalName (int signal) noexcept
{
    switch (signal)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS:  return "SIGBUS";
        case SIGFPE:  return "SIGFPE";
        case SIGILL:  return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default:      return "signal";
    }
}

// Prefers the program counter saved in the context, which is where the thread was when the signal
// came. si_addr is only the fallback, as for a bad memory access it names the data touched, not
// the instruction.
const void* instructionAddress (const siginfo_t* info, const void* context) noexcept
{
    if (context != nullptr)
    {
        const auto* uc = static_cast<const ucontext_t*> (context);
       #if defined(__x86_64__)
        return reinterpret_cast<const void*> (uc->uc_mcontext.gregs[REG_RIP]);
       #elif defined(__aarch64__)
        return reinterpret_cast<const void*> (uc->uc_mcontext.pc);
       #else
        (void) uc;
       #endif
    }

    return info != nullptr ? info->si_addr : nullptr;
}

bool hasFaultAddress (int signal) noexcept
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

// True when [start, start + size) lies inside one loaded segment of the image.
bool insideLoadedSegment (const ElfW (Phdr)* headers, int count, ElfW (Addr) start, ElfW (Addr) size) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto& h = headers[i];
        // Compares by subtraction, so a corrupt start or size cannot wrap a sum. For a segment at
        // 0x1000 of 0x500 bytes, start 0x1400 with size 0x100 just fits: 0x400 <= 0x400.
        if (h.p_type == PT_LOAD && start >= h.p_vaddr && size <= h.p_memsz && start - h.p_vaddr <= h.p_memsz - size)
            return true;
    }
    return false;
}

// Walks the notes, each a header, a name and a descriptor with padding after both, and writes the
// first GNU build-id as hex. It stops at a note that does not fit in size.
void addBuildIdFromNotes (CrashText& out, const unsigned char* notes, size_t size, size_t alignment) noexcept
{
    // Rounds up to the alignment, which must be a power of two: with 4, a length of 5 becomes (5 +
    // 3) & ~3 = 8.
    const auto align = [alignment] (size_t n) { return (n + alignment - 1) & ~(alignment - 1); };
    size_t at = 0;

    while (at + sizeof (ElfW (Nhdr)) <= size)
    {
        ElfW (Nhdr) header;
        std::memcpy (&header, notes + at, sizeof (header));
        const size_t nameAt = at + sizeof (header);
        const size_t descAt = nameAt + align (header.n_namesz);
        const size_t next = descAt + align (header.n_descsz);
        // descAt is checked first so that size - descAt cannot wrap; next < at catches a sum that
        // did.
        if (descAt > size || header.n_descsz > size - descAt || next < at)
            return;

        // The name's length of 4 counts its closing NUL, which memcmp compares too.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp (notes + nameAt, "GNU", 4) == 0)
        {
            static constexpr char hex[] = "0123456789abcdef";
            const size_t bytes = header.n_descsz < 64 ? header.n_descsz : 64;
            for (size_t i = 0; i < bytes; ++i)
            {
                const char pair[2] = { hex[notes[descAt + i] >> 4], hex[notes[descAt + i] & 15] };
                out.add (pair, 2);
            }
            return;
        }

        at = next;
    }
}
} // namespace

CrashText::CrashText (char* storage, size_t storageCapacity) noexcept
    : data (storage), capacity (storageCapacity)
{
    if (capacity > 0)
        data[0] = 0;
}

CrashText& CrashText::add (const char* text, size_t length) noexcept
{
    if (capacity == 0)
        return *this;

    // used stays at or below capacity - 1, which leaves a byte for the NUL. A capacity of 0 has to
    // return before this, or the subtraction would wrap.
    const size_t room = capacity - 1 - used;
    const size_t n = length < room ? length : room;
    std::memcpy (data + used, text, n);
    used += n;
    data[used] = 0;
    return *this;
}

CrashText& CrashText::add (const char* text) noexcept
{
    return text != nullptr ? add (text, std::strlen (text)) : *this;
}

CrashText& CrashText::addDecimal (long long value) noexcept
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negates in unsigned arithmetic, because the lowest long long has no positive counterpart:
    // for -5, 0 minus the wrapped value gives 5.
    auto magnitude = negative ? 0ull - (unsigned long long) value : (unsigned long long) value;

    // Digits come out last first and are turned round below. The do loop runs once even for 0,
    // which gives "0".
    do
    {
        digits[n++] = (char) ('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    if (negative)
        digits[n++] = '-';

    char ordered[24];
    for (int i = 0; i < n; ++i)
        ordered[i] = digits[n - 1 - i];
    return add (ordered, (size_t) n);
}

CrashText& CrashText::addHex (uintptr_t value) noexcept
{
    static constexpr char hex[] = "0123456789abcdef";
    // Two hex digits per byte hold the largest value.
    char digits[2 * sizeof (uintptr_t)];
    int n = 0;

    do
    {
        digits[n++] = hex[value & 15];
        value >>= 4;
    } while (value != 0);

    char ordered[2 * sizeof (uintptr_t)];
    for (int i = 0; i < n; ++i)
        ordered[i] = digits[n - 1 - i];
    return add (ordered, (size_t) n);
}

void CrashText::clear() noexcept
{
    used = 0;
    if (capacity > 0)
        data[0] = 0;
}

void moduleList (ModuleList& list, const void* address) noexcept
{
    Dl_info info {};
    if (dladdr (address, &info) == 0 || info.dli_fbase == nullptr)
        return;

    // Modules are told apart by load base, so several frames in one library give one entry.
    for (int i = 0; i < list.count; ++i)
        if (list.bases[i] == info.dli_fbase)
            return;

    if (list.count < ModuleList::capacity)
    {
        list.bases[list.count] = info.dli_fbase;
        list.paths[list.count] = info.dli_fname != nullptr ? info.dli_fname : "";
        ++list.count;
    }
}

void addressText (CrashText& out, const void* address) noexcept
{
    Dl_info info {};
    if (dladdr (address, &info) != 0 && info.dli_fbase != nullptr && info.dli_fname != nullptr)
    {
        out.add (fileNameOf (info.dli_fname)).add ("+0x");
        // The offset from the load base stays the same wherever the loader puts the module, so
        // reports from different runs can be compared.
        out.addHex ((uintptr_t) address - (uintptr_t) info.dli_fbase);
        return;
    }

    out.addHex ((uintptr_t) address);
}

void pdbId (CrashText& out, const void* moduleBase) noexcept
{
    if (moduleBase == nullptr)
        return;

    const auto* image = static_cast<const unsigned char*> (moduleBase);
    ElfW (Ehdr) header;
    std::memcpy (&header, image, sizeof (header));

    // Checks the header before trusting its offsets: right magic and word size, and a program
    // header table that ends within the first 4,096 bytes of the image.
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != (sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32)
        || header.e_phentsize != sizeof (ElfW (Phdr)) || header.e_phnum == 0 || header.e_phnum > 256
        || header.e_phoff < sizeof (header) || header.e_phoff + sizeof (ElfW (Phdr)) * header.e_phnum > 4096)
        return;

    const auto* headers = reinterpret_cast<const ElfW (Phdr)*> (image + header.e_phoff);
    const int count = header.e_phnum;

    // The header is mapped where the segment at file offset 0 was linked to go.
    const ElfW (Phdr)* first = nullptr;
    for (int i = 0; i < count && first == nullptr; ++i)
        if (headers[i].p_type == PT_LOAD && headers[i].p_offset == 0)
            first = &headers[i];
    if (first == nullptr)
        return;

    // The bias is what the loader added to the linked addresses. A module linked at 0x400000 and
    // mapped there has bias 0; one linked at 0 has its base as bias.
    const auto bias = (uintptr_t) moduleBase - (uintptr_t) first->p_vaddr;

    for (int i = 0; i < count; ++i)
    {
        const auto& h = headers[i];
        // Notes are read from memory, not from the file, so they must lie inside a segment that
        // was loaded.
        if (h.p_type != PT_NOTE || h.p_filesz == 0 || ! insideLoadedSegment (headers, count, h.p_vaddr, h.p_filesz))
            continue;

        // A changed length is the sign that an id was written; otherwise the next note segment is
        // tried.
        const size_t before = out.length();
        addBuildIdFromNotes (out, reinterpret_cast<const unsigned char*> (bias + h.p_vaddr), h.p_filesz, h.p_align == 8 ? 8 : 4);
        if (out.length() != before)
            return;
    }
}

void describeCrash (CrashText& out, int signal, const siginfo_t* info, const void* context) noexcept
{
    ModuleList modules;

    if (signal != 0)
    {
        const void* where = instructionAddress (info, context);
        out.add ("Signal ").add (signalName (signal)).add (" (").addDecimal (signal);
        if (info != nullptr)
            out.add (", code ").addDecimal (info->si_code);
        out.add (") at ");
        addressText (out, where);
        if (info != nullptr && hasFaultAddress (signal))
            out.add (", address 0x").addHex ((uintptr_t) info->si_addr);
        out.add ("\n\n");
        // Added before the stack's modules, so the one holding the faulting instruction heads the
        // list even if the frames miss it.
        moduleList (modules, where);
    }

    void* frames[maxFrames];
    const int frameCount = backtrace (frames, maxFrames);

    for (int i = 0; i < frameCount; ++i)
    {
        out.addDecimal (i).add (": ");
        addressText (out, frames[i]);
        out.add ("\n");
        moduleList (modules, frames[i]);
    }

    out.add ("\nModules:\n");
    for (int i = 0; i < modules.count; ++i)
    {
        out.add (fileNameOf (modules.paths[i])).add (" id ");
        const size_t before = out.length();
        pdbId (out, modules.bases[i]);
        // pdbId writes nothing when it finds no id, and the dash keeps the line complete.
        if (out.length() == before)
            out.add ("-");
        out.add ("\n");
    }

    // The same frames by their nearest exported symbols (names as linked).
    out.add ("\n");
    for (int i = 0; i < frameCount; ++i)
    {
        Dl_info symbol {};
        out.addDecimal (i).add (": ");
        // Gives lines such as "3: libx.so(run+0x1f) [0x7f12]". The parenthesis is dropped without
        // a symbol, the file name too when no module is found.
        if (dladdr (frames[i], &symbol) != 0 && symbol.dli_fname != nullptr)
        {
            out.add (fileNameOf (symbol.dli_fname));
            if (symbol.dli_sname != nullptr && symbol.dli_saddr != nullptr)
                out.add ("(").add (symbol.dli_sname).add ("+0x").addHex ((uintptr_t) frames[i] - (uintptr_t) symbol.dli_saddr).add (")");
            out.add (" ");
        }
        out.add ("[0x").addHex ((uintptr_t) frames[i]).add ("]\n");
    }
}

bool installCrashHandler (CrashHandler handler)
{
    // Room for the handler and the loader's look-ups, whatever the system's minimum.
    static char alternateStack[256 * 1024];

    // After a stack overflow the normal stack has no room for a handler, so it needs this separate
    // one. The buffer is static because it must outlive this call.
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    stack.ss_flags = 0;
    sigaltstack (&stack, nullptr);

    // The first capture loads the unwinder; do that now, not inside a handler.
    void* warmUp[4];
    backtrace (warmUp, 4);
    Dl_info info {};
    // Does the same for the address look-up that the report makes for its frames.
    dladdr ((const void*) &installCrashHandler, &info);

    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    bool allSet = true;
    // sigaction stands before allSet in the condition, so a failure for one signal does not keep
    // the later ones from being installed.
    for (int signal : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        allSet = sigaction (signal, &action, nullptr) == 0 && allSet;

    return allSet;
}
} // namespace Platform
