/*
 * Builds and reads frame headers in an explicit byte order, so both ends agree whatever their
 * processors use.
 */
#include "link/LinkFrame.h"

void LinkFrame::writeHeader (uint8_t* out, uint32_t frameMagic, uint32_t length) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        // Lowest byte first: a length of 300 is written as 44, 1, 0, 0.
        out[i] = (uint8_t) (frameMagic >> (8 * i));
        out[4 + i] = (uint8_t) (length >> (8 * i));
    }
}

LinkFrame LinkFrame::readHeader (const uint8_t* in) noexcept
{
    return { juce::ByteOrder::littleEndianInt (in), juce::ByteOrder::littleEndianInt (in + 4) };
}

juce::MemoryBlock LinkFrame::build (uint32_t frameMagic, const void* payload, size_t size)
{
    juce::MemoryBlock frame (headerSize + size);
    auto* bytes = static_cast<uint8_t*> (frame.getData());
    writeHeader (bytes, frameMagic, (uint32_t) size);
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (size > 0)
        std::memcpy (bytes + headerSize, payload, size);
    return frame;
}
