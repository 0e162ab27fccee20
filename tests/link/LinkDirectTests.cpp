/*
 * Tests the peer-to-peer channel between two room members, first with bare DirectLink::Peer
 * objects and then inside full Link sessions that meet in a local relay room. The bare tests carry
 * the signalling texts by hand: what takeSignals gives on one side goes into handleSignal on the
 * other until both shared open flags are set. In the session tests the relay carries and records
 * those texts; with passSignals (false) the test speaks for member 2 itself through signalAs. The
 * fixtures restrict peers to loopback before a test body creates one, and undo it in their
 * destructors. Session time runs on a test clock, which moves only when a test advances it or
 * waits with flowUntil.
 */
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
    // Constructor and destructor form a pair: the override is stored for the life of the fixture,
    // then the key is removed. A value the key held earlier is not put back.
    NoStunServer() { write (false); }
    ~NoStunServer() { write (true); }

private:
    static void write (bool remove)
    {
        auto options = UiSettings::options();
        // Zero makes PropertiesFile write to disk as soon as a value changes, so whoever opens the
        // settings next already reads the override.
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
    // The setter is static, so the address list applies to the whole process. The destructor
    // passes an empty list so that later tests don't inherit the loopback address.
    LoopbackOnly() { DirectLink::setLocalAddresses ({ "127.0.0.1" }); }
    ~LoopbackOnly() { DirectLink::setLocalAddresses ({}); }
};

// Malformed text gives a void var, whose "t" reads as an empty string, so it matches no signal
// type the tests look for.
juce::var parsed (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// Moves the signalling texts of each peer to the other until both are open.
bool meet (DirectLink::Peer& a, DirectLink::Peer& b, int timeoutMs = 10000, std::vector<juce::var>* sent = nullptr)
{
    // Both directions are drained in each round, because the answer of one side depends on the
    // offer of the other and candidates turn up at any time in between.
    return repeatUntil ([&] { return a.shared->open.load() && b.shared->open.load(); }, timeoutMs, [&] {
        for (auto [from, to] : { std::pair (&a, &b), std::pair (&b, &a) })
            for (const auto& text : from->takeSignals())
            {
                // Records the texts in the order they are handed over, parsed separately so the
                // receiver can't alter the recorded copy.
                if (sent != nullptr)
                    sent->push_back (parsed (text));
                to->handleSignal (parsed (text));
            }
        juce::Thread::sleep (5);
    });
}

// The first signal of that type the peer produced (waiting for it).
juce::var firstSignal (DirectLink::Peer& peer, const juce::String& type)
{
    // Stays void until a match is found, which is also what the caller gets on a timeout; callers
    // therefore check isObject() on the result.
    juce::var found;
    repeatUntil ([&] { return ! found.isVoid(); }, 5000, [&] {
        // Taking the texts removes them from the peer, so signals of other types, candidates
        // included, are lost here. Don't expect the same peer to connect through meet afterwards.
        for (const auto& text : peer.takeSignals())
            if (found.isVoid() && parsed (text)["t"].toString() == type)
                found = parsed (text);
        juce::Thread::sleep (5);
    });
    return found;
}

// Gives a copy of the signal with another mac; an empty mac removes the property altogether, which
// is how the "no mac" case is made.
juce::var withMac (juce::var signal, const juce::String& mac)
{
    // Copying a juce::var only shares its DynamicObject. The round trip through JSON text makes a
    // separate object, without which the first altered mac would also change the original offer
    // that later cases rely on.
    auto copy = juce::JSON::parse (juce::JSON::toString (signal, true));
    if (mac.isEmpty())
        copy.getDynamicObject()->removeProperty ("mac");
    else
        copy.getDynamicObject()->setProperty ("mac", mac);
    return copy;
}

class DirectPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // plug-ins reports this one message instead of a series of timeouts.
        ASSERT_TRUE (DirectLink::available()) << "webrtcbin or the plug-ins it needs are missing";
    }

    // As a fixture member it takes effect before the test body creates its peers and outlives
    // them.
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
    // Each variant changes one input: the room code, the fingerprint, then the order of the two
    // ids. The last one shows that the mac is bound to a direction, so 2 to 5 differs from 5 to 2.
    for (const auto& other : { DirectLink::signalMac ("ABCDEG", "AA:BB", 2, 5), DirectLink::signalMac ("ABCDEF", "AA:BC", 2, 5),
                               DirectLink::signalMac ("ABCDEF", "AA:BB", 5, 2) })
        EXPECT_NE (other, mac);

    // Known values, so every member (whatever it is built with) computes the same mac.
    const juce::String fingerprint ("AB:CD:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D");
    EXPECT_EQ (DirectLink::signalMac ("K7M2QX", fingerprint, 2, 5),
               "e0e79d56e4032eca3d95a437512a8311b94ef4f52059426a47d6b1faa42ea7c0");
    // A key longer than a block is hashed first.
    EXPECT_EQ (DirectLink::signalMac (juce::String::repeatedString ("K", 100), fingerprint, 12, 3),
               "edf66220e8bc4f6b6e93b632120586fc72fda3ca1f387ef0cd38e46a825e23bc");

    struct FingerprintCase
    {
        const char* sdp;
        const char* expected;
    };
    // The first usable line wins and its digits come back in upper case: "5e:03:F0" gives
    // "5E:03:F0". Bare LF line ends are accepted too. Each part between colons has to be exactly
    // two hex digits, so "ABC:DE", "AB::CD" and "XY:01" all give an empty string, as does a
    // missing line.
    const FingerprintCase fingerprints[] = {
        { "v=0\r\na=fingerprint:sha-256 5e:03:F0\r\nm=application 9\r\n", "5E:03:F0" },
        { "v=0\na=fingerprint:sha-256 01:02\na=fingerprint:sha-256 03:04\n", "01:02" },
        { "v=0\r\nm=application 9\r\n", "" },
        { "a=fingerprint:sha-256 \r\n", "" },
        { "a=fingerprint:sha-256 ABC:DE\r\n", "" },
        { "a=fingerprint:sha-256 AB::CD\r\n", "" },
        { "a=fingerprint:sha-256 XY:01\r\n", "" },
    };
    for (const auto& c : fingerprints)
        EXPECT_EQ (DirectLink::fingerprintOf (c.sdp), juce::String (c.expected)) << c.sdp;

    struct StunCase
    {
        const char* setting;
        const char* expected;
    };
    const StunCase stuns[] = {
        { "stun:stun.example.org:3478", "stun://stun.example.org:3478" },
        { " STUN:127.0.0.1:9 ", "stun://127.0.0.1:9" },
        { "", "" },
        { "stun:", "" },
        { "turn:x:1", "" },
        { "stun:host:1?transport=tcp", "" },
        { "stun:host:1 --other", "" },
    };
    for (const auto& c : stuns)
        EXPECT_EQ (DirectLink::stunUrlFor (c.setting), juce::String (c.expected)) << c.setting;
}

TEST (DirectLinkTest, SharedQueuesAreBounded)
{
    DirectLink::Peer::Shared shared;
    // Of the texts 0 to 69 the first 64 stay, so the back is "63". A full queue drops the
    // newcomers, not the oldest entries.
    for (int i = 0; i < 70; ++i)
        shared.queueSignal (juce::String (i));
    ASSERT_EQ (shared.signals.size(), DirectLink::Peer::Shared::maxSignals);
    EXPECT_EQ (shared.signals.front(), "0");
    EXPECT_EQ (shared.signals.back(), "63");

    const juce::MemoryBlock megabyte (1024 * 1024);
    // Eight blocks of 1 MiB fill the byte limit exactly and are kept; the ninth is dropped. The
    // single byte afterwards finds no room either, so the count stays at eight.
    for (int i = 0; i < 9; ++i)
        shared.onBinary (megabyte.getData(), megabyte.getSize());
    EXPECT_EQ (shared.receivedBytes, DirectLink::Peer::Shared::maxReceivedBytes);
    shared.onBinary ("x", 1);
    EXPECT_EQ (shared.received.size(), 8u);
}

TEST_F (DirectPeerTest, TwoPeersOpenTheirChannelsAndCarryMessages)
{
    // The first id is the peer's own, the second the other member's. The smaller id makes the
    // offer, so "two" offers and "five" answers.
    DirectLink::Peer two (2, 5, code, {});
    DirectLink::Peer five (5, 2, code, {});
    std::vector<juce::var> sent;
    ASSERT_TRUE (meet (two, five, 10000, &sent));

    // The wire forms: one offer and one answer with CRLF line ends and the
    // mac last, candidates in their "a=" form on m-line "0", on loopback only.
    int offers = 0, answers = 0, candidates = 0;
    for (const auto& signal : sent)
    {
        const auto t = signal["t"].toString();
        if (t == "offer" || t == "answer")
        {
            (t == "offer" ? offers : answers)++;
            const auto sdp = signal["sdp"].toString();
            EXPECT_TRUE (sdp.contains ("\r\n"));
            // With the CRLF pairs taken out, a remaining LF would be a line that ended without its
            // CR.
            EXPECT_FALSE (sdp.replace ("\r\n", "").containsChar ('\n'));
            // The properties keep the order in which they were set, so index 2 is the third one.
            EXPECT_EQ (signal.getDynamicObject()->getProperties().getName (2).toString(), "mac");
        }
        else
        {
            ASSERT_EQ (t, "cand");
            ++candidates;
            EXPECT_TRUE (signal["c"].toString().startsWith ("a=candidate:")) << signal["c"].toString();
            EXPECT_TRUE (signal["c"].toString().contains (" 127.0.0.1 ")) << signal["c"].toString();
            EXPECT_EQ (signal["m"].toString(), "0");
        }
    }
    EXPECT_EQ (offers, 1);
    EXPECT_EQ (answers, 1);
    EXPECT_GT (candidates, 0);

    // The offerer made both channels; the answerer got them.
    EXPECT_TRUE (repeatUntil ([&] {
        const std::lock_guard<std::mutex> l (five.shared->mutex);
        return five.shared->motionChannel != nullptr && five.shared->mainChannel != nullptr;
    }, 5000, [] { juce::Thread::sleep (5); }));

    for (uint8_t i = 0; i < 50; ++i)
    {
        // The index and its triple make each frame distinct, so a lost, doubled or reordered frame
        // shows up when compared by position. The last one is { 2, 49, 147 }, still within a byte.
        const uint8_t frame[3] = { 2, i, (uint8_t) (i * 3) };
        ASSERT_TRUE (two.send (frame, sizeof (frame)));
    }
    // The largest direct frame.
    juce::MemoryBlock big (61441);
    // The pattern runs through all 256 byte values before it repeats, so a missing or shifted
    // stretch inside the large frame changes the comparison.
    for (size_t i = 0; i < big.getSize(); ++i)
        big[i] = (char) (i * 7);
    ASSERT_TRUE (five.send (big.getData(), big.getSize()));

    std::vector<juce::MemoryBlock> got;
    repeatUntil ([&] { return got.size() >= 50; }, 5000, [&] {
        // The frames may arrive spread over several rounds, so each batch is appended; their order
        // across batches is checked below.
        for (auto& m : five.takeReceived (256))
            got.push_back (std::move (m));
        juce::Thread::sleep (5);
    });
    ASSERT_EQ (got.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ (got[i], bytes ({ 2, (uint8_t) i, (uint8_t) (i * 3) })) << i;

    std::vector<juce::MemoryBlock> back;
    repeatUntil ([&] { return ! back.empty(); }, 5000, [&] {
        back = two.takeReceived (256);
        juce::Thread::sleep (5);
    });
    // The large frame has to arrive as one message, not in pieces.
    ASSERT_EQ (back.size(), 1u);
    EXPECT_EQ (back[0], big);
}

TEST_F (DirectPeerTest, EitherSideEndingTheLinkClosesTheOther)
{
    // Both roles are tried, because the offerer creates the channels and the answerer is given
    // them, and either must be able to end the link.
    for (const bool offererCloses : { false, true })
    {
        SCOPED_TRACE (offererCloses ? "the offerer closes" : "the answerer closes");
        DirectLink::Peer two (2, 5, code, {});
        DirectLink::Peer five (5, 2, code, {});
        const uint8_t frame[2] = { 2, 1 };
        // Before the channel is open, send reports false, which lets a caller choose another way
        // for the frame.
        EXPECT_FALSE (two.send (frame, sizeof (frame)));
        ASSERT_TRUE (meet (two, five));

        auto& closing = offererCloses ? two : five;
        auto& staying = offererCloses ? five : two;
        // Closing sets the closer's own flag before the call returns, so it is checked without
        // waiting. The other side learns of it over the connection and is polled for up to three
        // seconds.
        closing.close();
        EXPECT_TRUE (closing.shared->closed.load());
        EXPECT_FALSE (closing.send (frame, sizeof (frame)));
        // A closed peer takes no further signals, not even a candidate.
        EXPECT_FALSE (closing.handleSignal (parsed ("{\"t\":\"cand\",\"c\":\"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\"}")));
        // Told at once: its frames would otherwise go into a channel nobody reads.
        EXPECT_TRUE (repeatUntil ([&] { return staying.shared->closed.load(); }, 3000, [] { juce::Thread::sleep (5); }));
        EXPECT_FALSE (staying.send (frame, sizeof (frame)));
    }
}

TEST_F (DirectPeerTest, OffersFromTheWrongSideOrWithoutTheRoomsMacAreRefused)
{
    DirectLink::Peer two (2, 5, code, {});
    // A real offer from a real peer is the base for all the cases below; each of them then differs
    // from it in one respect.
    const auto offer = firstSignal (two, "offer");
    ASSERT_TRUE (offer.isObject());
    const auto fingerprint = DirectLink::fingerprintOf (offer["sdp"].toString());
    ASSERT_TRUE (fingerprint.isNotEmpty());
    // The mac covers the fingerprint inside the SDP, with the sender's id before the receiver's.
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
    // Only the unchanged offer is taken. The upper-case case shows that the mac is compared as
    // exact text, and the swapped one that a mac made for 5 to 2 doesn't serve for 2 to 5.
    const Case cases[] = {
        { "another room's mac", withMac (offer, DirectLink::signalMac ("ZZZZZZ", fingerprint, 2, 5)), false },
        { "no mac", withMac (offer, {}), false },
        { "the upper-case mac", withMac (offer, offer["mac"].toString().toUpperCase()), false },
        { "sender and receiver swapped", withMac (offer, DirectLink::signalMac (code, fingerprint, 5, 2)), false },
        { "the room's mac", offer, true },
    };
    for (const auto& c : cases)
    {
        // A fresh peer for each case, because a refused offer closes the peer and a closed peer
        // would refuse the next signal whatever it held.
        DirectLink::Peer five (5, 2, code, {});
        EXPECT_EQ (five.handleSignal (c.signal), c.taken) << c.what;
        EXPECT_EQ (five.shared->closed.load(), ! c.taken) << c.what;
        if (c.taken)
        {
            EXPECT_TRUE (firstSignal (five, "answer").isObject());
        }
    }
    EXPECT_FALSE (DirectLink::Peer (5, 2, code, {}).handleSignal (parsed ("{\"t\":\"what\"}")));

    // An answer is taken only by the member with the smaller id.
    auto answer = withMac (offer, DirectLink::signalMac (code, fingerprint, 2, 5));
    answer.getDynamicObject()->setProperty ("t", "answer");
    DirectLink::Peer five (5, 2, code, {});
    EXPECT_FALSE (five.handleSignal (answer));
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
        LinkPairTest::SetUp();
        // Both processors are prepared after the base fixture has made them and before a test
        // starts a session.
        for (auto* p : { hostProcessor.get(), joinProcessor.get() })
            prepare (*p);
        ASSERT_TRUE (DirectLink::available()) << "webrtcbin or the plug-ins it needs are missing";
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp ended in a fatal failure, and then the processors may not
        // exist.
        if (hostProcessor != nullptr)
            LinkPairTest::TearDown();
    }

    // The order of these members matters: central is built from the address of rooms, so rooms has
    // to come first. Destruction runs in reverse, so central goes before the rooms it points to.
    RelayRooms rooms;
    CentralAt central { rooms.centralRoot().toStdString() };
    NoStunServer noStun;
    LoopbackOnly loopback;

    void hostAndJoin()
    {
        // The host has to be waiting in its room before the joiner can use its room code. A failed
        // ASSERT leaves only this helper, not the test that called it.
        host().hostRemote ("", "");
        ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::waiting; }, connectMs));
        ASSERT_TRUE (joiner().joinRemote (host().roomCode.get(), ""));
        ASSERT_TRUE (flowUntil ([&] { return joiner().status.load() == LinkStatus::linked; }, connectMs));
    }

    // Lets time pass on the test clock at about real speed.
    template <typename Condition>
    bool flowUntil (Condition condition, int timeoutMs = 10000)
    {
        // Each round moves the test clock by 5 ms and runs the message loop for as long, so
        // timeouts of the sessions and work for the message thread both go on. Tests that need a
        // long span jump the clock directly instead.
        return repeatUntil (condition, timeoutMs, [this] {
            clock.advance (5);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        });
    }

    // The signalling texts the member sent to that member, parsed.
    std::vector<juce::var> signalsFrom (int member, int to)
    {
        // The search doesn't stop at the first entry with that id, so texts from more than one
        // entry of the same member are counted together.
        std::vector<juce::var> found;
        for (const auto& m : rooms.members())
            if (m.id == member)
                for (const auto& text : m.texts)
                    if (const auto v = juce::JSON::parse (juce::String (text)); v.hasProperty ("signal") && (int) v["signal"] == to)
                        found.push_back (juce::JSON::parse (v["data"].toString()));
        return found;
    }

    // Counts the greetings with which a member starts a direct attempt; the tests read it as the
    // number of attempts made towards that member.
    int hisFrom (int member, int to)
    {
        int n = 0;
        for (const auto& s : signalsFrom (member, to))
            n += s["t"].toString() == "hi" ? 1 : 0;
        return n;
    }

    std::vector<std::string> relayFramesOf (int member)
    {
        // Unlike signalsFrom this looks only at an open connection, and gives an empty list when
        // the member has none.
        for (const auto& m : rooms.members())
            if (m.id == member && m.open)
                return m.frames;
        return {};
    }

    void signalAs (int member, int to, const juce::String& data)
    {
        // Here "signal" names the sender, whereas in the texts a member sends it names the
        // receiver. The text goes straight to the receiver, even while the relay passes no
        // signals. The var takes over the object by reference count, so nothing is deleted by
        // hand.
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
    // One greeting from each side is enough; a second one would mean that an attempt had been
    // started over.
    EXPECT_EQ (hisFrom (1, 2), 1);
    EXPECT_EQ (hisFrom (2, 1), 1);

    // Notes now leave directly, in order, and none of them through the relay.
    const auto relayed = relayFramesOf (1).size();
    LinkEventFifo::Slot slot;
    // Empties the queue first, so that keys holds only the notes sent here.
    while (joiner().incomingNotes.pop (slot)) {}
    for (uint8_t key = 40; key < 60; ++key)
    {
        // After 'M' and the length 3 come the three bytes of a MIDI note-on. The receiving slot
        // holds just those bytes, which is why bytes[1] is the key.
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
    // Other messages may still use the relay. The later frames are put together into whole
    // messages and none of them may start with 'M'.
    const auto later = relayFramesOf (1);
    for (const auto& message : messagesOf (std::vector<std::string> (later.begin() + (long) relayed, later.end())))
        EXPECT_NE (message[0], 'M');

    // "direct" off: the links go without counting as failures here, the
    // host hears of it at once, and its notes come through the relay again.
    joiner().directOn = false;
    EXPECT_TRUE (flowUntil ([&] { return joiner().directPeerCount.load() == 0; }));
    EXPECT_EQ (joiner().directFailures.load(), 0);
    // The joiner alone was switched off, so the host has to notice through the closed link. Until
    // it does, its notes would still go to the direct channel.
    ASSERT_TRUE (flowUntil ([&] { return host().directPeerCount.load() == 0; }, 3000));
    keys.clear();
    // These keys don't overlap with 40 to 59, so a late note from the direct part would show up in
    // the order check.
    for (uint8_t key = 60; key < 70; ++key)
    {
        const uint8_t on[] = { 'M', 3, 0x90, key, 100 };
        host().sendToPeers (juce::MemoryBlock (on, sizeof (on)));
    }
    ASSERT_TRUE (flowUntil ([&] {
        while (joiner().incomingNotes.pop (slot))
            keys.push_back (slot.bytes[1]);
        return keys.size() >= 10;
    }));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ (keys[i], 60 + (int) i);
}

TEST_F (DirectTest, ALostRelayEndsTheDirectLinksAndARejoinStartsAgain)
{
    host().directOn = true;
    joiner().directOn = true;
    hostAndJoin();
    ASSERT_TRUE (flowUntil ([&] { return host().directPeerCount.load() == 1 && joiner().directPeerCount.load() == 1; }));

    rooms.close (2, 1000);
    // Waiting for zero first matters: the checks that follow are also true of the state before the
    // relay was lost and would pass at once.
    ASSERT_TRUE (flowUntil ([&] { return joiner().directPeerCount.load() == 0; }));
    ASSERT_TRUE (flowUntil ([&] { return joiner().status.load() == LinkStatus::linked; }));
    ASSERT_TRUE (flowUntil ([&] { return host().directPeerCount.load() == 1 && joiner().directPeerCount.load() == 1; }));
    EXPECT_GE (hisFrom (2, 1), 1);
    // The host stayed in its room, so its record holds at least two greetings: one for the first
    // link and one for the member's return.
    EXPECT_GE (hisFrom (1, 2), 2);
}

TEST_F (DirectTest, AChannelThatNeverOpensIsDroppedAndRestsForAMinute)
{
    // With signals held back, the offer is recorded but doesn't reach the joiner, so the channel
    // can't open.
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
    // The jump takes the attempt just past fifteen seconds. The clock then stands still while
    // waiting, so the minute's rest starts at a known time.
    clock.advance (15001);
    ASSERT_TRUE (waitUntil ([&] { return host().directFailures.load() == 1; }));
    EXPECT_EQ (host().stateJson()["directFailed"], juce::var (1));

    // A minute without a new "hi"; a candidate meanwhile changes nothing.
    signalAs (2, 1, "{\"t\":\"cand\",\"c\":\"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\",\"m\":\"0\"}");
    // 59,000 ms still lie within the rest, and the sleep gives the host's threads real time to
    // greet too early if they were going to. With 1,100 ms more the total is 60,100 ms, past the
    // minute, and the second greeting follows.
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
    // The host has to take in the refused offer before the clock jumps, or the rest would only
    // begin after the thirty seconds.
    juce::Thread::sleep (100);
    clock.advance (30000);
    juce::Thread::sleep (100);
    EXPECT_EQ (hisFrom (1, 2), 1);

    // During the rest only a "hi" starts again, at once.
    signalAs (2, 1, "{\"t\":\"hi\"}");
    EXPECT_TRUE (flowUntil ([&] { return hisFrom (1, 2) == 2; }));
    // Refusing an offer isn't counted as a failed attempt, unlike a channel that didn't open in
    // time.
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
    // signalsFrom returns the whole record each time; this position keeps a signal from being
    // handed over twice.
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
        // In frames a member sends to the relay the first byte is the receiver, here 2. In frames
        // arriving from the relay, as sent further down, it is the sender.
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
    // A condition that is never true simply lets 300 ms pass; the result is of no interest.
    flowUntil ([] { return false; }, 300);
    EXPECT_EQ (host().incomingNotes.numReady(), 0);
    // Note 60 takes the relay and the marker follows it. Only then may the held note 61 come out,
    // so the direct frame doesn't overtake what was sent earlier by the slower way.
    rooms.sendBinary (1, std::string (1, '\x02') + chunked (notes (60)));
    rooms.sendBinary (1, std::string (1, '\x02') + chunked ("J"));

    std::vector<int> keys;
    ASSERT_TRUE (flowUntil ([&] {
        while (host().incomingNotes.pop (slot))
            keys.push_back (slot.bytes[1]);
        return keys.size() >= 2;
    }));
    // Leaves time for note 62 to turn up wrongly before the exact list is compared.
    flowUntil ([] { return false; }, 200);
    while (host().incomingNotes.pop (slot))
        keys.push_back (slot.bytes[1]);
    EXPECT_EQ (keys, (std::vector<int> { 60, 61 }));
}
