#pragma once

// For the test servers' own .cpp files: this header brings in Asio.

#include "support/TestCertificates.h"

// GCC sees uninitialised reads in Beast's inlined parser where there are none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#pragma GCC diagnostic pop

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace orvo::test
{
// What every test server shares: a listening socket on 127.0.0.1 at a free
// port, an accept loop that ends after maxConnections, one thread per
// connection with plain blocking calls, and a stop that cuts every
// connection and waits for the handlers.
class TestServerCore
{
public:
    using Socket = boost::asio::ip::tcp::socket;
    static constexpr int maxConnections = 64;

    // With tls, tlsContext() is a server context with that certificate.
    explicit TestServerCore (const TlsFiles* tls);
    ~TestServerCore();

    // Starts accepting; each connection goes to onConnection on its own
    // thread and is closed when it returns.
    void start (std::function<void (Socket&)> onConnection);

    // Ends the accept loop, shuts every open connection down (blocking calls
    // on them fail at once) and joins every thread. Later calls do nothing.
    void stop();

    int port() const noexcept { return listeningPort; }
    boost::asio::ssl::context* tlsContext() noexcept { return tls ? &*tls : nullptr; }
    int connectionsAccepted() const;

    // For handlers that hold a connection: true once stop() was called,
    // false when the time passed first.
    bool waitForStop (std::chrono::milliseconds limit);

    TestServerCore (const TestServerCore&) = delete;
    TestServerCore& operator= (const TestServerCore&) = delete;

private:
    void acceptLoop();

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::optional<boost::asio::ssl::context> tls;
    int listeningPort = 0;
    int listeningFd = -1;
    std::function<void (Socket&)> handler;
    std::thread acceptThread;

    mutable std::mutex lock;
    std::condition_variable stopChanged;
    bool stopping = false;
    int accepted = 0;
    std::set<int> openFds;
    std::vector<std::thread> connectionThreads;
};
} // namespace orvo::test
