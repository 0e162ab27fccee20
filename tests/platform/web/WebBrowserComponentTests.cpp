/*
 * Exercises the page bridge from the page's side, over HTTP and WebSocket on loopback. A fixture
 * builds a browser with a small resource provider, listeners and native functions, and takes the
 * port and token from its root address. Tests then send frames and pump the message loop until
 * answers or log entries appear. The handlers write to the fixture's lists, so both the order and
 * the number of calls can be compared. The last tests cover option building and port choice
 * without the fixture.
 */
#include <gtest/gtest.h>

#include "platform/web/BridgeClient.h"
#include "platform/web/BridgeServer.h"
#include "platform/web/WebBrowserComponent.h"
#include "platform/web/WebBrowserTestSink.h"

#include <boost/asio.hpp>

#include <list>

using Platform::WebBrowserComponent;
using Platform::WebBrowserTestSink;
using namespace orvo::test;

namespace
{
using Options = WebBrowserComponent::Options;

// With the count below, the browser's own bridge is expected on a port from 47631 to 47646.
constexpr int firstBridgePort = 47631;
constexpr int bridgePorts = 16;
// 64 << 20 is 67108864 bytes. The test for oversized messages sends one byte more than this.
constexpr std::size_t messageLimit = std::size_t (64) << 20;

// Keeps bare pointers for comparison. Those in destructed refer to objects on their way out and
// must not be dereferenced later.
struct LifetimeLog final : Platform::WebViewLifetimeListener
{
    void webViewConstructed (WebBrowserComponent* b) override { constructed.push_back (b); }
    void webViewDestructed (WebBrowserComponent* b) override { destructed.push_back (b); }
    std::vector<WebBrowserComponent*> constructed, destructed;
};

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the new object, so the raw pointer needs no delete and
    // stays usable while v lives.
    juce::var v (o);
    for (auto& [name, value] : properties)
        o->setProperty (name, value);
    return v;
}

class PageBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order of registration matters here: tests compare the function names, the listener
        // names and the initialisation data in this order.
        auto options = Options()
                           .withNativeIntegrationEnabled()
                           .withResourceProvider ([this] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource> {
                               // Noted before the path is judged, so an unknown path shows up too,
                               // while a request the bridge turns down by itself leaves no trace.
                               paths.add (path);
                               if (path != "/hello.txt")
                                   return std::nullopt;
                               WebBrowserComponent::Resource r;
                               for (char c : std::string ("hello"))
                                   r.data.push_back ((std::byte) c);
                               r.mimeType = "text/plain";
                               return r;
                           })
                           .withEventListener ("note", [this] (const juce::var& v) { log.add ("note " + juce::JSON::toString (v, true)); })
                           .withEventListener ("multi", [this] (const juce::var&) { log.add ("multi first"); })
                           .withEventListener ("multi", [this] (const juce::var&) { log.add ("multi second"); })
                           .withNativeFunction ("twice", [] (const juce::Array<juce::var>&, auto completion) {
                               completion (1);
                               // A second completion of the same call, which must not reach the
                               // page.
                               completion (2);
                           })
                           .withNativeFunction ("drop", [] (const juce::Array<juce::var>&, auto) {})
                           .withNativeFunction ("later", [] (const juce::Array<juce::var>& args, auto completion) {
                               // The arguments and the completion are captured by value because
                               // this runs from a later pass of the message loop, after the native
                               // function has returned.
                               juce::MessageManager::callAsync ([args, completion] { completion (args[0]); });
                           })
                           .withNativeFunction ("hold", [this] (const juce::Array<juce::var>&, auto completion) {
                               // Keeps the completion beyond the call, so that a test can use it
                               // after the browser is gone.
                               held.push_back (completion);
                           })
                           .withNativeFunction ("sum", [this] (const juce::Array<juce::var>& args, auto completion) {
                               log.add ("sum");
                               completion ((int) args[0] + (int) args[1]);
                           })
                           .withInitialisationData ("__juce__sliders", "cutoff")
                           .withInitialisationData ("flag", true)
                           .withInitialisationData ("__juce__sliders", "drive")
                           .withWebViewLifetimeListener (&lifetime);

        browser = std::make_unique<WebBrowserComponent> (options);
        // Components start out invisible, and events to the page are dropped while the browser is
        // hidden.
        browser->setVisible (true);
        const auto root = browser->getResourceProviderRoot();
        port = browser->getPort();
        token = root.fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("/", false, false).toStdString();
        ASSERT_EQ (token.size(), 32u);
        ASSERT_EQ (root.toStdString(), "http://127.0.0.1:" + std::to_string (port) + "/" + token + "/");
    }

    void TearDown() override
    {
        held.clear();
        // The browser is declared before the lists and the lifetime log, so it would otherwise be
        // destroyed after them, while its destructor still reports to the log.
        browser.reset();
    }

    std::string at (const std::string& path) const { return "/" + token + path; }
    std::string origin() const { return "http://" + hostFor (port); }

    std::unique_ptr<PageSocket> connectPage()
    {
        int status = 0;
        auto page = PageSocket::open (port, at ("/__bridge__/socket"), origin(), status);
        EXPECT_NE (page, nullptr) << "status " << status;
        // The client's handshake can finish before the browser has heard of the page. An event
        // emitted in between would be dropped, so tests go on only when both sides agree.
        EXPECT_TRUE (pumpUntil ([this] { return browser->isPageConnected(); }));
        return page;
    }

    static void invoke (PageSocket& page, const juce::String& name, const juce::Array<juce::var>& params, int resultId)
    {
        // The resultId comes back as promiseId in the completion frame, which is how an answer is
        // matched to its call.
        page.send (pageFrame ("__juce__invoke", object ({ { "name", name }, { "params", params }, { "resultId", resultId } })));
    }

    // The next frame from the native side, as {eventId, payload}.
    static juce::var next (PageSocket& page, int timeoutMs = 5000)
    {
        auto text = page.receive (timeoutMs);
        // A timeout or a closed socket gives a void var. Looking up a property in it gives void
        // again, so a missing frame fails the comparison instead of crashing.
        return text.has_value() ? frameOf (*text) : juce::var();
    }

    std::unique_ptr<WebBrowserComponent> browser;
    LifetimeLog lifetime;
    juce::StringArray paths, log;
    std::vector<WebBrowserComponent::NativeFunctionCompletion> held;
    int port = 0;
    std::string token;
};

TEST_F (PageBridge, RefusesWhatIsNotTheBridgesOwnRequest)
{
    auto wrongToken = token;
    // Changes one character and keeps the length; the choice between 'a' and 'b' makes sure that
    // the result differs.
    wrongToken[5] = wrongToken[5] == 'a' ? 'b' : 'a';

    // A wrong token, Host or Origin gives 403, and a wrong method 405. The last three rows are the
    // ones that reach the provider, and their order is compared below.
    struct Case
    {
        const char* what;
        std::string target;
        Headers headers;
        std::string method;
        int expected;
    } cases[] = {
        { "no token", "/hello.txt", {}, "GET", 403 },
        { "a wrong token", "/" + wrongToken + "/hello.txt", {}, "GET", 403 },
        { "a shortened token", "/" + token.substr (0, 31) + "/hello.txt", {}, "GET", 403 },
        { "the token without its slash", "/" + token, {}, "GET", 403 },
        { "an absolute target", "http://127.0.0.1:" + std::to_string (port) + at ("/hello.txt"), {}, "GET", 403 },
        { "another host name", at ("/hello.txt"), { { "Host", "localhost:" + std::to_string (port) } }, "GET", 403 },
        { "another port in Host", at ("/hello.txt"), { { "Host", "127.0.0.1:1" } }, "GET", 403 },
        { "no Host", at ("/hello.txt"), { { "Host", "" } }, "GET", 403 },
        { "a foreign Origin", at ("/hello.txt"), { { "Origin", "http://example.com" } }, "GET", 403 },
        { "the null Origin", at ("/hello.txt"), { { "Origin", "null" } }, "GET", 403 },
        { "a POST", at ("/hello.txt"), {}, "POST", 405 },
        { "an unknown path", at ("/missing.txt"), {}, "GET", 404 },
        { "its own Origin", at ("/hello.txt"), { { "Origin", origin() } }, "GET", 200 },
        { "a plain request", at ("/hello.txt"), {}, "GET", 200 },
    };

    for (auto& c : cases)
    {
        const auto answer = httpRequest (port, c.target, c.headers, c.method);
        EXPECT_EQ (answer.status, c.expected) << c.what;
        if (c.expected == 200)
        {
            EXPECT_EQ (answer.body, "hello") << c.what;
        }
    }

    // The provider saw only what passed.
    EXPECT_EQ (paths.joinIntoString (","), "/missing.txt,/hello.txt,/hello.txt");

    const std::string socket = "/__bridge__/socket";
    struct SocketCase
    {
        const char* what;
        std::string target, origin;
        int expected;
    } sockets[] = {
        { "no Origin", at (socket), "", 403 },
        { "a foreign Origin", at (socket), "http://127.0.0.1:1", 403 },
        { "a wrong token", "/" + wrongToken + socket, origin(), 403 },
        { "another path", at ("/__bridge__/other"), origin(), 404 },
    };
    for (auto& c : sockets)
    {
        // Each case goes out twice. The plain request shows the exact status, which the WebSocket
        // client cannot tell: it reports a refusal of any kind as -1.
        EXPECT_EQ (httpRequest (port, c.target, upgradeHeaders (c.origin)).status, c.expected) << c.what;
        int status = 0;
        EXPECT_EQ (PageSocket::open (port, c.target, c.origin, status), nullptr) << c.what;
    }
    EXPECT_FALSE (browser->isPageConnected());
}

TEST_F (PageBridge, ProviderGetsThePathAsSentAndAnswersCarryTheProtectiveHeaders)
{
    EXPECT_EQ (httpRequest (port, at ("/a%20b/c.json?x=1&y=%2F")).status, 404);
    EXPECT_EQ (httpRequest (port, at ("/")).status, 404);
    // The 404s are expected, as the provider knows a single file. What counts is that escapes and
    // the query arrive undecoded: %20 stays %20 and %2F stays %2F.
    EXPECT_EQ (paths.joinIntoString (" "), "/a%20b/c.json?x=1&y=%2F /");

    const auto answer = httpRequest (port, at ("/hello.txt"));
    ASSERT_EQ (answer.status, 200);
    EXPECT_EQ (answer.headers.at ("content-type"), "text/plain");
    EXPECT_EQ (answer.headers.at ("cache-control"), "no-store");
    EXPECT_EQ (answer.headers.at ("x-content-type-options"), "nosniff");
    EXPECT_EQ (answer.headers.at ("referrer-policy"), "no-referrer");
    const auto& policy = answer.headers.at ("content-security-policy");
    EXPECT_NE (policy.find ("default-src 'self'"), std::string::npos) << policy;
    EXPECT_NE (policy.find ("connect-src 'self' ws://" + hostFor (port)), std::string::npos) << policy;
}

TEST_F (PageBridge, BackendScriptCarriesTheInitialisationData)
{
    const auto answer = httpRequest (port, at ("/__bridge__/backend.js"));
    ASSERT_EQ (answer.status, 200);
    EXPECT_EQ (answer.headers.at ("content-type"), "text/javascript; charset=utf-8");
    // Values added under one name gather in one array in the order they were added, even with
    // another name in between. A single value is an array too.
    EXPECT_NE (answer.body.find (R"({"__juce__sliders":["cutoff","drive"],"flag":[true],"__juce__functions":["twice","drop","later","hold","sum"]})"),
               std::string::npos);
    EXPECT_NE (answer.body.find ("window.__JUCE__"), std::string::npos);
    // The bridge answers for this script by itself and does not ask the provider.
    EXPECT_TRUE (paths.isEmpty());
}

TEST_F (PageBridge, EveryCallIsAnsweredExactlyOnce)
{
    auto page = connectPage();
    invoke (*page, "twice", {}, 1);
    invoke (*page, "drop", {}, 2);
    invoke (*page, "later", { "late" }, 3);
    invoke (*page, "unknown", {}, 4);
    invoke (*page, "sum", { 2, 40 }, 5);

    // Keyed by promise because "later" completes from another pass of the loop, so the answers
    // need not come in the order of the calls.
    std::map<int, juce::var> answers;
    for (int i = 0; i < 5; ++i)
    {
        const auto frame = next (*page);
        ASSERT_EQ (frame["eventId"].toString(), "__juce__complete");
        const int id = frame["payload"]["promiseId"];
        EXPECT_EQ (answers.count (id), 0u) << "promise " << id << " answered twice";
        answers[id] = frame["payload"]["result"];
    }

    EXPECT_EQ ((int) answers[1], 1);
    // The function let go of its completion without using it, and the page still gets a void
    // answer. An unknown name, checked below, is answered the same way.
    EXPECT_TRUE (answers[2].isVoid());
    EXPECT_EQ (answers[3].toString(), "late");
    EXPECT_TRUE (answers[4].isVoid());
    EXPECT_EQ ((int) answers[5], 42);
    // The wait gives a second answer to "twice" time to arrive, as the loop above stops after five
    // frames.
    EXPECT_FALSE (page->receive (200).has_value()) << "a second answer went out";
}

TEST_F (PageBridge, EventsKeepTheirOrderBothWays)
{
    WebBrowserTestSink sink (*browser);
    auto page = connectPage();
    for (int i = 0; i < 100; ++i)
    {
        page->send (pageFrame ("note", i));
        // A call among the events shows that both kinds of frame share one order.
        if (i == 50)
            invoke (*page, "sum", { 1, 1 }, 9);
    }
    page->send (pageFrame ("multi", {}));
    // 100 notes, one "sum" and two entries for "multi" make 103.
    ASSERT_TRUE (pumpUntil ([this] { return log.size() == 103; }));
    // The call was sent after note 50 and takes index 51, so note 51 is found at index 52 and
    // later ones are shifted likewise.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (log[i < 51 ? i : i + 1], "note " + juce::String (i));
    EXPECT_EQ (log[51], "sum");
    EXPECT_EQ (log[101], "multi first");
    EXPECT_EQ (log[102], "multi second");
    // The sink counts "multi" once although two listeners heard it, and leaves the call out: 100 +
    // 1.
    ASSERT_EQ (sink.pageEvents().size(), 101u);
    EXPECT_EQ ((int) sink.pageEvents()[7].payload, 7);

    // The answer to "sum" was queued before the ticks, so it has to be read first.
    EXPECT_EQ (next (*page)["eventId"].toString(), "__juce__complete");
    // The text holds a non-ASCII letter, a quote, a backslash and a control character, which must
    // survive the trip through JSON.
    for (int i = 0; i < 100; ++i)
        browser->emitEventIfBrowserIsVisible ("tick", object ({ { "n", i }, { "text", juce::String::fromUTF8 ("é\"\\\a") } }));
    for (int i = 0; i < 100; ++i)
    {
        const auto frame = next (*page);
        ASSERT_EQ (frame["eventId"].toString(), "tick");
        EXPECT_EQ ((int) frame["payload"]["n"], i);
        EXPECT_EQ (frame["payload"]["text"].toString(), juce::String::fromUTF8 ("é\"\\\a"));
    }
}

TEST_F (PageBridge, EventsAreDroppedWhileHiddenOrWithoutAPage)
{
    // No page is connected yet. The event must be lost, not kept for the page that comes next.
    browser->emitEventIfBrowserIsVisible ("early", 0);
    auto page = connectPage();

    juce::Component parent;
    parent.addChildComponent (*browser);
    parent.setVisible (false);
    // The browser itself is still visible here; a hidden parent is enough to drop the event.
    browser->emitEventIfBrowserIsVisible ("parentHidden", 1);
    parent.setVisible (true);
    browser->setVisible (false);
    browser->emitEventIfBrowserIsVisible ("hidden", 2);
    browser->setVisible (true);
    browser->emitEventIfBrowserIsVisible ("shown", 3);
    parent.removeChildComponent (browser.get());

    // Frames keep their order, so "shown" coming first proves that none of the three earlier
    // events was sent.
    EXPECT_EQ (next (*page)["eventId"].toString(), "shown");
    EXPECT_FALSE (page->receive (200).has_value());
}

TEST_F (PageBridge, BadFramesAreIgnoredAndTheSocketKeepsWorking)
{
    auto page = connectPage();
    juce::String deep;
    // 101 opening brackets with none closed: deeply nested and malformed at once.
    for (int i = 0; i < 101; ++i)
        deep << "[";
    for (const auto& junk : { std::string ("not json"), std::string (R"({"eventId":5,"payload":1})"),
                              std::string ("[1,2]"), std::string (R"({"payload":1})"), deep.toStdString(),
                              std::string (R"({"eventId":"__juce__invoke","payload":{"name":"sum","params":[1,2]}})"),
                              std::string (R"({"eventId":"__juce__invoke","payload":{"name":"sum","params":3,"resultId":1}})") })
        page->send (junk);
    // Sent last, so its arrival in the log shows that the frames before it have been dealt with.
    // Had one of the bad calls run, "sum" would be in the log as well.
    page->send (pageFrame ("note", "fine"));

    ASSERT_TRUE (pumpUntil ([this] { return log.size() == 1; }));
    EXPECT_EQ (log[0], "note \"fine\"");
    EXPECT_FALSE (page->receive (100).has_value());
    EXPECT_TRUE (browser->isPageConnected());
}

TEST_F (PageBridge, LargeMessagesPassAndOversizedOnesCloseThePage)
{
    auto page = connectPage();
    const std::string head = R"({"eventId":"note","payload":")", tail = "\"}";

    page->send (head + std::string ((std::size_t (8) << 20), 'x') + tail);
    ASSERT_TRUE (pumpUntil ([this] { return log.size() == 1; }, 30000));
    // "note " has 5 characters, the JSON quotes add 2 and the payload 8388608, which makes
    // 8388615.
    EXPECT_EQ (log[0].length(), 5 + 2 + (8 << 20));

    // 64 MiB take a while under the thread sanitizer.
    page->send (head + std::string (messageLimit + 1 - head.size() - tail.size(), 'y') + tail);
    EXPECT_TRUE (page->waitForClose (60000));
    EXPECT_TRUE (pumpUntil ([this] { return ! browser->isPageConnected(); }));
    // The oversized message closed the page without reaching the listener.
    EXPECT_EQ (log.size(), 1);
}

TEST_F (PageBridge, BinaryFramesCloseThePage)
{
    auto page = connectPage();
    // The content would be a valid note as text, so the frame's type alone is what closes the
    // page.
    page->sendBinary (pageFrame ("note", 1));
    EXPECT_TRUE (page->waitForClose());
    EXPECT_TRUE (log.isEmpty());
}

TEST_F (PageBridge, APageThatStopsReadingIsClosed)
{
    auto page = connectPage();
    page->pauseReading (true);
    const juce::String big = juce::String::repeatedString ("z", 8 << 20);
    // Up to ten events of 8 MiB pile up on the native side. The loop ends early once the bridge
    // has dropped the page.
    for (int i = 0; i < 10 && browser->isPageConnected(); ++i)
    {
        browser->emitEventIfBrowserIsVisible ("big", big);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    EXPECT_TRUE (pumpUntil ([this] { return ! browser->isPageConnected(); }, 30000));
    // The client learns of the close through a read, so it has to read again before waiting for
    // it.
    page->pauseReading (false);
    EXPECT_TRUE (page->waitForClose (30000));
}

TEST_F (PageBridge, ANewerPageTakesOverTheSocket)
{
    auto first = connectPage();
    int status = 0;
    // connectPage() would prove little here: the first page already makes isPageConnected() true.
    auto second = PageSocket::open (port, at ("/__bridge__/socket"), origin(), status);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (first->waitForClose());

    // The answer shows the browser has taken the newer page.
    invoke (*second, "sum", { 3, 4 }, 1);
    EXPECT_EQ ((int) next (*second)["payload"]["result"], 7);
    browser->emitEventIfBrowserIsVisible ("hello", 1);
    EXPECT_EQ (next (*second)["eventId"].toString(), "hello");
}

TEST_F (PageBridge, HoldsAtMostSixteenConnectionsAndBoundsHeaders)
{
    // Declared before the sockets, which need it until they are destroyed.
    boost::asio::io_context io;
    std::list<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 16; ++i)
    {
        idle.emplace_back (io);
        idle.back().connect ({ boost::asio::ip::address_v4::loopback(), (unsigned short) port });
    }
    // A TCP connect can succeed before the server has accepted it, so the bridge gets time to take
    // up all sixteen.
    juce::Thread::sleep (100);
    // The seventeenth connection gets no HTTP answer at all, which the client reports as 0.
    EXPECT_EQ (httpRequest (port, at ("/hello.txt")).status, 0);

    idle.clear();
    juce::Thread::sleep (100);
    EXPECT_EQ (httpRequest (port, at ("/hello.txt")).status, 200);

    const auto request = [this] (std::size_t headerBytes) {
        return "GET " + at ("/hello.txt") + " HTTP/1.1\r\nHost: " + hostFor (port) + "\r\nX-Fill: "
               + std::string (headerBytes, 'f') + "\r\n\r\n";
    };
    // The limit on headers lies between these two sizes: 15360 bytes of filling pass, and with
    // 17408 no status comes back.
    EXPECT_EQ (rawRequest (port, request (15 * 1024)), 200);
    EXPECT_EQ (rawRequest (port, request (17 * 1024)), 0);
    // Two Host headers are refused even though each has the right value.
    EXPECT_EQ (rawRequest (port, "GET " + at ("/hello.txt") + " HTTP/1.1\r\nHost: " + hostFor (port)
                                     + "\r\nHost: " + hostFor (port) + "\r\n\r\n"),
               403);
}

TEST_F (PageBridge, CompletionsOutliveTheBrowserHarmlessly)
{
    auto page = connectPage();
    invoke (*page, "hold", {}, 1);
    ASSERT_TRUE (pumpUntil ([this] { return held.size() == 1; }));
    browser.reset();
    // The completion's browser is gone, so the call must go nowhere instead of touching it.
    held[0] ("too late");
    held.clear();
    EXPECT_TRUE (page->waitForClose());
}

TEST_F (PageBridge, LifetimeListenersHearOfConstructionAndDestruction)
{
    ASSERT_EQ (lifetime.constructed.size(), 1u);
    EXPECT_EQ (lifetime.constructed[0], browser.get());
    EXPECT_TRUE (lifetime.destructed.empty());
    // Kept as an address to compare with; the object behind it is gone after the reset.
    auto* was = browser.get();
    browser.reset();
    ASSERT_EQ (lifetime.destructed.size(), 1u);
    EXPECT_EQ (lifetime.destructed[0], was);
}

TEST_F (PageBridge, TestSinkStandsInForThePage)
{
    WebBrowserTestSink sink (*browser);
    EXPECT_EQ (sink.functionNames().joinIntoString (","), "twice,drop,later,hold,sum");
    EXPECT_EQ (sink.listenerNames().joinIntoString (","), "note,multi");
    EXPECT_EQ (juce::JSON::toString (sink.initialisationData()["flag"], true), "[true]");

    EXPECT_EQ ((int) sink.callNow ("twice", {}).value(), 1);
    // value() is there but void, which differs from the missing value below for a call that has
    // not been answered yet.
    EXPECT_TRUE (sink.callNow ("drop", {}).value().isVoid());
    // This function completes from the message loop, which does not run during callNow().
    EXPECT_FALSE (sink.callNow ("later", { 1 }).has_value());
    int answers = 0;
    // An unknown name gives false, yet the callback still runs once, just as a page would get its
    // answer.
    EXPECT_FALSE (sink.call ("missing", {}, [&] (const juce::var&) { ++answers; }));
    EXPECT_EQ (answers, 1);

    sink.sendFromPage ("multi", {});
    EXPECT_EQ (log.joinIntoString (","), "multi first,multi second");

    browser->emitEventIfBrowserIsVisible ("seen", 1);
    browser->setVisible (false);
    browser->emitEventIfBrowserIsVisible ("unseen", 2);
    // No page is connected, but the sink still records the event. The hidden browser's second
    // event is missing from it.
    ASSERT_EQ (sink.events().size(), 1u);
    EXPECT_EQ (sink.events()[0].eventId.toString(), "seen");
    EXPECT_EQ (sink.payloadsOf ("seen").size(), 1u);
    EXPECT_EQ (WebBrowserTestSink::findBrowser (*browser), browser.get());
}

//==============================================================================
struct AddsAFunction final : Platform::OptionsBuilder<Options>
{
    Options buildOptions (const Options& initial) override
    {
        // Counts the calls so that the test can tell that the builder ran once, although further
        // options were added after it.
        ++calls;
        return initial.withNativeFunction ("fromBuilder", [] (const juce::Array<juce::var>&, auto c) { c (7); })
            .withInitialisationData ("built", 1);
    }
    int calls = 0;
};

TEST (PageBridgeOptions, KeepRegistrationOrderAndShareUnchangedCopies)
{
    AddsAFunction builder;
    // The empty functions are fine here because the test reads names and counts and calls none of
    // them.
    const auto base = Options().withNativeFunction ("a", {}).withEventListener ("e", {});
    const auto extended = base.withNativeFunction ("b", {}).withOptionsFrom (builder).withNativeFunction ("c", {});

    auto names = [] (const Options& o) {
        juce::StringArray n;
        for (auto& [name, f] : o.getNativeFunctions())
            n.add (name.toString());
        return n.joinIntoString (",");
    };
    EXPECT_EQ (builder.calls, 1);
    // Adding to a copy leaves the options it came from unchanged.
    EXPECT_EQ (names (base), "a");
    // The builder's function stands between "b" and "c", where withOptionsFrom() was called.
    EXPECT_EQ (names (extended), "a,b,fromBuilder,c");
    EXPECT_EQ (extended.getEventListeners().size(), 1u);
    EXPECT_EQ (extended.getInitialisationData().size(), 1u);

    const auto folder = juce::File ("/tmp/x");
    const auto withFolder = Options().withWinWebView2Options (Options::WinWebView2().withUserDataFolder (folder));
    EXPECT_EQ (withFolder.getWinWebView2BackendOptions().getUserDataFolder(), folder);
}

//==============================================================================
struct QuietHandler final : Platform::BridgeServer::Handler
{
    std::optional<Platform::BridgeServer::Reply> serveRequest (const juce::String&) override { return std::nullopt; }
    void pageOpened (std::uint64_t) override {}
    void pageClosed (std::uint64_t) override {}
    void pageMessage (std::uint64_t, const juce::var&) override {}
};

// A range of its own, so that bridges of tests running alongside stay out of it.
TEST (PageBridgePorts, TakeTheFirstFreeOfTheRangeElseAny)
{
    QuietHandler handler;
    Platform::BridgeServer::Limits limits;
    // Two ports, 47661 and 47662, which lie outside the browser's range. The three servers must be
    // alive together, so that the third finds both taken.
    limits.firstPort = 47661;
    limits.portCount = 2;
    const auto inRange = [&] (int p) { return p >= limits.firstPort && p < limits.firstPort + limits.portCount; };

    auto first = Platform::BridgeServer::start (handler, limits);
    auto second = Platform::BridgeServer::start (handler, limits);
    auto third = Platform::BridgeServer::start (handler, limits);
    ASSERT_TRUE (first != nullptr && second != nullptr && third != nullptr);
    EXPECT_EQ (first->port(), limits.firstPort);
    EXPECT_EQ (second->port(), limits.firstPort + 1);
    EXPECT_FALSE (inRange (third->port())) << third->port();
    EXPECT_GT (third->port(), 0);
    EXPECT_NE (first->token(), second->token());
    // A 404 means that the token was accepted and the handler had nothing to serve, so the server
    // outside the range works like the others.
    EXPECT_EQ (httpRequest (third->port(), "/" + third->token().toStdString() + "/x").status, 404);
    for (auto* s : { first.get(), second.get(), third.get() })
        s->stop();

    // The browser's own range.
    WebBrowserComponent browser { Options() };
    EXPECT_GE (browser.getPort(), firstBridgePort);
    EXPECT_LT (browser.getPort(), firstBridgePort + bridgePorts);
}
} // namespace
