/*
 * Tests the ticket functions of ProblemReport on juce::var objects: loading and saving them in the
 * "centralTickets" setting, the reduced view for the page, the status request and the merging of
 * its reply. The last two belong together: statusRequestBody() puts the entries that fit whole
 * into asked, and mergeStatusReply() needs that list to tell a ticket the service no longer knows
 * from one it was not asked about.
 */
#include <gtest/gtest.h>

#include "services/Tickets.h"

namespace
{
juce::var parsed (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// 32 characters is the length a key must have; the table below refuses 31 and 33.
juce::String key (char c)
{
    return juce::String::repeatedString (juce::String::charToString (c), 32);
}

// The var shares ownership of the object, so copies of it refer to the same ticket and a change
// through one shows in all. Without seen the property is absent, not false.
juce::var ticket (const juce::String& code, const juce::String& status = "new", bool seen = false)
{
    auto* t = new juce::DynamicObject();
    t->setProperty ("code", code);
    t->setProperty ("key", key ('k'));
    t->setProperty ("kind", "problem");
    t->setProperty ("status", status);
    t->setProperty ("sent", "2024-01-01T00:00:00.000Z");
    if (seen)
        t->setProperty ("seen", true);
    return juce::var (t);
}

// Keeps the order, so comparing the result also checks the order of the tickets.
juce::StringArray codesOf (const juce::Array<juce::var>& tickets)
{
    juce::StringArray codes;
    for (auto& t : tickets)
        codes.add (t["code"].toString());
    return codes;
}

// The order of the members matters: folder must be set before file, whose options() reads it, and
// holder comes first so that it is destroyed last.
struct Settings
{
    juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tickets";
        o.filenameSuffix = "settings";
        o.folderName = folder.getFullPathName();
        // A negative value turns off saving on a timer, so a change reaches the disk only by an
        // explicit save or when the file object is destroyed.
        o.millisecondsBeforeSaving = -1;
        return o;
    }
    // Removed last, after the file's own last save.
    struct Folder
    {
        juce::File path = juce::File::createTempFile ("tickets");
        ~Folder() { path.deleteRecursively(); }
    } holder;
    juce::File folder = holder.path;
    PrivatePropertiesFile file { options() };
};
} // namespace

TEST (Tickets, OnlyWellFormedCodesAndKeysLoad)
{
    // After "LS-" come 1 to 29 characters, at most 32 in all. The mixed key has 8 characters plus
    // the 24 that substring (8) leaves of 32, so its length is right and only its characters are
    // tested.
    const struct
    {
        juce::String code, key;
        bool ok;
    } cases[] = {
        { "LS-1", key ('a'), true },
        { "LS-" + juce::String::repeatedString ("Z", 29), key ('_'), true },
        { "LS-ab-9", "AZaz09_-" + key ('x').substring (8), true },
        { "LS-", key ('a'), false },
        { "LS-" + juce::String::repeatedString ("Z", 30), key ('a'), false },
        { "LS1", key ('a'), false },
        { "ls-1", key ('a'), false },
        { "LS-$(x)", key ('a'), false },
        { "LS-1.2", key ('a'), false },
        { "LS-1", key ('a').substring (1), false },
        { "LS-1", key ('a') + "b", false },
        { "LS-1", key ('a').replaceSection (5, 1, "."), false },
    };

    Settings s;
    juce::Array<juce::var> stored;
    juce::StringArray expected;
    for (auto& c : cases)
    {
        EXPECT_EQ (ProblemReport::isTicketCode (c.code) && ProblemReport::isTicketKey (c.key), c.ok) << c.code << " " << c.key;
        auto t = ticket (c.code);
        t.getDynamicObject()->setProperty ("key", c.key);
        stored.add (t);
        if (c.ok)
            expected.add (c.code);
    }
    // A foreign entry must be skipped without losing the tickets beside it.
    stored.add ("not an object");
    s.file.setValue ("centralTickets", juce::JSON::toString (juce::var (stored), true));
    EXPECT_EQ (codesOf (ProblemReport::loadTickets (s.file)), expected);

    // An object, broken JSON, an empty text and a number: none is an array, so each loads as no
    // tickets.
    for (const auto* broken : { "{\"code\": \"LS-1\"}", "[[[", "", "42" })
    {
        s.file.setValue ("centralTickets", broken);
        EXPECT_TRUE (ProblemReport::loadTickets (s.file).isEmpty()) << broken;
    }

    // Saving writes the file at once, as one line, without the foreign entries.
    s.file.setValue ("centralTickets", juce::JSON::toString (juce::var (stored), true));
    ProblemReport::saveTickets (s.file, ProblemReport::loadTickets (s.file));
    // A second object on the same file sees only what is on disk, while s.file is still alive and
    // has not yet done its last save.
    juce::PropertiesFile reread (s.options());
    EXPECT_EQ (codesOf (ProblemReport::loadTickets (reread)), expected);
    EXPECT_FALSE (reread.getValue ("centralTickets").containsChar ('\n'));
}

TEST (Tickets, ThePageSeesNeitherKeysNorFlags)
{
    auto t = ticket ("LS-5");
    t.getDynamicObject()->setProperty ("news", true);
    t.getDynamicObject()->setProperty ("seen", false);
    t.getDynamicObject()->setProperty ("reply", "thanks");
    // The key and both flags are left out, while fixedIn, which the ticket lacks, appears as null.
    EXPECT_EQ (juce::JSON::toString (ProblemReport::ticketsForPage ({ t }), true),
               R"([{"code": "LS-5", "kind": "problem", "status": "new", "reply": "thanks", "fixedIn": null, )"
               R"("sent": "2024-01-01T00:00:00.000Z"}])");
    EXPECT_EQ (ProblemReport::ticketsWithNews ({ ticket ("LS-1"), t }).size(), 1);
}

TEST (Tickets, TheStatusBodyAsksOnlyOpenTicketsAndKnowsWhichFitWhole)
{
    // LS-2 is closed and LS-3 is done and seen, so neither is asked. LS-4 is done but not yet
    // seen, and LS-5 is only answered, so both still count as open.
    juce::Array<juce::var> tickets { ticket ("LS-1"), ticket ("LS-2", "closed"), ticket ("LS-3", "done", true),
                                     ticket ("LS-4", "done"), ticket ("LS-5", "answered", true) };
    juce::StringArray asked;
    EXPECT_EQ (ProblemReport::statusRequestBody (tickets, asked),
               "LS-1." + key ('k') + ",LS-4." + key ('k') + ",LS-5." + key ('k'));
    EXPECT_EQ (asked.size(), 3);

    // 40 open tickets: 39 characters each with the comma, so 38 fit whole
    // and the 39th is cut inside its key.
    juce::Array<juce::var> many;
    for (int i = 10; i < 50; ++i)
        many.add (ticket ("LS-" + juce::String (i)));
    // The 38 whole entries with their commas take 38 x 39 = 1482 characters. "LS-48." adds 6,
    // which leaves 12 characters of its key before the cut at 1500.
    const auto body = ProblemReport::statusRequestBody (many, asked);
    EXPECT_EQ (body.length(), 1500);
    EXPECT_EQ (asked.size(), 38);
    EXPECT_EQ (asked[37], "LS-47." + key ('k'));
    EXPECT_TRUE (body.endsWith (",LS-48." + key ('k').substring (0, 1500 - 38 * 39 - 6)));

    // The list still holds 38 entries from the call before, so it must be emptied even when there
    // is nothing to ask.
    EXPECT_EQ (ProblemReport::statusRequestBody ({ ticket ("LS-2", "closed") }, asked), "");
    EXPECT_TRUE (asked.isEmpty());
}

TEST (Tickets, MergingMarksChangesAsNewsAndDropsOnlyWhatWasAsked)
{
    juce::Array<juce::var> tickets { ticket ("LS-1"), ticket ("LS-2", "closed"), ticket ("LS-3"),
                                     ticket ("LS-4"), ticket ("LS-5"), ticket ("LS-6") };
    tickets[3].getDynamicObject()->setProperty ("reply", "");
    tickets[3].getDynamicObject()->setProperty ("fixedIn", "");
    const juce::StringArray asked { "LS-1." + key ('k'), "LS-3." + key ('k'), "LS-4." + key ('k'), "LS-5." + key ('k') };

    const auto reply = parsed (juce::String (R"([
        {"code": "LS-1", "status": "open", "reply": "first"},
        {"code": "LS-1", "status": "done", "reply": "later one counts", "fixedIn": "1.2.8"},
        {"code": "LS-4", "status": "new"},
        {"code": "LS-5", "status": "new", "reply": 12},
        "noise", {"code": "LS-404", "status": "done"}
    ])"));
    // LS-3 was asked and is gone; LS-2 (closed) and LS-6 (sent after the
    // request) were not asked and stay; LS-4 without "reply" is no news.
    EXPECT_EQ (ProblemReport::mergeStatusReply (tickets, reply, asked), 2);
    EXPECT_EQ (codesOf (tickets), juce::StringArray ({ "LS-1", "LS-2", "LS-4", "LS-5", "LS-6" }));

    EXPECT_EQ (tickets[0]["status"].toString(), "done");
    EXPECT_EQ (tickets[0]["reply"].toString(), "later one counts");
    EXPECT_EQ (tickets[0]["fixedIn"].toString(), "1.2.8");
    EXPECT_TRUE ((bool) tickets[0]["news"]);
    EXPECT_FALSE ((bool) tickets[0]["seen"]);
    // A missing property would also convert to false, so this makes sure that the merge really
    // wrote seen.
    EXPECT_TRUE (tickets[0]["seen"].isBool());
    EXPECT_FALSE (tickets[2].getDynamicObject()->hasProperty ("news"));
    EXPECT_EQ (tickets[3]["reply"], juce::var ("12")); // stored as text

    // The same reply again is no news.
    EXPECT_EQ (ProblemReport::mergeStatusReply (tickets, reply, asked), 0);

    // Long texts are cut to 4000.
    const auto longReply = parsed ("[{\"code\": \"LS-6\", \"status\": \"new\", \"reply\": \""
                                   + juce::String::repeatedString ("r", 5000) + "\"}]");
    // With nothing asked, the tickets missing from this reply stay. LS-6 has index 4 since LS-3
    // was dropped.
    EXPECT_EQ (ProblemReport::mergeStatusReply (tickets, longReply, {}), 1);
    EXPECT_EQ (tickets[4]["reply"].toString().length(), 4000);
}
