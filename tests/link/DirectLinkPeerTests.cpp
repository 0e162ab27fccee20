/*
 * Checks the direct link between two players on one machine, from its signalling helpers to open
 * channels. No signalling server takes part: the fixture takes the waiting signals out of one
 * Peer's shared state, parses them and hands them to the other's handleSignal, so a test can
 * record, alter or withhold them. The answering peer has nothing to answer until the offer reaches
 * it, and messages can be sent once both peers report open. The last test uses the shared state
 * without a connection, to reach the limits of its queues.
 */
#include <gtest/gtest.h>

#include "foundation/JsonGuard.h"
#include "link/DirectLink.h"
#include "link/LinkTestSupport.h"
#include "platform/WebRtcConnection.h"

namespace
{
using DirectLink::Peer;
using orvo::test::waitUntil;

// Both peers of a pair need the same code: it is the key of the mac on offers and answers, and a
// mac made with another code is refused.
constexpr const char* code = "K7M2QX";

// ICE on 127.0.0.1 only and no STUN server, so nothing leaves the machine.
class DirectPeerTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running. The two settings come back as
    // references, so the changes stay in force for peers created later in the process.
    void SetUp() override
    {
        ASSERT_TRUE (Platform::WebRtcConnection::isAvailable()) << "webrtcbin or its plug-ins are missing";
        DirectLink::defaultIceServers().clear();
        DirectLink::localAddresses() = juce::StringArray ("127.0.0.1");
    }

    // Every waiting signal of from, in order, parsed.
    static std::vector<juce::var> signalsOf (Peer& from)
    {
        std::vector<juce::var> parsed;
        // Taking removes the signals from the queue. The callers rely on that, since they poll
        // repeatedly and would otherwise deliver the same offer again.
        for (const auto& text : from.shared->takeSignals())
            parsed.push_back (parseJsonSafely (text));
        return parsed;
    }

    // Carries signals both ways (recorded in sent) until the condition holds.
    template <typename Condition>
    static bool exchangeUntil (Peer& a, Peer& b, Condition condition, std::vector<juce::var>* sent = nullptr,
                               int timeoutMs = 10000)
    {
        return waitUntil (
            [&] {
                // Pointers, because a pair of the peers themselves would have to copy them. Each
                // poll empties a's queue into b and then b's into a, so a reply that is ready at
                // once travels back in the same poll.
                for (auto [from, to] : { std::pair (&a, &b), std::pair (&b, &a) })
                    for (auto& signal : signalsOf (*from))
                    {
                        if (sent != nullptr)
                            sent->push_back (signal);
                        to->handleSignal (signal);
                    }
                return condition();
            },
            timeoutMs);
    }

    // Waits for the first offer of an offering peer.
    static juce::var offerOf (Peer& offerer)
    {
        // Candidates taken along with the offer are thrown away, so the offerer can't be connected
        // properly afterwards. On a timeout the result stays void, which callers must check with
        // isObject.
        juce::var offer;
        waitUntil ([&] {
            for (auto& signal : signalsOf (offerer))
                if (signal["t"] == "offer")
                    offer = signal;
            return offer.isObject();
        });
        return offer;
    }

    // Gives the signal another mac, or none at all when mac is void.
    static juce::var withMac (const juce::var& signal, const juce::var& mac)
    {
        // Copying a var that holds an object shares the object. Going through JSON text makes a
        // separate one, so the caller's offer keeps its own mac for the next case.
        auto copy = juce::JSON::parse (juce::JSON::toString (signal, true));
        if (mac.isVoid())
            copy.getDynamicObject()->removeProperty ("mac");
        else
            copy.getDynamicObject()->setProperty ("mac", mac);
        return copy;
    }

    // May return more than count, since one poll takes up to 256 messages, and returns fewer after
    // a timeout. Callers therefore check the size before they index.
    static std::vector<juce::MemoryBlock> receivedBy (Peer& peer, size_t count, int timeoutMs = 5000)
    {
        std::vector<juce::MemoryBlock> got;
        waitUntil (
            [&] {
                for (auto& m : peer.shared->takeReceived (256))
                    got.push_back (std::move (m));
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
};

// The results are written out instead of computed again, so a change to the hashed text, its order
// or the hex form fails here even if both ends of the link change together.
TEST (DirectLinkSignalling, MacIsTheKeyedHashOfPrefixFingerprintAndIds)
{
    const juce::String fingerprint ("AB:CD:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D");
    EXPECT_EQ (DirectLink::signalMac ("K7M2QX", fingerprint, 2, 5),
               "e0e79d56e4032eca3d95a437512a8311b94ef4f52059426a47d6b1faa42ea7c0");
    // A key longer than a block is hashed first.
    EXPECT_EQ (DirectLink::signalMac (juce::String::repeatedString ("K", 100), fingerprint, 12, 3),
               "edf66220e8bc4f6b6e93b632120586fc72fda3ca1f387ef0cd38e46a825e23bc");
    // The order of the two ids counts, so a mac made for one direction doesn't fit the other.
    EXPECT_NE (DirectLink::signalMac ("K7M2QX", fingerprint, 5, 2), DirectLink::signalMac ("K7M2QX", fingerprint, 2, 5));
}

// The first fingerprint in the text counts, with either kind of line end, and comes back in upper
// case. Anything but pairs of hex digits joined by single colons gives an empty result.
TEST (DirectLinkSignalling, FingerprintOfDescription)
{
    struct Case
    {
        const char* sdp;
        const char* expected;
    };
    const Case cases[] = {
        { "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=fingerprint:sha-256 ab:0c:FF\r\n", "AB:0C:FF" },
        { "v=0\na=fingerprint:sha-256 01:02\na=fingerprint:sha-256 03:04\n", "01:02" },
        { "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", "" },
        { "a=fingerprint:sha-256 \r\n", "" },
        { "a=fingerprint:sha-256 ABC:DE\r\n", "" },
        { "a=fingerprint:sha-256 AB::CD\r\n", "" },
        { "a=fingerprint:sha-256 XY:01\r\n", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DirectLink::fingerprintOf (c.sdp), juce::String (c.expected)) << c.sdp;
}

// The first usable STUN entry is taken, whatever the case of its scheme, and TURN entries before
// it are passed over. A missing host, a query part or another scheme leaves the setting empty.
TEST (DirectLinkSignalling, StunSettingInWebrtcbinForm)
{
    struct Case
    {
        juce::StringArray servers;
        const char* expected;
    };
    const Case cases[] = {
        { juce::StringArray ("stun:stun.example.net:3478"), "stun://stun.example.net:3478" },
        { juce::StringArray ("turn:relay.example.net:3478", "STUN:127.0.0.1:9"), "stun://127.0.0.1:9" },
        { juce::StringArray(), "" },
        { juce::StringArray ("stun:"), "" },
        { juce::StringArray ("stun:host:1?transport=tcp"), "" },
        { juce::StringArray ("http://stun.example.net"), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DirectLink::stunServerFor (c.servers), juce::String (c.expected)) << c.servers.joinIntoString (",");
}

TEST_F (DirectPeerTest, TwoPeersOpenBothChannelsAndCarryMessagesInOrder)
{
    // A peer takes its own id first and the other's second, so the pair is mirrored. The smaller
    // id, 2, makes the offer.
    Peer offerer (2, 5, code), answerer (5, 2, code);
    std::vector<juce::var> sent;
    ASSERT_TRUE (exchangeUntil (offerer, answerer, [&] { return offerer.isOpen() && answerer.isOpen(); }, &sent));

    // The wire forms: the description with CRLF line ends and its mac, the
    // candidates in their "a=" form on m-line "0".
    int offers = 0, answers = 0, candidates = 0;
    for (const auto& signal : sent)
    {
        const auto t = signal["t"].toString();
        if (t == "offer" || t == "answer")
        {
            (t == "offer" ? offers : answers)++;
            const auto sdp = signal["sdp"].toString();
            EXPECT_TRUE (sdp.contains ("\r\n"));
            // With the CRLF pairs taken out, a line feed that is left over must have stood alone.
            EXPECT_FALSE (sdp.replace ("\r\n", "").containsChar ('\n'));
            // Looks at the third property by position, so the order in which the description's
            // fields are written is part of the check.
            EXPECT_EQ (signal.getDynamicObject()->getProperties().getName (2).toString(), "mac");
            EXPECT_EQ (signal["mac"].toString().length(), 64);
        }
        else
        {
            ASSERT_EQ (t, "cand");
            ++candidates;
            EXPECT_TRUE (signal["c"].toString().startsWith ("a=candidate:")) << signal["c"].toString();
            EXPECT_TRUE (signal["c"].toString().contains ("127.0.0.1")) << signal["c"].toString();
            EXPECT_EQ (signal["m"].toString(), "0");
        }
    }
    EXPECT_EQ (offers, 1);
    EXPECT_EQ (answers, 1);
    EXPECT_GT (candidates, 0);

    // Both channels reached the answering side.
    ASSERT_TRUE (waitUntil ([&] {
        // The look at both pointers is made under the shared state's mutex, and is repeated
        // because the second channel may arrive after the peers report open.
        std::lock_guard<std::mutex> guard (answerer.shared->mutex);
        return answerer.shared->mainChannel != nullptr && answerer.shared->motionChannel != nullptr;
    }));

    for (uint8_t i = 0; i < 50; ++i)
    {
        // The second byte is the running number and the third follows from it, at most 49 * 3 =
        // 147, which still fits a byte. A lost, swapped or damaged message shows up at its index.
        const uint8_t message[3] = { 2, i, (uint8_t) (i * 3) };
        ASSERT_TRUE (offerer.send (message, sizeof (message)));
    }
    // One message of 60 * 1024 + 1 bytes must arrive in one piece, as the single block compared
    // below.
    const juce::MemoryBlock big (61441, true);
    ASSERT_TRUE (answerer.send (big.getData(), big.getSize()));

    const auto got = receivedBy (answerer, 50);
    ASSERT_EQ (got.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ (got[i], orvo::test::bytes ({ 2, (uint8_t) i, (uint8_t) (i * 3) })) << i;
    const auto back = receivedBy (offerer, 1);
    ASSERT_EQ (back.size(), 1u);
    EXPECT_EQ (back[0], big);
    // Taking messages gives their bytes back to the limit on waiting data.
    EXPECT_EQ (offerer.shared->receivedBytes, 0u);
}

TEST_F (DirectPeerTest, RefusesDescriptionsFromTheWrongSideOrWithoutTheRightMac)
{
    Peer offerer (2, 5, code);
    const auto offer = offerOf (offerer);
    ASSERT_TRUE (offer.isObject());
    const auto fingerprint = DirectLink::fingerprintOf (offer["sdp"].toString());
    ASSERT_TRUE (fingerprint.isNotEmpty());

    struct Case
    {
        const char* what;
        juce::var mac;
        bool accepted;
    };
    const Case cases[] = {
        { "the offerer's own mac", offer["mac"], true },
        { "another room code", DirectLink::signalMac ("ZZZZZZ", fingerprint, 2, 5), false },
        { "sender and receiver swapped", DirectLink::signalMac (code, fingerprint, 5, 2), false },
        { "upper-case hex", offer["mac"].toString().toUpperCase(), false },
        { "no mac", juce::var(), false },
        { "a number", 12345, false },
    };
    // A refused description closes the peer, so each case needs a new answerer. The real offer can
    // be used again because withMac alters a copy.
    for (const auto& c : cases)
    {
        Peer answerer (5, 2, code);
        EXPECT_EQ (answerer.handleSignal (withMac (offer, c.mac)), c.accepted) << c.what;
        EXPECT_EQ (answerer.shared->closed.load(), ! c.accepted) << c.what;
    }

    // An offer to the member with the smaller id is refused, even when its
    // mac is right for that direction; so is an answer to the larger one.
    Peer smaller (2, 5, code);
    // The mac is right for 5 sending to 2, which leaves the role as the reason for the refusal:
    // the member with the smaller id makes the offer and doesn't take one.
    EXPECT_FALSE (smaller.handleSignal (withMac (offer, DirectLink::signalMac (code, fingerprint, 5, 2))));
    auto answer = withMac (offer, DirectLink::signalMac (code, fingerprint, 2, 5));
    answer.getDynamicObject()->setProperty ("t", "answer");
    Peer larger (5, 2, code);
    EXPECT_FALSE (larger.handleSignal (answer));

    // Unknown kinds and non-objects are refused without closing the peer.
    Peer other (5, 2, code);
    EXPECT_FALSE (other.handleSignal (parseJsonSafely ("{\"t\":\"bye\"}")));
    EXPECT_FALSE (other.handleSignal (parseJsonSafely ("[1]")));
    // A candidate is accepted even before a description has arrived, so the order of the two need
    // not be kept on the way.
    EXPECT_TRUE (other.handleSignal (parseJsonSafely ("{\"t\":\"cand\",\"c\":\"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\",\"m\":\"0\"}")));
    EXPECT_FALSE (other.shared->closed.load());
}

TEST_F (DirectPeerTest, EitherSideEndingTheLinkClosesTheOther)
{
    for (const bool offererCloses : { false, true })
    {
        SCOPED_TRACE (offererCloses ? "offerer closes" : "answerer closes");
        Peer offerer (2, 5, code), answerer (5, 2, code);
        const uint8_t message[2] = { 2, 1 };
        // Sending before the channels open fails and reports it; the message isn't queued for
        // later.
        EXPECT_FALSE (offerer.send (message, sizeof (message)));
        EXPECT_FALSE (answerer.send (message, sizeof (message)));
        ASSERT_TRUE (exchangeUntil (offerer, answerer, [&] { return offerer.isOpen() && answerer.isOpen(); }));

        auto& closing = offererCloses ? offerer : answerer;
        auto& staying = offererCloses ? answerer : offerer;
        closing.close();
        EXPECT_TRUE (closing.shared->closed.load());
        EXPECT_FALSE (closing.send (message, sizeof (message)));
        // A candidate of the kind a new peer accepts is refused once the peer is closed.
        EXPECT_FALSE (closing.handleSignal (parseJsonSafely ("{\"t\":\"cand\",\"c\":\"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\"}")));
        // Told at once, not when ICE would notice.
        EXPECT_TRUE (waitUntil ([&] { return staying.shared->closed.load(); }, 3000));
        EXPECT_FALSE (staying.send (message, sizeof (message)));
    }
}

TEST (DirectLinkShared, QueuesAreBounded)
{
    auto shared = std::make_shared<Peer::Shared>();
    // Of 70 signals the first 64 stay, "0" to "63". A full queue drops the newcomers, not the
    // oldest.
    for (int i = 0; i < 70; ++i)
        shared->queueSignal (juce::String (i));
    const auto signals = shared->takeSignals();
    ASSERT_EQ (signals.size(), Peer::maxSignals);
    EXPECT_EQ (signals.front(), "0");
    EXPECT_EQ (signals.back(), "63");

    const juce::MemoryBlock megabyte (1024 * 1024);
    // Eight blocks of 1 MiB fill the limit; the ninth and the single byte after it are dropped.
    // Taking three leaves 5 MiB, so the next byte fits and 5 + 1 = 6 messages remain.
    for (int i = 0; i < 9; ++i)
        shared->onBinary (megabyte.getData(), megabyte.getSize());
    EXPECT_EQ (shared->receivedBytes, Peer::maxReceivedBytes);
    shared->onBinary ("x", 1);
    EXPECT_EQ (shared->takeReceived (3).size(), 3u);
    EXPECT_EQ (shared->receivedBytes, 5u * 1024u * 1024u);
    shared->onBinary ("x", 1);
    EXPECT_EQ (shared->takeReceived (256).size(), 6u);
    EXPECT_EQ (shared->receivedBytes, 0u);
}
} // namespace
