/*
 * The tests hand addresses, made-up ELF images and signal data to the crash text functions in
 * Platform and compare the text that comes out. A Buffer supplies the memory that a CrashText
 * writes into, and small parsers split a full description into its frame lines and module lines.
 * Expected names and offsets are worked out at run time with dladdr and dlopen, since load
 * addresses differ from run to run. The full descriptions are taken from the test's own live
 * stack, so the checks look at structure and counts, not at exact text.
 */
#include <gtest/gtest.h>

#include "platform/CrashDescription.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Buffer
{
    explicit Buffer (size_t size = 128 * 1024) : storage (size), text (storage.data(), storage.size()) {}
    juce::String str() const { return juce::String::fromUTF8 (text.text(), (int) text.length()); }
    // Declared before text because members are built in declaration order: text takes storage's
    // pointer and size in the constructor.
    std::vector<char> storage;
    Platform::CrashText text;
};

juce::StringArray linesOf (const juce::String& text)
{
    return juce::StringArray::fromLines (text);
}

// The lines under "Modules:", up to the blank line after them.
juce::StringArray moduleLines (const juce::String& description)
{
    juce::StringArray modules;
    bool inside = false;
    for (const auto& line : linesOf (description))
    {
        if (line == "Modules:")
            inside = true;
        else if (inside && line.isEmpty())
            break;
        else if (inside)
            modules.add (line);
    }
    return modules;
}

int stackLineCount (const juce::String& description)
{
    // Stops at the module list because the frames are listed a second time after it, and would
    // otherwise count twice.
    int count = 0;
    for (const auto& line : linesOf (description))
    {
        if (line == "Modules:")
            break;
        // Both checks are needed: without a ": " the first one looks at the whole line, so a line
        // of digits alone would pass it. "12: name+0x34" counts, "Signal SIGSEGV ..." does not.
        if (line.upToFirstOccurrenceOf (": ", false, false).containsOnly ("0123456789") && line.contains (": "))
            ++count;
    }
    return count;
}

// An address inside the C library itself (not a sanitizer's stand-in for it).
const void* addressInLibc()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this loads
    // nothing. Looking the symbol up through that handle avoids a same-named one from another
    // module.
    void* libc = dlopen ("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return libc != nullptr ? dlsym (libc, "getpid") : nullptr;
}

juce::String executableName()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
}

// Puts depth + 1 frames of its own on the stack before the description is taken. Inlining or a
// tail jump would fold those frames together and leave the stack too short for the test.
__attribute__ ((noinline)) void describeDeep (int depth, Buffer& out)
{
    if (depth == 0)
    {
        Platform::describeCrash (out.text, 0, nullptr, nullptr);
        return;
    }
    describeDeep (depth - 1, out);
    asm volatile ("" ::: "memory"); // keeps the call from becoming a jump
}

// A minimal ELF image in memory: header, one loaded segment over all of it
// and one note segment, optionally holding a GNU build-id.
std::vector<unsigned char> fakeImage (bool withBuildId)
{
    // The parts must not overlap: the 64-byte header is followed by two program headers of 56
    // bytes, ending at 176, and the note fills 256 to 291.
    std::vector<unsigned char> image (512, 0);
    ElfW (Ehdr) header {};
    std::memcpy (header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_phoff = sizeof (header);
    header.e_phentsize = sizeof (ElfW (Phdr));
    header.e_phnum = 2;
    std::memcpy (image.data(), &header, sizeof (header));

    ElfW (Phdr) segments[2] {};
    segments[0].p_type = PT_LOAD;
    segments[0].p_offset = 0;
    segments[0].p_vaddr = 0;
    segments[0].p_filesz = segments[0].p_memsz = image.size();
    segments[1].p_type = PT_NOTE;
    segments[1].p_vaddr = segments[1].p_offset = 256;
    // Note header, the name "GNU" with its zero byte, and a 20-byte id: 36 bytes in all.
    segments[1].p_filesz = segments[1].p_memsz = 12 + 4 + 20;
    segments[1].p_align = 4;
    std::memcpy (image.data() + header.e_phoff, segments, sizeof (segments));

    // Without a build-id the note keeps its name, sizes and bytes, so the type alone tells the two
    // images apart.
    ElfW (Nhdr) note { 4, 20, withBuildId ? (ElfW (Word)) NT_GNU_BUILD_ID : (ElfW (Word)) 1 };
    std::memcpy (image.data() + 256, &note, sizeof (note));
    std::memcpy (image.data() + 256 + 12, "GNU", 4);
    for (int i = 0; i < 20; ++i)
        image[(size_t) (256 + 16 + i)] = (unsigned char) (0xa0 + i);
    return image;
}
} // namespace

TEST (CrashDescription, CrashTextFormatsNumbersAndCutsWhenFull)
{
    Buffer b (64);
    b.text.addDecimal (0).add (" ").addDecimal (-42).add (" ").addDecimal (1234567890123LL).add (" ");
    b.text.addHex (0).add (" ").addHex (0x1a2b3c).add (" ").addHex (~(uintptr_t) 0);
    EXPECT_EQ (b.str(), "0 -42 1234567890123 0 1a2b3c ffffffffffffffff");

    // Eight bytes hold seven characters and the closing zero, so the digits from 7 on are dropped.
    Buffer small (8);
    small.text.add ("0123456789");
    EXPECT_EQ (small.text.length(), 7u);
    EXPECT_STREQ (small.text.text(), "0123456");
}

TEST (CrashDescription, AddressTextNamesModuleAndOffset)
{
    Dl_info info {};
    const void* code = (const void*) &Platform::describeCrash;
    ASSERT_NE (dladdr (code, &info), 0);

    Buffer inModule;
    Platform::addressText (inModule.text, code);
    const auto expectedOffset = juce::String::toHexString ((juce::int64) ((uintptr_t) code - (uintptr_t) info.dli_fbase));
    EXPECT_EQ (inModule.str(), executableName() + "+0x" + expectedOffset);

    Buffer outside;
    // An address in no module comes out as bare hex, without a name or "0x".
    Platform::addressText (outside.text, (const void*) 0x10);
    EXPECT_EQ (outside.str(), "10");
}

TEST (CrashDescription, ReadsTheGnuBuildId)
{
    const auto withId = fakeImage (true);
    Buffer id;
    Platform::pdbId (id.text, withId.data());
    EXPECT_EQ (id.str(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");

    const auto withoutId = fakeImage (false);
    Buffer none;
    Platform::pdbId (none.text, withoutId.data());
    EXPECT_EQ (none.str(), "");

    std::vector<unsigned char> notElf (512, 0x55);
    // The same buffer can be used again because the call before it is expected to have written
    // nothing.
    Platform::pdbId (none.text, notElf.data());
    EXPECT_EQ (none.str(), "");

    // The test program itself carries one (the linker's default).
    Dl_info info {};
    ASSERT_NE (dladdr ((const void*) &Platform::pdbId, &info), 0);
    Buffer own;
    Platform::pdbId (own.text, info.dli_fbase);
    EXPECT_GE (own.text.length(), 16u);
    EXPECT_TRUE (own.str().containsOnly ("0123456789abcdef")) << own.str();
}

TEST (CrashDescription, ModuleListKeepsEachModuleOnce)
{
    Platform::ModuleList list;
    // Ten addresses in one module give one entry, 0x10 gives none and the C library gives the
    // second, hence a count of 2.
    for (int i = 0; i < 10; ++i)
        Platform::moduleList (list, (const void*) &Platform::moduleList);
    Platform::moduleList (list, (const void*) 0x10);
    Platform::moduleList (list, addressInLibc());
    ASSERT_EQ (list.count, 2);
    EXPECT_NE (list.bases[0], list.bases[1]);
}

TEST (CrashDescription, WithoutSignalStartsWithTheStack)
{
    Buffer b;
    Platform::describeCrash (b.text, 0, nullptr, nullptr);
    const auto text = b.str();

    // The innermost frames are the capture's own (ours, or a sanitizer's stand-in).
    EXPECT_TRUE (text.startsWith ("0: ")) << text;
    EXPECT_TRUE (text.contains ("\n1: " + executableName() + "+0x")) << text;
    const auto modules = moduleLines (text);
    // indexOf compares whole lines, so this finds just a line that ends in "-" in place of an id.
    EXPECT_EQ (modules.indexOf (executableName() + " id -"), -1) << "the program has a build-id";
    int ownLines = 0;
    for (const auto& line : modules)
        if (line.startsWith (executableName() + " id "))
            ++ownLines;
    EXPECT_EQ (ownLines, 1) << "listed once however many frames it has";
    // The frames again, by symbol, after the module list.
    const auto afterModules = text.fromFirstOccurrenceOf ("Modules:", false, false);
    // Each numbered frame before the module list must have a counterpart here that ends with its
    // address in brackets.
    int resolved = 0;
    for (const auto& line : linesOf (afterModules))
        if (line.contains (": ") && line.endsWith ("]") && line.contains ("[0x"))
            ++resolved;
    EXPECT_EQ (resolved, stackLineCount (text));
}

TEST (CrashDescription, SignalLineAndItsModuleComeFirst)
{
    siginfo_t info {};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    // Without a context the instruction's place is the fault address: here
    // inside the C library, which no frame of this stack starts in first.
    info.si_addr = const_cast<void*> (addressInLibc());
    ASSERT_NE (info.si_addr, nullptr);

    Buffer b;
    Platform::describeCrash (b.text, SIGSEGV, &info, nullptr);
    const auto text = b.str();
    const auto first = linesOf (text)[0];

    EXPECT_TRUE (first.startsWith ("Signal SIGSEGV (11, code 1) at libc.so")) << first;
    EXPECT_TRUE (first.endsWith (", address 0x" + juce::String::toHexString ((juce::int64) (uintptr_t) info.si_addr))) << first;
    // The blank line separates the signal line from frame 0.
    EXPECT_TRUE (text.contains ("\n\n0: ")) << text;
    const auto modules = moduleLines (text);
    ASSERT_FALSE (modules.isEmpty());
    // The faulting module has to be first even though the stack starts in other modules.
    EXPECT_TRUE (modules[0].startsWith ("libc.so")) << modules[0];
}

TEST (CrashDescription, StackIsCutAt64Frames)
{
    Buffer b;
    // The recursion alone gives 101 frames, well past the limit, so the numbers must run from 0 to
    // 63.
    describeDeep (100, b);
    const auto text = b.str();
    EXPECT_EQ (stackLineCount (text), 64);
    EXPECT_TRUE (text.contains ("\n63: "));
    EXPECT_FALSE (text.upToFirstOccurrenceOf ("Modules:", false, false).contains ("\n64: "));
}
