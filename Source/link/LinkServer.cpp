#include "link/LinkServer.h"

#include "link/LinkConnection.h"

#include <sys/socket.h>

namespace
{
// After a failed accept (out of descriptors, say) the loop pauses this long.
constexpr int acceptRetryMs = 20;
} // namespace

LinkServer::LinkServer (const juce::String& threadName) : juce::Thread (threadName)
{
}

LinkServer::~LinkServer()
{
    stop();
}

bool LinkServer::listen (int port)
{
    stop();
    auto socket = std::make_unique<juce::StreamingSocket>();
    if (! socket->createListener (port, {}))
        return false;
    listener = std::move (socket);
    return true;
}

void LinkServer::startAccepting()
{
    if (listener == nullptr || isThreadRunning())
        return;
    acceptDone = false;
    startThread();
}

void LinkServer::stop()
{
    signalThreadShouldExit();
    // Shutting the listening socket down ends a blocked accept at once, and
    // the listener then refuses the wake-up connection JUCE's close makes.
    if (listener != nullptr && listener->getRawSocketHandle() >= 0)
        ::shutdown (listener->getRawSocketHandle(), SHUT_RDWR);
    stopThread (stopMs);
    (void) acceptDone.load (std::memory_order_acquire);
    listener.reset();
}

void LinkServer::run()
{
    acceptLoop();
    acceptDone.store (true, std::memory_order_release);
}

void LinkServer::acceptLoop()
{
    if (listener == nullptr)
        return;

    while (! threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> accepted (listener->waitForNextConnection());
        if (threadShouldExit())
            break;
        if (accepted == nullptr)
        {
            wait (acceptRetryMs);
            continue;
        }

        if (auto* connection = createConnection())
            connection->attachSocket (std::move (accepted));
        else
            accepted->close();
    }
}
