#pragma once

#include <juce_core/juce_core.h>

// RSASSA-PKCS1-v1_5 signature check with SHA-256, on JUCE's big integers.
namespace SignatureCheck
{
/** True only when signatureBase64 is a valid signature of the text's UTF-8
    bytes under the public key (modulus and exponent as hexadecimal text).
    The modulus text needs 128 to 3072 characters and 62 significant bytes,
    the exponent text at most 64 characters (256 bits), and the signature
    text at most 2048 characters, written as the standard padded
    Base64 of exactly as many bytes as the modulus has. Never throws except
    on a failed allocation. */
bool verifySignature (const juce::String& text,
                      const juce::String& signatureBase64,
                      const juce::String& modulusHex,
                      const juce::String& exponentHex);

/** The bytes as one unsigned big-endian integer; an empty block gives 0. */
juce::BigInteger bigIntegerFromBytes (const juce::MemoryBlock& bytes);
} // namespace SignatureCheck
