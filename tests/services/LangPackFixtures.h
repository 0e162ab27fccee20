#pragma once

#include "support/LocalHttpServer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace orvo::test
{
// A 3072-bit RSA key pair made with the openssl tool once per process.
struct TestSigningKey
{
    static const TestSigningKey& shared();

    juce::File privateKey;  // PEM
    juce::String modulusHex; // 768 hex digits
};

// {name: text, ...}; without names one "ui.json".
juce::var packFiles (std::initializer_list<std::pair<const char*, const char*>> files = {});

// A pack as the pack tool makes it, and a manifest for it signed with the
// test key. Tests change either before serving it.
struct ServedPack
{
    juce::String id, version;
    juce::MemoryBlock pack;
    juce::var entry;        // the manifest's entry for the pack
    juce::var packs;        // the manifest's "packs"
    juce::String signedText;
    juce::String manifest;

    // Signs packs (and version) again into signedText and manifest.
    void resign();
};
ServedPack servedPack (const juce::String& id, const juce::String& version = "1.2.7", const juce::var& files = packFiles());
// The same with the pack made from a pack text of the test's own.
ServedPack servedPackOfText (const juce::String& id, const juce::String& version, const juce::String& packText);

// A static file host on 127.0.0.1: answers by path, 404 for the rest, and
// counts the requests of each path.
class StaticHost
{
public:
    using Answer = std::function<void (HttpExchange&)>;

    StaticHost();

    // A 200 answer with the body.
    void put (const std::string& path, const std::string& body);
    void put (const std::string& path, const juce::String& body);
    void put (const std::string& path, const juce::MemoryBlock& body);
    void answer (const std::string& path, Answer answer);
    // Both files of a pack under "/lang/<version>/".
    void serve (const ServedPack& pack);
    // Packs of one version under one manifest (the first's, signed again).
    void serveTogether (ServedPack first, const ServedPack& second);

    int requestsOf (const std::string& path) const;
    int requestCount() const { return (int) server.requests().size(); }
    juce::String root() const { return server.root(); }
    juce::String lang() const { return root() + "/lang/"; }

private:
    mutable std::mutex lock;
    std::map<std::string, Answer> answers;
    LocalHttpServer server;
};

// A 200 answer that starts with head and then sends 64 MB of spaces, one
// chunk at a time; wroteAll is set only when every chunk went out.
StaticHost::Answer endlessBody (const std::string& head, std::atomic<bool>& wroteAll);

// A fresh folder in the test's home.
juce::File freshFolder (const char* name);
} // namespace orvo::test
