/*
 * Drives the editor's "langs" call against a local static host and checks its answer, the "langs"
 * events and the files served under /lang. A fetch answers with the state as it stands, the
 * download goes on while messages are pumped, and an event then carries the finished state.
 * Installed packs live in a folder that outlasts an editor, so each test empties it before it
 * makes one. The host's request counts show which steps went to the network.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "services/CentralTestSupport.h"
#include "services/LangPackFixtures.h"
#include "services/LangPacks.h"

using namespace orvo::test;

namespace
{
// The per-user store starts empty in every test.
void clearStore()
{
    // Has to run before an editor opens, because opening one starts updates of the packs found
    // here.
    LangPacks::folder().deleteRecursively();
}

EditorRig::Options servedBy (const StaticHost& host, std::optional<juce::String> key = TestSigningKey::shared().modulusHex)
{
    EditorRig::Options options;
    options.settings = { { "endpointStatic", host.root() }, { "endpointWeb", "" } };
    options.langSigningKey = key;
    return options;
}

juce::String resourceText (EditorRig& rig, const char* path)
{
    const auto resource = rig.editor->serveResource (path);
    // A missing resource becomes a marker text, so a test can compare it like any content.
    if (! resource)
        return "<none>";
    EXPECT_EQ (resource->mimeType, "application/json");
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size());
}
} // namespace

TEST (LodestarEditorLanguagePacks, AFetchAnswersAtOnceAndReportsThroughTheEvent)
{
    clearStore();
    StaticHost host;
    host.serve (servedPack ("it"));
    EditorRig rig (servedBy (host));

    const auto answer = rig.call ("langs", { "get", "it" });
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (text (*answer), R"({"version":"1.2.7","builtIn":["en","nl","de","fr","es"],"canFetch":true,)"
                               R"("installed":{},"busy":"it","progress":0,"last":{"code":"","result":"","serial":0}})");
    // The event needs the message loop, which has not run yet, so the state above still says busy
    // with serial 0.
    EXPECT_TRUE (rig.events ("langs").empty());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.events ("langs").size() == 1; }));
    const auto event = rig.events ("langs")[0];
    EXPECT_EQ (text (event["last"]), R"({"code":"it","result":"ok","serial":1})");
    EXPECT_EQ (text (event["installed"]), R"({"it":{"version":"1.2.7","current":true}})");
    EXPECT_EQ (event["busy"].toString(), "");

    // The page's own languages come first; the pack's files after them.
    EXPECT_EQ (resourceText (rig, "/lang/it/ui.json"), R"({"hello":"Ciao"})");
    EXPECT_NE (resourceText (rig, "/lang/de/ui.json"), "<none>");
    EXPECT_EQ (resourceText (rig, "/lang/it/help.json"), "<none>");

    // Asking without "get" only answers.
    EXPECT_EQ (text (*rig.call ("langs", { "it" })), text (event));
    EXPECT_EQ (rig.events ("langs").size(), 1u);
    // Both requests belong to the fetch; the question after it added none.
    EXPECT_EQ (host.requestCount(), 2);
}

TEST (LodestarEditorLanguagePacks, AReportThatNeedsNoDownloadComesAtOnce)
{
    clearStore();
    StaticHost host;
    struct Case
    {
        std::optional<juce::String> key;
        juce::var id;
        const char* result;
    };
    const Case cases[] = {
        { TestSigningKey::shared().modulusHex, "en", "bad" },
        { TestSigningKey::shared().modulusHex, "x", "bad" },
        { TestSigningKey::shared().modulusHex, 42, "bad" },
        { std::nullopt, "it", "nokey" }, // the built-in key is not there yet
    };
    for (const auto& c : cases)
    {
        // A fresh editor for each case, so the single event counted below belongs to this case.
        EditorRig rig (servedBy (host, c.key));
        const auto answer = rig.call ("langs", juce::Array<juce::var> { juce::var ("get"), c.id });
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ ((*answer)["last"]["result"].toString(), c.result) << c.id.toString();
        // No messages were pumped: a refusal sends its event within the call itself.
        ASSERT_EQ (rig.events ("langs").size(), 1u);
        EXPECT_EQ (text (rig.events ("langs")[0]), text (*answer));
    }
    EXPECT_EQ (host.requestCount(), 0);
}

TEST (LodestarEditorLanguagePacks, OpeningTheEditorUpdatesPacksOfAnOlderVersion)
{
    clearStore();
    StaticHost host;
    host.serve (servedPack ("it", "1.2.6"));
    {
        auto config = LangPacks::programConfig();
        config.version = "1.2.6";
        config.modulusHex = TestSigningKey::shared().modulusHex;
        config.bases = [&] { return juce::StringArray { host.lang() }; };
        LangPacks previous (config);
        bool reported = false;
        previous.fetch ("it", [&] { reported = true; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return reported; }));
        // Without an installed old pack there would be nothing to update below.
        ASSERT_EQ (previous.state()["last"]["result"].toString(), "ok");
    }
    host.serve (servedPack ("it"));

    EditorRig rig (servedBy (host));
    // No "langs" call is made here; opening the editor alone starts the update.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.events ("langs").size() == 1; }));
    EXPECT_EQ (text (rig.events ("langs")[0]["installed"]), R"({"it":{"version":"1.2.7","current":true}})");
    EXPECT_EQ (host.requestsOf ("/lang/1.2.7/it.pack"), 1);
}
