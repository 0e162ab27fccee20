/*
 * Checks that wanting the piece list downloads it once from a local host, announces it to the page
 * in one event and answers later reads from the stored copy.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "services/CentralTestSupport.h"
#include "services/LangPackFixtures.h"
#include "services/PieceList.h"

using namespace orvo::test;

TEST (LodestarEditorPieces, WantFetchesOnceAndThePageHearsOfTheNewList)
{
    PieceList::cacheFolder().deleteRecursively();
    StaticHost host;
    const juce::String list = "{\"version\": 1,\n\"pieces\": [{\"id\": \"nocturne\", \"title\": \"Nocturne\"}]}\n";
    host.put (PieceList::path, list);
    EditorRig rig ({ .settings = { { "endpointStatic", host.root() }, { "endpointWeb", "" } } });

    // The second want comes while the first is still under way and must not start another
    // download.
    for (int i = 0; i < 2; ++i)
    {
        const auto answer = rig.call ("pieces", { "want" });
        ASSERT_TRUE (answer.has_value());
        EXPECT_TRUE (answer->isString());
        EXPECT_EQ (answer->toString(), "");
    }
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.events ("pieces").size() == 1; }));
    // The stored text has its line breaks as CRLF.
    const auto stored = list.replace ("\n", "\r\n");
    EXPECT_EQ (rig.events ("pieces")[0], juce::var (stored));
    EXPECT_EQ (host.requestsOf (PieceList::path), 1);

    EXPECT_EQ (*rig.call ("pieces"), juce::var (stored));
    EXPECT_EQ (*rig.call ("pieces", { 1 }), juce::var (stored));
    // Leaves time for a wrong second event to arrive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (rig.events ("pieces").size(), 1u);
    EXPECT_EQ (host.requestsOf (PieceList::path), 1);
}
