#pragma once

#include <juce_core/juce_core.h>

// Makes what the program downloads as a language pack: "<id>.pack" (the
// pack's JSON as a tagged resource) and "manifest.json" (the signed document
// listing every pack of one program version, and its signature). The maker's
// private key never leaves the maker's machine; the program holds only the
// public modulus. Tests build their fixtures with the same steps.
namespace LangPackMaker
{
// {"format": 1, "lang": id, "version": version, "files": files} as JSON text.
juce::String packText (const juce::String& id, const juce::String& version, const juce::var& files);

// The text's UTF-8 bytes as a tagged resource.
juce::MemoryBlock wrap (const juce::String& text);

// {"bytes": size, "sha256": lower-case hex digest} of a pack file.
juce::var entryFor (const juce::MemoryBlock& pack);

// {"format": 1, "version": version, "packs": packs} as JSON text.
juce::String signedText (const juce::String& version, const juce::var& packs);

// RSASSA-PKCS1-v1_5 with SHA-256 over the text's UTF-8 bytes with the RSA
// private key in the PEM file, as lower-case hex; "" with error set when
// the key cannot be read or used.
juce::String sign (const juce::String& text, const juce::File& privateKey, juce::String& error);

// {"signed": signedText, "sig": signatureHex} as JSON text.
juce::String manifestText (const juce::String& signedText, const juce::String& signatureHex);

struct Job
{
    juce::File texts;       // the pack's files: every one a valid resource name, "ui.json" among them
    juce::String id;        // a language id that is not built in
    juce::String version;   // the program version the pack is for
    juce::File privateKey;  // PEM
    juce::File out;         // the version's folder: <id>.pack goes here
};

// Writes out/<id>.pack, then out/manifest.json listing every "<id>.pack" in
// out (each checked to be a pack of its id and this version), signed.
// "" on success, else what went wrong.
juce::String make (const Job& job);
} // namespace LangPackMaker
