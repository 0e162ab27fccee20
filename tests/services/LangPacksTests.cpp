/*
 * Runs LangPacks against two local hosts and a store folder of its own, and judges it by state(),
 * findResource(), the files in the store and the requests the hosts saw. The first host is asked
 * before the second, so what a test puts on each decides which path the client takes. Download
 * results arrive through the message loop, so tests pump messages until a callback has run, and a
 * test that sleeps instead keeps a result waiting. A second LangPacks over the same store plays a
 * restarted program. The last test checks the naming and number rules without a host.
 */
#include <gtest/gtest.h>

#include "LangPackMaker.h"
#include "services/CentralTestSupport.h"
#include "services/LangPackFixtures.h"
#include "services/LangPacks.h"

#include <atomic>
#include <thread>

using namespace orvo::test;

namespace
{
// The same text that packFiles() gives ui.json by default, so a pack made without files reads back
// as this.
const juce::String uiText = R"({"hello":"Ciao"})";

// Two hosts and a store of its own, with packs for version 1.2.7 unless told.
struct Stage
{
    StaticHost first, second;
    juce::File store = freshFolder ("Languages");

    // The bases callback keeps a pointer to this Stage, so the Stage must outlive each LangPacks
    // made from the config. The tests declare it first for that reason.
    LangPacks::Config config (const juce::String& version = "1.2.7")
    {
        return { version, TestSigningKey::shared().modulusHex,
                 [this] { return juce::StringArray { first.lang(), second.lang() }; }, store };
    }
};

juce::var last (LangPacks& packs)
{
    return packs.state()["last"];
}

// Fetches the id and waits for the report; the outcome word.
juce::String fetched (LangPacks& packs, const juce::String& id)
{
    // Works for a report made inside fetch() as well, since the flag is then already set when the
    // wait starts. After a failed wait the word returned is that of whatever report came before.
    bool reported = false;
    packs.fetch (id, [&] { reported = true; });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return reported; })) << id;
    return last (packs)["result"].toString();
}

juce::StringArray installedIds (LangPacks& packs)
{
    juce::StringArray ids;
    // Held in a local so that the object behind the installed pointer lives through the loop.
    const auto state = packs.state();
    if (auto* installed = state["installed"].getDynamicObject())
        for (const auto& entry : installed->getProperties())
            ids.add (entry.name.toString());
    return ids;
}

juce::String resourceText (LangPacks& packs, const juce::String& path)
{
    const auto bytes = packs.findResource (path);
    // The marker tells a resource that is not there from one that is there but empty.
    return bytes ? bytes->toString() : juce::String ("<none>");
}

// A pack whose manifest entry is changed as given before it is signed.
ServedPack withEntry (const juce::String& key, const juce::var& value)
{
    // packs holds this same entry object, so the new value is signed too. The signature stays
    // valid and a refusal can come only from the entry not fitting the pack.
    auto served = servedPack ("it");
    served.entry.getDynamicObject()->setProperty (juce::Identifier (key), value);
    served.resign();
    return served;
}

// A body that announces more than it sends, then the connection closes.
StaticHost::Answer cutShort (const juce::MemoryBlock& body)
{
    const std::string bytes (static_cast<const char*> (body.getData()), body.getSize());
    return [bytes] (HttpExchange& exchange)
    {
        // A body of 400 bytes is announced as 500, so the client can tell from the length that the
        // end is missing.
        exchange.write ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (bytes.size() + 100)
                        + "\r\nConnection: close\r\n\r\n" + bytes);
    };
}

const std::string manifestPath = "/lang/1.2.7/manifest.json";
const std::string packPath = "/lang/1.2.7/it.pack";
} // namespace

// Each row serves one situation and names the outcome word. Apart from the row meant to succeed in
// spite of its digest's case and those that mix two hosts, a row departs from a good pack in one
// point, so that its outcome has one cause.
TEST (LangPacks, EachHostsAnswerGivesItsOutcome)
{
    using Serve = std::function<void (StaticHost& first, StaticHost& second)>;
    struct Case
    {
        const char* what;
        Serve serve;
        const char* outcome;
    };

    const auto good = servedPack ("it");
    // The added space changes the signed bytes while the signature stays that of the old text.
    auto altered = good;
    altered.manifest = LangPackMaker::manifestText (" " + good.signedText,
                                                    juce::JSON::parse (good.manifest)["sig"].toString());
    auto unsigned_ = good;
    unsigned_.manifest = LangPackMaker::manifestText (good.signedText, "");
    // Properly signed, but for 1.2.6; serveAt puts it where a client of 1.2.7 looks, so the
    // version inside the signed text has to give it away.
    const auto older = servedPack ("it", "1.2.6");
    const auto onlyPt = servedPack ("pt");
    // For a pack of 400 bytes the entries say 401 and 399. The row called "shorter" therefore
    // serves bigger, and the row called "longer" serves smaller.
    const auto bigger = withEntry ("bytes", (juce::int64) good.pack.getSize() + 1);
    const auto smaller = withEntry ("bytes", (juce::int64) good.pack.getSize() - 1);
    // 64 hex digits have the form of a SHA-256 digest, so the refusal has to come from comparing
    // it with the pack.
    const auto wrongDigest = withEntry ("sha256", juce::String::repeatedString ("0", 64));
    const auto upperDigest = withEntry ("sha256", good.entry["sha256"].toString().toUpperCase());
    const auto noUi = servedPack ("it", "1.2.7", packFiles ({ { "help.json", "{}" } }));
    // ui.json is present here and in notJson, so the second name is the reason for the refusal.
    const auto capital = servedPack ("it", "1.2.7", packFiles ({ { "ui.json", "{}" }, { "Help.json", "{}" } }));
    const auto notJson = servedPack ("it", "1.2.7", packFiles ({ { "ui.json", "{}" }, { "notes.txt", "{}" } }));
    // Listed as "it" with matching size, digest and signature, since all are made from this pack.
    // Only the id inside the pack text says "pt".
    const auto otherLanguage = servedPackOfText ("it", "1.2.7", LangPackMaker::packText ("pt", "1.2.7", packFiles()));

    // Uses the fixed 1.2.7 and "it" paths whatever the pack says of itself. StaticHost::serve
    // would put older under /lang/1.2.6/, where the client under test never asks.
    auto serveAt = [] (StaticHost& host, const ServedPack& pack)
    {
        host.put (manifestPath, pack.manifest);
        host.put (packPath, pack.pack);
    };

    // The mixed rows fix how two hosts combine. A good pack from the second host wins over a
    // failed first one; "bad" wins over "missing" in either order; "missing" needs a valid
    // manifest without the id, even if the other host has nothing. "offline" is left for the case
    // that no host gave a whole manifest, be it cut short or answered with 404.
    const Case cases[] = {
        { "a good pack", [&] (StaticHost& a, StaticHost&) { serveAt (a, good); }, "ok" },
        { "a pack for another version", [&] (StaticHost& a, StaticHost&) { serveAt (a, older); }, "bad" },
        { "a changed signed text", [&] (StaticHost& a, StaticHost&) { serveAt (a, altered); }, "bad" },
        { "no signature", [&] (StaticHost& a, StaticHost&) { serveAt (a, unsigned_); }, "bad" },
        { "a pack one byte shorter than announced", [&] (StaticHost& a, StaticHost&) { serveAt (a, bigger); }, "bad" },
        { "a pack one byte longer than announced", [&] (StaticHost& a, StaticHost&) { serveAt (a, smaller); }, "bad" },
        { "a wrong digest", [&] (StaticHost& a, StaticHost&) { serveAt (a, wrongDigest); }, "bad" },
        { "an upper-case digest", [&] (StaticHost& a, StaticHost&) { serveAt (a, upperDigest); }, "ok" },
        { "files without ui.json", [&] (StaticHost& a, StaticHost&) { serveAt (a, noUi); }, "bad" },
        { "a file name with a capital", [&] (StaticHost& a, StaticHost&) { serveAt (a, capital); }, "bad" },
        { "a file name without .json", [&] (StaticHost& a, StaticHost&) { serveAt (a, notJson); }, "bad" },
        { "a pack of another language", [&] (StaticHost& a, StaticHost&) { serveAt (a, otherLanguage); }, "bad" },
        { "missing, then nothing", [&] (StaticHost& a, StaticHost&) { a.put (manifestPath, onlyPt.manifest); }, "missing" },
        { "missing, then bad",
          [&] (StaticHost& a, StaticHost& b) { a.put (manifestPath, onlyPt.manifest); serveAt (b, altered); }, "bad" },
        { "bad, then missing",
          [&] (StaticHost& a, StaticHost& b) { serveAt (a, altered); b.put (manifestPath, onlyPt.manifest); }, "bad" },
        { "a pack cut short, then a good one",
          [&] (StaticHost& a, StaticHost& b) { a.put (manifestPath, good.manifest); a.answer (packPath, cutShort (good.pack)); serveAt (b, good); },
          "ok" },
        { "a manifest cut short", [&] (StaticHost& a, StaticHost&) { a.answer (manifestPath, cutShort (juce::MemoryBlock (good.manifest.toRawUTF8(), good.manifest.getNumBytesAsUTF8()))); a.put (packPath, good.pack); }, "offline" },
        { "nothing at all", [] (StaticHost&, StaticHost&) {}, "offline" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // New hosts and a new store for each row keep an installed pack from one row out of the
        // next, and let the serial below start from zero.
        Stage stage;
        c.serve (stage.first, stage.second);
        LangPacks packs (stage.config());

        EXPECT_EQ (fetched (packs, "it"), c.outcome);
        const auto state = packs.state();
        EXPECT_EQ (state["busy"].toString(), "");
        EXPECT_EQ (state["last"]["code"].toString(), "it");
        EXPECT_EQ ((int) state["last"]["serial"], 1);

        if (juce::String (c.outcome) == "ok")
        {
            EXPECT_EQ (installedIds (packs), juce::StringArray { "it" });
            EXPECT_EQ (state["installed"]["it"]["version"].toString(), "1.2.7");
            EXPECT_TRUE ((bool) state["installed"]["it"]["current"]);
            // Progress stops at 0.99 and is not raised to 1 when the pack is installed.
            EXPECT_FLOAT_EQ ((float) state["progress"], 0.99f);
            EXPECT_EQ (resourceText (packs, "lang/it/ui.json"), uiText);
            // A fresh start reads and checks the store again.
            LangPacks again (stage.config());
            EXPECT_EQ (resourceText (again, "lang/it/ui.json"), uiText);
        }
        else
        {
            EXPECT_TRUE (installedIds (packs).isEmpty());
            // A refused pack must leave nothing behind that a later start could pick up.
            EXPECT_FALSE (stage.store.getChildFile ("it/pack.bin").exists());
            EXPECT_EQ (resourceText (packs, "lang/it/ui.json"), "<none>");
        }
    }
}

TEST (LangPacks, AllHostsDownIsOfflineWithNoProgress)
{
    // The server takes a free port and gives it up at the end of the block. Connections to it then
    // fail, unlike the "nothing at all" row above, where the hosts do answer, with 404.
    int closedPort = 0;
    {
        LocalHttpServer gone ([] (HttpExchange&) {});
        closedPort = gone.port();
    }
    const auto down = "http://127.0.0.1:" + juce::String (closedPort) + "/lang/";
    auto store = freshFolder ("Languages");
    LangPacks packs ({ "1.2.7", TestSigningKey::shared().modulusHex, [down] { return juce::StringArray { down, down }; }, store });

    EXPECT_EQ (fetched (packs, "it"), "offline");
    EXPECT_EQ ((float) packs.state()["progress"], 0.0f);
}

TEST (LangPacks, WhatCanBeAnsweredAtOnceIsAnsweredAtOnce)
{
    Stage stage;
    struct Case
    {
        juce::String id;
        bool key, bases;
        const char* outcome;
    };
    // The rows fix the order of the checks. A bad id is reported even with key and bases missing,
    // and a missing key gives "nokey" although the bases are there. An empty list of bases counts
    // as "offline" without a connection being tried.
    const Case cases[] = {
        { "en", true, true, "bad" },       // built in
        { "x", true, true, "bad" },        // too short
        { "it", false, true, "nokey" },
        { "it", true, false, "offline" },
        { "nope!", false, false, "bad" },  // the id is looked at first
    };
    for (const auto& c : cases)
    {
        auto config = stage.config();
        if (! c.key)
            config.modulusHex = {};
        if (! c.bases)
            config.bases = [] { return juce::StringArray(); };
        LangPacks packs (config);
        // canFetch depends on key and bases alone; no id has been given yet.
        EXPECT_EQ ((bool) packs.state()["canFetch"], c.key && c.bases) << c.id;

        // No messages are pumped in this test, so a count of 1 right after fetch() means that the
        // callback ran inside the call, and ran once.
        int reports = 0;
        packs.fetch (c.id, [&] { ++reports; });
        EXPECT_EQ (reports, 1) << c.id;
        const auto report = last (packs);
        EXPECT_EQ (report["code"].toString(), c.id);
        EXPECT_EQ (report["result"].toString(), c.outcome) << c.id;
        EXPECT_EQ ((int) report["serial"], 1);
    }
    // Taken over all the rows, since they share one Stage.
    EXPECT_EQ (stage.first.requestCount() + stage.second.requestCount(), 0);
}

TEST (LangPacks, ASecondFetchWhileOneRunsChangesNothing)
{
    Stage stage;
    const auto good = servedPack ("it");
    const auto manifest = good.manifest.toStdString();
    stage.first.answer (manifestPath, [manifest] (HttpExchange& exchange) {
        // The wait keeps the first fetch running while the second call and the state below are
        // made. Without it the first could be over too soon for the test to mean anything.
        exchange.hold (std::chrono::milliseconds (300));
        exchange.write (LocalHttpServer::response (200, manifest));
    });
    stage.first.put (packPath, good.pack);
    LangPacks packs (stage.config());

    int firstReports = 0, secondReports = 0;
    packs.fetch ("it", [&] { ++firstReports; });
    // This call is dropped, not queued: its callback never runs, "busy" keeps the first id and the
    // serial does not move.
    packs.fetch ("pt", [&] { ++secondReports; });
    const auto state = packs.state();
    EXPECT_EQ (state["busy"].toString(), "it");
    EXPECT_EQ ((int) state["last"]["serial"], 0);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return firstReports == 1; }));
    EXPECT_EQ (secondReports, 0);
    EXPECT_EQ (last (packs)["result"].toString(), "ok");
    EXPECT_EQ (stage.first.requestsOf ("/lang/1.2.7/pt.pack"), 0);
}

TEST (LangPacks, DownloadsAndPacksAreBoundedByTheirLimits)
{
    Stage stage;
    // A manifest of 64 MB: the client stops reading early, so the host's
    // writes fail long before the end.
    std::atomic<bool> wroteAll { false };
    stage.first.answer (manifestPath, endlessBody ("", wroteAll));
    // A pack that inflates to 9 MiB of text.
    const auto huge = servedPack ("it", "1.2.7", packFiles ({ { "ui.json", std::string (9 << 20, 'a').c_str() } }));
    ASSERT_LT ((juce::int64) huge.pack.getSize(), LangPacks::packLimit);
    stage.second.put (manifestPath, huge.manifest);
    stage.second.put (packPath, huge.pack);

    LangPacks packs (stage.config());
    // The endless manifest does not end the fetch; the client goes on to the second host, whose
    // pack gives the outcome.
    EXPECT_EQ (fetched (packs, "it"), "bad");
    EXPECT_FALSE (wroteAll.load());
    // The pack was really asked for, so it was refused after the download and not for its
    // manifest.
    EXPECT_EQ (stage.second.requestsOf (packPath), 1);
    EXPECT_TRUE (installedIds (packs).isEmpty());
}

TEST (LangPacks, AStoredPackChangedByOneByteIsNeitherListedNorServed)
{
    Stage stage;
    // Installs a good pack first. The block ends that LangPacks, so the one made after the change
    // has only the files in the store to go by.
    stage.first.serve (servedPack ("it"));
    {
        LangPacks packs (stage.config());
        ASSERT_EQ (fetched (packs, "it"), "ok");
    }
    const auto stored = stage.store.getChildFile ("it/pack.bin");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (stored.loadFileAsData (bytes));
    // Flips the lowest bit of the middle byte, for example 0x40 to 0x41. The size stays the same,
    // so a check of the length alone would not notice.
    bytes[bytes.getSize() / 2] = (char) (bytes[bytes.getSize() / 2] ^ 1);
    ASSERT_TRUE (stored.replaceWithData (bytes.getData(), bytes.getSize()));

    LangPacks packs (stage.config());
    EXPECT_TRUE (installedIds (packs).isEmpty());
    EXPECT_EQ (resourceText (packs, "lang/it/ui.json"), "<none>");
}

TEST (LangPacks, InstalledPacksAreListedByNameAndServedByPath)
{
    Stage stage;
    // One manifest lists both ids, so either can be fetched from the same host. They are installed
    // in the order pt-BR, it, while the list below expects it, pt-BR: the order of the names
    // counts, not that of the installs.
    stage.first.serveTogether (servedPack ("it", "1.2.7", packFiles ({ { "ui.json", uiText.toRawUTF8() }, { "help-1.json", "[1]" } })),
                               servedPack ("pt-BR"));

    LangPacks packs (stage.config());
    ASSERT_EQ (fetched (packs, "pt-BR"), "ok");
    ASSERT_EQ (fetched (packs, "it"), "ok");
    EXPECT_EQ ((int) last (packs)["serial"], 2);

    // A valid pack copied into a built-in language's folder stays unused.
    const auto de = servedPack ("de");
    // Written by hand under the file names the store uses, with a valid signature and the right
    // version. What keeps it out is that "de" is built in.
    const auto deFolder = stage.store.getChildFile ("de");
    ASSERT_TRUE (deFolder.createDirectory());
    deFolder.getChildFile ("manifest.json").replaceWithText (de.manifest);
    deFolder.getChildFile ("pack.bin").replaceWithData (de.pack.getData(), de.pack.getSize());

    LangPacks fresh (stage.config());
    EXPECT_EQ (installedIds (fresh), (juce::StringArray { "it", "pt-BR" }));

    // Only lang/<installed id>/<name in the pack> finds something. The other rows are a name the
    // pack lacks, a built-in id, steps to the parent folder, one folder too many, wrong case, an
    // empty id and a path without a name.
    const std::pair<const char*, const char*> paths[] = {
        { "lang/it/ui.json", R"({"hello":"Ciao"})" },
        { "lang/it/help-1.json", "[1]" },
        { "lang/pt-BR/ui.json", R"({"hello":"Ciao"})" },
        { "lang/it/learn.json", "<none>" },
        { "lang/de/ui.json", "<none>" },
        { "lang/../ui.json", "<none>" },
        { "lang/it/../ui.json", "<none>" },
        { "lang/it/x/ui.json", "<none>" },
        { "lang/it/UI.json", "<none>" },
        { "Lang/it/ui.json", "<none>" },
        { "lang//ui.json", "<none>" },
        { "lang/it", "<none>" },
    };
    for (const auto& [path, expected] : paths)
        EXPECT_EQ (resourceText (fresh, path), juce::String::fromUTF8 (expected)) << path;
}

TEST (LangPacks, BeginBringsOlderPacksUpToDateOnceADay)
{
    Stage stage;
    // Two packs installed for the previous version.
    stage.first.serveTogether (servedPack ("it", "1.2.6"), servedPack ("pt", "1.2.6"));
    {
        LangPacks previous (stage.config ("1.2.6"));
        ASSERT_EQ (fetched (previous, "it"), "ok");
        ASSERT_EQ (fetched (previous, "pt"), "ok");
    }

    // The new version's packs.
    stage.second.serveTogether (servedPack ("it"), servedPack ("pt"));

    {
        LangPacks packs (stage.config());
        // A pack of an older version stays installed until its update arrives; it is just not
        // marked current.
        EXPECT_FALSE ((bool) packs.state()["installed"]["it"]["current"]);
        int changed = 0;
        packs.begin ([&] { ++changed; });
        // A background update does not show as busy, so the page can still ask for a language of
        // its own.
        EXPECT_EQ (packs.state()["busy"].toString(), "");
        // The callback runs once for each pack brought up to date, here for it and pt.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return changed == 2; }));
        EXPECT_TRUE ((bool) packs.state()["installed"]["it"]["current"]);
        EXPECT_TRUE ((bool) packs.state()["installed"]["pt"]["current"]);
        // Nothing is reported to the page for a background update.
        EXPECT_EQ ((int) last (packs)["serial"], 0);
    }
    // The manifest is fetched again for each id, hence two requests for it but one for each pack.
    EXPECT_EQ (stage.second.requestsOf (manifestPath), 2);
    EXPECT_EQ (stage.second.requestsOf (packPath), 1);
    EXPECT_EQ (stage.second.requestsOf ("/lang/1.2.7/pt.pack"), 1);
    EXPECT_TRUE (stage.store.getChildFile ("tried-1.2.7").existsAsFile());

    // A program of the next version finds the marker of its own version
    // missing; its update fails (nothing published), and is not tried again
    // within the day, but is once the marker is a day old.
    auto requestsAfterBegin = [&] (int expected)
    {
        auto total = [&] { return stage.first.requestCount() + stage.second.requestCount(); };
        const auto before = total();
        LangPacks packs (stage.config ("1.2.8"));
        packs.begin ([] {});
        // With requests expected the wait ends as soon as they have come. With none expected there
        // is nothing to wait for, so the pause gives an unwanted request time to show up.
        if (expected > 0)
            pumpMessagesUntil ([&] { return total() >= before + expected; });
        else
            juce::Thread::sleep (300);
        return total() - before;
    };
    EXPECT_EQ (requestsAfterBegin (4), 4); // two ids, two hosts each
    // The failed attempt left its marker too, so failure does not lead to a new try at each start.
    EXPECT_EQ (requestsAfterBegin (0), 0);
    const auto marker = stage.store.getChildFile ("tried-1.2.8");
    // The age of the marker is its file time; 25 hours puts it just past the day.
    ASSERT_TRUE (marker.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (25)));
    EXPECT_EQ (requestsAfterBegin (4), 4);
}

// Two results meet here: the finished background update of "it", still waiting in the message
// queue, and the page's new fetch of "pt". Handling the first must not clear the busy state that
// belongs to the second.
TEST (LangPacks, AnExplicitFetchKeepsItsBusyStateAgainstAnOlderBackgroundResult)
{
    Stage stage;
    const auto oldIt = servedPack ("it", "1.2.6");
    stage.first.serve (oldIt);
    {
        LangPacks previous (stage.config ("1.2.6"));
        ASSERT_EQ (fetched (previous, "it"), "ok");
    }
    stage.second.serve (servedPack ("it"));
    const auto pt = servedPack ("pt");
    const auto ptManifest = pt.manifest.toStdString();
    // This manifest lists pt but not it, so the background update moves on to the second host
    // after the wait. The same wait later keeps the fetch of pt running while the older result is
    // handled.
    stage.first.answer (manifestPath, [ptManifest] (HttpExchange& exchange) {
        exchange.hold (std::chrono::milliseconds (500));
        exchange.write (LocalHttpServer::response (200, ptManifest));
    });
    stage.first.put ("/lang/1.2.7/pt.pack", pt.pack);

    LangPacks packs (stage.config());
    int changed = 0;
    packs.begin ([&] { ++changed; });
    // The background update ends and posts its result before the page asks
    // for another language; the page's request replaces it.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    // Sleeps and does not pump messages, so that the background result is posted but not yet
    // handled. The pack request shows that the download is nearly over; the pause after the loop
    // leaves time to check and store it.
    while (stage.second.requestsOf (packPath) == 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    juce::Thread::sleep (200);

    int reports = 0;
    packs.fetch ("pt", [&] { ++reports; });
    // The first message to be handled is the old result. It is counted as a change, yet pt stays
    // busy and its callback has not run.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return changed == 1; }));
    EXPECT_EQ (packs.state()["busy"].toString(), "pt");
    EXPECT_EQ (reports, 0);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return reports == 1; }));
    EXPECT_EQ (last (packs)["result"].toString(), "ok");
    EXPECT_EQ (packs.state()["busy"].toString(), "");
}

TEST (LangPacks, NamesFollowTheirRules)
{
    // An id has 2 to 16 characters: the long ones here have 16 and 17. It starts with a letter and
    // does not end with a hyphen, and letters outside ASCII are refused.
    for (const auto* id : { "it", "pt-BR", "zh-Hant", "abcdefghijklmnop", "a1" })
        EXPECT_TRUE (LangPacks::isValidId (id)) << id;
    for (const auto* id : { "", "x", "1t", "-it", "it-", "i_t", "it.", "abcdefghijklmnopq", "ït" })
        EXPECT_FALSE (LangPacks::isValidId (juce::String::fromUTF8 (id))) << id;

    // Up to 32 characters may stand before ".json": 26 letters and 6 digits pass, a seventh digit
    // fails. Unlike in ids, capitals are refused, in the ending too.
    for (const auto* name : { "ui.json", "help-2.json", "a.json", "abcdefghijklmnopqrstuvwxyz012345.json" })
        EXPECT_TRUE (LangPacks::isValidResourceName (name)) << name;
    for (const auto* name : { ".json", "UI.json", "ui.JSON", "ui", "ui.txt", "u_i.json", "a/b.json", "..json",
                              "abcdefghijklmnopqrstuvwxyz0123456.json" })
        EXPECT_FALSE (LangPacks::isValidResourceName (name)) << name;

    // An empty result means refused: no digits, an odd number of them, a character that is not a
    // hex digit, a leading space, or too many digits, as with 2050.
    for (const auto* hex : { "0a1B", "ff" })
        EXPECT_TRUE (LangPacks::signatureAsBase64 (hex).isNotEmpty()) << hex;
    for (const auto& hex : { juce::String(), juce::String ("abc"), juce::String ("0g"), juce::String (" 0a"),
                             juce::String::repeatedString ("0", 2050) })
        EXPECT_TRUE (LangPacks::signatureAsBase64 (hex).isEmpty()) << hex;
    // The bytes 00 ff 10 become "AP8Q". The length is passed because the first byte is zero, which
    // would end a C string at once.
    EXPECT_EQ (LangPacks::signatureAsBase64 ("00ff10"), juce::Base64::toBase64 ("\0\xff\x10", 3));

    // A fraction is dropped, so 12.9 counts as 12. A value that cannot be a byte count gives -1,
    // and so do the text "12" and the value true, which are not converted to numbers.
    EXPECT_EQ (LangPacks::byteCount (12.9), 12);
    for (const auto& notCount : { juce::var (-1), juce::var ("12"), juce::var (true), juce::var (1.0e16),
                                  juce::var (std::numeric_limits<double>::infinity()) })
        EXPECT_EQ (LangPacks::byteCount (notCount), -1);
}
