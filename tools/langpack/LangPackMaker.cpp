/*
 * Builds a language pack from a folder of JSON texts and signs a manifest of the packs beside it.
 * make() drives the steps: it checks the job, reads and wraps the texts, writes the pack, then
 * reads back the packs in the output folder to list their sizes and digests, and signs that list.
 * The pack has to be on disk before the listing, or the manifest would lack it. Helpers report
 * failure through an error string that stays empty on success, and make() stops at the first one
 * set.
 */
#include "LangPackMaker.h"

#include "foundation/EmbeddedResources.h"
#include "foundation/JsonGuard.h"
#include "foundation/ResourceWrapping.h"
#include "foundation/Utf8Text.h"
#include "services/LangPacks.h"

#include <juce_cryptography/juce_cryptography.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace LangPackMaker
{
namespace
{
juce::var object()
{
    return juce::var (new juce::DynamicObject());
}

// The second argument puts the whole JSON on one line.
juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

// The files of the texts folder by name; error set when one does not fit.
juce::var readTexts (const juce::File& folder, juce::String& error)
{
    auto files = object();
    auto found = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    // The file system gives no fixed order; sorting makes the same texts give the same JSON, and
    // the same bad file be the one reported.
    found.sort();
    for (const auto& file : found)
    {
        const auto name = file.getFileName();
        juce::MemoryBlock bytes;
        if (! LangPacks::isValidResourceName (name))
            error = name + ": not a resource name (1 to 32 of a-z, 0-9 and \"-\", then \".json\")";
        else if (! file.loadFileAsData (bytes))
            error = name + ": cannot be read";
        else if (const auto text = decodeUtf8Strictly (bytes.getData(), bytes.getSize()))
            files.getDynamicObject()->setProperty (juce::Identifier (name), *text);
        else
            error = name + ": not UTF-8 text";
        // Stops at the first bad file, so a later one cannot overwrite its message.
        if (error.isNotEmpty())
            return {};
    }
    // An empty folder ends up here too, as nothing was added to files.
    if (! files.getDynamicObject()->hasProperty ("ui.json"))
        error = "no ui.json in " + folder.getFullPathName();
    return error.isEmpty() ? files : juce::var();
}

// The entries of every pack in the folder; error set when one is not a pack
// of its id and this version.
juce::var listPacks (const juce::File& out, const juce::String& version, juce::String& error)
{
    auto packs = object();
    auto found = out.findChildFiles (juce::File::findFiles, false, "*.pack", juce::File::FollowSymlinks::no);
    found.sort();
    for (const auto& file : found)
    {
        const auto id = file.getFileNameWithoutExtension();
        juce::MemoryBlock pack, inflated;
        if (! LangPacks::isValidId (id) || LangPacks::isBuiltIn (id) || ! file.loadFileAsData (pack)
            || ! EmbeddedResources::unwrapResource (pack.getData(), pack.getSize(), LangPacks::inflatedLimit, inflated))
        {
            error = file.getFileName() + ": not a language pack";
            return {};
        }
        // Bytes that are not UTF-8 leave body void. Its "lang" then reads as "", which cannot
        // equal an id that passed isValidId, so the file is refused below.
        const auto text = decodeUtf8Strictly (inflated.getData(), inflated.getSize());
        const auto body = text ? parseJsonSafely (*text) : juce::var();
        if (body.getProperty ("lang", {}).toString() != id || body.getProperty ("version", {}).toString() != version)
        {
            error = file.getFileName() + ": a pack of another language or version";
            return {};
        }
        // The entry describes the packed file as it is downloaded, not the inflated JSON.
        packs.getDynamicObject()->setProperty (juce::Identifier (id), entryFor (pack));
    }
    return packs;
}

// Lets unique_ptr free the OpenSSL key on every return path of sign(); ContextDeleter does the
// same for the digest context.
struct KeyDeleter
{
    void operator() (EVP_PKEY* key) const { EVP_PKEY_free (key); }
};
struct ContextDeleter
{
    void operator() (EVP_MD_CTX* context) const { EVP_MD_CTX_free (context); }
};
} // namespace

juce::String packText (const juce::String& id, const juce::String& version, const juce::var& files)
{
    auto pack = object();
    pack.getDynamicObject()->setProperty ("format", 1);
    pack.getDynamicObject()->setProperty ("lang", id);
    pack.getDynamicObject()->setProperty ("version", version);
    pack.getDynamicObject()->setProperty ("files", files);
    return json (pack);
}

juce::MemoryBlock wrap (const juce::String& text)
{
    // The byte count leaves out the terminating zero. An empty result from the wrapper becomes an
    // empty block, which make() reports as a failed compression.
    const auto wrapped = ResourceWrapping::wrap (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return { wrapped.data(), wrapped.size() };
}

juce::var entryFor (const juce::MemoryBlock& pack)
{
    auto entry = object();
    entry.getDynamicObject()->setProperty ("bytes", (juce::int64) pack.getSize());
    entry.getDynamicObject()->setProperty ("sha256", juce::SHA256 (pack.getData(), pack.getSize()).toHexString());
    return entry;
}

// The signature covers the exact bytes of this text, so it must be passed on unchanged; building
// it again with another property order or spacing would break the match.
juce::String signedText (const juce::String& version, const juce::var& packs)
{
    auto document = object();
    document.getDynamicObject()->setProperty ("format", 1);
    document.getDynamicObject()->setProperty ("version", version);
    document.getDynamicObject()->setProperty ("packs", packs);
    return json (document);
}

juce::String sign (const juce::String& text, const juce::File& privateKey, juce::String& error)
{
    std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    if (auto* file = std::fopen (privateKey.getFullPathName().toRawUTF8(), "r"))
    {
        // With no callback given, OpenSSL's default one asks for the passphrase on the terminal if
        // the key is encrypted. A file that does not parse gives null.
        key.reset (PEM_read_PrivateKey (file, nullptr, nullptr, nullptr));
        std::fclose (file);
    }
    // EVP_DigestSign would also sign with other key types, such as EC, so the type has to be
    // checked here.
    if (key == nullptr || EVP_PKEY_get_base_id (key.get()) != EVP_PKEY_RSA)
    {
        error = privateKey.getFullPathName() + ": not an RSA private key in PEM form";
        return {};
    }

    const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context (EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = text.getNumBytesAsUTF8();
    size_t length = 0;
    // The call with a null buffer signs nothing and just sets length to the space needed: 256
    // bytes for a 2048-bit key, which become 512 hex digits.
    if (context == nullptr || EVP_DigestSignInit (context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_DigestSign (context.get(), nullptr, &length, data, size) != 1)
    {
        error = "signing failed";
        return {};
    }
    std::vector<unsigned char> signature (length);
    if (EVP_DigestSign (context.get(), signature.data(), &length, data, size) != 1)
    {
        error = "signing failed";
        return {};
    }
    // Uses length as the second call left it; group size 0 puts no spaces between the bytes.
    return juce::String::toHexString (signature.data(), (int) length, 0);
}

// The signed document goes in as a JSON string, not as a nested object, so parsing the manifest
// gives back the very text that was signed.
juce::String manifestText (const juce::String& signedDocument, const juce::String& signatureHex)
{
    auto manifest = object();
    manifest.getDynamicObject()->setProperty ("signed", signedDocument);
    manifest.getDynamicObject()->setProperty ("sig", signatureHex);
    return json (manifest);
}

juce::String make (const Job& job)
{
    // The job's own values are checked before anything is written.
    if (! LangPacks::isValidId (job.id) || LangPacks::isBuiltIn (job.id))
        return "\"" + job.id + "\" is not a language id of a pack (2 to 16 of A-Z, a-z, 0-9 and \"-\"; not built in)";
    if (! LangPacks::isValidVersion (job.version))
        return "\"" + job.version + "\" is not a program version";
    if (! job.texts.isDirectory())
        return job.texts.getFullPathName() + " is not a folder";

    juce::String error;
    const auto files = readTexts (job.texts, error);
    if (error.isNotEmpty())
        return error;

    const auto pack = wrap (packText (job.id, job.version, files));
    if (pack.isEmpty())
        return "the pack could not be compressed";
    if ((juce::int64) pack.getSize() > LangPacks::packLimit)
        return "the pack is larger than " + juce::String (LangPacks::packLimit) + " bytes";
    // An error after this point leaves the new pack on disk and manifest.json as it was.
    if (! job.out.createDirectory() || ! job.out.getChildFile (job.id + ".pack").replaceWithData (pack.getData(), pack.getSize()))
        return "cannot write into " + job.out.getFullPathName();

    // Covers the pack just written and those of earlier runs. A single pack of another version in
    // the folder, say 1.2.6 beside 1.2.7, stops the run before signing.
    const auto packs = listPacks (job.out, job.version, error);
    if (error.isNotEmpty())
        return error;
    const auto document = signedText (job.version, packs);
    const auto signature = sign (document, job.privateKey, error);
    if (error.isNotEmpty())
        return error;
    if (! job.out.getChildFile ("manifest.json").replaceWithText (manifestText (document, signature)))
        return "cannot write " + job.out.getChildFile ("manifest.json").getFullPathName();
    return {};
}
} // namespace LangPackMaker
