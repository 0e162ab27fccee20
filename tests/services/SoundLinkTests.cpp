/*
 * Checks when SoundLink swaps a long link for a short one, with a local HTTP server in the place
 * of the central service. CentralAt sets the service's root before the SoundLink is made, because
 * the request starts without waiting for applyTo(). That method then either replaces the link or
 * returns the text unchanged, and the newest log line tells which outcome it was.
 */
#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "services/CentralTestSupport.h"
#include "services/SoundLink.h"
#include "support/LocalHttpServer.h"

#include <atomic>

using namespace orvo::test;
using ProblemReport::Central::SoundLink;

namespace
{
const juce::String longLink = "https://www.lodestar21.com/s#v1.AAAABBBBCCCCDDDD";
// The link stands here twice, so a replacement that stops after the first one is noticed.
const juce::String sharedText = "Listen: " + longLink + "\nAgain: " + longLink;

bool logEndsWith (const juce::String& text)
{
    // Looks at the newest line alone, so call it before anything else can log.
    const auto line = FileLog::shared().recentLines (1)[0];
    return line.contains ("moment") && line.endsWith (text);
}
} // namespace

TEST (SoundLink, OnlyAWellFormedCodeWith200ShortensTheText)
{
    struct Case
    {
        int status;
        const char* reply;
        bool shortens;
    };
    // A code has exactly eight characters: K7M2QXZ is one short and K7M2QXZ99 one too long. Small
    // letters are refused, not converted, and a good code does not help with status 201 or 500.
    const Case cases[] = {
        { 200, R"({"code":"K7M2QXZ9"})", true },
        { 200, R"({"code":"K7M2QX19"})", false }, // 1 is not in the alphabet
        { 200, R"({"code":"k7m2qxz9"})", false },
        { 200, R"({"code":"K7M2QXZ"})", false },
        { 200, R"({"code":"K7M2QXZ99"})", false },
        { 200, R"({"code":12345678})", false },
        { 200, R"(["K7M2QXZ9"])", false },
        { 201, R"({"code":"K7M2QXZ9"})", false },
        { 500, R"({"code":"K7M2QXZ9"})", false },
    };
    for (const auto& c : cases)
    {
        const auto status = c.status;
        const std::string reply = c.reply;
        LocalHttpServer server ([status, reply] (HttpExchange& exchange) { exchange.write (LocalHttpServer::response (status, reply)); });
        CentralAt central (server.root());

        auto link = std::make_shared<SoundLink> ("sound-data", "v1", longLink, "https://orvo.test/s/");
        const auto applied = link->applyTo (sharedText);
        // The second call must give the same text without a second request; the server's count
        // below checks that.
        const auto again = link->applyTo (sharedText);
        if (c.shortens)
        {
            EXPECT_EQ (applied, "Listen: https://orvo.test/s/K7M2QXZ9\nAgain: https://orvo.test/s/K7M2QXZ9");
            EXPECT_TRUE (logEndsWith ("sound link: short"));
            EXPECT_EQ (link->applyTo ("no link here"), "no link here");
        }
        else
        {
            EXPECT_EQ (applied, sharedText) << status << " " << reply;
            EXPECT_TRUE (logEndsWith ("sound link: long (Central " + juce::String (status) + ")")) << reply;
        }
        EXPECT_EQ (again, applied);

        const auto seen = server.requests();
        ASSERT_EQ (seen.size(), 1u);
        expectCentralPost (seen[0], "/central/api/v1/sound", "application/json");
        EXPECT_EQ (seen[0].body, R"({"data":"sound-data","recipe":"v1"})");
    }
}

TEST (SoundLink, NoServiceLeavesTheLongLink)
{
    int closedPort = 0;
    {
        // Made only to get a port number. Once the block ends the server is gone, so connecting to
        // that port fails.
        LocalHttpServer gone ([] (HttpExchange&) {});
        closedPort = gone.port();
    }
    // The empty root stands for no configured service. Both cases log status 0, as no HTTP answer
    // arrived.
    for (const auto& root : { "http://127.0.0.1:" + std::to_string (closedPort), std::string() })
    {
        CentralAt central (root);
        auto link = std::make_shared<SoundLink> ("d", "r", longLink, "https://orvo.test/s/");
        EXPECT_EQ (link->applyTo (sharedText), sharedText) << root;
        EXPECT_TRUE (logEndsWith ("sound link: long (Central 0)")) << root;
    }
}

TEST (SoundLink, ACodeAfterTheWaitServesLaterCallsOnly)
{
    std::atomic<bool> answer { false };
    LocalHttpServer server ([&answer] (HttpExchange& exchange)
                            {
                                // Holds the reply back until the test sets answer, but for no more
                                // than about 1000 x 10 ms = 10 s, so a failed test cannot block
                                // the server for good.
                                for (int i = 0; i < 1000 && ! answer; ++i)
                                    exchange.hold (std::chrono::milliseconds (10));
                                exchange.write (LocalHttpServer::response (200, R"({"code":"23456789"})"));
                            });
    CentralAt central (server.root());

    // The last argument limits the wait to 100 ms, far less than the server holds the reply.
    auto link = std::make_shared<SoundLink> ("d", "r", longLink, "s/", 100);
    EXPECT_EQ (link->applyTo (longLink), longLink) << "the service is too slow for this call";
    answer = true;

    auto later = link->applyTo (longLink);
    // The reply needs a moment to arrive after answer is set, so the call is repeated until the
    // short link appears, up to 100 more times.
    for (int i = 0; i < 100 && later == longLink; ++i)
        later = link->applyTo (longLink);
    EXPECT_EQ (later, "s/23456789");
}

TEST (SoundLink, DroppingTheLastHolderEndsTheRequestSoon)
{
    LocalHttpServer server ([] (HttpExchange& exchange) { exchange.hold (std::chrono::seconds (30)); });
    CentralAt central (server.root());

    auto link = std::make_shared<SoundLink> ("d", "r", longLink, "s/");
    // The request must have reached the server before the link is dropped; otherwise the test
    // would not cover one that is under way.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return server.requests().size() == 1; }));

    const auto start = std::chrono::steady_clock::now();
    link.reset();
    // Waiting for the thread alone would take the whole 15 s stop limit.
    EXPECT_LT (millisecondsSince (start), 5000);
}
