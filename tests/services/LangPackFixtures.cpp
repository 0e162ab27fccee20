/*
 * Builds signed language packs and serves them from a local HTTP server, with hooks for slow or
 * broken answers. A pack text is wrapped into bytes, an entry is made from those bytes, and
 * version and entries become a signed text that the manifest carries with its signature; a change
 * to one stage reaches the later ones only when they are made again. One process-wide key signs
 * the manifests. The host finds its answer by request path in a map guarded by a mutex, since
 * tests fill it while the server runs.
 */
#include "services/LangPackFixtures.h"

#include "LangPackMaker.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

namespace orvo::test
{
namespace
{
TestSigningKey makeKey()
{
    TestSigningKey key;
    const auto folder = freshFolder ("signing-key");
    key.privateKey = folder.getChildFile ("key.pem");
    juce::String output;
    if (runOpenssl (folder, { "genrsa", "-out", "key.pem", "3072" })
        && runOpenssl (folder, { "rsa", "-in", "key.pem", "-noout", "-modulus" }, &output))
        key.modulusHex = output.fromFirstOccurrenceOf ("Modulus=", false, false).trim();
    // Four bits to a digit make 3072 / 4 = 768. A failed openssl call leaves the modulus empty,
    // which fails the running test but still returns the key.
    EXPECT_EQ (key.modulusHex.length(), 768) << "the test signing key could not be made";
    return key;
}

std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}
} // namespace

const TestSigningKey& TestSigningKey::shared()
{
    // Made on the first call, so a failure to make it is reported in the first test that asks.
    static const TestSigningKey key = makeKey();
    return key;
}

juce::var packFiles (std::initializer_list<std::pair<const char*, const char*>> files)
{
    auto object = juce::var (new juce::DynamicObject());
    if (files.size() == 0)
        object.getDynamicObject()->setProperty ("ui.json", R"({"hello":"Ciao"})");
    for (const auto& [name, text] : files)
        object.getDynamicObject()->setProperty (name, juce::String::fromUTF8 (text));
    return object;
}

// Reads only version and packs. A changed entry counts because packs holds the same object;
// changed pack bytes do not reach the entry.
void ServedPack::resign()
{
    signedText = LangPackMaker::signedText (version, packs);
    juce::String error;
    const auto signature = LangPackMaker::sign (signedText, TestSigningKey::shared().privateKey, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    manifest = LangPackMaker::manifestText (signedText, signature);
}

ServedPack servedPackOfText (const juce::String& id, const juce::String& version, const juce::String& packText)
{
    ServedPack served;
    served.id = id;
    served.version = version;
    served.pack = LangPackMaker::wrap (packText);
    served.entry = LangPackMaker::entryFor (served.pack);
    served.packs = juce::var (new juce::DynamicObject());
    served.packs.getDynamicObject()->setProperty (juce::Identifier (id), served.entry);
    served.resign();
    return served;
}

ServedPack servedPack (const juce::String& id, const juce::String& version, const juce::var& files)
{
    return servedPackOfText (id, version, LangPackMaker::packText (id, version, files));
}

//==============================================================================
StaticHost::StaticHost()
    : server ([this] (HttpExchange& exchange)
              {
                  // The answer is copied out and run after the lock is released, so one that holds
                  // its exchange does not block put() or answer(). server is the last member, so
                  // lock and answers outlive it.
                  Answer found;
                  {
                      const std::lock_guard<std::mutex> held (lock);
                      if (auto it = answers.find (exchange.request().target); it != answers.end())
                          found = it->second;
                  }
                  if (found)
                      found (exchange);
                  else
                      exchange.write (LocalHttpServer::response (404, "", "text/plain"));
              })
{
}

void StaticHost::put (const std::string& path, const std::string& body)
{
    answer (path, [body] (HttpExchange& exchange) { exchange.write (LocalHttpServer::response (200, body)); });
}

void StaticHost::put (const std::string& path, const juce::String& body)
{
    put (path, body.toStdString());
}

void StaticHost::put (const std::string& path, const juce::MemoryBlock& body)
{
    put (path, bytesOf (body));
}

void StaticHost::answer (const std::string& path, Answer a)
{
    const std::lock_guard<std::mutex> held (lock);
    answers[path] = std::move (a);
}

void StaticHost::serve (const ServedPack& pack)
{
    const auto folder = "/lang/" + pack.version.toStdString() + "/";
    // Version 1.2.7 and id "it" give /lang/1.2.7/manifest.json and /lang/1.2.7/it.pack. Serving
    // another pack of that version replaces the manifest, hence serveTogether.
    put (folder + "manifest.json", pack.manifest);
    put (folder + pack.id.toStdString() + ".pack", pack.pack);
}

void StaticHost::serveTogether (ServedPack first, const ServedPack& second)
{
    first.packs.getDynamicObject()->setProperty (juce::Identifier (second.id), second.entry);
    first.resign();
    serve (first);
    put ("/lang/" + second.version.toStdString() + "/" + second.id.toStdString() + ".pack", second.pack);
}

StaticHost::Answer endlessBody (const std::string& head, std::atomic<bool>& wroteAll)
{
    return [head, &wroteAll] (HttpExchange& exchange)
    {
        // Without a Content-Length the body lasts until the connection closes. 1024 chunks of
        // 65536 bytes make the 64 MB; a failed write returns with wroteAll untouched.
        if (! exchange.write ("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + head))
            return;
        const std::string chunk (65536, ' ');
        for (int i = 0; i < 1024; ++i)
            if (! exchange.write (chunk))
                return;
        wroteAll = true;
    };
}

int StaticHost::requestsOf (const std::string& path) const
{
    int count = 0;
    for (const auto& seen : server.requests())
        count += seen.target == path ? 1 : 0;
    return count;
}

juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile (name, "");
    folder.createDirectory();
    return folder;
}
} // namespace orvo::test
