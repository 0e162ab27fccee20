/*
 * Exercises a framed socket connection over loopback, with the connection under test on one end
 * and a raw client that can send malformed bytes on the other. Received payloads and loss reports
 * land in the probe on the connection's side, while the tests poll them from their own thread, so
 * that shared state is locked or atomic. The cases cover reassembly, rejected headers, slow,
 * stalled and reset peers, and an orderly disconnect. Except after a direct disconnect, the loss
 * report is awaited with a timeout, because it may arrive later than the call that provoked it.
 */
#include "link/LinkTestSupport.h"

#include "link/LinkConnection.h"

#include <mutex>
#include <thread>

using namespace orvo::test;

namespace
{
// A connection that keeps what it receives.
class Probe : public LinkConnection
{
public:
    explicit Probe (uint32_t limit) : LinkConnection ("probe", LinkFrame::magic), maxSize (limit) {}
    // Disconnecting here, rather than leaving it to the base destructor, stops the reader while
    // the overrides, mutex and message list still exist.
    ~Probe() override { disconnect(); }

    // Returns a copy taken under the lock, so a test can inspect it while more messages arrive.
    std::vector<juce::MemoryBlock> received()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return messages;
    }

    // A count rather than a flag, so a second report of the same loss would show.
    std::atomic<int> lost { 0 };

protected:
    void messageReceived (const juce::MemoryBlock& payload) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        messages.push_back (payload);
    }
    void connectionLost() override { ++lost; }
    uint32_t maxMessageSize() override { return maxSize; }

private:
    const uint32_t maxSize;
    std::mutex mutex;
    std::vector<juce::MemoryBlock> messages;
};

// A probe on one end of a loopback connection and a raw client on the other.
struct Pair
{
    explicit Pair (uint32_t limit = 4096) : probe (limit)
    {
        RawListener listener;
        // Port 0 lets the system choose a free port. The connect below can finish before accept
        // runs because the listening socket queues it, so one thread can do both.
        EXPECT_TRUE (listener.listen (0));
        auto socket = std::make_unique<juce::StreamingSocket>();
        EXPECT_TRUE (socket->connect ("127.0.0.1", listener.port, 2000));
        client = std::make_unique<RawClient> (listener.accept());
        probe.attachSocket (std::move (socket));
    }

    Probe probe;
    std::unique_ptr<RawClient> client;
};

// Byte i is (i * 31 + 7) modulo 256, so index 9 gives 286 - 256 = 30; shifted or lost bytes then
// show up in a comparison. The first byte is replaced by kind, except in an empty block, which has
// none.
juce::MemoryBlock filled (size_t size, uint8_t kind = 'z')
{
    juce::MemoryBlock block (size);
    auto* b = static_cast<uint8_t*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        b[i] = (uint8_t) (i * 31 + 7);
    if (size > 0)
        b[0] = kind;
    return block;
}
} // namespace

TEST (LinkConnection, ReassemblesFramesAndEndsOnAWrongMagic)
{
    Pair pair;
    const auto payload = filled (300);
    const auto frame = LinkFrame::build (LinkFrame::magic, payload.getData(), payload.getSize());
    const auto* b = static_cast<const uint8_t*> (frame.getData());

    // The header one byte at a time, then the rest.
    for (int i = 0; i < LinkFrame::headerSize; ++i)
    {
        ASSERT_TRUE (pair.client->write (b + i, 1));
        juce::Thread::sleep (3);
    }
    ASSERT_TRUE (pair.client->write (b + LinkFrame::headerSize, frame.getSize() - LinkFrame::headerSize));
    ASSERT_TRUE (pair.client->sendFrame ({}));
    ASSERT_TRUE (waitUntil ([&] { return pair.probe.received().size() == 2; }));
    EXPECT_EQ (pair.probe.received()[0], payload);
    EXPECT_TRUE (pair.probe.received()[1].isEmpty()) << "an empty payload still arrives";

    // The bytes on the wire are "LS21" reversed.
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (b), 4), "12SL");

    ASSERT_TRUE (pair.client->sendFrame (filled (10), LinkFrame::magic ^ 1));
    // The result is ignored because the probe may already have closed the socket. This valid frame
    // must not be delivered after the bad one, so the count stays at two.
    pair.client->sendFrame (filled (10));
    EXPECT_TRUE (pair.client->closedWithin (2000));
    EXPECT_TRUE (waitUntil ([&] { return pair.probe.lost.load() == 1; }));
    EXPECT_EQ (pair.probe.received().size(), 2u);
    EXPECT_FALSE (pair.probe.isConnected());
    EXPECT_FALSE (pair.probe.sendMessage (filled (4)));
}

TEST (LinkConnection, AnOverlongHeaderEndsTheConnectionAtOnce)
{
    // Only the header goes: the reader must not wait for the payload.
    Pair pair (4096);
    // One byte over the limit of 4096.
    ASSERT_TRUE (pair.client->sendHeader (4097));
    EXPECT_TRUE (pair.client->closedWithin (2000));
    EXPECT_TRUE (waitUntil ([&] { return pair.probe.lost.load() == 1; }));
    EXPECT_TRUE (pair.probe.received().empty());
}

TEST (LinkConnection, ABigFrameReachesASlowReaderWhole)
{
    Pair pair;
    // 4 MiB is far above the probe's limit of 4096, which therefore bounds incoming messages only.
    const auto payload = filled (4u << 20);
    std::vector<char> got;
    // Reading needs its own thread because sendMessage runs on this one and needs the peer to
    // drain the socket. The poll timeout lets the thread end if data stops, so join returns, and
    // got is examined only after that.
    std::thread reader ([&]
    {
        char chunk[32768];
        while (got.size() < payload.getSize() + LinkFrame::headerSize)
        {
            pollfd pfd { pair.client->handle(), POLLIN, 0 };
            if (::poll (&pfd, 1, 5000) <= 0)
                return;
            const auto n = ::recv (pair.client->handle(), chunk, sizeof (chunk), 0);
            if (n <= 0)
                return;
            got.insert (got.end(), chunk, chunk + n);
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    });

    EXPECT_TRUE (pair.probe.sendMessage (payload));
    reader.join();
    ASSERT_EQ (got.size(), payload.getSize() + LinkFrame::headerSize);
    const auto header = LinkFrame::readHeader (reinterpret_cast<const uint8_t*> (got.data()));
    EXPECT_EQ (header.frameMagic, LinkFrame::magic);
    EXPECT_EQ (header.length, payload.getSize());
    EXPECT_EQ (std::memcmp (got.data() + LinkFrame::headerSize, payload.getData(), payload.getSize()), 0);
    EXPECT_TRUE (pair.probe.isConnected());
}

TEST (LinkConnection, AReaderThatStopsTakingIsClosed)
{
    Pair pair;
    const auto started = juce::Time::getMillisecondCounter();
    // Nobody reads from the client, so the socket buffers fill and the send must give up after the
    // stall time.
    EXPECT_FALSE (pair.probe.sendMessage (filled (16u << 20)));
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_GE (took, (juce::uint32) LinkConnection::writeStallMs);
    EXPECT_TRUE (waitUntil ([&] { return pair.probe.lost.load() == 1; }));
    EXPECT_FALSE (pair.probe.isConnected());
    EXPECT_TRUE (pair.client->closedWithin (2000)) << "a half-sent frame leaves a closed connection";
}

TEST (LinkConnection, WritingToAResetPeerFailsQuietly)
{
    // SIGPIPE would end this test program.
    Pair pair;
    pair.client->reset();
    bool anyFailed = false;
    // Early writes may still succeed before the reset is noticed, so up to 50 are tried, 2 ms
    // apart.
    for (int i = 0; i < 50 && ! anyFailed; ++i)
    {
        anyFailed = ! pair.probe.sendMessage (filled (1000));
        juce::Thread::sleep (2);
    }
    EXPECT_TRUE (anyFailed);
    EXPECT_TRUE (waitUntil ([&] { return pair.probe.lost.load() == 1; }));
}

TEST (LinkConnection, DisconnectEndsAWaitingReaderAndReportsOnce)
{
    Pair pair;
    // Gives the reader time to settle into its wait, which disconnect must then interrupt.
    juce::Thread::sleep (20);
    const auto started = juce::Time::getMillisecondCounter();
    pair.probe.disconnect();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);
    EXPECT_FALSE (pair.probe.isThreadRunning());
    // No polling here: the report must have been made by the time disconnect returns.
    EXPECT_EQ (pair.probe.lost.load(), 1);
    pair.probe.disconnect();
    EXPECT_EQ (pair.probe.lost.load(), 1);
    EXPECT_TRUE (pair.client->closedWithin (1000));
}
