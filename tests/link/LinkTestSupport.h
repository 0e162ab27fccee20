#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include "foundation/FileLog.h"
#include "link/Link.h"
#include "link/LinkFrame.h"
#include "link/LinkPeer.h"
#include "processor/LodestarProcessor.h"

namespace orvo::test
{
// A clock that stands still until the test moves it.
struct TestClock
{
    std::atomic<juce::uint32> now { 1000000 };

    Link::Clock function()
    {
        return [this] { return now.load(); };
    }
    void advance (juce::uint32 ms) { now += ms; }
};

// Repeats step until the condition holds; false when it did not in time.
template <typename Condition, typename Step>
bool repeatUntil (Condition condition, int timeoutMs, Step step)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if ((int32_t) (juce::Time::getMillisecondCounter() - deadline) >= 0)
            return false;
        step();
    }
    return true;
}

// Runs the message loop (timers, async updates) until the condition holds.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 5000)
{
    return repeatUntil (condition, timeoutMs, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
}

// Waits without running the message loop, so queued messages stay queued.
template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs = 5000)
{
    return repeatUntil (condition, timeoutMs, [] { juce::Thread::sleep (2); });
}

// A MIDI channel message, byte by byte.
using Event = std::vector<uint8_t>;

constexpr int blockSize = 256;

inline void prepare (LodestarProcessor& p)
{
    p.setPlayConfigDetails (0, 2, 48000.0, blockSize);
    p.prepareToPlay (48000.0, blockSize);
}

// One audio block of the processor with the events given at its start.
inline void runBlock (LodestarProcessor& p, const std::vector<Event>& events = {})
{
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent (e.data(), (int) e.size(), 0);
    p.processBlock (audio, midi);
}

inline bool keyDown (LodestarProcessor& p, int key)
{
    return ((p.keysDown()[(size_t) (key / 64)] >> (key % 64)) & 1u) != 0;
}

// Runs the processor's blocks until the condition holds.
template <typename Condition>
bool blocksUntil (LodestarProcessor& p, Condition condition, int timeoutMs = 5000)
{
    return repeatUntil (condition, timeoutMs, [&] {
        runBlock (p);
        juce::Thread::sleep (1);
    });
}

inline juce::MemoryBlock bytes (std::initializer_list<uint8_t> list)
{
    return juce::MemoryBlock (list.begin(), list.size());
}

inline juce::MemoryBlock text (const char* s)
{
    return juce::MemoryBlock (s, std::strlen (s));
}

inline juce::MemoryBlock hello (int version, int64_t hash, std::optional<int64_t> deviceId)
{
    juce::MemoryOutputStream out;
    out.writeByte ('H');
    out.writeInt (version);
    out.writeInt64 (hash);
    if (deviceId)
        out.writeInt64 (*deviceId);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock answerFor (const juce::MemoryBlock& nonceMessage, const juce::String& code)
{
    juce::MemoryBlock input (static_cast<const char*> (nonceMessage.getData()) + 1, nonceMessage.getSize() - 1);
    input.append (code.toRawUTF8(), code.getNumBytesAsUTF8());
    auto answer = text ("A");
    answer.append (juce::SHA256 (input).getRawData().getData(), 32);
    return answer;
}

inline bool logHas (const juce::String& line)
{
    for (const auto& l : FileLog::shared().recentLines (FileLog::ringSize))
        if (l.endsWith (line))
            return true;
    return false;
}

// A plain TCP client on 127.0.0.1 that speaks frames byte for byte.
class RawClient
{
public:
    RawClient() = default;
    // Takes over a socket accepted elsewhere.
    explicit RawClient (int acceptedFd) : fd (acceptedFd) {}
    ~RawClient() { close(); }
    RawClient (const RawClient&) = delete;
    RawClient& operator= (const RawClient&) = delete;

    bool connect (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
        return ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    // Sends everything (never raising SIGPIPE); false when the socket failed.
    bool write (const void* data, size_t size)
    {
        const auto* p = static_cast<const char*> (data);
        while (size > 0)
        {
            const auto n = ::send (fd, p, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= (size_t) n;
        }
        return true;
    }

    bool sendFrame (const juce::MemoryBlock& payload, uint32_t magic = LinkFrame::magic)
    {
        const auto frame = LinkFrame::build (magic, payload.getData(), payload.getSize());
        return write (frame.getData(), frame.getSize());
    }

    bool sendHeader (uint32_t length, uint32_t magic = LinkFrame::magic)
    {
        uint8_t header[LinkFrame::headerSize];
        LinkFrame::writeHeader (header, magic, length);
        return write (header, sizeof (header));
    }

    // The next frame; none when nothing whole came in time or the socket closed.
    std::optional<juce::MemoryBlock> readFrame (int timeoutMs = 3000)
    {
        uint8_t header[LinkFrame::headerSize];
        if (! readFully (header, sizeof (header), timeoutMs))
            return std::nullopt;
        const auto frame = LinkFrame::readHeader (header);
        juce::MemoryBlock payload (frame.length);
        if (frame.length > 0 && ! readFully (payload.getData(), frame.length, timeoutMs))
            return std::nullopt;
        return payload;
    }

    // The next frame whose kind is not the host's keep-alive.
    std::optional<juce::MemoryBlock> readMessage (int timeoutMs = 3000)
    {
        for (;;)
        {
            auto frame = readFrame (timeoutMs);
            if (! frame || frame->isEmpty() || (*frame)[0] != 'K')
                return frame;
        }
    }

    // True when the other side closes (skipping anything it still sends).
    bool closedWithin (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        char scratch[4096];
        for (;;)
        {
            const int left = (int) (deadline - juce::Time::getMillisecondCounter());
            if (left <= 0)
                return false;
            pollfd pfd { fd, POLLIN, 0 };
            if (::poll (&pfd, 1, left) <= 0)
                continue;
            const auto n = ::recv (fd, scratch, sizeof (scratch), 0);
            if (n <= 0)
                return true;
        }
    }

    // Sends a reset instead of a close.
    void reset()
    {
        linger l { 1, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &l, sizeof (l));
        close();
    }

    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    int handle() const noexcept { return fd; }

    // The joiner's side of the handshake with the room number given. The
    // answer to the hello (a nonce or a refusal), then the verdict.
    struct Handshake
    {
        std::optional<juce::MemoryBlock> nonce, verdict;
    };
    Handshake handshake (const juce::MemoryBlock& helloMessage, const juce::String& code)
    {
        Handshake h;
        if (! sendFrame (helloMessage))
            return h;
        h.nonce = readMessage();
        if (! h.nonce || h.nonce->isEmpty() || (*h.nonce)[0] != 'N')
            return h;
        sendFrame (answerFor (*h.nonce, code));
        h.verdict = readMessage();
        return h;
    }

private:
    bool readFully (void* dest, size_t size, int timeoutMs)
    {
        auto* p = static_cast<char*> (dest);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (size > 0)
        {
            const int left = (int) (deadline - juce::Time::getMillisecondCounter());
            if (left <= 0)
                return false;
            pollfd pfd { fd, POLLIN, 0 };
            if (::poll (&pfd, 1, left) <= 0)
                continue;
            const auto n = ::recv (fd, p, size, 0);
            if (n <= 0)
                return false;
            p += n;
            size -= (size_t) n;
        }
        return true;
    }

    int fd = -1;
};

// A listening socket on 127.0.0.1 of the test's own.
class RawListener
{
public:
    ~RawListener()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // Port 0 takes any free port.
    bool listen (int wantedPort)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // As the host's listener does, so closed connections in TIME_WAIT
        // keep neither from listening on the port again.
        const int one = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) wantedPort);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 16) != 0)
            return false;
        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);
        return true;
    }

    // The next connection's socket, -1 when none came in time.
    int accept (int timeoutMs = 3000)
    {
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll (&pfd, 1, timeoutMs) <= 0)
            return -1;
        return ::accept (fd, nullptr, nullptr);
    }

    int port = 0;

private:
    int fd = -1;
};

// Two processors with their links, on the test clock.
class LinkPairTest : public ::testing::Test
{
protected:
    static constexpr const char* code = "123456";

    void SetUp() override
    {
        hostProcessor = std::make_unique<LodestarProcessor>();
        joinProcessor = std::make_unique<LodestarProcessor>();
        hostProcessor->getLink()->setClock (clock.function());
        joinProcessor->getLink()->setClock (clock.function());
    }

    void TearDown() override
    {
        host().stop();
        joiner().stop();
        joinProcessor.reset();
        hostProcessor.reset();
    }

    Link& host() { return *hostProcessor->getLink(); }
    Link& joiner() { return *joinProcessor->getLink(); }

    juce::String hostAddress() { return "127.0.0.1:" + juce::String (host().port); }

    void startHost()
    {
        ASSERT_TRUE (host().startHost (code));
    }

    // A raw client through the handshake with this room's number.
    std::unique_ptr<RawClient> linkedClient (std::optional<int64_t> deviceId = 77)
    {
        auto client = std::make_unique<RawClient>();
        if (! client->connect (host().port))
            return nullptr;
        const auto h = client->handshake (hello (3, host().layoutHash(), deviceId), code);
        if (! h.verdict || *h.verdict != text ("O"))
            return nullptr;
        return client;
    }

    static int peerCount (Link& link)
    {
        const juce::ScopedLock sl (link.peersLock);
        return (int) link.peers.size();
    }

    static std::vector<juce::MemoryBlock> queued (Link& link)
    {
        const juce::ScopedLock sl (link.queueLock);
        return { link.messageQueue.begin(), link.messageQueue.end() };
    }

    TestClock clock;
    std::unique_ptr<LodestarProcessor> hostProcessor, joinProcessor;
};

// A host and two joiners of real processors, all three prepared.
class LinkTrioTest : public LinkPairTest
{
protected:
    void SetUp() override
    {
        LinkPairTest::SetUp();
        secondProcessor = std::make_unique<LodestarProcessor>();
        second().setClock (clock.function());
        for (auto* p : { hostProcessor.get(), joinProcessor.get(), secondProcessor.get() })
            prepare (*p);
    }

    void TearDown() override
    {
        second().stop();
        LinkPairTest::TearDown();
        secondProcessor.reset();
    }

    Link& second() { return *secondProcessor->getLink(); }

    std::unique_ptr<LodestarProcessor> secondProcessor;
};
} // namespace orvo::test
