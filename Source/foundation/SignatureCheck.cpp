#include "foundation/SignatureCheck.h"

#include <algorithm>
#include <cstring>
#include <juce_cryptography/juce_cryptography.h>

namespace SignatureCheck
{
namespace
{
constexpr int minModulusHexLength = 128;
constexpr int maxSignatureLength = 2048;
// The longest signature text decodes to 1536 bytes, and the signature must be
// as long as the modulus, so no longer modulus could ever verify.
constexpr int maxModulusHexLength = 3072;
// 256 bits, the largest public exponent the standards allow; the exponent
// sets the cost of the exponentiation.
constexpr int maxExponentHexLength = 64;
constexpr size_t hashSize = 32;

// DER DigestInfo header for SHA-256, which precedes the hash in the block.
constexpr juce::uint8 sha256DigestInfo[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
constexpr size_t digestInfoSize = sizeof (sha256DigestInfo);

// 00 01, at least 8 bytes FF, 00, DigestInfo, hash.
constexpr size_t minBlockSize = 3 + 8 + digestInfoSize + hashSize;

// Decodes standard padded Base64. JUCE's decoder also takes texts that are not
// how any encoder writes those bytes (bits set in the padding, "=A" groups);
// such a text is refused, so only one text passes for a given signature.
bool decodeCanonicalBase64 (const juce::String& text, juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out (bytes, false);
    if (! juce::Base64::convertFromBase64 (out, text))
        return false;

    out.flush();
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) == text;
}

juce::MemoryBlock expectedBlock (const juce::String& text, size_t size)
{
    juce::MemoryBlock block (size, true);
    auto* bytes = static_cast<juce::uint8*> (block.getData());

    const auto utf8 = text.toRawUTF8();
    const juce::SHA256 hash (utf8, text.getNumBytesAsUTF8());
    const auto digest = hash.getRawData();
    jassert (digest.getSize() == hashSize);

    bytes[0] = 0x00;
    bytes[1] = 0x01;
    const auto paddingEnd = size - hashSize - digestInfoSize - 1;
    std::fill (bytes + 2, bytes + paddingEnd, juce::uint8 { 0xff });
    bytes[paddingEnd] = 0x00;
    std::copy (std::begin (sha256DigestInfo), std::end (sha256DigestInfo), bytes + paddingEnd + 1);
    std::memcpy (bytes + size - hashSize, digest.getData(), hashSize);
    return block;
}
} // namespace

juce::BigInteger bigIntegerFromBytes (const juce::MemoryBlock& bytes)
{
    const auto size = bytes.getSize();
    juce::MemoryBlock reversed (size);

    for (size_t i = 0; i < size; ++i)
        reversed[i] = bytes[size - 1 - i];

    juce::BigInteger value;
    value.loadFromMemoryBlock (reversed);
    return value;
}

bool verifySignature (const juce::String& text,
                      const juce::String& signatureBase64,
                      const juce::String& modulusHex,
                      const juce::String& exponentHex)
{
    // The length limits come first: they bound the work on hostile input.
    if (modulusHex.length() < minModulusHexLength || signatureBase64.length() > maxSignatureLength
        || modulusHex.length() > maxModulusHexLength || exponentHex.length() > maxExponentHexLength)
        return false;

    juce::BigInteger n, e;
    n.parseString (modulusHex, 16);
    e.parseString (exponentHex, 16);

    const auto k = static_cast<size_t> ((n.getHighestBit() + 8) / 8);

    if (e.isZero())
        return false;

    juce::MemoryBlock signature;
    if (! decodeCanonicalBase64 (signatureBase64, signature))
        return false;

    if (signature.getSize() != k)
        return false;

    auto m = bigIntegerFromBytes (signature);
    if (m.compare (n) >= 0)
        return false;

    if (k < minBlockSize)
        return false;

    m.exponentModulo (e, n);
    return m == bigIntegerFromBytes (expectedBlock (text, k));
}
} // namespace SignatureCheck
