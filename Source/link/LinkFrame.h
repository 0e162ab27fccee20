#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

// One link message on a TCP connection: an 8-byte header (magic, payload
// length, both little-endian) and the payload, whose first byte is its
// LinkKind. No padding, no checksum.
struct LinkFrame
{
    // "LS21" read as a big-endian number; on the wire its bytes come reversed.
    static constexpr uint32_t magic = 0x4c533231u;
    static constexpr int headerSize = 8;

    uint32_t frameMagic = 0;
    uint32_t length = 0;

    // The header bytes of a frame, at out[0..7].
    static void writeHeader (uint8_t* out, uint32_t frameMagic, uint32_t length) noexcept;

    // Reads a header from in[0..7].
    static LinkFrame readHeader (const uint8_t* in) noexcept;

    // A whole frame: header and payload.
    static juce::MemoryBlock build (uint32_t frameMagic, const void* payload, size_t size);
};
