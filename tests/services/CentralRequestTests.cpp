/*
 * Runs central service requests against a local HTTP server and checks both ends: what the server
 * saw and what the completion got. CentralAt points the service setting at the server, a request
 * runs on its own thread, and the test pumps the message loop until the completion has filled an
 * Outcome. The setting and the Outcome must outlive the request, which the order of declarations
 * ensures. Failures, overlong replies and the destruction of a running request are covered as well
 * as plain exchanges.
 */
#include <gtest/gtest.h>

#include "services/CentralRequest.h"
#include "services/CentralTestSupport.h"
#include "support/LocalHttpServer.h"

#include <atomic>

using namespace orvo::test;
using ProblemReport::Central::Request;

namespace
{
// What a completion saw.
struct Outcome
{
    bool called = false;
    bool onMessageThread = false;
    // Stays -1 until the completion runs, which tells a missing call from status 0, the result
    // when no service answers.
    int status = -1;
    juce::var reply;

    // The function holds a pointer to this Outcome, so the Outcome must stay in place and outlive
    // any request that may call it.
    Request::Done recorder()
    {
        return [this] (int s, juce::var r)
        {
            called = true;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            status = s;
            reply = r;
        };
    }

    bool await() { return pumpMessagesUntil ([this] { return called; }); }
};

// One whole exchange with the central service at root; the outcome once done ran.
Outcome exchangeWith (const std::string& root, const juce::String& path, juce::MemoryBlock body = {})
{
    CentralAt central (root);
    Outcome outcome;
    // Declared last and so destroyed first, while the outcome its completion writes to and the
    // service setting still exist.
    Request request (path, std::move (body), outcome.recorder(), "application/zip");
    request.startThread();
    EXPECT_TRUE (outcome.await()) << root;
    return outcome;
}

std::string replyOf (const std::string& body)
{
    return LocalHttpServer::response (200, body);
}

// The pattern is the same in each run and holds zero bytes and values above 127, so a body cut at
// a zero or recoded as text would not compare equal. Byte 1, for example, is 7919 >> 3 = 989, of
// which the low eight bits, 221, are kept.
juce::MemoryBlock packageBytes (size_t size)
{
    juce::MemoryBlock bytes (size);
    auto* p = static_cast<unsigned char*> (bytes.getData());
    for (size_t i = 0; i < size; ++i)
        p[i] = (unsigned char) ((i * 7919) >> 3);
    return bytes;
}
} // namespace

TEST (CentralRequest, PostsThePackageAndHandsTheReplyToTheMessageThread)
{
    LocalHttpServer server ([] (HttpExchange& exchange)
                            { exchange.write (replyOf (R"({"code":"LS-7Q2K","key":"0123456789abcdef0123456789abcdef"})")); });
    CentralAt central (server.root());

    // Large enough that libcurl asks to continue first.
    const auto package = packageBytes (1500000);
    Outcome outcome;
    auto request = ProblemReport::Central::sendFeedback (package, outcome.recorder());
    EXPECT_EQ (request->getUrl(), juce::String (server.root()) + "/central/api/v1/send");
    EXPECT_EQ (request->getThreadName(), "Orvo central");
    request->startThread();
    ASSERT_TRUE (outcome.await());

    EXPECT_TRUE (outcome.onMessageThread);
    EXPECT_EQ (outcome.status, 200);
    EXPECT_EQ (outcome.reply.getProperty ("code", {}).toString(), "LS-7Q2K");
    EXPECT_EQ (outcome.reply.getProperty ("key", {}).toString().length(), 32);

    const auto seen = server.requests();
    ASSERT_EQ (seen.size(), 1u);
    expectCentralPost (seen[0], "/central/api/v1/send", "application/zip");
    EXPECT_TRUE (seen[0].askedToContinue) << "libcurl asks before a body this large";
    // Comparing inside EXPECT_TRUE keeps 1.5 MB of binary out of a failure message; the size is
    // printed instead.
    EXPECT_TRUE (seen[0].body == std::string (static_cast<const char*> (package.getData()), package.getSize()))
        << seen[0].body.size() << " bytes arrived";
}

TEST (CentralRequest, AnEmptyBodyIsAPlainGet)
{
    LocalHttpServer server ([] (HttpExchange& exchange) { exchange.write (replyOf (R"([{"code":"LS-1"}])")); });
    const auto outcome = exchangeWith (server.root(), "/api/v1/status");
    EXPECT_EQ (outcome.status, 200);
    EXPECT_TRUE (outcome.reply.isArray());

    const auto seen = server.requests();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].method, "GET");
    EXPECT_EQ (seen[0].target, "/central/api/v1/status");
    EXPECT_EQ (seen[0].header ("Accept"), "application/json");
    // exchangeWith passes a content type for each request, but without a body it must not be sent.
    EXPECT_FALSE (seen[0].hasHeader ("Content-Type"));
    EXPECT_TRUE (seen[0].body.empty());
}

TEST (CentralRequest, NoServiceGivesStatusZeroAndNoReply)
{
    const auto& certificates = TestCertificates::shared();
    LocalHttpServer untrusted ([] (HttpExchange& exchange) { exchange.write (replyOf ("{}")); }, &certificates.selfSigned);
    int closedPort = 0;
    {
        // This server lives just long enough to be given a port; once it is gone, nothing listens
        // there and a connection is refused.
        LocalHttpServer gone ([] (HttpExchange&) {});
        closedPort = gone.port();
    }

    for (const auto& root : { "http://127.0.0.1:" + std::to_string (closedPort), untrusted.root(),
                              std::string ("http://example.test"), std::string() })
    {
        const auto outcome = exchangeWith (root, "/api/v1/send", packageBytes (100));
        EXPECT_EQ (outcome.status, 0) << root;
        EXPECT_TRUE (outcome.reply.isVoid()) << root;
    }
    EXPECT_TRUE (untrusted.requests().empty()) << "nothing is sent to a server that fails the check";
    // One connection shows that the handshake was tried, and that its failure led to no second
    // attempt.
    EXPECT_EQ (untrusted.connectionsAccepted(), 1);
}

TEST (CentralRequest, TheReplyIsCutToItsFirst200000Characters)
{
    struct Case
    {
        std::string body;
        bool parses;
    };
    // Each character here takes two bytes, so a limit counted in bytes would cut the body inside
    // its string, while one counted in characters leaves it whole.
    std::string wide;
    for (int i = 0; i < 199990; ++i)
        wide += "\xc3\xa9";
    const Case cases[] = {
        // 199,994 characters in 399,984 bytes: whole, although it is over 200,000 bytes.
        { "[\"" + wide + "\"]", true },
        // 250,004 characters: only the first 200,000 are parsed, and they are no JSON.
        { "[\"" + std::string (250000, 'a') + "\"]", false },
    };
    for (const auto& c : cases)
    {
        LocalHttpServer server ([&c] (HttpExchange& exchange) { exchange.write (replyOf (c.body)); });
        const auto outcome = exchangeWith (server.root(), "/api/v1/status");
        EXPECT_EQ (outcome.status, 200);
        EXPECT_EQ (outcome.reply.isArray(), c.parses) << c.body.size() << " bytes";
    }
}

TEST (CentralRequest, AnEndlessReplyIsReadOnlyToTheBound)
{
    // Atomic because the server's handler adds to it on another thread. It is declared before the
    // server, whose handler refers to it.
    std::atomic<size_t> written { 0 };
    LocalHttpServer server ([&written] (HttpExchange& exchange)
                            {
                                const size_t announced = 50 * 1000 * 1000;
                                if (! exchange.write ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                                      + std::to_string (announced) + "\r\n\r\n"))
                                    return;
                                const std::string chunk (65536, ' ');
                                // A write fails once the client has closed the connection, which
                                // ends the loop before the announced size is reached.
                                while (written < announced && exchange.write (chunk))
                                    written += chunk.size();
                            });
    const auto outcome = exchangeWith (server.root(), "/api/v1/status");
    EXPECT_EQ (outcome.status, 200);
    // Stopping at the bound does not count as a failed exchange, so the status stays 200; the
    // spaces read up to there hold no JSON value.
    EXPECT_TRUE (outcome.reply.isVoid());
    server.stop();
    // Half the announced size leaves ample room for chunks that were written into socket buffers
    // but never read by the client.
    EXPECT_LT (written.load(), 25u * 1000u * 1000u) << "the client hung up long before the end";
}

TEST (CentralRequest, DestroyingARunningRequestReturnsSoonAndPostsNothing)
{
    // The hold is longer than any wait in this test, so an answer can't be what ends the request.
    LocalHttpServer server ([] (HttpExchange& exchange) { exchange.hold (std::chrono::seconds (30)); });
    CentralAt central (server.root());

    Outcome outcome;
    auto request = std::make_unique<Request> ("/api/v1/send", packageBytes (1000), outcome.recorder(), "application/zip");
    request->startThread();
    // Destroying the request is only a real test once the server has it and the thread is waiting
    // for the reply.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return server.requests().size() == 1; }));

    const auto start = std::chrono::steady_clock::now();
    request.reset();
    // Waiting for the thread alone would take the whole 15 s stop limit.
    EXPECT_LT (millisecondsSince (start), 5000);

    // A completion already queued for the message thread would run in these 300 ms, and outcome is
    // still there to record it.
    pumpMessagesUntil ([] { return false; }, 300);
    EXPECT_FALSE (outcome.called);
}
