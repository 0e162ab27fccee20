/*
 * Runs the Linux WebSocket client against a local relay whose side of the talk is a script in each
 * test. The tests go from URL mapping and failed connects to whole, fragmented and oversized
 * messages, closing, back pressure and TLS. On the client side, receive gives 1 for a message, 0
 * when none came in time and -1 once the socket has ended and its queue is empty. Scripts refer to
 * variables of the test, so those are declared before the relay.
 */
#include <gtest/gtest.h>

#include "platform/WebSocketLinux.h"
#include "support/TestRelay.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using orvo::test::RelayPeer;
using orvo::test::TestCertificates;
using orvo::test::TestRelay;

namespace
{
// The bytes are filled in only for result 1, so they stay empty on a timeout or an ended socket.
struct Received
{
    int result = 0;
    std::string bytes;
    bool isText = false;
};

Received receiveFrom (Platform::WebSocket& socket, int timeoutMs = 5000)
{
    // Starts with old content, so a receive that appended to the block instead of replacing it
    // would show up in the compared bytes.
    juce::MemoryBlock message ("stale", 5);
    Received r;
    r.result = socket.receive (message, r.isText, timeoutMs);
    if (r.result == 1)
        r.bytes.assign (static_cast<const char*> (message.getData()), message.getSize());
    return r;
}

bool sendText (Platform::WebSocket& socket, const std::string& text)
{
    return socket.send (text.data(), (juce::uint32) text.size(), true);
}

// Makes bytes that can be recomputed for comparison. Byte i is the low eight bits of i * 131 +
// seed: for i = 2 that is 262 & 0xff = 6 with seed 0, and 13 with seed 7. The sequence repeats
// after 256 bytes.
std::string pattern (std::size_t size, unsigned seed = 0)
{
    std::string bytes (size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131 + seed) & 0xff);
    return bytes;
}

// What a script saw, for the test to read back.
struct Seen
{
    // Taken by the scripts while they write the fields below, and by a test that reads them while
    // its relay still runs.
    std::mutex lock;
    std::string target, userAgent, host;
    // Stays -1 until a script has recorded a close code.
    int closeCode = -1;
};
} // namespace

TEST (WebSocketLinux, SchemesMapLikeTheirHttpForms)
{
    struct Case
    {
        const char* url;
        const char* mapped;
    };
    // Only ws and wss are rewritten, in any letter case. Other URLs come back unchanged, down to
    // the capitals of HTTP, and an unsupported scheme such as ftp is left for connect to turn
    // down.
    const Case cases[] = {
        { "wss://relay.example/link", "https://relay.example/link" },
        { "WSS://relay.example/link", "https://relay.example/link" },
        { "ws://127.0.0.1:9000/link", "http://127.0.0.1:9000/link" },
        { "Ws://127.0.0.1:9000", "http://127.0.0.1:9000" },
        { "https://relay.example/link", "https://relay.example/link" },
        { "HTTP://relay.example", "HTTP://relay.example" },
        { "ftp://relay.example", "ftp://relay.example" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WebSocketLinux::mapScheme (c.url), juce::String (c.mapped)) << c.url;
}

TEST (WebSocketLinux, FailedConnectsGiveNullAndTheStatusOfAnyAnswer)
{
    for (int status : { 429, 503 })
    {
        TestRelay relay ([status] (RelayPeer& peer) { peer.refuse (status); });
        // Starts at -1, so the check also proves that connect wrote the value on failure.
        int httpStatus = -1;
        EXPECT_EQ (WebSocketLinux::connect (relay.url() + "/link", httpStatus), nullptr);
        EXPECT_EQ (httpStatus, status);
    }

    {
        // Reads the request, then hangs up without an answer.
        TestRelay relay ([] (RelayPeer&) {});
        int httpStatus = -1;
        EXPECT_EQ (WebSocketLinux::connect (relay.url() + "/link", httpStatus), nullptr);
        // Zero means that no HTTP answer arrived, unlike a refusal, which reports its status.
        EXPECT_EQ (httpStatus, 0);
    }

    // The port number outlives the relay that held it, so URLs using it point to a port whose
    // listener has gone.
    int closedPort = 0;
    {
        TestRelay gone ([] (RelayPeer&) {});
        closedPort = gone.port();
    }
    const auto port = juce::String (closedPort);
    // After the closed port come a foreign scheme, a missing host, a port above 65535, a user name
    // in the address and a space in the path. All must fail with status 0.
    for (const juce::String& url : { "ws://127.0.0.1:" + port + "/link", juce::String ("ftp://127.0.0.1/link"),
                                    juce::String ("ws://"), juce::String ("ws://127.0.0.1:99999/"),
                                    juce::String ("ws://someone@127.0.0.1:" + port + "/"),
                                    juce::String ("ws://127.0.0.1:" + port + "/a b") })
    {
        int httpStatus = -1;
        EXPECT_EQ (WebSocketLinux::connect (url, httpStatus), nullptr) << url;
        EXPECT_EQ (httpStatus, 0) << url;
    }
}

TEST (WebSocketLinux, CarriesWholeMessagesBothWaysAndClosesNormally)
{
    Seen seen;
    TestRelay relay ([&seen] (RelayPeer& peer)
                     {
                         {
                             // The lock covers just these writes and is let go before the exchange
                             // starts, so it is not held while the script waits for messages.
                             const std::lock_guard<std::mutex> l (seen.lock);
                             seen.target = peer.target();
                             seen.userAgent = peer.header ("User-Agent");
                             seen.host = peer.header ("Host");
                         }
                         if (! peer.accept())
                             return;
                         std::string bytes;
                         bool isText = false;
                         // Echoes until receive fails, which the client's close brings about; the
                         // close code is read after that.
                         while (peer.receive (bytes, isText))
                             if (! peer.send (bytes, isText))
                                 return;
                         const std::lock_guard<std::mutex> l (seen.lock);
                         seen.closeCode = peer.closeCode();
                     });

    int httpStatus = 0;
    auto socket = Platform::connectWebSocket (relay.url() + "/link?room=1", httpStatus);
    ASSERT_NE (socket, nullptr);
    EXPECT_EQ (httpStatus, 101);

    juce::MemoryBlock none;
    bool isText = false;
    EXPECT_EQ (socket->receive (none, isText, 0), 0) << "nothing waits yet, and a zero wait does not block";

    // The length is given because the data starts with a zero byte. The literal has 12 bytes, and
    // 13 takes in its terminating zero too, so the message has zeros at both ends.
    const std::string binary ("\0\1\2 binary \xff", 13);
    EXPECT_TRUE (sendText (*socket, "h\xc3\xa9llo"));
    EXPECT_TRUE (socket->send (binary.data(), (juce::uint32) binary.size(), false));
    EXPECT_TRUE (socket->send (nullptr, 0, true)) << "an empty message is a message";

    // Three messages are in flight before the first is taken, so order, type and message borders
    // all have to survive the queue.
    const auto first = receiveFrom (*socket);
    const auto second = receiveFrom (*socket);
    const auto third = receiveFrom (*socket);
    EXPECT_EQ (first.result, 1);
    EXPECT_EQ (first.bytes, "h\xc3\xa9llo");
    EXPECT_TRUE (first.isText);
    EXPECT_EQ (second.result, 1);
    EXPECT_EQ (second.bytes, binary);
    EXPECT_FALSE (second.isText);
    EXPECT_EQ (third.result, 1);
    EXPECT_EQ (third.bytes, "");
    EXPECT_TRUE (third.isText);

    // From here on sending fails at once, while receive reports the end with -1 and not a timeout.
    socket->close();
    EXPECT_FALSE (sendText (*socket, "late"));
    EXPECT_EQ (receiveFrom (*socket, 1000).result, -1);
    EXPECT_EQ (socket->closeStatus(), 1000) << "the server answers our close with its own";
    // Closing again must do no harm, and neither must destroying a socket that is already closed.
    socket->close();
    socket.reset();
    // The reads of seen below take no lock, so they have to come after the relay has stopped.
    relay.stop();

    EXPECT_EQ (seen.target, "/link?room=1");
    EXPECT_EQ (seen.userAgent, "Orvo");
    EXPECT_EQ (seen.host, "127.0.0.1:" + std::to_string (relay.port()));
    EXPECT_EQ (seen.closeCode, 1000);
}

TEST (WebSocketLinux, FragmentedMessagesArriveWhole)
{
    // In pieces of 4096 this makes 24 full fragments and a last one of 1696 bytes.
    const auto binary = pattern (100000);
    // Cut every 3 bytes, the first fragment ends in 0xc3 and the next begins with 0xa4, the two
    // halves of one character. Text can therefore be judged as UTF-8 only across fragments.
    const std::string text = "fr\xc3\xa4gmented t\xc3\xa9xt, split inside its characters";
    TestRelay relay ([&] (RelayPeer& peer)
                     {
                         std::string ignored;
                         bool isText = false;
                         if (peer.accept() && peer.sendInFragments (binary, false, 4096) && peer.sendInFragments (text, true, 3))
                             peer.receive (ignored, isText); // answers the client's close
                     });

    int httpStatus = 0;
    auto socket = WebSocketLinux::connect (relay.url(), httpStatus);
    ASSERT_NE (socket, nullptr);
    const auto first = receiveFrom (*socket);
    const auto second = receiveFrom (*socket);
    EXPECT_EQ (first.result, 1);
    EXPECT_FALSE (first.isText);
    EXPECT_TRUE (first.bytes == binary) << first.bytes.size() << " bytes";
    EXPECT_EQ (second.result, 1);
    EXPECT_TRUE (second.isText);
    EXPECT_EQ (second.bytes, text);
    // Nothing is left over: the fragments gave exactly one message per sequence, and the socket is
    // still open.
    EXPECT_EQ (receiveFrom (*socket, 0).result, 0);
}

TEST (WebSocketLinux, AMessageAboveOneMebibyteEndsTheSocket)
{
    // Exactly the limit, which must pass; the second message adds one byte and must not.
    const auto largest = pattern (WebSocketLinux::maxMessageBytes, 7);
    TestRelay relay ([&] (RelayPeer& peer)
                     {
                         std::string ignored;
                         bool isText = false;
                         if (peer.accept() && peer.send (largest, false) && peer.send (largest + "!", false))
                             peer.receive (ignored, isText); // answers the client's close
                     });

    int httpStatus = 0;
    auto socket = WebSocketLinux::connect (relay.url(), httpStatus);
    ASSERT_NE (socket, nullptr);
    const auto first = receiveFrom (*socket);
    EXPECT_EQ (first.result, 1);
    EXPECT_TRUE (first.bytes == largest) << first.bytes.size() << " bytes";
    // The oversized message is not delivered in part. It ends the socket in both directions, as
    // the failed send shows.
    EXPECT_EQ (receiveFrom (*socket).result, -1);
    EXPECT_FALSE (sendText (*socket, "after"));
}

TEST (WebSocketLinux, QueuedMessagesOutliveTheServersClose)
{
    TestRelay relay ([] (RelayPeer& peer)
                     {
                         if (peer.accept() && peer.send ("one", true) && peer.send ("two", false))
                             peer.close (4001);
                     });

    int httpStatus = 0;
    auto socket = WebSocketLinux::connect (relay.url(), httpStatus);
    ASSERT_NE (socket, nullptr);

    // Wait for the end before taking anything: both messages must still be there.
    juce::MemoryBlock message;
    bool isText = false;
    // A status of 0 means that no close has been seen yet. It changes here without a call to
    // receive, so the socket reads on its own while messages wait. The loop gives up after about 5
    // seconds.
    for (int i = 0; i < 500 && socket->closeStatus() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (socket->closeStatus(), 4001);

    const auto one = receiveFrom (*socket);
    const auto two = receiveFrom (*socket);
    EXPECT_EQ (one.result, 1);
    EXPECT_EQ (one.bytes, "one");
    EXPECT_EQ (two.result, 1);
    EXPECT_EQ (two.bytes, "two");
    // With the queue drained, even a zero wait gives -1; 0 would tell the caller that more may
    // come.
    EXPECT_EQ (socket->receive (message, isText, 0), -1);
    EXPECT_EQ (socket->receive (message, isText, 1000), -1);
    EXPECT_FALSE (sendText (*socket, "after"));

    // Closing a socket whose reader has ended, twice, then dropping it.
    socket->close();
    socket->close();
    // The server's code stays, and the later local closes do not replace it with 1000.
    EXPECT_EQ (socket->closeStatus(), 4001);
    socket.reset();
}

TEST (WebSocketLinux, AFastSenderIsHeldBackAndEveryMessageArrivesInOrder)
{
    constexpr std::size_t messageSize = 256 * 1024;
    constexpr int messageCount = 384; // 96 MiB, well above the queue and the kernel's buffers
    std::atomic<int> sent { 0 };
    TestRelay relay ([&] (RelayPeer& peer)
                     {
                         if (! peer.accept())
                             return;
                         auto bytes = pattern (messageSize);
                         for (int i = 0; i < messageCount; ++i)
                         {
                             // The message number overwrites the first bytes of the pattern, where
                             // the receiving loop reads it back to check the order.
                             std::memcpy (bytes.data(), &i, sizeof (i));
                             if (! peer.send (bytes, false))
                                 return;
                             // Counted after send returns, so a send that blocks leaves the number
                             // standing still.
                             ++sent;
                         }
                         // A script that returns hangs up, so this keeps the connection open while
                         // the test drains the queue.
                         peer.hold (std::chrono::seconds (10));
                     });

    int httpStatus = 0;
    auto socket = WebSocketLinux::connect (relay.url(), httpStatus);
    ASSERT_NE (socket, nullptr);

    // Let the sender run until it is held back.
    int last = -1;
    // Stops when two looks 200 ms apart find the same count, or after 100 rounds, about 20
    // seconds. Starting last at -1 makes sure that at least one pause happens.
    for (int i = 0; i < 100 && sent.load() != last; ++i)
    {
        last = sent.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    const auto sentBytes = (std::size_t) sent.load() * messageSize;
    // A count below the total shows that the sender was stopped by a full queue and did not simply
    // finish.
    EXPECT_LT (sent.load(), messageCount);
    EXPECT_LT (sentBytes, WebSocketLinux::maxQueuedBytes + 48u * 1024u * 1024u)
        << "the queue and the kernel's buffers hold no more than this";

    for (int i = 0; i < messageCount; ++i)
    {
        const auto r = receiveFrom (*socket);
        ASSERT_EQ (r.result, 1) << "message " << i;
        ASSERT_EQ (r.bytes.size(), messageSize);
        int index = -1;
        std::memcpy (&index, r.bytes.data(), sizeof (index));
        // Checking each number in turn catches lost, doubled and swapped messages once reading
        // lets the sender go on.
        ASSERT_EQ (index, i);
    }
    EXPECT_EQ (sent.load(), messageCount);
}

TEST (WebSocketLinux, TlsChecksTheServersCertificateAndName)
{
    const auto& certificates = TestCertificates::shared();
    // Comes before the first connect, since the relay's certificate is accepted on the strength of
    // this authority.
    certificates.trustAuthority();

    Seen seen;
    TestRelay trusted ([&seen] (RelayPeer& peer)
                       {
                           {
                               const std::lock_guard<std::mutex> l (seen.lock);
                               seen.target = peer.target();
                           }
                           std::string bytes;
                           bool isText = false;
                           if (peer.accept() && peer.receive (bytes, isText))
                               peer.send (bytes, isText);
                           // Waits for the client's close after the one echo, so that the script
                           // does not hang up first.
                           peer.receive (bytes, isText);
                       },
                       &certificates.localhost);
    const auto port = std::to_string (trusted.port());
    // The certificate has to serve for the host name and for the numeric address, and an https URL
    // opens a socket just as wss does.
    for (const std::string& url : { "wss://localhost:" + port + "/link", "WSS://localhost:" + port + "/link",
                                   "https://localhost:" + port + "/link", "wss://127.0.0.1:" + port + "/link" })
    {
        int httpStatus = 0;
        auto socket = WebSocketLinux::connect (url, httpStatus);
        ASSERT_NE (socket, nullptr) << url;
        EXPECT_EQ (httpStatus, 101);
        EXPECT_TRUE (sendText (*socket, "over tls"));
        EXPECT_EQ (receiveFrom (*socket).bytes, "over tls") << url;
        socket->close();
        // The relay is still running for the next URL, so this read needs the lock.
        const std::lock_guard<std::mutex> l (seen.lock);
        EXPECT_EQ (seen.target, "/link");
    }

    {
        // Plain WebSocket to a TLS port: no answer that could be read.
        int httpStatus = -1;
        EXPECT_EQ (WebSocketLinux::connect ("ws://127.0.0.1:" + port + "/link", httpStatus), nullptr);
        EXPECT_EQ (httpStatus, 0);
    }

    for (const auto* files : { &certificates.otherName, &certificates.selfSigned })
    {
        TestRelay untrusted ([] (RelayPeer& peer) { peer.accept(); }, files);
        int httpStatus = -1;
        EXPECT_EQ (WebSocketLinux::connect (untrusted.url() + "/link", httpStatus), nullptr) << files->certificateChain;
        // The handshake fails before any HTTP request is answered, hence 0 and not an HTTP status.
        EXPECT_EQ (httpStatus, 0);
        // One accepted connection shows that the client did reach the relay and turned it down
        // there, without a second try.
        EXPECT_EQ (untrusted.connectionsAccepted(), 1);
    }
}
