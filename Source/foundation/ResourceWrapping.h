#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

// The tagged resource form: the 4 ASCII bytes "LS21", then a zlib stream that
// is scrambled byte by byte. Shared by the build-time packer (tools/) and the
// reader in EmbeddedResources, so both sides always agree; it depends on zlib
// only, which is why it is header-only and free of JUCE.
//
// The scrambler only keeps the page files from being read or patched casually
// inside the binary. It is not protection: the key is in the program.
namespace ResourceWrapping
{
inline constexpr unsigned char tag[4] = { 'L', 'S', '2', '1' };
inline constexpr std::size_t tagSize = sizeof (tag);

/** True when the block has at least the tag's 4 bytes and begins with them. */
inline bool isTagged (const void* data, std::size_t size) noexcept
{
    return data != nullptr && size >= tagSize && std::memcmp (data, tag, tagSize) == 0;
}

/** XORs the block with a fixed xorshift32 keystream. Applying it twice gives
    the original bytes, so it both scrambles and descrambles. */
inline void scramble (std::uint8_t* data, std::size_t size) noexcept
{
    std::uint32_t state = 0x4c533231u;

    for (std::size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] ^= static_cast<std::uint8_t> (state >> 24);
    }
}

/** Deflates the bytes into a zlib stream (level 9), scrambles it and puts the
    tag in front. Returns an empty vector only when zlib fails. */
inline std::vector<std::uint8_t> wrap (const void* data, std::size_t size)
{
    auto bound = compressBound (static_cast<uLong> (size));
    std::vector<std::uint8_t> out (tagSize + bound);
    std::memcpy (out.data(), tag, tagSize);

    auto streamSize = bound;
    static const Bytef nothing = 0;
    auto* source = size > 0 ? static_cast<const Bytef*> (data) : &nothing;

    if (compress2 (out.data() + tagSize, &streamSize, source, static_cast<uLong> (size), 9) != Z_OK)
        return {};

    out.resize (tagSize + streamSize);
    scramble (out.data() + tagSize, streamSize);
    return out;
}
} // namespace ResourceWrapping
