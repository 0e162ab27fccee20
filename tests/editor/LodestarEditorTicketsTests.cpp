/*
 * Tests how the editor keeps problem tickets up to date with the status service. A local HTTP
 * server stands in for the service, and tickets go in and out through the processor's settings
 * file. A refresh or a timer tick starts a request on a thread of its own, whose result comes back
 * through the message loop; settle() waits for both. The rig's clock is moved by hand, so the
 * limits of a minute and of six hours take no real time.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "foundation/FileLog.h"
#include "services/CentralTestSupport.h"
#include "services/Tickets.h"

#include <atomic>
#include <thread>

using namespace orvo::test;

namespace
{
const juce::String key = "0123456789abcdefghijklmnopqrstuv";

// Code and status are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes.
juce::var ticket (const juce::String& code, const juce::String& status = "new")
{
    return juce::JSON::parse ("{\"code\": \"" + code + "\", \"key\": \"" + key + "\", \"kind\": \"problem\", \"status\": \""
                              + status + "\", \"sent\": \"2024-01-01T00:00:00.000Z\"}");
}

// The status service: answers every request with the current reply,
// after release while held.
struct StatusService
{
    std::string reply = R"([{"code": "LS-1", "status": "new"}])";
    std::atomic<bool> held { false };
    std::mutex lock;
    // Declared last, so the reply, the flag and the lock exist before the first request can arrive
    // and outlive the server.
    LocalHttpServer server { [this] (HttpExchange& e) {
        // Waits at most 500 x 10 ms, about 5 seconds, so a test that never releases the reply
        // cannot hang. The lock is taken only after the wait, which keeps setReply() free while a
        // request is held.
        for (int i = 0; i < 500 && held; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        std::lock_guard<std::mutex> hold (lock);
        e.write (LocalHttpServer::response (200, reply));
    } };

    void setReply (std::string text)
    {
        std::lock_guard<std::mutex> hold (lock);
        reply = std::move (text);
    }
    size_t count() const { return server.requests().size(); }
};

struct TicketRig
{
    // Comes before the rig because its address goes into the editor's settings, and because the
    // editor should be gone before the server is.
    StatusService service;
    EditorRig rig { { .settings = { { "endpointCentral", juce::String (service.server.root()) } } } };

    void store (const juce::Array<juce::var>& tickets)
    {
        ProblemReport::saveTickets (rig.processor.settings->file, tickets);
    }
    juce::Array<juce::var> stored() { return ProblemReport::loadTickets (rig.processor.settings->file); }

    // Waits until the editor's status request has run its course.
    bool settle()
    {
        // No request at all counts as finished. Once the thread has ended, 20 ms more of the
        // message loop let its result be delivered; the comma expression makes that part true, so
        // settle() returns whether the wait succeeded.
        return pumpMessagesUntil ([this] {
            auto& request = rig.editor->statusRequest;
            return request == nullptr || ! request->isThreadRunning();
        }) && (juce::MessageManager::getInstance()->runDispatchLoopUntil (20), true);
    }
    void refresh()
    {
        rig.call ("report", { "refresh" });
        settle();
    }
    void tick()
    {
        rig.editor->timerCallback();
        settle();
    }
};
} // namespace

TEST (LodestarEditorTickets, RefreshAsksAboutOpenTicketsAtMostOnceAMinute)
{
    TicketRig t;
    t.store ({ ticket ("LS-1"), ticket ("LS-2", "closed") });

    t.refresh();
    ASSERT_EQ (t.service.count(), 1u);
    const auto seen = t.service.server.requests()[0];
    expectCentralPost (seen, "/central/api/v1/status", "application/zip");
    // Only the open ticket is asked about, as its code, a dot and its key; the closed LS-2 is left
    // out.
    EXPECT_EQ (seen.body, ("LS-1." + key).toStdString());
    EXPECT_TRUE (t.rig.processor.settings->file.containsKey ("centralChecked"));

    t.rig.advance (30000);
    t.refresh();
    EXPECT_EQ (t.service.count(), 1u);
    // 30000 + 31000 = 61000 ms since the first request, just past the minute.
    t.rig.advance (31000);
    t.refresh();
    EXPECT_EQ (t.service.count(), 2u);

    // Nothing open: nothing is sent and the time is not touched.
    t.store ({ ticket ("LS-2", "closed") });
    t.rig.processor.settings->file.removeValue ("centralChecked");
    // Moves past the minute, so that the lack of open tickets is the only thing that can stop the
    // request.
    t.rig.advance (61000);
    t.refresh();
    EXPECT_EQ (t.service.count(), 2u);
    EXPECT_FALSE (t.rig.processor.settings->file.containsKey ("centralChecked"));
}

TEST (LodestarEditorTickets, TheAutomaticCheckComesOnceIn6HoursAcrossEditors)
{
    TicketRig t;
    t.store ({ ticket ("LS-1") });

    // The automatic check waits until an editor has been open for more than 6000 ms: nothing at
    // 6000, a request at 6001. Each reopened editor below is given 6001 ms, so that only the six
    // hours decide.
    t.rig.advance (6000);
    t.tick();
    EXPECT_EQ (t.service.count(), 0u);
    t.rig.advance (1);
    t.tick();
    t.tick();
    EXPECT_EQ (t.service.count(), 1u);

    // Another editor within 6 hours: no automatic request, a forced one still goes.
    t.rig.advance (60 * 60 * 1000);
    t.rig.reopenEditor();
    t.rig.advance (6001);
    t.tick();
    EXPECT_EQ (t.service.count(), 1u);
    t.refresh();
    EXPECT_EQ (t.service.count(), 2u);

    // Past 6 hours since the last request, the next editor asks again.
    t.rig.advance (6 * 60 * 60 * 1000);
    t.rig.reopenEditor();
    t.rig.advance (6001);
    t.tick();
    EXPECT_EQ (t.service.count(), 3u);

    // A time in the future also holds it back.
    t.rig.processor.settings->file.setValue ("centralChecked", juce::String (t.rig.wallTime + 1000000));
    t.rig.advance (6 * 60 * 60 * 1000);
    t.rig.reopenEditor();
    t.rig.advance (6001);
    t.tick();
    EXPECT_EQ (t.service.count(), 3u);
}

TEST (LodestarEditorTickets, ChangesBecomeNewsUntilSeen)
{
    TicketRig t;
    t.store ({ ticket ("LS-1"), ticket ("LS-2"), ticket ("LS-3", "closed") });
    t.service.setReply (R"([{"code": "LS-1", "status": "answered", "reply": "Fixed soon", "fixedIn": "1.2.8"},
                            {"code": "LS-2", "status": "new"}])");
    // The log is shared with other tests, so only lines written from here on are searched.
    const int linesBefore = FileLog::shared().linesWritten();

    t.refresh();
    ASSERT_EQ (t.rig.events ("centralTickets").size(), 1u);
    // The ticket event carries the whole list, closed and unchanged tickets included, while the
    // news event carries only LS-1, whose status changed.
    EXPECT_EQ (t.rig.events ("centralTickets")[0].size(), 3);
    ASSERT_EQ (t.rig.events ("centralNews").size(), 1u);
    EXPECT_EQ (text (t.rig.events ("centralNews")[0]),
               R"([{"code":"LS-1","kind":"problem","status":"answered","reply":"Fixed soon","fixedIn":"1.2.8",)"
               R"("sent":"2024-01-01T00:00:00.000Z"}])");
    EXPECT_FALSE (text (t.rig.events ("centralTickets")[0]).contains (key));
    const auto lines = FileLog::shared().recentLines (FileLog::shared().linesWritten() - linesBefore);
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("news from Central about 1 message(s)"));

    EXPECT_EQ ((*t.rig.call ("report", { "news" }))["news"].size(), 1);
    // Being seen is stored with the ticket: "seen" is set and the "news" mark removed, so the news
    // stays away when the tickets are loaded again.
    t.rig.call ("report", { "newsSeen" });
    EXPECT_TRUE ((*t.rig.call ("report", { "news" }))["news"].size() == 0);
    const auto stored = t.stored();
    EXPECT_TRUE ((bool) stored[0]["seen"]);
    EXPECT_FALSE (stored[0].getDynamicObject()->hasProperty ("news"));

    // The same reply again (LS-2 still without "reply"): no news, no events.
    t.rig.advance (61000);
    t.refresh();
    EXPECT_EQ (t.service.count(), 2u);
    EXPECT_EQ (t.rig.events ("centralTickets").size(), 1u);
    EXPECT_EQ (t.rig.events ("centralNews").size(), 1u);
}

TEST (LodestarEditorTickets, OnlyTicketsAskedAboutCanBeDropped)
{
    TicketRig t;
    juce::Array<juce::var> many;
    // Makes 40 tickets, LS-10 to LS-49. Two-digit numbers give every "code.key" entry the same 38
    // characters, so the number that fits into a request is fixed.
    for (int i = 10; i < 50; ++i)
        many.add (ticket ("LS-" + juce::String (i)));
    t.store (many);

    // While the request runs, a new ticket is sent.
    t.service.setReply ("[]");
    t.service.held = true;
    t.rig.call ("report", { "refresh" });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return t.service.count() == 1; }));
    // Rewrites the stored list while the request is under way. The result must be applied to the
    // list as it is then; writing back the one from the start would lose LS-NEW.
    auto during = t.stored();
    during.add (ticket ("LS-NEW"));
    t.store (during);
    t.service.held = false;
    t.settle();

    // The body held the first 38 whole; the service knew none of them.
    juce::StringArray codes;
    for (auto& kept : t.stored())
        codes.add (kept["code"].toString());
    // The empty reply drops LS-10 to LS-47, which were asked about. LS-48 and LS-49 did not fit
    // into the request and LS-NEW came later, so the reply says nothing about them.
    EXPECT_EQ (codes, juce::StringArray ({ "LS-48", "LS-49", "LS-NEW" }));

    // A reply that is not an array changes nothing.
    t.service.setReply (R"({"code": "LS-48"})");
    t.rig.advance (61000);
    t.refresh();
    EXPECT_EQ (t.stored().size(), 3);
}
