#include "presets/TextFile.h"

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
} // namespace

bool writeTextFile (const juce::File& target, const juce::String& text)
{
    return writeDataFile (target, withCrLf (text));
}

bool writeDataFile (const juce::File& target, const juce::MemoryBlock& data)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    // A write that stopped part-way leaves the target alone; the temporary
    // file goes with `temp`.
    if (! writeAll (temp.getFile(), data) || temp.getFile().getSize() != static_cast<juce::int64> (data.getSize()))
        return false;

    return temp.overwriteTargetFileWithTemporary();
}
