/*
 * Pairs the links of two processors through a test relay and checks the handshake, message
 * framing, retries, refusals and the handling of malformed input. The relay records what each
 * member sends, and the tests make it send frames, refuse requests or close sockets. Retries and
 * paced sending follow the test clock, so a test has to move that clock, while the waits
 * themselves run in real time. A binary frame is one byte naming the sender or recipient, then
 * chunks, each behind a four-byte little-endian header: the low 31 bits are the length, the top
 * bit says the message goes on.
 */
#include "link/LinkTestSupport.h"
#include "link/RelayRooms.h"
#include "link/RoomCodes.h"
#include "services/CentralTestSupport.h"

#include <random>

using namespace orvo::test;

namespace
{
std::string asString (const juce::MemoryBlock& block)
{
    // The size is passed along because messages hold zero bytes, at which a plain C string would
    // end.
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

juce::MemoryBlock asBlock (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

// A message of that kind and size whose bytes do not compress.
juce::MemoryBlock noise (char kind, size_t size)
{
    // The fixed seed gives the same bytes on every run, so sizes after compression do not vary
    // between runs.
    std::mt19937 random (7);
    juce::MemoryBlock m (size);
    auto* bytes = static_cast<uint8_t*> (m.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (uint8_t) random();
    // Written after the random fill, which would otherwise overwrite the kind. The size must
    // therefore be at least 1.
    bytes[0] = (uint8_t) kind;
    return m;
}

// The chunk headers of a record.
std::vector<uint32_t> headersOf (const juce::MemoryBlock& chunks)
{
    std::vector<uint32_t> headers;
    const auto* bytes = static_cast<const uint8_t*> (chunks.getData());
    for (size_t at = 0; at + 4 <= chunks.getSize();)
    {
        const auto header = juce::ByteOrder::littleEndianInt (bytes + at);
        headers.push_back (header);
        // The mask takes off the continuation bit before the length is used. For a message of
        // 49153 bytes the second header lies at 4 + 49152 = 49156, and the walk ends at 49161.
        at += 4 + (header & 0x7fffffffu);
    }
    return headers;
}

std::string deflated (const std::string& message)
{
    return asString (Link::compressForRelay (asBlock (message)));
}

// A relay frame from sender with the messages given, each chunked.
std::string frameFrom (int sender, std::initializer_list<std::string> messages)
{
    // The sender takes a single byte, so only numbers up to 255 can be written here.
    std::string frame (1, (char) sender);
    for (const auto& m : messages)
        frame += chunked (m);
    return frame;
}

// Text of a kind letter and n copies of a byte.
std::string filled (char kind, size_t n, char fill)
{
    // The kind letter comes on top of n: filled ('N', 16, 'n') is 17 bytes long.
    std::string s (n + 1, fill);
    s[0] = kind;
    return s;
}

std::string helloFrom (int64_t device, int64_t layout)
{
    // The arguments change places: hello takes the layout before the device.
    return asString (hello (3, layout, device));
}

// A first attempt derives the room key (100,000 hashes): slow under the sanitizers.
constexpr int connectMs = 30000;

// Two links of real processors meeting through the test relay.
class RelayTest : public LinkPairTest
{
protected:
    void SetUp() override
    {
        LinkPairTest::SetUp();
        for (auto* p : { hostProcessor.get(), joinProcessor.get() })
            prepare (*p);
    }

    RelayRooms rooms;
    // Built from the address of rooms, so it has to stay declared after it.
    CentralAt central { rooms.centralRoot().toStdString() };

    // The relay's record of the member with that id (the latest one); id 0 when none.
    RelayRooms::Member member (int id) const
    {
        RelayRooms::Member found;
        for (const auto& m : rooms.members())
            if (m.id == id)
                found = m;
        return found;
    }

    void hostRoom()
    {
        host().hostRemote ("", "");
        ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::waiting; }, connectMs));
    }

    void hostAndJoin()
    {
        hostRoom();
        // The code travels here behind the # of an invite link; other tests pass it bare, and
        // joinRemote takes both. It can be read only once hostRoom has returned.
        ASSERT_TRUE (joiner().joinRemote ("https://example.invalid/join#" + host().roomCode.get(), ""));
        ASSERT_TRUE (pumpUntil ([&] {
            return joiner().status.load() == LinkStatus::linked && host().status.load() == LinkStatus::linked;
        }, connectMs));
    }

    // Lets the test clock reach the next attempt and waits for it.
    bool nextAttempt (Link& link)
    {
        // Counted before the clock moves: an attempt that starts at once would otherwise already
        // be in the count, and the wait would run out.
        const int before = rooms.upgrades();
        clock.now = link.nextRelayAttemptMs.load();
        return waitUntil ([&] { return rooms.upgrades() > before; });
    }

    // Lets time pass on the test clock, so the paced senders go on.
    template <typename Condition>
    bool flowUntil (Condition condition)
    {
        // Each round moves the test clock by 10 ms and runs the message loop for 5 real ms. With a
        // clock standing still, a sender that paces itself would never send the rest of a large
        // message.
        return repeatUntil (condition, 5000, [this] {
            clock.advance (10);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        });
    }

    // Unsigned subtraction stays right when the millisecond counter wraps. An attempt already due
    // would show as a huge number, which is why the tests check an upper bound too.
    juce::uint32 delayAhead (Link& link) const { return link.nextRelayAttemptMs.load() - clock.now.load(); }
};
} // namespace

//==============================================================================
TEST_F (RelayTest, HostAndJoinerPlayTogetherAndSayBye)
{
    // Chosen before the link exists, so the joiner can get this sound only from the host's
    // welcome.
    hostProcessor->presets.selectPreset (6);
    const auto hostSound = hostProcessor->presets.currentPresetName();
    hostAndJoin();

    // The host connects first and is member 1, the joiner is member 2. Later tests rely on this
    // numbering when they address frames.
    const auto hostMember = member (1);
    ASSERT_EQ (hostMember.id, 1);
    // The relay is given the key derived from the room code, not the code itself.
    EXPECT_EQ (juce::JSON::parse (juce::String (hostMember.joinRequest))["room"].toString(),
               deriveRoomKey (host().roomCode.get()));
    ASSERT_TRUE (pumpUntil ([&] { return joinProcessor->presets.currentPresetName() == hostSound; }));

    // A big sound state leaves compressed, in frames of at most 61,440 bytes.
    const auto big = noise ('S', 100000);
    // Frames of the handshake and the welcome were recorded before this point; the count lets the
    // checks skip them.
    const auto framesBefore = member (1).frames.size();
    ASSERT_TRUE (host().sendToRelay (0, big));
    // The noise cannot shrink, so even compressed it stays above 100,000 bytes. That size marks
    // the complete message, and it cannot fit into one frame.
    ASSERT_TRUE (flowUntil ([&] {
        const auto frames = member (1).frames;
        const auto messages = messagesOf (std::vector<std::string> (frames.begin() + (long) framesBefore, frames.end()));
        return ! messages.empty() && messages.back().size() > 100000;
    }));
    const auto allSent = member (1).frames;
    const auto sent = std::vector<std::string> (allSent.begin() + (long) framesBefore, allSent.end());
    EXPECT_GE (sent.size(), 2u);
    for (const auto& frame : sent)
    {
        EXPECT_LE (frame.size(), 61440u);
        EXPECT_EQ (frame[0], 0);
    }
    const auto carried = messagesOf (sent).back();
    ASSERT_EQ (carried[0], 'Z');
    // Only the Z is skipped. The inflated data begins with the original kind letter S, so it must
    // equal the whole message.
    EXPECT_EQ (Link::inflateFromRelay (carried.data() + 1, carried.size() - 1), big);

    // Notes both ways.
    runBlock (*hostProcessor, { { 0x90, 60, 100 } });
    // The condition runs an audio block on every poll, since arriving notes press keys only when
    // the receiving processor plays a block.
    EXPECT_TRUE (flowUntil ([&] { runBlock (*joinProcessor); return keyDown (*joinProcessor, 60); }));
    runBlock (*joinProcessor, { { 0x90, 64, 100 } });
    EXPECT_TRUE (flowUntil ([&] { runBlock (*hostProcessor); return keyDown (*hostProcessor, 64); }));

    // The host's bye ends the joiner's session.
    host().byeOwed = true;
    host().stop();
    EXPECT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::ended; }));
    EXPECT_FALSE (joiner().running.load());
}

TEST_F (RelayTest, AStoppingJoinerSaysByeOnTheSocket)
{
    hostAndJoin();
    joiner().byeOwed = true;
    joiner().stop();
    // Once the socket is closed no more frames can follow, so the last one recorded is really the
    // joiner's last.
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) { return members.size() >= 2 && ! members[1].open; }));
    const auto frames = member (2).frames;
    ASSERT_FALSE (frames.empty());
    // Recipient 0, a header of length 1, then B. The explicit length of 6 keeps the zero bytes in
    // the string.
    EXPECT_EQ (frames.back(), std::string ("\0\1\0\0\0B", 6));
    EXPECT_TRUE (pumpUntil ([&] { return host().byes.load() == 1 && host().status.load() == LinkStatus::waiting; }));
}

TEST_F (RelayTest, MessagesAreChunkedCompressedAndBatchedByRecipient)
{
    LodestarProcessor p;
    auto& link = *p.getLink();
    // The mode is set directly and no session is started, so records stay in the queue, where they
    // can be inspected.
    link.mode = Link::Mode::host;
    const auto records = [&] {
        const juce::ScopedLock sl (link.relayQueueLock);
        return std::vector<Link::RelayRecord> (link.relayQueue.begin(), link.relayQueue.end());
    };
    const auto clear = [&] {
        const juce::ScopedLock sl (link.relayQueueLock);
        link.relayQueue.clear();
        // The byte count is reset together with the queue; a stale count would bring the 32 MiB
        // limit forward.
        link.relayQueuedBytes = 0;
    };

    struct Case
    {
        char kind;
        size_t size;
        std::vector<uint32_t> headers;
    };
    // 49152 bytes is the largest chunk. One byte more gives a full chunk with the continuation bit
    // set and a last chunk of 1 byte.
    const Case cases[] = {
        { 'P', 49152, { 49152 } },
        { 'P', 49153, { 49152u | 0x80000000u, 1 } },
        { 'S', 4096, { 4096 } }, // not compressed
        { 'P', 5000, { 5000 } }, // not a compressed kind
    };
    for (const auto& c : cases)
    {
        // Without this a case could share a record with the message before it, and its headers
        // would no longer stand alone.
        clear();
        ASSERT_TRUE (link.sendToRelay (0, noise (c.kind, c.size)));
        ASSERT_EQ (records().size(), 1u);
        EXPECT_EQ (headersOf (records()[0].chunks), c.headers) << c.size;
    }
    clear();
    EXPECT_FALSE (link.sendToRelay (0, {}));
    EXPECT_TRUE (records().empty());

    // Sound states, sound infos and envelopes above 4096 bytes are deflated.
    for (const char kind : { 'S', 'V', 'F' })
    {
        clear();
        // One byte above the size that the S case in the table sends uncompressed.
        const auto message = noise (kind, 4097);
        ASSERT_TRUE (link.sendToRelay (0, message));
        const auto chunk = records()[0].chunks;
        EXPECT_EQ (chunk[4], 'Z');
        // Five bytes are skipped: four of chunk header and the Z.
        EXPECT_EQ (Link::inflateFromRelay (static_cast<const char*> (chunk.getData()) + 5, chunk.getSize() - 5), message);
    }

    // On the host small messages to one recipient share a record; another
    // recipient starts a new one.
    clear();
    link.sendToRelay (0, bytes ({ 'Q' }));
    link.sendToRelay (0, bytes ({ 'Q' }));
    EXPECT_EQ (records().size(), 1u);
    link.sendToRelay (3, bytes ({ 'Q' }));
    // Recipient 0 has a record already, but the one for 3 now lies behind it. Joining only the
    // last record keeps the messages in sending order, so this makes a third.
    link.sendToRelay (0, bytes ({ 'Q' }));
    ASSERT_EQ (records().size(), 3u);
    EXPECT_EQ (records()[1].target, 3);
    EXPECT_TRUE (records()[1].exact);

    // A joiner sends to everyone unless the recipient is exact.
    clear();
    link.mode = Link::Mode::join;
    link.sendToRelay (5, bytes ({ 'Q' }));
    link.sendToRelay (5, bytes ({ 'Q' }), true);
    ASSERT_EQ (records().size(), 2u);
    EXPECT_EQ (records()[0].target, 0);
    EXPECT_EQ (records()[1].target, 5);

    // Past 32 MiB nothing more is taken until the queue drains.
    clear();
    const auto mib = noise ('P', 1 << 20);
    int taken = 0;
    // The bound of 64 ends the loop if no limit takes hold. The thirty-third message of 1 MiB is
    // the first one refused.
    while (link.sendToRelay (0, mib) && taken < 64)
        ++taken;
    EXPECT_EQ (taken, 32);
    const auto full = records();
    // Once full, the queue refuses even a single byte, and the refusal must leave the queued
    // record as it was.
    EXPECT_FALSE (link.sendToRelay (0, bytes ({ 'Q' })));
    EXPECT_EQ (records()[0].chunks.getSize(), full[0].chunks.getSize());
    link.mode = Link::Mode::off;
}

TEST_F (RelayTest, OnlyTheHostAnswersAJoinersHandshake)
{
    // A host of the test's own that answers nothing by itself.
    const auto code = newRoomCode();
    int status = 0;
    // Cutting off the first four letters turns http into ws, and https into wss.
    auto fakeHost = Platform::connectWebSocket ("ws" + rooms.centralRoot().substring (4) + "/central/link", status);
    ASSERT_NE (fakeHost, nullptr);
    const auto request = "{\"v\":1,\"role\":\"host\",\"room\":\"" + deriveRoomKey (code) + "\",\"targets\":true}";
    ASSERT_TRUE (fakeHost->send (request.toRawUTF8(), (juce::uint32) request.getNumBytesAsUTF8(), true));
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) { return ! members.empty(); }));

    joinProcessor->presets.selectPreset (4);
    const auto ownSound = joinProcessor->presets.currentPresetName();
    ASSERT_TRUE (joiner().joinRemote (code, ""));
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) { return members.size() == 2 && ! members[1].frames.empty(); },
                                connectMs));
    EXPECT_EQ (messagesOf (member (2).frames)[0][0], 'H');

    // Member 3 speaks the host's part: nothing of it is taken.
    const auto nonce = filled ('N', 16, 'n');
    // This is the host's whole side of the handshake and welcome, sent by member 3. Taking any
    // step of it would show as a second frame, a changed status or a changed sound.
    rooms.sendBinary (2, frameFrom (3, { nonce, "O", "XC", filled ('S', 50, 's'), filled ('C', 8, '\0') }));
    rooms.sendBinary (2, frameFrom (1, { "Q" })); // a marker that the frames above were read
    juce::Thread::sleep (200);
    // The condition is never true, so this simply runs the message loop for 100 ms and gives a
    // wrongly accepted message time to take effect.
    pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (member (2).frames.size(), 1u);
    EXPECT_EQ (joiner().status.load(), LinkStatus::connecting);
    EXPECT_FALSE (joiner().relayGaveUp.load());
    EXPECT_EQ (joinProcessor->presets.currentPresetName(), ownSound);

    // The host's own nonce is answered.
    rooms.sendBinary (2, frameFrom (1, { nonce }));
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) { return members[1].frames.size() == 2; }));
    // The same nonce now gets its answer, so it was the sender and not the content that had it
    // ignored before.
    EXPECT_EQ (messagesOf (member (2).frames)[1][0], 'A');
    fakeHost->close();
}

TEST_F (RelayTest, RetriesWaitLongerAndRefusalsSayWhy)
{
    // Backoff after a loss: 1500, 3000, then 6000 until two minutes passed.
    host().relayLostMs = 1000;
    clock.now = 1000;
    std::vector<juce::uint32> delays;
    // The clock stands still, so the delay grows with the number of calls. After the jump of
    // 120,000 ms the elapsed time decides, and the delay is 24000.
    for (int i = 0; i < 4; ++i)
        delays.push_back (host().nextRetryDelay());
    clock.now = 1000 + 120000;
    for (int i = 0; i < 3; ++i)
        delays.push_back (host().nextRetryDelay());
    EXPECT_EQ (delays, (std::vector<juce::uint32> { 1500, 3000, 6000, 6000, 24000, 24000, 24000 }));
    // Both fields are put back so that the real attempts below do not start in the middle of a
    // backoff.
    host().relayLostMs = 0;
    host().relayBackoffStep = 0;

    // Too many tries: the next attempt half a minute on, with jitter.
    rooms.refuseUpgrades (429);
    host().hostRemote ("", "");
    ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::tooMany; }, connectMs));
    EXPECT_GE (delayAhead (host()), 30000u);
    // The jitter adds less than half of the base: at most 30000 + 14999.
    EXPECT_LE (delayAhead (host()), 44999u);

    // A taken code is replaced and the room lock follows it.
    const auto first = host().roomCode.get();
    rooms.refuseJoins ("host", "taken");
    ASSERT_TRUE (nextAttempt (host()));
    ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::waiting; }, connectMs));
    const auto second = host().roomCode.get();
    EXPECT_NE (second, first);
    // Normalising must leave the new code as it is, so it is already in the form the room lock's
    // name is made from.
    EXPECT_EQ (normaliseInviteCode (second), second);
    EXPECT_TRUE (pumpUntil ([&] { return host().heldRoomLockName == Link::roomLockName (second); }));

    // A relay restart: back after 300 to 449 ms.
    rooms.close (1, 1012);
    // Close code 1012 stands for a service restart in WebSocket, and it gets a far shorter delay
    // than the refusal above.
    ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::connecting; }));
    EXPECT_GE (delayAhead (host()), 300u);
    EXPECT_LE (delayAhead (host()), 449u);
    ASSERT_TRUE (nextAttempt (host()));
    ASSERT_TRUE (pumpUntil ([&] { return host().status.load() == LinkStatus::waiting; }));

    // A joiner whose host is away.
    ASSERT_TRUE (joiner().joinRemote (second, ""));
    ASSERT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::linked; }, connectMs));
    rooms.close (2, 4001);
    EXPECT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::hostAway; }));

    // Refusals that waiting can't heal give up.
    struct Refusal
    {
        const char* word;
        LinkStatus status;
    };
    // A taken code ends a joiner's attempt as lost, whereas the host above healed it by picking a
    // new code.
    for (const auto& r : { Refusal { "no-room", LinkStatus::noRoom }, Refusal { "closed", LinkStatus::expired },
                           Refusal { "full", LinkStatus::full }, Refusal { "bad", LinkStatus::lost },
                           Refusal { "taken", LinkStatus::lost } })
    {
        rooms.refuseJoins ("join", r.word);
        ASSERT_TRUE (joiner().joinRemote (newRoomCode(), ""));
        EXPECT_TRUE (pumpUntil ([&] { return joiner().status.load() == r.status && joiner().relayGaveUp.load(); }, connectMs))
            << r.word;
    }
}

TEST_F (RelayTest, AJoinerWithATokenWaitsFiveMinutesForItsHost)
{
    clock.now = 5000;
    // Forty refusals outlast the first attempt and the at most thirty of the loop, so the joiner
    // never gets in.
    rooms.refuseJoins ("join", "no-room", 40);
    ASSERT_TRUE (joiner().joinRemote (newRoomCode(), "  00112233445566778899AABBCCDDEEFF "));
    ASSERT_TRUE (waitUntil ([&] { return joiner().status.load() == LinkStatus::hostAway; }, connectMs));
    const auto request = juce::JSON::parse (juce::String (rooms.requestsSeen().at (0)));
    // The token is sent trimmed and in lower case.
    EXPECT_EQ (request["token"].toString(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ (request["role"].toString(), "join");

    std::vector<juce::uint32> delays;
    while (joiner().status.load() == LinkStatus::hostAway && delays.size() < 30)
    {
        const auto due = joiner().nextRelayAttemptMs.load();
        delays.push_back (due - clock.now.load());
        const int before = rooms.joinRequests();
        clock.now = due;
        ASSERT_TRUE (waitUntil ([&] { return rooms.joinRequests() > before; }));
        // The request count only shows that the attempt was made. The loop must also wait until
        // its refusal was handled, or it would read the old due time again and record a delay of
        // 0.
        ASSERT_TRUE (waitUntil ([&] {
            return joiner().nextRelayAttemptMs.load() != due || joiner().status.load() == LinkStatus::hostGone;
        }));
    }
    EXPECT_EQ (joiner().status.load(), LinkStatus::hostGone);
    EXPECT_TRUE (joiner().relayGaveUp.load());
    // These add up to 110 seconds. Without jitter seven more waits of 30 seconds reach 320, past
    // the five minutes and well within the loop's bound.
    const juce::uint32 base[] = { 2000, 3000, 5000, 8000, 12000, 20000, 30000, 30000 };
    ASSERT_GE (delays.size(), std::size (base));
    for (size_t i = 0; i < delays.size(); ++i)
    {
        const auto expected = i < std::size (base) ? base[i] : 30000u;
        EXPECT_GE (delays[i], expected) << i;
        // For the first delay this allows 2000 to 2999 ms.
        EXPECT_LT (delays[i], expected + expected / 2) << i;
    }
    // The last attempt came at least five minutes after the first refusal.
    EXPECT_GE (clock.now.load() - 5000, 300000u);
}

TEST_F (RelayTest, TextFramesFromTheRelay)
{
    hostAndJoin();
    const auto textsOf = [&] (int id) { return member (id).texts; };
    const auto ids = [] (Link& link) {
        const juce::ScopedLock sl (link.relayQueueLock);
        return link.relayPeerIds;
    };

    rooms.sendText (1, "{\"ping\": 17}");
    rooms.sendText (1, "{\"ping\": 1.5}");
    rooms.sendText (1, std::string (16384, '['));
    // Texts are read in order, so the answer to 18 proves that the fraction and the 16384 open
    // brackets before it were dealt with. Only 17 and 18 may have been answered.
    rooms.sendText (1, "{\"ping\": 18}");
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) {
        return std::count (members[0].texts.begin(), members[0].texts.end(), "{\"pong\":18}") == 1;
    }));
    const auto texts = textsOf (1);
    EXPECT_EQ (std::count (texts.begin(), texts.end(), "{\"pong\":17}"), 1);
    EXPECT_EQ (std::count_if (texts.begin(), texts.end(), [] (const auto& t) { return t.find ("pong") != std::string::npos; }), 2);

    struct Case
    {
        const char* text;
        int rtt;
    };
    // The value is held between 1 and 60000, and a fraction is cut off, not rounded.
    for (const auto& c : { Case { "{\"rtt\": 0}", 1 }, Case { "{\"rtt\": 99999}", 60000 }, Case { "{\"rtt\": 250.7}", 250 } })
    {
        rooms.sendText (1, c.text);
        EXPECT_TRUE (waitUntil ([&] { return host().relayRttMs.load() == c.rtt; })) << c.text;
    }

    rooms.sendText (1, "{\"peers\": [1, 2, 300, 5]}");
    // 1 is the host's own number and 300 does not fit a frame's address byte; neither is kept.
    EXPECT_TRUE (waitUntil ([&] { return ids (host()) == std::vector<int> { 2, 5 }; }));

    // "joined" adds a relay peer on the host only.
    const int joinerPeers = peerCount (joiner());
    rooms.sendText (2, "{\"joined\": 4}");
    rooms.sendText (1, "{\"joined\": 4}");
    ASSERT_TRUE (waitUntil ([&] {
        const juce::ScopedLock sl (host().peersLock);
        return std::any_of (host().peers.begin(), host().peers.end(), [] (const auto& p) { return p->relayId == 4; });
    }));
    // The answer to this ping shows that the joiner has read its "joined" text, so the unchanged
    // peer count below means something.
    rooms.sendText (2, "{\"ping\": 3}");
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) {
        return std::count (members[1].texts.begin(), members[1].texts.end(), "{\"pong\":3}") == 1;
    }));
    EXPECT_EQ (peerCount (joiner()), joinerPeers);
    EXPECT_EQ (joiner().status.load(), LinkStatus::linked);
}

TEST_F (RelayTest, BrokenChunksAndUnlinkedMembersAreDropped)
{
    hostAndJoin();

    // A message begun, then a frame whose chunk claims more than it holds:
    // the partial message goes, and the next one is whole on its own.
    const auto notes = std::string ("M\3\x90\x3c\x64", 5);
    // The header is a length of 2 with the continuation bit, so M and 3 wait for more.
    rooms.sendBinary (2, std::string ("\1\2\0\0\x80M\3", 7));
    // The header claims 100 bytes but only three follow.
    rooms.sendBinary (2, std::string ("\1\x64\0\0\0abc", 8));
    // Had the two waiting bytes been kept, the message would read M, 3, M, 3, 0x90 and so on. The
    // first event would then be M, 3, 0x90, and key 60 would stay up.
    rooms.sendBinary (2, frameFrom (1, { notes }));
    EXPECT_TRUE (blocksUntil (*joinProcessor, [&] { return keyDown (*joinProcessor, 60); }));

    // A compressed hello from a member not linked yet is not read; a plain one is.
    rooms.sendText (1, "{\"joined\": 7}");
    const auto helloMessage = helloFrom (99, host().layoutHash());
    const auto toSeven = [&] {
        int n = 0;
        for (const auto& frame : member (1).frames)
            n += frame[0] == 7 ? 1 : 0;
        return n;
    };
    // The hello itself is valid and carries the host's layout, so only its compression can keep it
    // from being answered.
    rooms.sendBinary (1, frameFrom (7, { deflated (helloMessage) }));
    rooms.sendText (1, "{\"ping\": 5}");
    ASSERT_TRUE (rooms.waitFor ([] (const auto& members) {
        return std::count (members[0].texts.begin(), members[0].texts.end(), "{\"pong\":5}") == 1;
    }));
    // The pong shows that the frame was read; this leaves time for an answer that should not come.
    juce::Thread::sleep (100);
    EXPECT_EQ (toSeven(), 0);
    rooms.sendBinary (1, frameFrom (7, { helloMessage }));
    ASSERT_TRUE (rooms.waitFor ([&] (const auto& members) {
        for (const auto& frame : members[0].frames)
            if (frame[0] == 7)
                return true;
        return false;
    }));
    const auto answer = messagesOf ({ member (1).frames.back() });
    ASSERT_FALSE (answer.empty());
    EXPECT_EQ (answer[0][0], 'N');

    // An unlinked member's message of more than 4096 bytes is dropped whole.
    rooms.sendText (1, "{\"joined\": 8}");
    rooms.sendBinary (1, frameFrom (8, { filled ('H', 5000, 'h') }));
    // An ordinary hello after the oversized one is answered, so the drop neither leaves bytes
    // behind nor costs the member its place.
    rooms.sendBinary (1, frameFrom (8, { helloFrom (98, host().layoutHash()) }));
    EXPECT_TRUE (rooms.waitFor ([&] (const auto& members) {
        for (const auto& frame : members[0].frames)
            if (frame[0] == 8)
                return true;
        return false;
    }));
}
