/*
 * Compresses in one call into a worst-case buffer, then encodes as text; a zlib failure gives an
 * empty string.
 */
#include "editor/CompactText.h"

#include <zlib.h>

juce::String compactText (const juce::String& text)
{
    const auto* bytes = reinterpret_cast<const Bytef*> (text.toRawUTF8());
    const auto size = (uLong) text.getNumBytesAsUTF8();

    // Goes in as the buffer's capacity and comes out as the bytes written.
    auto bound = compressBound (size);
    juce::HeapBlock<Bytef> stream (bound);
    if (compress2 (stream.get(), &bound, bytes, size, 9) != Z_OK)
        return {};

    return juce::Base64::toBase64 (stream.get(), (size_t) bound)
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .removeCharacters ("=");
}
