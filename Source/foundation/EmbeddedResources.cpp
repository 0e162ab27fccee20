#include "foundation/EmbeddedResources.h"

#include "foundation/ResourceWrapping.h"

#include <OrvoResourceData.h>
#include <algorithm>
#include <limits>
#include <zlib.h>

namespace EmbeddedResources
{
const char* getNamedResource (const char* identifier, int& size) noexcept
{
    size = 0;

    if (identifier == nullptr || *identifier == 0)
        return nullptr;

    // The generated lookup goes by a hash of the identifier alone; an unknown
    // identifier with a colliding hash must not be handed another resource.
    if (OrvoResourceData::getNamedResourceOriginalFilename (identifier) == nullptr)
        return nullptr;

    return OrvoResourceData::getNamedResource (identifier, size);
}

juce::MemoryBlock readResource (const void* data, std::size_t size)
{
    if (ResourceWrapping::isTagged (data, size))
    {
        juce::MemoryBlock plain;
        unwrapResource (data, size, -1, plain);
        return plain;
    }

    if (data == nullptr || size == 0)
        return {};

    return { data, size };
}

namespace
{
// Inflates a zlib stream into out, stopping after at most maxOutput bytes.
// Returns whether the stream ended properly (its Adler-32 checked by zlib);
// JUCE's GZIPDecompressorInputStream can't tell that from damage, so zlib is
// driven directly here.
bool inflateInto (const std::uint8_t* input, std::size_t inputSize, std::size_t maxOutput, juce::MemoryOutputStream& out)
{
    z_stream stream {};
    if (inflateInit2 (&stream, MAX_WBITS) != Z_OK)
        return false;

    constexpr std::size_t chunkSize = 32768;
    std::uint8_t chunk[chunkSize];
    std::size_t written = 0;
    bool ended = false;

    stream.next_in = const_cast<Bytef*> (input);

    for (;;)
    {
        if (stream.avail_in == 0 && inputSize > 0)
        {
            auto step = std::min<std::size_t> (inputSize, std::numeric_limits<uInt>::max());
            stream.avail_in = static_cast<uInt> (step);
            inputSize -= step;
        }

        auto room = std::min (chunkSize, maxOutput - written);
        stream.next_out = chunk;
        stream.avail_out = static_cast<uInt> (room);

        auto result = inflate (&stream, Z_NO_FLUSH);
        auto produced = room - stream.avail_out;

        if (produced > 0)
        {
            out.write (chunk, produced);
            written += produced;
        }

        if (result == Z_STREAM_END)
        {
            ended = true;
            break;
        }

        // Z_BUF_ERROR with input left means no progress is possible: the
        // stream was cut short.
        if (result != Z_OK || written >= maxOutput)
            break;
    }

    inflateEnd (&stream);
    return ended;
}
} // namespace

bool unwrapResource (const void* data, std::size_t size, juce::int64 limit, juce::MemoryBlock& output)
{
    output.reset();

    if (! ResourceWrapping::isTagged (data, size))
        return false;

    juce::MemoryBlock work (static_cast<const char*> (data) + ResourceWrapping::tagSize, size - ResourceWrapping::tagSize);
    auto* bytes = static_cast<std::uint8_t*> (work.getData());
    ResourceWrapping::scramble (bytes, work.getSize());

    auto maxOutput = limit < 0 ? std::numeric_limits<std::size_t>::max()
                               : static_cast<std::size_t> (limit) + 1;
    bool complete = false;
    {
        juce::MemoryOutputStream out (output, false);
        complete = inflateInto (bytes, work.getSize(), maxOutput, out);
    }

    if (! complete || (limit >= 0 && output.getSize() > static_cast<std::size_t> (limit)))
    {
        output.reset();
        return false;
    }

    return true;
}

int count() noexcept
{
    return OrvoResourceData::namedResourceListSize;
}

const char* identifierAt (int index) noexcept
{
    return juce::isPositiveAndBelow (index, count()) ? OrvoResourceData::namedResourceList[index] : nullptr;
}

const char* fileNameAt (int index) noexcept
{
    return juce::isPositiveAndBelow (index, count()) ? OrvoResourceData::originalFilenames[index] : nullptr;
}
} // namespace EmbeddedResources
