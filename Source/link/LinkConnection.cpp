/*
 * Moves framed messages over one socket, with reading and writing on separate threads.
 * attachSocket starts run, which reads a header, checks it, reads the payload and hands it to
 * messageReceived until something fails. sendMessage runs on the caller's thread and holds
 * connectionLock for the whole frame, the same lock that covers replacing, closing and freeing the
 * socket. Closing the socket is what ends a waiting reader. The reader's own end and disconnect
 * both clear connected with an exchange, so one connection reports its loss once.
 */
#include "link/LinkConnection.h"

#include "link/LinkFrame.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace
{
constexpr int stopReaderMs = 4000;
constexpr int writePollMs = 50;

bool exitRequested()
{
    return juce::Thread::currentThreadShouldExit();
}
} // namespace

LinkConnection::LinkConnection (const juce::String& threadName, uint32_t frameMagic)
    : juce::Thread (threadName), magic (frameMagic)
{
}

LinkConnection::~LinkConnection()
{
    disconnect();
}

void LinkConnection::attachSocket (std::unique_ptr<juce::StreamingSocket> newSocket)
{
    {
        const juce::ScopedLock sl (connectionLock);
        socket = std::move (newSocket);
        // An earlier disconnect left this true, which would make sendMessage give up as soon as
        // the send buffer is full.
        abandoned = false;
        connected = socket != nullptr;
    }
    if (! connected.load())
        return;

    connectionMade();
    readerDone = false;
    startThread();
}

bool LinkConnection::sendMessage (const void* payload, size_t size)
{
    // The header's length field has 32 bits, so a larger size would be cut short there.
    if (size > 0xffffffffu)
        return false;
    const auto frame = LinkFrame::build (magic, payload, size);
    const auto* bytes = static_cast<const char*> (frame.getData());
    const size_t total = frame.getSize();

    const juce::ScopedLock sl (connectionLock);
    if (socket == nullptr || ! connected.load())
        return false;
    const int fd = socket->getRawSocketHandle();
    if (fd < 0)
        return false;

    // The raw handle, so a reset peer gives EPIPE instead of SIGPIPE, and
    // never blocking: the reader may have switched the socket either way.
    size_t sent = 0;
    auto lastProgress = juce::Time::getMillisecondCounter();
    while (sent < total)
    {
        const auto n = ::send (fd, bytes + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            sent += (size_t) n;
            lastProgress = juce::Time::getMillisecondCounter();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto waited = juce::Time::getMillisecondCounter() - lastProgress;
            // The stall time counts from the last accepted byte, not from the start, so a slow but
            // steady receiver can take longer than writeStallMs for a large frame.
            if (waited >= (juce::uint32) writeStallMs || exitRequested() || abandoned.load())
                break;
            // Short waits let the exit and abandoned flags be seen within about 50 ms. Near the
            // limit the wait shrinks: after 1980 ms without progress it is 20 ms.
            pollfd pfd { fd, POLLOUT, 0 };
            ::poll (&pfd, 1, juce::jmin (writePollMs, writeStallMs - (int) waited));
            continue;
        }
        break;
    }

    if (sent == total)
        return true;

    socket->close();
    return false;
}

void LinkConnection::disconnect()
{
    // Set before taking the lock: a stalled sendMessage holds that lock and leaves its loop on
    // seeing this flag, instead of keeping disconnect waiting for the full stall time.
    abandoned = true;
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (connectionLock);
        if (socket != nullptr)
            socket->close();
    }
    // The reader uses the socket pointer without the lock, so it is stopped before the socket is
    // freed below.
    stopThread (stopReaderMs);
    (void) readerDone.load (std::memory_order_acquire);
    {
        const juce::ScopedLock sl (connectionLock);
        socket.reset();
    }
    if (connected.exchange (false))
        connectionLost();
}

void LinkConnection::closeSocket()
{
    const juce::ScopedLock sl (connectionLock);
    if (socket != nullptr)
        socket->close();
}

void LinkConnection::run()
{
    while (! threadShouldExit())
    {
        uint8_t header[LinkFrame::headerSize];
        if (! readFully (header, sizeof (header)))
            break;

        const auto frame = LinkFrame::readHeader (header);
        // The length is checked before the payload is allocated. After a wrong magic or length the
        // next frame's start is unknown, so the connection ends.
        if (frame.frameMagic != magic || frame.length > maxMessageSize())
            break;

        juce::MemoryBlock payload;
        if (frame.length > 0)
        {
            payload.setSize (frame.length);
            if (! readFully (payload.getData(), frame.length))
                break;
        }
        messageReceived (payload);
    }
    endConnection();
    readerDone.store (true, std::memory_order_release);
}

bool LinkConnection::readFully (void* dest, size_t size)
{
    // The socket pointer changes only while the reader is stopped; closing it
    // from another thread makes the next wait or read fail.
    auto* bytes = static_cast<char*> (dest);
    size_t got = 0;
    while (got < size)
    {
        if (threadShouldExit())
            return false;
        const int ready = socket->waitUntilReady (true, readWaitMs);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        // One read asks for at most 1 MiB, which fits read's int argument; a 2.5 MiB payload takes
        // at least three reads.
        const int wanted = (int) juce::jmin (size - got, (size_t) (1 << 20));
        const int n = socket->read (bytes + got, wanted, false);
        if (n <= 0)
            return false;
        got += (size_t) n;
    }
    return true;
}

void LinkConnection::endConnection()
{
    closeSocket();
    if (connected.exchange (false))
        connectionLost();
}
