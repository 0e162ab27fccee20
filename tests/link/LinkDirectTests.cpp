#include "link/LinkTestSupport.h"
#include "link/RelayRooms.h"
#include "link/RoomCodes.h"
#include "services/CentralTestSupport.h"

#include <gtest/gtest.h>

using namespace orvo::test;

namespace
{
// No STUN server: only host candidates, and those only on 127.0.0.1.
class NoStunServer
{
public:
    NoStunServer() { write (false); }
    ~NoStunServer() { write (true); }

private:
    static void write (bool remove)
    {
        auto options = UiSettings::options();
        options.millisecondsBeforeSaving = 0;
        juce::PropertiesFile file (options);
        if (remove)
            file.removeValue (ServiceEndpoints::stunServerSetting.key);
        else
            file.setValue (ServiceEndpoints::stunServerSetting.key, "");
    }
};

struct LoopbackOnly
{
    LoopbackOnly() { DirectLink::setLocalAddresses ({ "127.0.0.1" }); }
    ~LoopbackOnly() { DirectLink::setLocalAddresses ({}); }
};

juce::var parsed (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// Moves the signalling texts of each peer to the other until both are open.
bool meet (DirectLink::Peer& a, DirectLink::Peer& b, int timeoutMs = 10000)
{
    return repeatUntil ([&] { return a.shared->open.load() && b.shared->open.load(); }, timeoutMs, [&] {
        for (const auto& text : a.takeSignals())
            b.handleSignal (parsed (text));
        for (const auto& text : b.takeSignals())
            a.handleSignal (parsed (text));
        juce::Thread::sleep (5);
    });
}

// The first signal of that type the peer produced (waiting for it).
juce::var firstSignal (DirectLink::Peer& peer, const juce::String& type)
{
    juce::var found;
    repeatUntil ([&] { return ! found.isVoid(); }, 5000, [&] {
        for (const auto& text : peer.takeSignals())
            if (found.isVoid() && parsed (text)["t"].toString() == type)
                found = parsed (text);
        juce::Thread::sleep (5);
    });
    return found;
}

juce::var withMac (juce::var signal, const juce::String& mac)
{
    auto copy = juce::JSON::parse (juce::JSON::toString (signal, true));
    if (mac.isEmpty())
        copy.getDynamicObject()->removeProperty ("mac");
    else
        copy.getDynamicObject()->setProperty ("mac", mac);
    return copy;
}

// GStreamer's GLib synchronises in code ThreadSanitizer does not see, so it
// reports every hand-over between GStreamer's threads and ours.
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

#define SKIP_WITHOUT_WEBRTCBIN()                                         \
    if (underThreadSanitizer)                                            \
        GTEST_SKIP() << "GLib is not instrumented for ThreadSanitizer";  \
    if (! DirectLink::available())                                       \
        GTEST_SKIP() << "webrtcbin is not installed"

class DirectPeerTest : public ::testing::Test
{
protected:
    void SetUp() override { SKIP_WITHOUT_WEBRTCBIN(); }

    LoopbackOnly loopback;
    const juce::String code = newRoomCode();
};
} // namespace

TEST (DirectLinkTest, MacsAndFingerprintsAreThoseEveryMemberComputes)
{
    const auto mac = DirectLink::signalMac ("ABCDEF", "AA:BB", 2, 5);
    EXPECT_EQ (mac.length(), 64);
    EXPECT_TRUE (mac.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (mac, DirectLink::signalMac ("ABCDEF", "AA:BB", 2, 5));
    for (const auto& other : { DirectLink::signalMac ("ABCDEG", "AA:BB", 2, 5), DirectLink::signalMac ("ABCDEF", "AA:BC", 2, 5),
                               DirectLink::signalMac ("ABCDEF", "AA:BB", 5, 2) })
        EXPECT_NE (other, mac);

    // A key longer than a block is hashed first, so it still gives a mac.
    EXPECT_EQ (DirectLink::signalMac (juce::String::repeatedString ("k", 100), "F", 1, 2).length(), 64);

    EXPECT_EQ (DirectLink::fingerprintOf ("v=0\r\na=fingerprint:sha-256 5e:03:F0\r\nm=application 9\r\n"), "5E:03:F0");
    EXPECT_EQ (DirectLink::fingerprintOf ("v=0\r\nm=application 9\r\n"), "");

    EXPECT_EQ (DirectLink::stunUrlFor ("stun:stun.example.org:3478"), "stun://stun.example.org:3478");
    EXPECT_EQ (DirectLink::stunUrlFor (""), "");
    EXPECT_EQ (DirectLink::stunUrlFor ("turn:x:1"), "");
}

TEST_F (DirectPeerTest, TwoPeersOpenTheirChannelsAndCarryMessages)
{
    DirectLink::Peer two (2, 5, code, {});
    DirectLink::Peer five (5, 2, code, {});
    ASSERT_TRUE (meet (two, five));

    // The offerer made both channels; the answerer got them.
    EXPECT_TRUE (repeatUntil ([&] {
        const std::lock_guard<std::mutex> l (five.shared->mutex);
        return five.shared->motionChannel != nullptr && five.shared->mainChannel != nullptr;
    }, 5000, [] { juce::Thread::sleep (5); }));

    const std::string frame = "\2hello";
    ASSERT_TRUE (two.send (frame.data(), frame.size()));
    std::vector<juce::MemoryBlock> got;
    repeatUntil ([&] { return ! got.empty(); }, 5000, [&] {
        got = five.takeReceived (256);
        juce::Thread::sleep (5);
    });
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0], juce::MemoryBlock (frame.data(), frame.size()));

    two.close();
    EXPECT_TRUE (two.shared->closed.load());
    EXPECT_FALSE (two.send (frame.data(), frame.size()));
}

TEST_F (DirectPeerTest, OffersFromTheWrongSideOrWithoutTheRoomsMacAreRefused)
{
    DirectLink::Peer two (2, 5, code, {});
    const auto offer = firstSignal (two, "offer");
    ASSERT_TRUE (offer.isObject());
    const auto fingerprint = DirectLink::fingerprintOf (offer["sdp"].toString());
    ASSERT_TRUE (fingerprint.isNotEmpty());
    EXPECT_EQ (offer["mac"].toString(), DirectLink::signalMac (code, fingerprint, 2, 5));
    EXPECT_TRUE (offer["sdp"].toString().contains ("\r\n"));

    // Only the member with the larger id takes an offer.
    EXPECT_FALSE (DirectLink::Peer (2, 5, code, {}).handleSignal (offer));

    struct Case
    {
        const char* what;
        juce::var signal;
        bool taken;
    };
    const Case cases[] = {
        { "another room's mac", withMac (offer, DirectLink::signalMac ("ZZZZZZ", fingerprint, 2, 5)), false },
        { "no mac", withMac (offer, {}), false },
        { "the upper-case mac", withMac (offer, offer["mac"].toString().toUpperCase()), false },
        { "the room's mac", offer, true },
    };
    for (const auto& c : cases)
    {
        DirectLink::Peer five (5, 2, code, {});
        EXPECT_EQ (five.handleSignal (c.signal), c.taken) << c.what;
        EXPECT_EQ (five.shared->closed.load(), ! c.taken) << c.what;
        if (c.taken)
        {
            EXPECT_TRUE (firstSignal (five, "answer").isObject());
        }
    }
    EXPECT_FALSE (DirectLink::Peer (5, 2, code, {}).handleSignal (parsed ("{\"t\":\"what\"}")));
}

//==============================================================================
namespace
{
// A first attempt derives the room key (100,000 hashes): slow under the sanitizers.
constexpr int connectMs = 30000;

// A relay room whose members may reach each other directly.
class DirectTest : public LinkPairTest
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_WEBRTCBIN();
        LinkPairTest::SetUp();
        for (auto* p : { hostProcessor.get(), joinProcessor.get() })
            prepare (*p);
    }

    void TearDown() override
    {
        if (hostProcessor != nullptr)
            LinkPairTest::TearDown();
    }

    RelayRooms rooms;
    CentralAt central { rooms.centralRoot().toStdString() };
    NoStunServer noStun;
    LoopbackOnly loopback;

    void hostAndJoin()
    {
        host().hostRemote ("", "");
        ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::waiting; }, connectMs));
        ASSERT_TRUE (joiner().joinRemote (host().roomCode.get(), ""));
        ASSERT_TRUE (flowUntil ([&] { return joiner().status.load() == LinkStatus::linked; }, connectMs));
    }

    // Lets time pass on the test clock at about real speed.
    template <typename Condition>
    bool flowUntil (Condition condition, int timeoutMs = 10000)
    {
        return repeatUntil (condition, timeoutMs, [this] {
            clock.advance (5);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        });
    }

    // The signalling texts the member sent to that member, parsed.
    std::vector<juce::var> signalsFrom (int member, int to)
    {
        std::vector<juce::var> found;
        for (const auto& m : rooms.members())
            if (m.id == member)
                for (const auto& text : m.texts)
                    if (const auto v = juce::JSON::parse (juce::String (text)); v.hasProperty ("signal") && (int) v["signal"] == to)
                        found.push_back (juce::JSON::parse (v["data"].toString()));
        return found;
    }

    int hisFrom (int member, int to)
    {
        int n = 0;
        for (const auto& s : signalsFrom (member, to))
            n += s["t"].toString() == "hi" ? 1 : 0;
        return n;
    }

    std::vector<std::string> relayFramesOf (int member)
    {
        for (const auto& m : rooms.members())
            if (m.id == member && m.open)
                return m.frames;
        return {};
    }

    void signalAs (int member, int to, const juce::String& data)
    {
        auto* signal = new juce::DynamicObject();
        signal->setProperty ("signal", member);
        signal->setProperty ("data", data);
        rooms.sendText (to, juce::JSON::toString (juce::var (signal), true).toStdString());
    }
};
} // namespace

TEST_F (DirectTest, MembersGoDirectAndKeepTheOrderAcrossTheHandover)
{
    host().directOn = true;
    joiner().directOn = true;
    hostAndJoin();
    ASSERT_TRUE (flowUntil ([&] { return host().directPeerCount.load() == 1 && joiner().directPeerCount.load() == 1; }));
    EXPECT_EQ (host().stateJson()["directPeers"], juce::var (1));
    EXPECT_EQ (hisFrom (1, 2), 1);
    EXPECT_EQ (hisFrom (2, 1), 1);

    // Notes now leave directly, in order, and none of them through the relay.
    const auto relayed = relayFramesOf (1).size();
    LinkEventFifo::Slot slot;
    while (joiner().incomingNotes.pop (slot)) {}
    for (uint8_t key = 40; key < 60; ++key)
    {
        const uint8_t on[] = { 'M', 3, 0x90, key, 100 };
        host().sendToPeers (juce::MemoryBlock (on, sizeof (on)));
    }
    std::vector<int> keys;
    ASSERT_TRUE (flowUntil ([&] {
        while (joiner().incomingNotes.pop (slot))
            keys.push_back (slot.bytes[1]);
        return keys.size() >= 20;
    }));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ (keys[i], 40 + (int) i);
    const auto later = relayFramesOf (1);
    for (const auto& message : messagesOf (std::vector<std::string> (later.begin() + (long) relayed, later.end())))
        EXPECT_NE (message[0], 'M');

    // "direct" off: the links go without counting as failures.
    joiner().directOn = false;
    EXPECT_TRUE (flowUntil ([&] { return joiner().directPeerCount.load() == 0; }));
    EXPECT_EQ (joiner().directFailures.load(), 0);
}

TEST_F (DirectTest, ALostRelayEndsTheDirectLinksAndARejoinStartsAgain)
{
    host().directOn = true;
    joiner().directOn = true;
    hostAndJoin();
    ASSERT_TRUE (flowUntil ([&] { return host().directPeerCount.load() == 1 && joiner().directPeerCount.load() == 1; }));

    rooms.close (2, 1000);
    ASSERT_TRUE (flowUntil ([&] { return joiner().directPeerCount.load() == 0; }));
    ASSERT_TRUE (flowUntil ([&] { return joiner().status.load() == LinkStatus::linked; }));
    ASSERT_TRUE (flowUntil ([&] { return host().directPeerCount.load() == 1 && joiner().directPeerCount.load() == 1; }));
    EXPECT_GE (hisFrom (2, 1), 1);
    EXPECT_GE (hisFrom (1, 2), 2);
}

TEST_F (DirectTest, AChannelThatNeverOpensIsDroppedAndRestsForAMinute)
{
    rooms.passSignals (false);
    host().directOn = true;
    hostAndJoin();
    ASSERT_TRUE (flowUntil ([&] { return hisFrom (1, 2) == 1; }));

    // Member 2's "hi" makes the host offer; no answer ever comes.
    signalAs (2, 1, "{\"t\":\"hi\"}");
    ASSERT_TRUE (flowUntil ([&] {
        const auto s = signalsFrom (1, 2);
        return std::any_of (s.begin(), s.end(), [] (const auto& v) { return v["t"].toString() == "offer"; });
    }));
    clock.advance (15001);
    ASSERT_TRUE (waitUntil ([&] { return host().directFailures.load() == 1; }));
    EXPECT_EQ (host().stateJson()["directFailed"], juce::var (1));

    // A minute without a new "hi"; a candidate meanwhile changes nothing.
    signalAs (2, 1, "{\"t\":\"cand\",\"c\":\"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\",\"m\":\"0\"}");
    clock.advance (59000);
    juce::Thread::sleep (100);
    EXPECT_EQ (hisFrom (1, 2), 1);
    clock.advance (1100);
    EXPECT_TRUE (flowUntil ([&] { return hisFrom (1, 2) == 2; }));

}

TEST_F (DirectTest, ARefusedOfferRestsUntilTheMembersNextHi)
{
    rooms.passSignals (false);
    host().directOn = true;
    hostAndJoin();
    ASSERT_TRUE (flowUntil ([&] { return hisFrom (1, 2) == 1; }));

    // The host (1) offers to 2, so an offer from 2 is refused.
    signalAs (2, 1, "{\"t\":\"offer\",\"sdp\":\"v=0\\r\\n\",\"mac\":\"00\"}");
    juce::Thread::sleep (100);
    clock.advance (30000);
    juce::Thread::sleep (100);
    EXPECT_EQ (hisFrom (1, 2), 1);

    // During the rest only a "hi" starts again, at once.
    signalAs (2, 1, "{\"t\":\"hi\"}");
    EXPECT_TRUE (flowUntil ([&] { return hisFrom (1, 2) == 2; }));
    EXPECT_EQ (host().directFailures.load(), 0);
}

TEST_F (DirectTest, DirectFramesWaitForTheMembersMarkerAndNameTheirSender)
{
    rooms.passSignals (false);
    host().directOn = true;
    hostAndJoin();

    // The test speaks for member 2's direct side.
    DirectLink::Peer two (2, 1, host().roomCode.get(), {});
    signalAs (2, 1, "{\"t\":\"hi\"}");
    size_t fed = 0;
    ASSERT_TRUE (flowUntil ([&] {
        const auto fromHost = signalsFrom (1, 2);
        for (; fed < fromHost.size(); ++fed)
            two.handleSignal (fromHost[fed]);
        for (const auto& text : two.takeSignals())
            signalAs (2, 1, text);
        return two.shared->open.load();
    }));
    // The host's marker for member 2 has left through the relay.
    ASSERT_TRUE (flowUntil ([&] {
        const auto frames = relayFramesOf (1);
        return std::any_of (frames.begin(), frames.end(),
                            [] (const auto& f) { return f[0] == 2 && messagesOf ({ f }) == std::vector<std::string> { "J" }; });
    }));

    const auto notes = [] (int key) { return std::string ("M\3\x90", 3) + (char) key + '\x64'; };
    LinkEventFifo::Slot slot;
    while (host().incomingNotes.pop (slot)) {}

    // A frame naming another sender is dropped; one of member 2 waits for
    // the marker behind member 2's relay frames.
    for (const auto& frame : { std::string (1, '\x09') + chunked (notes (62)), std::string (1, '\x02') + chunked (notes (61)) })
        ASSERT_TRUE (two.send (frame.data(), frame.size()));
    flowUntil ([] { return false; }, 300);
    EXPECT_EQ (host().incomingNotes.numReady(), 0);
    rooms.sendBinary (1, std::string (1, '\x02') + chunked (notes (60)));
    rooms.sendBinary (1, std::string (1, '\x02') + chunked ("J"));

    std::vector<int> keys;
    ASSERT_TRUE (flowUntil ([&] {
        while (host().incomingNotes.pop (slot))
            keys.push_back (slot.bytes[1]);
        return keys.size() >= 2;
    }));
    flowUntil ([] { return false; }, 200);
    while (host().incomingNotes.pop (slot))
        keys.push_back (slot.bytes[1]);
    EXPECT_EQ (keys, (std::vector<int> { 60, 61 }));
}
