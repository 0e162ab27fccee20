/*
 * Reads the start of a regular file into memory, never past a given limit, and can decode it as
 * text. The file type is checked by path first.
 */
#include "foundation/FilePrefix.h"

#include "foundation/Utf8Text.h"

#include <sys/stat.h>

juce::MemoryBlock readFilePrefix (const juce::File& file, size_t maxBytes)
{
    // A FIFO would block the open itself; only regular files are opened.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    juce::MemoryBlock bytes;
    const auto wanted = (size_t) juce::jlimit<juce::int64> (0, (juce::int64) maxBytes, in.getTotalLength());
    bytes.setSize (wanted);
    const auto got = in.read (bytes.getData(), (int) wanted);
    // A short read trims the block to the bytes that arrived; a negative count leaves it empty.
    bytes.setSize ((size_t) juce::jmax (0, got));
    return bytes;
}

juce::String readFilePrefixText (const juce::File& file, size_t maxBytes)
{
    const auto bytes = readFilePrefix (file, maxBytes);
    return decodeUtf8Leniently (bytes.getData(), bytes.getSize());
}
