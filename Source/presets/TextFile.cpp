#include "presets/TextFile.h"

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace
{
constexpr size_t streamBufferSize = 16384;

juce::MemoryBlock withCrLf (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();

    juce::MemoryOutputStream out (length + length / 16 + 16);

    for (size_t i = 0; i < length; ++i)
    {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out.writeByte ('\r');
        out.writeByte (bytes[i]);
    }

    return out.getMemoryBlock();
}

// True only when the stream took every byte and the data reached the disk.
// (JUCE's file stream forces its data to disk on every flush.)
bool writeAll (const juce::File& file, const juce::MemoryBlock& data)
{
    juce::FileOutputStream stream (file, streamBufferSize);

    if (! stream.openedOk())
        return false;

    if (data.getSize() > 0 && ! stream.write (data.getData(), data.getSize()))
        return false;

    stream.flush();
    return stream.getStatus().wasOk() && stream.getPosition() == static_cast<juce::int64> (data.getSize());
}

// True only when the file took every byte; they may still be on their way
// to the disk.
bool writeAllUnsynced (const juce::File& file, const juce::MemoryBlock& data)
{
    std::ofstream stream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    stream.write (static_cast<const char*> (data.getData()), static_cast<std::streamsize> (data.getSize()));
    stream.close();
    return ! stream.fail();
}

bool writeThroughTemporary (const juce::File& target, const juce::MemoryBlock& data, bool synced)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    // A write that stopped part-way leaves the target alone; the temporary
    // file goes with `temp`.
    const bool written = synced ? writeAll (temp.getFile(), data) : writeAllUnsynced (temp.getFile(), data);
    if (! written || temp.getFile().getSize() != static_cast<juce::int64> (data.getSize()))
        return false;

    return temp.overwriteTargetFileWithTemporary();
}
} // namespace

bool writeTextFile (const juce::File& target, const juce::String& text)
{
    return writeThroughTemporary (target, withCrLf (text), true);
}

juce::MemoryBlock textFileBytes (const juce::String& text)
{
    return withCrLf (text);
}

bool writeTextFileUnsynced (const juce::File& target, const juce::String& text)
{
    return writeThroughTemporary (target, withCrLf (text), false);
}

bool writeDataFile (const juce::File& target, const juce::MemoryBlock& data)
{
    return writeThroughTemporary (target, data, true);
}

void syncFileSystemOf (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::syncfs (fd);
        ::close (fd);
    }
}
