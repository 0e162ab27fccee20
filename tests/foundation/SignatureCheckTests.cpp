/*
 * Checks an RSA signature check over SHA-256 from two sides. A 2048-bit key driven through the
 * openssl program shows that signatures from an independent signer are accepted, and a key of
 * about 500 bits, signed here with JUCE's integers, reaches lengths and values that openssl would
 * not give on request. The helpers at the top bend a good signature in one way at a time, and most
 * tests pair an accepted call with refused neighbours. The openssl key is made once and shared by
 * its suite, so a failure to make it stops each of those tests in SetUp.
 */
#include "foundation/SignatureCheck.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

using SignatureCheck::bigIntegerFromBytes;
using SignatureCheck::verifySignature;

namespace
{
const juce::String alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A one-character change of a Base64 text: the next alphabet character, or
// the padding character when the position is not already padding.
juce::StringArray oneCharacterChanges (const juce::String& text)
{
    // A text of 344 characters with two padding characters gives 342 * 2 + 2 = 686 changes.
    juce::StringArray changes;

    for (int i = 0; i < text.length(); ++i)
    {
        auto c = text[i];
        // The modulo wraps the end of the alphabet: '/' has index 63, and 64 % 64 = 0 gives 'A'.
        // Padding has no place in the alphabet, so it is turned into 'A' by hand.
        auto next = c == '=' ? juce::juce_wchar ('A') : alphabet[(alphabet.indexOfChar (c) + 1) % alphabet.length()];
        changes.add (text.substring (0, i) + juce::String::charToString (next) + text.substring (i + 1));

        if (c != '=')
            changes.add (text.substring (0, i) + "=" + text.substring (i + 1));
    }

    return changes;
}

juce::String base64 (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// The integer as exactly size big-endian bytes.
juce::MemoryBlock bigEndian (const juce::BigInteger& value, size_t size)
{
    juce::MemoryBlock bytes (size, true);
    // The lowest byte goes last: 0x0102 with size 4 puts 02 at index 3 and 01 at index 2, and the
    // bytes in front keep the zero fill. A value wider than size bytes would lose its top part, so
    // callers pass the modulus length.
    for (size_t i = 0; i < size; ++i)
        bytes[size - 1 - i] = (char) value.getBitRangeAsInt ((int) i * 8, 8);
    return bytes;
}

juce::String withoutLeadingByte (const juce::String& signature)
{
    // The text must decode to at least one byte, as the size less one would wrap round for an
    // empty block.
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    juce::Base64::convertFromBase64 (out, signature);
    // Flushing trims the block to the bytes written. The stream is still alive here, and without
    // this the block could be longer than its content.
    out.flush();
    return base64 ({ bytes.begin() + 1, bytes.getSize() - 1 });
}

juce::String withLeadingZero (const juce::String& signature)
{
    juce::MemoryBlock bytes ("", 1);
    // Append mode keeps the byte already in the block and decodes after it, so 256 signature bytes
    // become 257.
    juce::MemoryOutputStream out (bytes, true);
    juce::Base64::convertFromBase64 (out, signature);
    out.flush();
    return base64 (bytes);
}

//==============================================================================
// A 2048-bit key made by the openssl command line in the test's own home
// folder; signatures come from `openssl dgst -sha256 -sign`.
class OpenSslKey
{
public:
    // Each failed step returns early and leaves modulusHex or exponentHex empty, which isValid()
    // reports later. A constructor has no result to return, so the fixture has to ask.
    OpenSslKey()
    {
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("signature-key", "");
        if (! folder.createDirectory())
            return;

        key = folder.getChildFile ("key.pem");
        if (! run ({ "openssl", "genrsa", "-out", key.getFullPathName(), "2048" }))
            return;

        juce::String output;
        if (! run ({ "openssl", "rsa", "-in", key.getFullPathName(), "-noout", "-modulus" }, &output))
            return;
        // The output holds both stdout and stderr, so the value is cut out by its label instead of
        // taken whole. A missing label gives an empty string.
        modulusHex = output.fromFirstOccurrenceOf ("Modulus=", false, false).trim();

        if (! run ({ "openssl", "rsa", "-in", key.getFullPathName(), "-noout", "-text" }, &output))
            return;
        // The line reads like "publicExponent: 65537 (0x10001)", from which the two cuts after the
        // label leave "10001".
        exponentHex = output.fromFirstOccurrenceOf ("publicExponent:", false, false)
                          .fromFirstOccurrenceOf ("(0x", false, false)
                          .upToFirstOccurrenceOf (")", false, false);
    }

    ~OpenSslKey() { folder.deleteRecursively(); }

    // 2048 bits are 512 hex digits, so a cut-off or missing modulus is noticed here.
    bool isValid() const { return modulusHex.length() == 512 && exponentHex.isNotEmpty(); }

    // The signature of the text's UTF-8 bytes, in Base64.
    juce::String sign (const juce::String& text) const
    {
        auto message = folder.getChildFile ("message.txt");
        auto signature = folder.getChildFile ("message.sig");
        // The exact bytes are written with no line end added, since one more byte would change the
        // hash. Each call reuses the same two file names, so calls must not overlap.
        message.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // With the old signature gone, a load that succeeds can only have read the new one.
        signature.deleteFile();

        juce::MemoryBlock bytes;
        if (! run ({ "openssl", "dgst", "-sha256", "-sign", key.getFullPathName(), "-out",
                     signature.getFullPathName(), message.getFullPathName() })
            || ! signature.loadFileAsData (bytes))
            return {};

        return base64 (bytes);
    }

    juce::String modulusHex, exponentHex;

private:
    // Failures are recorded with ADD_FAILURE because the ASSERT macros return without a value and
    // so do not fit a function that returns bool. The caller still has to stop on false.
    static bool run (const juce::StringArray& arguments, juce::String* output = nullptr)
    {
        juce::ChildProcess process;
        if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            ADD_FAILURE() << "cannot start openssl";
            return false;
        }

        // The output is drained before the wait: a child that fills the pipe would otherwise block
        // and never finish.
        auto text = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        if (process.getExitCode() != 0)
        {
            ADD_FAILURE() << arguments.joinIntoString (" ") << " failed: " << text;
            return false;
        }

        if (output != nullptr)
            *output = text;
        return true;
    }

    juce::File folder, key;
};

class SignatureCheckOpenSsl : public ::testing::Test
{
protected:
    // Making a 2048-bit key is slow, so the suite shares one. Tests only sign with it and pass
    // altered copies of its texts to the check.
    static void SetUpTestSuite() { key = std::make_unique<OpenSslKey>(); }
    static void TearDownTestSuite() { key.reset(); }

    // A fatal failure in SetUp keeps the test body from running, so no test works with empty key
    // texts.
    void SetUp() override { ASSERT_TRUE (key->isValid()) << "openssl did not make a key"; }

    static bool verify (const juce::String& text, const juce::String& signature)
    {
        return verifySignature (text, signature, key->modulusHex, key->exponentHex);
    }

    static inline std::unique_ptr<OpenSslKey> key;
};

//==============================================================================
// A smaller key of JUCE's own, signed here, for the cases that need a chosen
// modulus length or signature value.
struct SmallKey
{
    SmallKey()
    {
        juce::RSAKey publicKey, privateKey;
        juce::RSAKey::createKeyPair (publicKey, privateKey, 500);
        // JUCE writes a key as two hex numbers with a comma between them, the exponent first and
        // the modulus second. The private key therefore gives d and n, and the public key gives e.
        auto parts = juce::StringArray::fromTokens (privateKey.toString(), ",", "");
        d.parseString (parts[0], 16);
        n.parseString (parts[1], 16);
        e.parseString (publicKey.toString().upToFirstOccurrenceOf (",", false, false), 16);
        // Rounds the bit count up to whole bytes. With highest bit 499, (499 + 8) / 8 = 63 bytes;
        // with 495 it is 62.
        size = (size_t) (n.getHighestBit() + 8) / 8;
    }

    // Builds the padded block of a PKCS #1 v1.5 signature and raises it to d modulo n. The result
    // keeps the full modulus length, leading zeros included.
    juce::MemoryBlock signatureBytes (const juce::String& text) const
    {
        static const juce::uint8 digestInfo[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
        auto hash = juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).getRawData();

        // The zero fill supplies two bytes that are not set below: the first, which keeps the
        // number under n, and the separator at size - 52. With size 63 the 0xff bytes fill 2 to
        // 10, the separator is 11, the 19 table bytes start at 12 and the 32 hash bytes at 31.
        juce::MemoryBlock block (size, true);
        block[1] = 0x01;
        for (size_t i = 2; i < size - 52; ++i)
            block[i] = (char) 0xff;
        block.copyFrom (digestInfo, (int) (size - 51), sizeof (digestInfo));
        block.copyFrom (hash.getData(), (int) (size - 32), 32);

        auto s = bigIntegerFromBytes (block);
        s.exponentModulo (d, n);
        return bigEndian (s, size);
    }

    juce::BigInteger n, e, d;
    size_t size = 0;
};
} // namespace

//==============================================================================
TEST (SignatureCheck, bigIntegerFromBytesReadsBigEndian)
{
    struct Case
    {
        std::vector<juce::uint8> bytes;
        const char* hex;
    };

    // The cases cover no bytes at all, leading zeros, and values wider than 32 and 64 bits. The
    // last one has its top bit set, which must not be taken for a sign.
    const Case cases[] = {
        { {}, "0" },
        { { 0x00 }, "0" },
        { { 0x05 }, "5" },
        { { 0x01, 0x00 }, "100" },
        { { 0x00, 0x00, 0x01, 0x02 }, "102" },
        { { 0x12, 0x34, 0x56, 0x78, 0x9a }, "123456789a" },
        { { 0x80, 0, 0, 0, 0, 0, 0, 0, 0 }, "800000000000000000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hex);
        juce::BigInteger expected;
        expected.parseString (c.hex, 16);
        auto value = bigIntegerFromBytes ({ c.bytes.data(), c.bytes.size() });
        EXPECT_EQ (value, expected);
        EXPECT_FALSE (value.isNegative());
    }
}

TEST_F (SignatureCheckOpenSsl, signatureOverAbcVerifies)
{
    auto signature = key->sign ("abc");
    EXPECT_TRUE (verify ("abc", signature));
    // Hex digits count in either case, and leading zeros do not change the key. The padded modulus
    // has 514 digits but still stands for 256 bytes, so the signature length must be compared with
    // the number, not with its text.
    EXPECT_TRUE (verifySignature ("abc", signature, key->modulusHex.toLowerCase(), key->exponentHex));
    EXPECT_TRUE (verifySignature ("abc", signature, "00" + key->modulusHex, "0" + key->exponentHex));
}

TEST_F (SignatureCheckOpenSsl, anyChangedTextFails)
{
    auto signature = key->sign ("abc");
    // Besides changed letters, the list has texts that would pass if the check trimmed white
    // space, ignored case or stopped at the shorter length.
    const char* texts[] = { "abd", "bbc", "aXc", "Abc", "ab", "abcd", "abc ", " abc", "", "abc\n" };

    for (auto* text : texts)
        EXPECT_FALSE (verify (text, signature)) << text;
}

TEST_F (SignatureCheckOpenSsl, anyOneCharacterChangeOfTheSignatureFails)
{
    // The 256 bytes end in "==", and the last character before that carries only two bits of data.
    // Its successor, such as 'B' for 'A', decodes to the same bytes, so the check must refuse it
    // by its spelling.
    auto signature = key->sign ("abc");
    // If the unchanged signature failed too, the refusals below would prove nothing.
    ASSERT_TRUE (verify ("abc", signature));

    for (const auto& changed : oneCharacterChanges (signature))
        EXPECT_FALSE (verify ("abc", changed)) << changed;
}

TEST_F (SignatureCheckOpenSsl, otherKeyFails)
{
    auto signature = key->sign ("abc");
    auto modulus = key->modulusHex;
    // Each replacement is chosen by the digit it replaces, so the modulus is sure to differ. The
    // new last digit is 1 or 3, which keeps the number odd like a real modulus.
    auto changedFirst = (modulus[0] == 'F' ? "E" : "F") + modulus.substring (1);
    auto changedLast = modulus.dropLastCharacters (1) + (modulus.getLastCharacter() == '1' ? "3" : "1");

    EXPECT_FALSE (verifySignature ("abc", signature, changedFirst, key->exponentHex));
    EXPECT_FALSE (verifySignature ("abc", signature, changedLast, key->exponentHex));

    // The list goes from a neighbour of the real exponent through small ones to empty, zero and
    // non-hex text, all of which must be refused without a crash.
    for (auto* exponent : { "10003", "3", "1", "", "0", "000", "xyz" })
        EXPECT_FALSE (verifySignature ("abc", signature, modulus, exponent)) << exponent;
}

TEST_F (SignatureCheckOpenSsl, textIsHashedAsUtf8)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "\x9fe" would be one escape.
    const auto text = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa abc");
    auto signature = key->sign (text);
    EXPECT_TRUE (verify (text, signature));
    EXPECT_FALSE (verify ("Grusse abc", signature));
}

TEST_F (SignatureCheckOpenSsl, malformedSignaturesFail)
{
    auto signature = key->sign ("abc");
    juce::BigInteger n;
    n.parseString (key->modulusHex, 16);
    // Both this block and the modulus itself have the right length of 256 bytes, so only a
    // comparison of the number with n can refuse them on form.
    juce::MemoryBlock allOnes (256);
    allOnes.fillWith (0xff);

    const std::pair<const char*, juce::String> cases[] = {
        { "2049 characters", juce::String::repeatedString ("A", 2049) },
        { "2048 characters", juce::String::repeatedString ("A", 2048) },
        { "leading zero byte added", withLeadingZero (signature) },
        { "first byte dropped", withoutLeadingByte (signature) },
        { "signature equal to the modulus", base64 (bigEndian (n, 256)) },
        { "signature above the modulus", base64 (allOnes) },
        { "not Base64", signature.replaceSection (10, 1, "!") },
        { "line break inside", signature.substring (0, 64) + "\n" + signature.substring (64) },
        { "padding dropped", signature.trimCharactersAtEnd ("=") },
        { "empty", {} },
    };

    for (const auto& [what, text] : cases)
        EXPECT_FALSE (verify ("abc", text)) << what;
}

TEST (SignatureCheck, modulusTextNeedsAtLeast128Characters)
{
    SmallKey key;
    // A highest bit of at most 500 means at most 126 hex digits, so both paddings below add zeros.
    // At least 62 bytes leave room for the eight 0xff bytes that PKCS #1 v1.5 asks for.
    ASSERT_LE (key.n.getHighestBit(), 500);
    ASSERT_GE (key.size, 62u);

    auto signature = base64 (key.signatureBytes ("abc"));
    auto hex = key.n.toString (16);
    auto exponent = key.e.toString (16);
    // The number stays the same at 127 and 128 characters, so the two results can differ only by
    // the length of the text.
    auto padded = [&] (int length) { return juce::String::repeatedString ("0", length - hex.length()) + hex; };

    EXPECT_TRUE (verifySignature ("abc", signature, padded (128), exponent));
    EXPECT_FALSE (verifySignature ("abc", signature, padded (127), exponent));
}

TEST (SignatureCheck, signatureMustHaveTheModulusByteLength)
{
    SmallKey key;

    // Find a text whose signature begins with a zero byte, which a careless
    // signer might drop.
    juce::String text;
    juce::MemoryBlock signature;
    // The empty block makes the first round sign before any byte is looked at. A 500-bit modulus
    // has four bits in its top byte, so a leading zero turns up about once in 8 to 16 texts, well
    // within 4096 tries.
    for (int i = 0; i < 4096 && (signature.isEmpty() || signature[0] != 0); ++i)
    {
        text = "abc " + juce::String (i);
        signature = key.signatureBytes (text);
    }
    ASSERT_EQ (signature[0], 0);

    auto exponent = key.e.toString (16);
    auto modulus = key.n.toString (16).paddedLeft ('0', 128);
    // Both calls carry the same number. Only the one with its zero byte in place has the modulus
    // length, and only that one passes.
    EXPECT_TRUE (verifySignature (text, base64 (signature), modulus, exponent));
    EXPECT_FALSE (verifySignature (text, base64 ({ signature.begin() + 1, signature.getSize() - 1 }), modulus, exponent));
}

TEST (SignatureCheck, keyTextsAreBoundedBeforeAnyArithmetic)
{
    SmallKey key;
    const auto signature = base64 (key.signatureBytes ("abc"));
    const auto hex = key.n.toString (16).paddedLeft ('0', 128);
    const auto exponent = key.e.toString (16);
    ASSERT_TRUE (verifySignature ("abc", signature, hex, exponent));

    // Leading zeros change no number, only the length of the text.
    EXPECT_TRUE (verifySignature ("abc", signature, hex.paddedLeft ('0', 3072), exponent.paddedLeft ('0', 64)));
    // One zero more than the accepted call above: 3073 modulus characters or 65 exponent
    // characters are refused, though the numbers are unchanged.
    EXPECT_FALSE (verifySignature ("abc", signature, hex.paddedLeft ('0', 3073), exponent));
    EXPECT_FALSE (verifySignature ("abc", signature, hex, exponent.paddedLeft ('0', 65)));

    // An exponent of 256 KB would take seconds to apply.
    EXPECT_FALSE (verifySignature ("abc", signature, hex, juce::String::repeatedString ("f", 256 * 1024)));
}
