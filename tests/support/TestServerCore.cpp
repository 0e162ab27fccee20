/*
 * Accepts connections on one thread and runs the handler for each on another, all with blocking
 * calls. The lock guards the stop flag, the count and the set of open descriptors, which stop()
 * uses to wake blocked threads before joining them. start() stores the handler before the accept
 * thread exists, so the threads read it without locking.
 */
#include "support/TestServerCore.h"

#include <sys/socket.h>

namespace orvo::test
{
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Port 0 lets the system choose a free port, which is then read back. The socket already listens
// here, so clients can connect before start() is called.
TestServerCore::TestServerCore (const TlsFiles* tlsFiles)
    : acceptor (io, tcp::endpoint (net::ip::make_address ("127.0.0.1"), 0))
{
    listeningPort = acceptor.local_endpoint().port();
    listeningFd = acceptor.native_handle();
    if (tlsFiles != nullptr)
    {
        tls.emplace (net::ssl::context::tls_server);
        tls->use_certificate_chain_file (tlsFiles->certificateChain);
        tls->use_private_key_file (tlsFiles->privateKey, net::ssl::context::pem);
    }
}

TestServerCore::~TestServerCore()
{
    stop();
}

void TestServerCore::start (std::function<void (Socket&)> onConnection)
{
    handler = std::move (onConnection);
    acceptThread = std::thread ([this] { acceptLoop(); });
}

void TestServerCore::acceptLoop()
{
    for (int n = 0; n < maxConnections;)
    {
        Socket socket (io);
        boost::system::error_code ec;
        acceptor.accept (socket, ec);
        // The client left before it was accepted; this does not count towards maxConnections.
        if (ec == net::error::connection_aborted)
            continue;
        if (ec)
            return;

        // Held from the check of stopping until the descriptor and thread are stored. So either
        // stop() finds this connection in openFds, or the loop sees the flag and drops the socket.
        const std::lock_guard<std::mutex> l (lock);
        if (stopping)
            return;
        ++n;
        ++accepted;
        const int fd = socket.native_handle();
        openFds.insert (fd);
        connectionThreads.emplace_back ([this, fd, s = std::move (socket)]() mutable
                                        {
                                            handler (s);
                                            {
                                                // Forgotten before it closes, so stop never
                                                // shuts down a number the system reused.
                                                const std::lock_guard<std::mutex> held (lock);
                                                openFds.erase (fd);
                                            }
                                            boost::system::error_code ignored;
                                            s.close (ignored);
                                        });
    }
}

void TestServerCore::stop()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        if (! stopping)
        {
            stopping = true;
            stopChanged.notify_all();
            ::shutdown (listeningFd, SHUT_RDWR);
            // Shut down rather than closed: blocked calls return, while each connection thread
            // still closes its own socket.
            for (int fd : openFds)
                ::shutdown (fd, SHUT_RDWR);
        }
    }
    // Joined without the lock, which connection threads need to remove their descriptor. The
    // accept thread goes first, so connectionThreads no longer grows during the loop. A handler
    // must not call stop(), as it would join its own thread.
    if (acceptThread.joinable())
        acceptThread.join();
    for (auto& t : connectionThreads)
        if (t.joinable())
            t.join();
}

int TestServerCore::connectionsAccepted() const
{
    const std::lock_guard<std::mutex> l (lock);
    return accepted;
}

bool TestServerCore::waitForStop (std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> l (lock);
    // Testing the flag returns at once if stop() came before the wait, and ignores spurious
    // wake-ups.
    return stopChanged.wait_for (l, limit, [this] { return stopping; });
}
} // namespace orvo::test
