/*
 * Checks the pack maker against the program's own reader. One test makes packs in a fresh folder,
 * serves its files from a StaticHost, has LangPacks fetch them and reads the texts back, so both
 * sides must agree on layout, digest and signature. The other runs make() over a table of unusable
 * jobs and expects an error text from each.
 */
#include <gtest/gtest.h>

#include "LangPackMaker.h"
#include "services/CentralTestSupport.h"
#include "services/LangPackFixtures.h"
#include "services/LangPacks.h"
#include "support/TestCertificates.h"

using namespace orvo::test;

namespace
{
juce::File textsFolder (std::initializer_list<std::pair<const char*, std::string>> files)
{
    // The table of refused jobs is built in full before its first job runs, so this relies on
    // freshFolder giving a separate folder for each call, even under the same name.
    auto folder = freshFolder ("texts");
    for (const auto& [name, bytes] : files)
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    return folder;
}

LangPackMaker::Job jobFor (const juce::File& texts, const juce::String& id, const juce::File& out,
                           const juce::String& version = "1.2.7")
{
    // Filled by position in the order of Job's members; id and version are both strings, so
    // swapping them would still compile.
    return { texts, id, version, TestSigningKey::shared().privateKey, out };
}
} // namespace

TEST (LangPackMaker, WhatTheToolMakesTheProgramInstalls)
{
    const auto out = freshFolder ("published");
    // help.json is in this first "it" pack and not in the second, so its absence at the end shows
    // that the pack was replaced, not merged.
    ASSERT_EQ (LangPackMaker::make (jobFor (textsFolder ({ { "ui.json", R"({"ok":"Sì"})" }, { "help.json", "[]" } }), "it", out)), "");
    ASSERT_EQ (LangPackMaker::make (jobFor (textsFolder ({ { "ui.json", R"({"ok":"Sim"})" } }), "pt-BR", out)), "");
    // Making a pack again replaces it and signs the list anew.
    ASSERT_EQ (LangPackMaker::make (jobFor (textsFolder ({ { "ui.json", R"({"ok":"Sì!"})" } }), "it", out)), "");

    StaticHost host;
    for (const auto& file : out.findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        host.put ("/lang/1.2.7/" + file.getFileName().toStdString(), bytes);
    }
    // The version must match the one in the host's paths and in the packs, and the modulus must
    // belong to the key that jobFor signs with.
    LangPacks packs ({ "1.2.7", TestSigningKey::shared().modulusHex, [&] { return juce::StringArray { host.lang() }; },
                       freshFolder ("Languages") });
    for (const auto* id : { "it", "pt-BR" })
    {
        bool reported = false;
        packs.fetch (id, [&] { reported = true; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return reported; }));
        EXPECT_EQ (packs.state()["last"]["result"].toString(), "ok") << id;
    }
    EXPECT_EQ (packs.findResource ("lang/it/ui.json")->toString(), juce::String::fromUTF8 (R"({"ok":"Sì!"})"));
    EXPECT_FALSE (packs.findResource ("lang/it/help.json").has_value());
    EXPECT_EQ (packs.findResource ("lang/pt-BR/ui.json")->toString(), R"({"ok":"Sim"})");
}

TEST (LangPackMaker, RefusesWhatTheProgramWouldRefuse)
{
    const auto ui = std::pair<const char*, std::string> { "ui.json", "{}" };
    const auto ecKeyFolder = freshFolder ("ec-key");
    // An EC key is still a readable PEM private key, so this case gets as far as the check of the
    // key's type.
    ASSERT_TRUE (runOpenssl (ecKeyFolder, { "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-out", "key.pem" }));
    const auto otherVersion = freshFolder ("published");
    ASSERT_EQ (LangPackMaker::make (jobFor (textsFolder ({ ui }), "it", otherVersion, "1.2.6")), "");

    struct Case
    {
        const char* what;
        LangPackMaker::Job job;
    };
    const Case cases[] = {
        { "a built-in id", jobFor (textsFolder ({ ui }), "de", freshFolder ("out")) },
        { "a one-letter id", jobFor (textsFolder ({ ui }), "x", freshFolder ("out")) },
        { "a bad version", jobFor (textsFolder ({ ui }), "it", freshFolder ("out"), "1..2") },
        { "no ui.json", jobFor (textsFolder ({ { "help.json", "{}" } }), "it", freshFolder ("out")) },
        { "a file name with a capital", jobFor (textsFolder ({ ui, { "Help.json", "{}" } }), "it", freshFolder ("out")) },
        { "a file that is not UTF-8", jobFor (textsFolder ({ ui, { "help.json", "\"\xff\"" } }), "it", freshFolder ("out")) },
        { "no texts folder", jobFor (juce::File ("/nonexistent/texts"), "it", freshFolder ("out")) },
        { "a key that is not RSA",
          { textsFolder ({ ui }), "it", "1.2.7", ecKeyFolder.getChildFile ("key.pem"), freshFolder ("out") } },
        { "a pack of another version beside it", jobFor (textsFolder ({ ui }), "pt", otherVersion) },
    };
    for (const auto& c : cases)
    {
        EXPECT_NE (LangPackMaker::make (c.job), "") << c.what;
        // otherVersion already holds the manifest of its 1.2.6 pack, so a manifest there proves
        // nothing and that folder is exempt.
        EXPECT_FALSE (c.job.out.getChildFile ("manifest.json").existsAsFile() && c.job.out != otherVersion) << c.what;
    }
}
