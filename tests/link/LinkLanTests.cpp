/*
 * Tests a link's behaviour on the local network: the room number and port a host settles on, the
 * addresses it offers, how a joiner works through its list of addresses, when a silent connection
 * is given up, and how a room is seen as taken. Time limits are tested at their edges by moving
 * the test clock, followed by a short real sleep wherever nothing should happen. The room checks
 * use named locks, which are tried from a second link in the same process and from a child
 * process.
 */
#include "link/LinkTestSupport.h"

using namespace orvo::test;

namespace
{
using LinkLanTest = LinkPairTest;

juce::Array<juce::IPAddress> addresses (std::initializer_list<const char*> texts)
{
    juce::Array<juce::IPAddress> out;
    for (const auto* t : texts)
        out.add (juce::IPAddress (t));
    return out;
}

// The address changes while the joiner works through its list, so it is copied under its lock.
juce::String currentAddress (Link& link)
{
    const juce::ScopedLock sl (link.hostAddressLock);
    return link.currentHostAddress;
}
} // namespace

TEST_F (LinkLanTest, TheHostTakesOnlyAPlainSixDigitRoomNumber)
{
    struct Case
    {
        const char* wanted;
        const char* kept; // nullptr: a random number
    };
    // Spaces and tabs around the number are trimmed, so " 123456\t" is kept as 123456. A leading
    // zero, a wrong length or a letter leads to a random number, which has six digits and is at
    // least 100000.
    const Case cases[] = {
        { "012345", nullptr }, { "12345", nullptr }, { "1234567", nullptr }, { "12a456", nullptr },
        { "", nullptr },       { " 123456\t", "123456" }, { "999999", "999999" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wanted);
        // The host is started again for each case without a stop in between, so a new start has to
        // replace the previous session.
        ASSERT_TRUE (host().startHost (c.wanted));
        const auto room = host().roomCode.get();
        if (c.kept != nullptr)
        {
            EXPECT_EQ (room, c.kept);
            continue;
        }
        EXPECT_EQ (room.length(), 6);
        EXPECT_TRUE (room.containsOnly ("0123456789"));
        EXPECT_GE (room.getIntValue(), 100000);
    }
    EXPECT_EQ (host().mode.load(), Link::Mode::host);
    EXPECT_EQ (host().status.load(), LinkStatus::waiting);
}

TEST_F (LinkLanTest, TheHostListensOnTheFirstFreePort)
{
    // Held the way the host holds them: on every interface.
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
    // The sockets stay in the vector because a listener gives up its port when it is destroyed.
    const auto hold = [&held] (int port)
    {
        held.push_back (std::make_unique<juce::StreamingSocket>());
        held.back()->createListener (port, {}); // taken either way
    };
    hold (Link::LinkPort);
    hold (Link::LinkPort + 1);

    ASSERT_TRUE (host().startHost (code));
    // With the first two ports held the host moves to the third, 46971. As that isn't the usual
    // port, each address it lists has to carry it.
    EXPECT_EQ (host().port, Link::LinkPort + 2);
    for (const auto& a : host().localAddresses())
        EXPECT_TRUE (a.endsWith (":46971")) << a;
    host().stop();

    // The host was stopped first so that its own port is free to be held too. With the whole range
    // taken, starting fails and leaves the link switched off.
    for (int port = Link::LinkPort + 2; port < Link::LinkPort + Link::portCount; ++port)
        hold (port);
    EXPECT_FALSE (host().startHost (code));
    EXPECT_EQ (host().status.load(), LinkStatus::noPort);
    EXPECT_EQ (host().mode.load(), Link::Mode::off);
    EXPECT_FALSE (host().running.load());
    EXPECT_TRUE (logHas ("  link    no free port, 0 peer(s)"));
}

TEST_F (LinkLanTest, AddressesArePrivateOnesRankedByKind)
{
    struct Case
    {
        std::initializer_list<const char*> found;
        int port;
        std::vector<juce::String> listed;
    };
    const Case cases[] = {
        { { "10.0.0.5", "192.168.1.20", "172.20.0.1", "100.100.1.1", "8.8.4.4" }, 46969, { "192.168.1.20", "100.100.1.1", "10.0.0.5" } },
        { { "10.0.0.5", "10.0.0.6", "192.168.0.2" }, 46971, { "192.168.0.2:46971", "10.0.0.5:46971", "10.0.0.6:46971" } },
        { { "127.0.0.1", "172.15.0.1", "172.32.0.1", "100.63.0.1", "100.128.0.1", "169.254.1.1" }, 46969, {} },
        { { "172.16.0.1", "172.31.255.1", "100.64.0.1", "100.127.0.1" }, 46969, { "100.64.0.1", "100.127.0.1", "172.16.0.1" } },
    };

    for (const auto& c : cases)
    {
        const auto listed = Link::rankAddresses (addresses (c.found), c.port);
        EXPECT_EQ (std::vector<juce::String> (listed.begin(), listed.end()), c.listed);
    }

    // IPv6 addresses are skipped, even a private one.
    juce::Array<juce::IPAddress> withIPv6 { juce::IPAddress ("fd00::1"), juce::IPAddress ("192.168.5.5") };
    EXPECT_EQ (Link::rankAddresses (withIPv6, 46969), juce::StringArray ("192.168.5.5"));
}

TEST_F (LinkLanTest, AJoinerTriesItsAddressesInTurn)
{
    // Nothing listens on 46969; a listener of the test's own waits on 46971.
    RawListener second;
    ASSERT_TRUE (second.listen (Link::LinkPort + 2));

    // The blank entry between the commas is dropped, leaving two addresses to take turns.
    joiner().joinLan ("127.0.0.1, ,127.0.0.1:46971", code);
    EXPECT_EQ (joiner().hostAddresses, juce::StringArray ("127.0.0.1", "127.0.0.1:46971"));
    // The first attempt is over once its address is current and no peer remains. Moving the clock
    // before that could mix up the two attempts.
    ASSERT_TRUE (waitUntil ([&] { return currentAddress (joiner()) == "127.0.0.1" && peerCount (joiner()) == 0; }));

    clock.advance (Link::connectIntervalMs - 1);
    // A negative handle means that nobody connected. One millisecond before the interval ends
    // there is still no attempt, and the next millisecond brings it.
    EXPECT_LT (second.accept (150), 0) << "the next attempt waits for its time";

    clock.advance (1);
    RawClient attempt (second.accept());
    ASSERT_GE (attempt.handle(), 0);
    EXPECT_EQ (currentAddress (joiner()), "127.0.0.1:46971");
    const auto helloMessage = attempt.readMessage();
    ASSERT_TRUE (helloMessage.has_value());
    // The 13 bytes of the short hello plus 8 for the device id.
    EXPECT_EQ (helloMessage->getSize(), 21u);
    attempt.close();

    // After the second address fails as well, the joiner goes back to the first and keeps on
    // trying.
    ASSERT_TRUE (waitUntil ([&] { return peerCount (joiner()) == 0; }));
    clock.advance (Link::connectIntervalMs);
    EXPECT_TRUE (waitUntil ([&] { return currentAddress (joiner()) == "127.0.0.1"; }));
    EXPECT_TRUE (joiner().joining.load());
    EXPECT_EQ (joiner().status.load(), LinkStatus::connecting);
}

TEST_F (LinkLanTest, KeepAliveClosesOnlyPeersThatFellSilent)
{
    startHost();
    auto quiet = linkedClient (1);
    auto alive = linkedClient (2);
    ASSERT_TRUE (quiet && alive);

    // The keep-alive pass greets every linked peer.
    clock.advance (Link::keepAliveIntervalMs);
    const auto greeting = alive->readFrame();
    ASSERT_TRUE (greeting.has_value());
    EXPECT_EQ (*greeting, text ("K"));
    // From its first keep-alive on a peer is held to the silence limit. The wait for keepAliveSeen
    // makes sure the host has noted it before the clock moves.
    ASSERT_TRUE (alive->sendFrame (text ("K")));
    ASSERT_TRUE (waitUntil ([&] {
        const juce::ScopedLock sl (host().peersLock);
        return host().peers.back()->keepAliveSeen.load();
    }));

    // The connection is closed only when the silence is longer than the limit, so at exactly the
    // limit both peers remain. The next keep-alive interval takes it past.
    clock.advance (Link::silenceLimitMs);
    juce::Thread::sleep (150);
    EXPECT_EQ (host().linkedPeerCount(), 2) << "exactly the limit is not yet silence";

    clock.advance (Link::keepAliveIntervalMs);
    EXPECT_TRUE (alive->closedWithin (2000));
    EXPECT_TRUE (logHas ("  link    no sign of life, connection closed"));
    EXPECT_TRUE (waitUntil ([&] { return host().linkedPeerCount() == 1; }));

    // A peer that never sent a keep-alive is never closed for silence.
    clock.advance (10 * Link::silenceLimitMs);
    juce::Thread::sleep (150);
    EXPECT_EQ (host().linkedPeerCount(), 1);
    ASSERT_TRUE (quiet->sendFrame (text ("B")));
    EXPECT_TRUE (waitUntil ([&] { return host().byes.load() == 1; }));
}

TEST_F (LinkLanTest, SocketsThatNeverAnswerLeaveAfterTenSeconds)
{
    startHost();
    std::vector<std::unique_ptr<RawClient>> silent;
    // Connections take up a place before any handshake, so sockets that stay silent can fill the
    // host.
    for (int i = 0; i < Link::maxPeers; ++i)
    {
        silent.push_back (std::make_unique<RawClient>());
        ASSERT_TRUE (silent.back()->connect (host().port));
    }
    ASSERT_TRUE (waitUntil ([&] { return peerCount (host()) == Link::maxPeers; }));

    RawClient ninth;
    ASSERT_TRUE (ninth.connect (host().port));
    EXPECT_FALSE (ninth.readFrame (1000).has_value());
    EXPECT_TRUE (ninth.closedWithin (1000)) << "refused without a byte";

    // The joiner starts while the host is full, to show later that it gets in by its own retries
    // once places are free.
    joiner().joinLan (hostAddress(), code);
    // One second short of the handshake limit the silent sockets are still there; the remaining
    // second closes all of them.
    clock.advance (Link::handshakeLimitMs - 1000);
    juce::Thread::sleep (150);
    EXPECT_EQ (peerCount (host()), Link::maxPeers);

    clock.advance (1000);
    for (auto& s : silent)
        EXPECT_TRUE (s->closedWithin (2000));
    EXPECT_TRUE (logHas ("  link    no handshake in time, connection closed"));
    ASSERT_TRUE (waitUntil ([&] { return peerCount (host()) == 0; }));

    // The joiner's next attempt comes with its connect interval, so the clock has to move once
    // more.
    clock.advance (Link::connectIntervalMs);
    EXPECT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::linked; }));
}

TEST_F (LinkLanTest, AJoinerLeavesAHostThatNeverAnswers)
{
    RawListener mute;
    ASSERT_TRUE (mute.listen (0));
    startHost();
    // The first address accepts the connection but doesn't reply, the second is a real host. This
    // differs from a refused connection, which fails by itself without a time limit.
    joiner().joinLan ("127.0.0.1:" + juce::String (mute.port) + "," + hostAddress(), code);
    RawClient held (mute.accept());
    ASSERT_GE (held.handle(), 0);
    // Reading the hello shows that the joiner is already waiting for the nonce when the clock
    // jumps.
    ASSERT_TRUE (held.readMessage().has_value());

    clock.advance (Link::handshakeLimitMs);
    EXPECT_TRUE (held.closedWithin (2000));
    EXPECT_TRUE (pumpUntil ([&] { return joiner().status.load() == LinkStatus::linked; }));
    EXPECT_EQ (currentAddress (joiner()), hostAddress());
}

TEST_F (LinkLanTest, RoomLockNames)
{
    struct Case
    {
        const char* code;
        const char* name;
    };
    // Only letters and digits are kept, in lower case, so " AB-12c\n" becomes ab12c and the path
    // characters of "../x" don't get into the lock name. A code with nothing left gives no name at
    // all.
    const Case cases[] = {
        { "123456", "Orvo-link-123456" },
        { " AB-12c\n", "Orvo-link-ab12c" },
        { "../x", "Orvo-link-x" },
        { " -_ ", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Link::roomLockName (c.code), c.name) << c.code;
}

TEST_F (LinkLanTest, BusyHereSeesRoomsOfThisProcess)
{
    EXPECT_FALSE (joiner().isRoomTakenHere (code));
    startHost();
    EXPECT_TRUE (joiner().isRoomTakenHere (code));
    // The number is normalised for the lookup too, so the surrounding spaces make no difference.
    EXPECT_TRUE (joiner().isRoomTakenHere (" 123456 "));
    EXPECT_FALSE (host().isRoomTakenHere (code)) << "its own room is not busy for the host";
    EXPECT_FALSE (joiner().isRoomTakenHere ("654321"));
    EXPECT_FALSE (joiner().isRoomTakenHere (""));

    host().stop();
    EXPECT_FALSE (joiner().isRoomTakenHere (code));
}

TEST_F (LinkLanTest, BusyHereSeesRoomsOfOtherProcesses)
{
    juce::ChildProcess child;
    // The child process takes the lock with the name that roomLockName gives for 654321, as
    // another running program would.
    ASSERT_TRUE (child.start (juce::StringArray { ORVO_TEST_CHILD, "lock", "Orvo-link-654321" }));
    char line[8] {};
    // Reading the four bytes waits until the child reports that it holds the lock; checking
    // earlier could find the room still free.
    ASSERT_EQ (child.readProcessOutput (line, 4), 4);
    ASSERT_EQ (juce::String (line, 4), "held");

    EXPECT_TRUE (host().isRoomTakenHere ("654321"));
    EXPECT_FALSE (host().isRoomTakenHere ("123456"));

    // Hosting the same room still works; the lock is then simply not held.
    ASSERT_TRUE (host().startHost ("654321"));
    EXPECT_TRUE (joiner().isRoomTakenHere ("654321"));

    // The system releases the child's lock when the process ends. The host is stopped as well,
    // since its own session would keep the room taken, and the last check allows for a short
    // delay.
    child.kill();
    child.waitForProcessToFinish (5000);
    host().stop();
    EXPECT_TRUE (waitUntil ([&] { return ! joiner().isRoomTakenHere ("654321"); }));
}
