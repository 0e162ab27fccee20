/*
 * Runs a real host Link and a real joiner Link against each other through a session's life: status
 * lines, joining with the code, the welcome, panic, and the ways a session ends. Where the exact
 * traffic matters, linkedClient takes the joiner's place and its messages are compared byte for
 * byte. The links work on threads of their own, so a result is awaited with pumpUntil or waitUntil
 * before the values that depend on it are checked.
 */
#include "link/LinkTestSupport.h"

using namespace orvo::test;

namespace
{
using LinkSessionTest = LinkPairTest;

void linkUp (Link& host, Link& joiner)
{
    // A failed ASSERT here returns from this helper alone: the test is marked as failed but the
    // caller still runs its next line.
    ASSERT_TRUE (pumpUntil ([&] { return host.status.load() == LinkStatus::linked && joiner.status.load() == LinkStatus::linked; }));
}
} // namespace

TEST_F (LinkSessionTest, StatusLinesNameTheModeAndThePeers)
{
    auto& link = host();
    const int before = FileLog::shared().linesWritten();
    const int changes = link.changeCounter.load();

    link.setStatus (LinkStatus::off);
    EXPECT_EQ (FileLog::shared().linesWritten(), before) << "the same status writes no line";
    EXPECT_EQ (link.changeCounter.load(), changes + 1);

    // The mode is set by hand and nothing is started, so the wording of each line can be checked
    // without a connection.
    link.mode = Link::Mode::join;
    link.setStatus (LinkStatus::wrongCode);
    EXPECT_TRUE (logHas ("  link    wrong code (join), 0 peer(s)"));
    link.relayMode = true;
    link.mode = Link::Mode::host;
    link.setStatus (LinkStatus::waiting);
    EXPECT_TRUE (logHas ("  link    waiting remote (host), 0 peer(s)"));
    link.relayMode = false;

    // Stopping a link that never started only returns the status to off.
    link.stop();
    EXPECT_EQ (link.status.load(), LinkStatus::off);
    EXPECT_EQ (link.mode.load(), Link::Mode::off);
    EXPECT_TRUE (logHas ("  link    off, 0 peer(s)"));
    // The second stop finds the status already off, so the line count must stay as it is.
    const int lines = FileLog::shared().linesWritten();
    link.stop();
    EXPECT_EQ (FileLog::shared().linesWritten(), lines);
}

TEST_F (LinkSessionTest, AJoinerWithTheRightNumberLinks)
{
    startHost();
    EXPECT_EQ (host().status.load(), LinkStatus::waiting);
    joiner().joinLan (hostAddress(), code);
    linkUp (host(), joiner());

    EXPECT_EQ (host().linkedPeerCount(), 1);
    EXPECT_EQ (joiner().linkedPeerCount(), 1);
    // The line follows the status change.
    EXPECT_TRUE (waitUntil ([] { return logHas ("linked (host), 1 peer(s)") && logHas ("linked (join), 1 peer(s)"); }));
    {
        // The inner scope lets go of hostAddressLock before the pumping below, so the links can
        // take it again.
        const juce::ScopedLock sl (joiner().hostAddressLock);
        EXPECT_EQ (joiner().currentHostAddress, hostAddress());
    }
    // The published count is kept apart from linkedPeerCount() and can trail it, so it is awaited.
    EXPECT_TRUE (pumpUntil ([&] { return host().publishedPeerCount.load() == 1 && joiner().publishedPeerCount.load() == 1; }));
    EXPECT_TRUE (host().running.load());
    EXPECT_TRUE (host().isThreadRunning());
}

TEST_F (LinkSessionTest, NewPeersOfOneUpdateGetTheHostsWholeSound)
{
    startHost();
    auto first = linkedClient (1);
    auto second = linkedClient (2);
    ASSERT_TRUE (first && second);

    juce::MemoryBlock state;
    hostProcessor->getStateInformation (state);
    auto expected = text ("S");
    expected.append (state.getData(), state.getSize());
    ASSERT_GT (expected.getSize(), 1u);

    // The accept goes out just before the host marks the peer for its welcome.
    ASSERT_TRUE (waitUntil ([&] {
        // The size is tested first, so peers[0] and peers[1] are read only when both exist, and
        // the lock keeps the list still meanwhile.
        const juce::ScopedLock sl (host().peersLock);
        return host().peers.size() == 2 && host().peers[0]->needsFullSync.load() && host().peers[1]->needsFullSync.load();
    }));
    host().update();
    for (auto* client : { first.get(), second.get() })
    {
        // The band state, the whole sound, the stamp and the chord table,
        // around the note state that has its own tests.
        std::vector<juce::MemoryBlock> welcome;
        // The loop ends at the first read that brings no message, so an extra message would be
        // collected too and fail the count of four.
        while (auto message = client->readMessage (300))
            if (! message->isEmpty() && (*message)[0] != 'W' && (*message)[0] != 'M')
                welcome.push_back (*message);
        ASSERT_EQ (welcome.size(), 4u);
        EXPECT_EQ (welcome[0], host().sendBandState());
        EXPECT_EQ (welcome[1], expected);
        EXPECT_EQ (welcome[2], host().sendStamp());
        EXPECT_EQ (welcome[3], host().sendChordTable (*hostProcessor));
    }

    // A welcome goes once.
    host().update();
    EXPECT_FALSE (first->readMessage (200).has_value());
}

TEST_F (LinkSessionTest, APanicGoesToEveryLinkedPeer)
{
    startHost();
    auto client = linkedClient (3);
    ASSERT_NE (client, nullptr);
    // A panic goes to linked peers, so the host has to count this client before it is sent.
    ASSERT_TRUE (waitUntil ([&] { return host().linkedPeerCount() == 1; }));

    host().sendPanic();
    EXPECT_EQ (client->readMessage(), text ("Q"));

    // In band mode it travels in an envelope with the sender's id.
    host().band = true;
    host().sendPanic();
    // The envelope is 10 bytes: F, the id as 8 bytes with the lowest first, then the plain Q
    // message.
    auto wrapped = text ("F");
    juce::MemoryOutputStream id;
    id.writeInt64 ((juce::int64) host().ownId);
    wrapped.append (id.getData(), id.getDataSize());
    wrapped.append ("Q", 1);
    EXPECT_EQ (client->readMessage(), wrapped);
}

TEST_F (LinkSessionTest, TheHostsByeEndsTheJoinersSession)
{
    startHost();
    joiner().joinLan (hostAddress(), code);
    linkUp (host(), joiner());

    // byeOwed has to be set before stop(). With it the joiner learns that the session is over and
    // gives up; the last test stops the host without it, and there the joiner reports lost and
    // keeps joining.
    host().byeOwed = host().running.load();
    host().stop();
    ASSERT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::ended; }));
    EXPECT_EQ (joiner().mode.load(), Link::Mode::off);
    EXPECT_FALSE (joiner().running.load());
    EXPECT_FALSE (joiner().joining.load());
    EXPECT_FALSE (joiner().isThreadRunning());
}

TEST_F (LinkSessionTest, AJoinersByeIsCountedAndTheHostWaitsAgain)
{
    startHost();
    joiner().joinLan (hostAddress(), code);
    linkUp (host(), joiner());

    joiner().byeOwed = true;
    joiner().stop();
    // One joiner leaving does not end the host's session: it counts the bye and goes back to
    // waiting for the next.
    EXPECT_TRUE (pumpUntil ([&] { return host().byes.load() == 1 && host().status.load() == LinkStatus::waiting; }));
    EXPECT_EQ (host().linkedPeerCount(), 0);
}

TEST_F (LinkSessionTest, AJoinerWhoseHostVanishesKeepsTrying)
{
    startHost();
    joiner().joinLan (hostAddress(), code);
    linkUp (host(), joiner());

    host().stop();
    ASSERT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::lost; }));
    EXPECT_TRUE (joiner().joining.load());

    startHost();
    // Retries are timed by the test clock, so moving it on by one interval makes the next attempt
    // due without a real wait.
    clock.advance (Link::connectIntervalMs);
    linkUp (host(), joiner());
}
