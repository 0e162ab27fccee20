/*
 * Checks what host and joiner say to each other on a LAN socket until they are linked, and which
 * messages travel on afterwards. Raw sockets play one of the sides in most tests, so the exact
 * bytes can be seen: a hello, a nonce of 'N' and 16 bytes, an answer of 'A' and 32 bytes, then "O"
 * for admitted or "XC" for a wrong answer. A hello that doesn't fit gets "XV" in place of the
 * nonce. The host has to be started before a raw client can connect to its port. Waiting times
 * follow the test clock, while short real sleeps give the socket threads time to act.
 */
#include "link/LinkTestSupport.h"

using namespace orvo::test;

namespace
{
using LinkHandshakeTest = LinkPairTest;

// It has the right letter and length, 33 bytes in all, so it is judged as a wrong answer and not
// as a malformed message.
const juce::MemoryBlock wrongAnswer = [] {
    auto a = text ("A");
    a.append (juce::MemoryBlock (32, true).getData(), 32);
    return a;
}();

// A client that reaches the answer step and answers wrongly.
std::unique_ptr<RawClient> wrongGuess (Link& host)
{
    // The function returns a value, which rules out ASSERT, so failures here are noted with EXPECT
    // and the client is returned anyway. The verdict is left unread for the caller.
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE (client->connect (host.port));
    client->sendFrame (hello (3, host.layoutHash(), 5));
    const auto nonce = client->readMessage();
    // The check for a missing nonce comes first, since reading an empty optional would be
    // undefined.
    EXPECT_TRUE (nonce && nonce->getSize() == 17 && (*nonce)[0] == 'N');
    client->sendFrame (wrongAnswer);
    return client;
}
} // namespace

TEST_F (LinkHandshakeTest, HellosAreCheckedForVersionAndLayout)
{
    startHost();
    const auto hash = host().layoutHash();
    struct Case
    {
        const char* name;
        juce::MemoryBlock message;
        bool admitted;
        int64_t deviceId;
    };
    // The device id is optional: 13 bytes without it are admitted and leave the id at 0, while 12
    // bytes are one too few. Version and layout hash have to match exactly, so even hash + 1 is
    // refused.
    const Case cases[] = {
        { "full hello", hello (3, hash, 0x1122334455667788), true, 0x1122334455667788 },
        { "13 bytes, no device id", hello (3, hash, std::nullopt), true, 0 },
        { "other version", hello (2, hash, 9), false, 0 },
        { "other layout", hello (3, hash + 1, 9), false, 0 },
        { "12 bytes", [&] { auto m = hello (3, hash, std::nullopt); m.setSize (12); return m; }(), false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawClient client;
        ASSERT_TRUE (client.connect (host().port));
        const auto h = client.handshake (c.message, code);
        ASSERT_TRUE (h.nonce.has_value());
        // A refusal arrives as the first message, in the nonce's place, so the client gets no
        // chance to send an answer.
        if (! c.admitted)
        {
            EXPECT_EQ (*h.nonce, text ("XV"));
            EXPECT_TRUE (client.closedWithin (2000)) << "a refused socket is closed";
            continue;
        }
        ASSERT_EQ (h.nonce->getSize(), 17u);
        ASSERT_TRUE (h.verdict.has_value());
        EXPECT_EQ (*h.verdict, text ("O"));

        // The peer list is shared with the host's threads and is read under its lock. The newest
        // connection is at the back.
        const juce::ScopedLock sl (host().peersLock);
        ASSERT_FALSE (host().peers.empty());
        EXPECT_EQ (host().peers.back()->deviceId.load(), c.deviceId);
        EXPECT_TRUE (host().peers.back()->authenticated.load());
        EXPECT_FALSE (host().replacedPending.load());
    }
}

TEST_F (LinkHandshakeTest, FramesAreSmallUntilTheHandshakeEnds)
{
    startHost();
    const auto filler = [] (size_t size)
    {
        juce::MemoryBlock block (size, true);
        static_cast<char*> (block.getData())[0] = 'z';
        return block;
    };

    {
        RawClient client;
        ASSERT_TRUE (client.connect (host().port));
        ASSERT_TRUE (client.sendFrame (filler (4096)));
        const auto h = client.handshake (hello (3, host().layoutHash(), 1), code);
        EXPECT_EQ (h.verdict, text ("O")) << "4096 bytes pass before the handshake";
    }
    {
        RawClient client;
        ASSERT_TRUE (client.connect (host().port));
        ASSERT_TRUE (client.sendHeader (4097));
        EXPECT_TRUE (client.closedWithin (2000));
    }

    auto linked = linkedClient (2);
    ASSERT_NE (linked, nullptr);
    ASSERT_TRUE (linked->sendFrame (filler (Link::Peer::Tcp::linkedMessageSize)));
    // The goodbye behind the large frame serves as proof: it can only be counted once the 16 MiB
    // before it were read and the connection survived.
    ASSERT_TRUE (linked->sendFrame (text ("B")));
    EXPECT_TRUE (waitUntil ([&] { return host().byes.load() == 1; }, 10000)) << "16 MiB pass once linked";
    ASSERT_TRUE (linked->sendHeader (Link::Peer::Tcp::linkedMessageSize + 1));
    EXPECT_TRUE (linked->closedWithin (2000));
}

TEST_F (LinkHandshakeTest, AWrongNumberIsRefusedAndTheJoinerStops)
{
    startHost();
    joiner().joinLan (hostAddress(), "654321");
    ASSERT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::wrongCode; }));
    EXPECT_FALSE (joiner().joining.load());
    EXPECT_EQ (host().wrongAnswers.load(), 1);
    EXPECT_TRUE (pumpUntil ([&] { return peerCount (host()) == 0 && peerCount (joiner()) == 0; }));
    // A refused joiner leaves the host as it was, ready for the next one.
    EXPECT_EQ (host().status.load(), LinkStatus::waiting);

    // No further attempt, however long it waits.
    clock.advance (3 * Link::connectIntervalMs);
    juce::Thread::sleep (200);
    EXPECT_EQ (peerCount (joiner()), 0);
    EXPECT_EQ (host().wrongAnswers.load(), 1);

    // On the wire: "XC", then the host closes, so the socket can't guess on.
    clock.advance (Link::wrongAnswerSpacingMs);
    auto guess = wrongGuess (host());
    EXPECT_EQ (guess->readMessage(), text ("XC"));
    EXPECT_TRUE (guess->closedWithin (2000));
}

TEST_F (LinkHandshakeTest, TheFifthWrongAnswerDrawsANewNumberAndMovesTheRoomLock)
{
    startHost();
    // The second link sees the host's room lock under the old number, which gives a starting point
    // for the check that the lock moves.
    ASSERT_TRUE (joiner().isRoomTakenHere (code));
    const int changes = host().changeCounter.load();

    for (int i = 1; i <= 5; ++i)
    {
        SCOPED_TRACE (i);
        // Without this step each verdict after the first would wait for a clock that stands still.
        clock.advance (Link::wrongAnswerSpacingMs);
        auto guess = wrongGuess (host());
        EXPECT_EQ (guess->readMessage(), text ("XC"));
        EXPECT_TRUE (guess->closedWithin (2000)); // counted by then
        // The first four wrong answers only raise the count. The fifth replaces the number and
        // sets the count back to 0, so it is checked after the loop.
        if (i < 5)
        {
            EXPECT_EQ (host().roomCode.get(), code);
            EXPECT_EQ (host().wrongAnswers.load(), i);
        }
    }

    ASSERT_TRUE (waitUntil ([&] { return host().roomCode.get() != code; }));
    const auto drawn = host().roomCode.get();
    EXPECT_NE (drawn, code);
    EXPECT_EQ (drawn.length(), 6);
    // A number doesn't start with 0, so the drawn ones lie between 100000 and 999999.
    EXPECT_TRUE (drawn.containsOnly ("0123456789") && ! drawn.startsWithChar ('0'));
    EXPECT_EQ (host().wrongAnswers.load(), 0);
    EXPECT_GT (host().changeCounter.load(), changes);

    // The lock may follow the new number a little later, hence the wait. Once the new room is seen
    // as taken, the old one has to be free.
    EXPECT_TRUE (pumpUntil ([&] { return joiner().isRoomTakenHere (drawn); }));
    EXPECT_FALSE (joiner().isRoomTakenHere (code));

    // The new number admits.
    RawClient client;
    ASSERT_TRUE (client.connect (host().port));
    const auto h = client.handshake (hello (3, host().layoutHash(), 8), drawn);
    EXPECT_EQ (h.verdict, text ("O"));
}

TEST_F (LinkHandshakeTest, WrongAnswersWaitTheirTurn)
{
    startHost();
    auto first = wrongGuess (host());
    EXPECT_EQ (first->readMessage(), text ("XC"));

    auto second = wrongGuess (host());
    // The answer has arrived, but its verdict is withheld until the clock has moved on by the
    // spacing; the next read then gets it.
    EXPECT_FALSE (second->readMessage (300).has_value()) << "not within the second of the first";
    clock.advance (Link::wrongAnswerSpacingMs);
    EXPECT_EQ (second->readMessage(), text ("XC"));

    // A reader holding its turn still ends promptly with the session.
    auto third = wrongGuess (host());
    // Gives the host's reader time to reach its wait, so that stop really meets a thread that is
    // holding a verdict back.
    juce::Thread::sleep (50);
    const auto started = juce::Time::getMillisecondCounter();
    host().stop();
    // The clock is not advanced, so a stop that waited for the spacing to run out would not return
    // in time.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    EXPECT_TRUE (third->closedWithin (1000));
    EXPECT_EQ (host().status.load(), LinkStatus::off);
}

TEST_F (LinkHandshakeTest, TheSameDeviceAgainClosesItsOldConnection)
{
    startHost();
    joiner().joinLan (hostAddress(), code);
    ASSERT_TRUE (pumpUntil ([&] { return host().linkedPeerCount() == 1 && joiner().status.load() == LinkStatus::linked; }));

    // The raw client uses the joiner's own device id, which is what makes the host treat it as the
    // same device coming back.
    auto again = linkedClient ((int64_t) joiner().ownId);
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (waitUntil ([&] { return host().linkedPeerCount() == 1; })) << "the old connection no longer counts";

    EXPECT_TRUE (waitUntil ([&] { return logHas ("same device again, old connection closed"); }));
    // The replaced side notices the closed socket and reports the link as lost.
    EXPECT_TRUE (waitUntil ([&] { return joiner().status.load() == LinkStatus::lost; }));

    // The new connection stays.
    ASSERT_TRUE (again->sendFrame (text ("B")));
    EXPECT_TRUE (waitUntil ([&] { return host().byes.load() == 1; }));
}

TEST_F (LinkHandshakeTest, AHostTakesNoSoundFromJoinersAndForwardsTheRest)
{
    startHost();
    auto a = linkedClient (1);
    auto b = linkedClient (2);
    ASSERT_TRUE (a && b);

    const auto stamp = bytes ({ 'C', 1, 0, 0, 0, 2, 0, 0, 0 });
    const auto params = bytes ({ 'P', 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0 });
    const auto unknown = text ("z-anything");
    // Sound state 'S' and stamp 'C' belong to the host, so they are neither forwarded nor queued
    // when a joiner sends them. The messages read by b below show what is passed on, and in which
    // order.
    for (const auto& m : { text ("Sstate"), stamp, params, unknown, text ("H"), text ("K") })
        ASSERT_TRUE (a->sendFrame (m));

    EXPECT_EQ (b->readMessage(), params);
    EXPECT_EQ (b->readMessage(), unknown);
    EXPECT_EQ (b->readMessage(), text ("H")) << "a late handshake letter travels like an unknown one";
    EXPECT_FALSE (b->readMessage (300).has_value());

    // Forwarding and queueing are separate: the unknown message and the late "H" travel on to b,
    // but only the parameters wait for the host's own message thread.
    const auto inQueue = queued (host());
    ASSERT_EQ (inQueue.size(), 1u);
    EXPECT_EQ (inQueue[0], params);
}

TEST_F (LinkHandshakeTest, AJoinerTakesSoundAndStampFromItsHost)
{
    RawListener fakeHost;
    // Port 0 lets the system choose a free port, which the joiner is then given in its address.
    ASSERT_TRUE (fakeHost.listen (0));
    joiner().joinLan ("127.0.0.1:" + juce::String (fakeHost.port), code);
    RawClient side (fakeHost.accept());

    const auto helloMessage = side.readMessage();
    ASSERT_TRUE (helloMessage.has_value());
    // The joiner speaks first, and its hello carries the protocol version, its layout hash and its
    // own device id.
    EXPECT_EQ (*helloMessage, hello (3, joiner().layoutHash(), (int64_t) joiner().ownId));

    auto nonce = text ("N");
    nonce.append (juce::MemoryBlock (16, true).getData(), 16);
    // From here the test acts as host step by step; the joiner's answer has to match the one
    // computed from this nonce and the room number.
    side.sendFrame (nonce);
    EXPECT_EQ (side.readMessage(), answerFor (nonce, code));
    side.sendFrame (text ("O"));
    ASSERT_TRUE (waitUntil ([&] { return joiner().status.load() == LinkStatus::linked; }));
    EXPECT_TRUE (joiner().chordTableRequest.load());

    const auto stamp = bytes ({ 'C', 1, 0, 0, 0, 2, 0, 0, 0 });
    side.sendFrame (text ("Sstate"));
    side.sendFrame (stamp);
    ASSERT_TRUE (waitUntil ([&] { return queued (joiner()).size() == 2; }));
    // The same two messages that a host ignores from a joiner are queued here, in the order they
    // arrived.
    EXPECT_EQ (queued (joiner())[0], text ("Sstate"));
    EXPECT_EQ (queued (joiner())[1], stamp);
}

TEST_F (LinkHandshakeTest, TheQueueForTheMessageThreadIsBounded)
{
    startHost();
    auto a = linkedClient (1);
    ASSERT_NE (a, nullptr);

    // The letter 'P' makes it a message that is queued; an unknown letter would only be forwarded
    // and leave the queue empty.
    auto big = juce::MemoryBlock (Link::Peer::Tcp::linkedMessageSize, true);
    static_cast<char*> (big.getData())[0] = 'P';
    const auto small = bytes ({ 'W', 1 });
    ASSERT_TRUE (a->sendFrame (big));
    ASSERT_TRUE (a->sendFrame (big));
    ASSERT_TRUE (a->sendFrame (small));
    // The goodbye is handled as it is read, without the queue. Once it counts, the three messages
    // before it have been dealt with too.
    ASSERT_TRUE (a->sendFrame (text ("B")));
    ASSERT_TRUE (waitUntil ([&] { return host().byes.load() == 1; }, 10000));

    const auto inQueue = queued (host());
    // Two messages of 16 MiB reach the limit exactly and stay; the two bytes of the small one
    // would exceed it, so it is dropped while the connection goes on.
    ASSERT_EQ (inQueue.size(), 2u) << "the third payload would pass 32 MiB";
    EXPECT_EQ (inQueue[1].getSize(), big.getSize());

    // Working through the queue frees its space, so the same small message is accepted afterwards.
    host().update();
    ASSERT_TRUE (a->sendFrame (small));
    EXPECT_TRUE (waitUntil ([&] { return queued (host()).size() == 1; }));
}
