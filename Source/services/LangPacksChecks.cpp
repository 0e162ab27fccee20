// What a language pack must be before anything of it is used: the names, the
// manifest and its signature, and the pack against the manifest.

#include "services/LangPacks.h"

#include "foundation/EmbeddedResources.h"
#include "foundation/JsonGuard.h"
#include "foundation/SignatureCheck.h"
#include "foundation/Utf8Text.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace
{
// 2048 digits are 1024 bytes, enough for a signature under an RSA key of 8192 bits.
constexpr int maxSignatureHexDigits = 2048;
constexpr int sha256HexDigits = 64;

bool isAsciiLetter (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// Both letter cases count; -1 marks any other character, which signatureAsBase64() turns into a
// refusal of the whole text.
int hexValue (juce::juce_wchar c)
{
    if (isAsciiDigit (c))
        return (int) (c - '0');
    if (c >= 'a' && c <= 'f')
        return (int) (c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return (int) (c - 'A') + 10;
    return -1;
}

// Void for a value that is no object, so the checks below can look up fields first and test the
// shape afterwards.
juce::var property (const juce::var& value, const char* name)
{
    if (auto* dynamic = value.getDynamicObject())
        return dynamic->getProperty (name);
    return {};
}

bool isPlainObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}

// Booleans and numeric text are left out on purpose: a var would convert "1" to 1.0 without
// complaint, and byteCount() must refuse it.
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

bool LangPacks::isBuiltIn (const juce::String& id)
{
    for (const auto* builtIn : builtInIds)
        if (id == builtIn)
            return true;
    return false;
}

bool LangPacks::isValidId (const juce::String& id)
{
    const int length = id.length();
    // The length test comes first, so the first and last characters exist when they are looked at.
    // "pt-BR" passes; "pt-" and "1a" do not.
    if (length < 2 || length > 16 || ! isAsciiLetter (id[0]) || id[length - 1] == '-')
        return false;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isAsciiLetter (*p) && ! isAsciiDigit (*p) && *p != '-')
            return false;
    return true;
}

bool LangPacks::isValidResourceName (const juce::String& name)
{
    if (! name.endsWith (".json"))
        return false;
    // Five characters are the ".json" ending: "ui.json" leaves "ui", and ".json" alone leaves
    // nothing and is refused. With no slash or dot allowed in the stem, a name cannot lead into
    // another folder.
    const auto stem = name.dropLastCharacters (5);
    if (stem.isEmpty() || stem.length() > 32)
        return false;
    for (auto p = stem.getCharPointer(); ! p.isEmpty(); ++p)
        if (! (*p >= 'a' && *p <= 'z') && ! isAsciiDigit (*p) && *p != '-')
            return false;
    return true;
}

bool LangPacks::isValidVersion (const juce::String& version)
{
    // The version becomes a folder name in the download address, hence the narrow character set.
    // "1.2.3" passes, "1..2" does not.
    return version.isNotEmpty() && version.length() <= 16 && version.containsOnly ("0123456789.")
           && ! version.contains ("..");
}

juce::int64 LangPacks::byteCount (const juce::var& value)
{
    if (! isNumber (value))
        return -1;
    const auto number = (double) value;
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined. 9e15 lies just below 2^53, so whole numbers up to it are exact in
    // a double.
    if (! std::isfinite (number) || number < 0.0 || number > 9.0e15)
        return -1;
    return (juce::int64) number;
}

juce::String LangPacks::signatureAsBase64 (const juce::String& hex)
{
    const int length = hex.length();
    if (length == 0 || length % 2 != 0 || length > maxSignatureHexDigits)
        return {};

    juce::MemoryBlock bytes ((size_t) length / 2);
    auto* out = static_cast<juce::uint8*> (bytes.getData());
    for (int i = 0; i < length; i += 2)
    {
        const int high = hexValue (hex[i]), low = hexValue (hex[i + 1]);
        if (high < 0 || low < 0)
            return {};
        // Two digits make one byte, the high one first: "1f" gives 1 * 16 + 15 = 31, stored at
        // half the digit position.
        out[i / 2] = (juce::uint8) (high * 16 + low);
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

//==============================================================================
juce::var LangPacks::parseManifest (const juce::String& text, const juce::String& modulusHex,
                                    const juce::String& exponent)
{
    // Without a key no manifest is accepted, so no pack can be either.
    if (modulusHex.isEmpty() || text.isEmpty() || (juce::int64) text.getNumBytesAsUTF8() > manifestLimit)
        return {};

    const auto manifest = parseJsonSafely (text);
    const auto signedText = property (manifest, "signed");
    const auto signature = property (manifest, "sig");
    if (! isPlainObject (manifest) || ! signedText.isString() || ! signature.isString())
        return {};

    const auto signatureBase64 = signatureAsBase64 (signature.toString());
    // The signature covers the exact text of "signed", which is why that document travels as a
    // string: writing a parsed object out again could change its bytes. It is parsed only after
    // the signature holds.
    if (signatureBase64.isEmpty()
        || ! SignatureCheck::verifySignature (signedText.toString(), signatureBase64, modulusHex, exponent))
        return {};

    auto document = parseJsonSafely (signedText.toString());
    const auto version = property (document, "version");
    if (! isPlainObject (document) || byteCount (property (document, "format")) != 1 || ! version.isString()
        || ! isValidVersion (version.toString()) || ! isPlainObject (property (document, "packs")))
        return {};
    return document;
}

juce::var LangPacks::findPackEntry (const juce::var& document, const juce::String& id)
{
    if (! isValidId (id))
        return {};
    auto* packs = property (document, "packs").getDynamicObject();
    if (packs == nullptr)
        return {};

    // The id has passed isValidId() by now, so it is never an empty Identifier. An id that is not
    // listed gives void, which fails the object test below.
    auto entry = packs->getProperty (juce::Identifier (id));
    const auto bytes = byteCount (property (entry, "bytes"));
    const auto digest = property (entry, "sha256");
    if (! isPlainObject (entry) || bytes < 1 || bytes > packLimit || ! digest.isString()
        || digest.toString().length() != sha256HexDigits)
        return {};
    return entry;
}

juce::var LangPacks::readPack (const juce::MemoryBlock& pack, const juce::var& document, const juce::String& id)
{
    const auto entry = findPackEntry (document, id);
    // The size is compared first because it costs nothing; a pack of the wrong length is refused
    // without hashing it.
    if (entry.isVoid() || (juce::int64) pack.getSize() != byteCount (property (entry, "bytes")))
        return {};

    const auto digest = juce::SHA256 (pack.getData(), pack.getSize()).toHexString();
    // toHexString() writes lower case, so the listed digest is lowered to match. As the digest
    // comes from the signed document, a match extends the signature to the pack's bytes.
    if (digest != property (entry, "sha256").toString().toLowerCase())
        return {};

    juce::MemoryBlock inflated;
    // Unpacking waits for the digest, so bytes that the document does not list reach neither the
    // unpacking nor the JSON parser.
    if (! EmbeddedResources::unwrapResource (pack.getData(), pack.getSize(), inflatedLimit, inflated))
        return {};
    const auto text = decodeUtf8Strictly (inflated.getData(), inflated.getSize());
    if (! text)
        return {};

    const auto body = parseJsonSafely (*text);
    const auto lang = property (body, "lang");
    const auto version = property (body, "version");
    // The pack repeats its own language and version, and both must agree with what was asked for.
    // This catches a pack listed under the wrong id. Versions are compared as text, so "1.2" and
    // "1.2.0" differ.
    if (! isPlainObject (body) || byteCount (property (body, "format")) != 1 || ! lang.isString()
        || lang.toString() != id || ! version.isString() || version.toString() != property (document, "version").toString())
        return {};

    auto files = property (body, "files");
    auto* names = files.getDynamicObject();
    // The object test must stay in front: names is null when "files" is no object.
    if (! isPlainObject (files) || ! names->hasProperty ("ui.json"))
        return {};
    // One bad name or one value that is not text refuses the whole pack, so callers never get part
    // of one.
    for (const auto& file : names->getProperties())
        if (! isValidResourceName (file.name.toString()) || ! file.value.isString())
            return {};
    return files;
}
