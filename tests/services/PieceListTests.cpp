/*
 * Runs PieceList against two local hosts and a cache folder to check which texts count as a list,
 * which host's answer is stored, how often a fetch happens and what a bad body or damaged cache
 * leads to. The network tests build a Stage, make a PieceList from its config and call wanted(),
 * which starts a fetch and pumps messages until the outcome is known. The cache folder is the
 * state carried from step to step: tests read pieces.json there and shift the modification time of
 * the marker "tried" to imitate elapsed time.
 */
#include <gtest/gtest.h>

#include "services/CentralTestSupport.h"
#include "services/LangPackFixtures.h"
#include "services/PieceList.h"

#include <atomic>

using namespace orvo::test;

namespace
{
const std::string listPath = PieceList::path;

// A list of count entries, one line per entry (LF line ends).
juce::String listOf (int count, const juce::String& entry = R"({"id": "p#", "title": "Piece #", "bpm": 90})",
                     const juce::String& version = "1")
{
    // Each # becomes the entry's index, so listOf (2) holds the ids p0 and p1. The version is
    // pasted in raw: 1.0 stays a number, while a quoted 1 becomes JSON text.
    juce::StringArray entries;
    for (int i = 0; i < count; ++i)
        entries.add (entry.replace ("#", juce::String (i)));
    return "{\"version\": " + version + ",\n\"pieces\": [\n" + entries.joinIntoString (",\n") + "\n]}\n";
}

// The hosts are asked in the order of the config's addresses, first before second.
struct Stage
{
    StaticHost first, second;
    juce::File cache = freshFolder ("Pieces");

    PieceList::Config config()
    {
        // The lambda captures this, so the Stage must outlive a PieceList made from its config.
        // The tests declare the stage first, which destroys it last.
        return { [this] { return juce::StringArray { first.root() + listPath, second.root() + listPath }; }, cache };
    }
    int requests() const { return first.requestCount() + second.requestCount(); }
};

// Asks for the list; true when done ran (a newer list was stored).
bool wanted (PieceList& list, Stage& stage, int requestsExpected)
{
    // Counted before want(), so that only requests caused by this call end the wait. Pass 1 when
    // the first host serves a list and 2 when the second is asked as well.
    const auto before = stage.requests();
    bool stored = false;
    list.want ([&] { stored = true; });
    pumpMessagesUntil ([&] { return stored || stage.requests() >= before + requestsExpected; });
    // The result reaches the message thread a moment after the last request.
    pumpMessagesUntil ([&] { return stored; }, 500);
    return stored;
}
} // namespace

TEST (PieceList, OnlyAListOfOneTo200NamedEntriesIsValid)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool valid;
    };
    // Where listOf (2) is altered, only the entry with index 1 is spoiled: one bad entry refuses
    // the whole list. In the last case the title alone has 524,288 characters, so the JSON around
    // it takes the text over the limit.
    const Case cases[] = {
        { "one entry", listOf (1), true },
        { "200 entries", listOf (200), true },
        { "version 1.0", listOf (3, R"({"id": "p#", "title": "T"})", "1.0"), true },
        { "201 entries", listOf (201), false },
        { "no entries", listOf (0), false },
        { "an entry without a title", listOf (2).replace ("\"title\": \"Piece 1\"", "\"name\": \"Piece 1\""), false },
        { "a numeric id", listOf (2).replace ("\"p1\"", "1"), false },
        { "an entry that is not an object", listOf (2).replace (R"({"id": "p1", "title": "Piece 1", "bpm": 90})", "\"p1\""), false },
        { "version 2", listOf (3, R"({"id": "p#", "title": "T"})", "2"), false },
        { "version as text", listOf (3, R"({"id": "p#", "title": "T"})", "\"1\""), false },
        { "pieces not a list", R"({"version": 1, "pieces": {"id": "a", "title": "b"}})", false },
        { "a list, not an object", R"([{"id": "a", "title": "b"}])", false },
        { "not JSON", "pieces", false },
        { "empty", "", false },
        { "more than 524,288 bytes", listOf (1, "{\"id\": \"p\", \"title\": \"" + juce::String::repeatedString ("x", 524288) + "\"}"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PieceList::isValid (c.text), c.valid) << c.what;
}

TEST (PieceList, TheSecondHostsListIsStoredWhenTheFirstHasNone)
{
    Stage stage;
    const auto list = listOf (3);
    stage.second.put (listPath, list);
    PieceList pieces (stage.config());
    EXPECT_EQ (pieces.loadCached(), "");

    EXPECT_TRUE (wanted (pieces, stage, 2));
    EXPECT_EQ (stage.first.requestsOf (listPath), 1);
    // Stored with CR LF line ends, and read back as stored.
    const auto stored = stage.cache.getChildFile ("pieces.json");
    // Both sides must have the same line ends to compare equal, so each LF of the expected text is
    // turned into CR LF first.
    EXPECT_EQ (stored.loadFileAsString(), list.replace ("\n", "\r\n"));
    EXPECT_EQ (pieces.loadCached(), list.replace ("\n", "\r\n"));
    EXPECT_TRUE (PieceList::isValid (pieces.loadCached()));
}

TEST (PieceList, AListLikeTheCachedOneWritesNothing)
{
    Stage stage;
    const auto list = listOf (2);
    stage.first.put (listPath, list);
    PieceList pieces (stage.config());
    ASSERT_TRUE (wanted (pieces, stage, 1));

    const auto stored = stage.cache.getChildFile ("pieces.json");
    // An hour back, so that a rewrite of the file would show as a jump to the present.
    const auto written = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    ASSERT_TRUE (stored.setLastModificationTime (written));
    // One hour plus one day makes the marker 25 hours old, which lets the next want() fetch again.
    ASSERT_TRUE (stage.cache.getChildFile ("tried").setLastModificationTime (written - juce::RelativeTime::days (1)));

    // The same list, as the host sends it (LF line ends), is no news.
    EXPECT_FALSE (wanted (pieces, stage, 1));
    // The second request shows that the host really was asked, so the false above comes from
    // comparing the lists and not from the daily limit.
    EXPECT_EQ (stage.first.requestsOf (listPath), 2);
    // (Modification times keep whole seconds.)
    EXPECT_LT (std::abs ((stored.getLastModificationTime() - written).inMilliseconds()), 1000);
    EXPECT_FALSE (pieces.storeFetched (list));
    EXPECT_TRUE (pieces.storeFetched (listOf (3)));
}

TEST (PieceList, OneFetchADayEvenWhenItFails)
{
    Stage stage;
    PieceList pieces (stage.config());
    // Neither host has a list, so both are asked and nothing is stored, yet the attempt uses up
    // the day.
    EXPECT_FALSE (wanted (pieces, stage, 2));
    EXPECT_EQ (stage.requests(), 2);
    EXPECT_EQ (pieces.loadCached(), "");

    // Asked again at once, and again within the day: nothing is fetched.
    stage.second.put (listPath, listOf (1));
    pieces.want ([] {});
    pieces.want ([] {});
    // There is no event to wait for when nothing should happen, so a fixed pause gives an unwanted
    // request time to reach a host.
    juce::Thread::sleep (300);
    EXPECT_EQ (stage.requests(), 2);

    const auto marker = stage.cache.getChildFile ("tried");
    ASSERT_TRUE (marker.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (25)));
    // The first host still has no list, so this fetch again takes two requests: 2 + 2 = 4.
    EXPECT_TRUE (wanted (pieces, stage, 2));
    EXPECT_EQ (stage.requests(), 4);

    // A marker from the future (the clock was set back) does not lock it out.
    ASSERT_TRUE (marker.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (2)));
    // The list must differ from the stored one with a single entry, or nothing would be stored and
    // wanted() would return false.
    stage.second.put (listPath, listOf (2));
    EXPECT_TRUE (wanted (pieces, stage, 2));
}

TEST (PieceList, BodiesThatAreTooLongOrNotUtf8AreRefused)
{
    Stage stage;
    // 64 MB: the client stops reading early, so the host's writes fail.
    std::atomic<bool> wroteAll { false };
    stage.first.answer (listPath, endlessBody (listOf (1).toStdString(), wroteAll));
    // The byte c3 opens a two-byte UTF-8 sequence, but the letter i cannot continue it. The JSON
    // around it is well formed, so the encoding is the reason for refusal.
    const std::string badUtf8 = "{\"version\": 1, \"pieces\": [{\"id\": \"p\", \"title\": \"\xc3" "iece\"}]}";
    stage.second.put (listPath, badUtf8);

    PieceList pieces (stage.config());
    EXPECT_FALSE (wanted (pieces, stage, 2));
    EXPECT_FALSE (wroteAll.load());
    EXPECT_FALSE (stage.cache.getChildFile ("pieces.json").exists());
}

TEST (PieceList, ADamagedCacheReadsAsNoList)
{
    Stage stage;
    PieceList pieces (stage.config());
    const auto stored = stage.cache.getChildFile ("pieces.json");
    // Written straight into the cache file, past the checks made when a list is fetched: one text
    // is cut off, the other has one entry too many.
    for (const auto& text : { juce::String ("{\"version\": 1"), listOf (201) })
    {
        stored.replaceWithText (text);
        EXPECT_EQ (pieces.loadCached(), "");
    }
    const char broken[] = "{\"version\": 1, \"pieces\": [{\"id\": \"a\", \"title\": \"\xff\"}]}";
    // The byte ff cannot occur in UTF-8, so the raw bytes are written without going through
    // juce::String. The - 1 leaves out the literal's closing zero.
    stored.replaceWithData (broken, sizeof (broken) - 1);
    EXPECT_EQ (pieces.loadCached(), "");
}
