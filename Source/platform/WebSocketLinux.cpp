#include "platform/WebSocketLinux.h"

// GCC sees uninitialised reads in Beast's inlined parser where there are none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace WebSocketLinux
{
namespace
{
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto timeLimit = std::chrono::milliseconds (timeoutMs);
// How long close waits for the server's answer to its close frame.
constexpr auto closeWait = std::chrono::milliseconds (1000);
// Charged for each queued message beside its bytes, so that a flood of empty
// messages is bounded too.
constexpr std::size_t entryOverhead = 64;
// The read buffer keeps no more than this between messages.
constexpr std::size_t keptReadBuffer = 65536;

struct Target
{
    bool secure = false;
    bool hostIsAddress = false;
    std::string host;       // as given to the resolver, the name check and SNI
    std::string port;
    std::string hostHeader; // host, with the port when it is not the scheme's own
    std::string path;       // path and query, at least "/"
};

bool hasControlOrSpace (const juce::String& text)
{
    for (auto c : text)
        if (c <= ' ' || c == 0x7f)
            return true;
    return false;
}

// Splits "http(s)://host[:port][/path][?query][#fragment]". Addresses with
// credentials are refused: nothing here sends them.
std::optional<Target> crackUrl (const juce::String& url)
{
    Target target;
    juce::String rest;
    if (url.startsWithIgnoreCase ("https://"))
    {
        target.secure = true;
        rest = url.substring (8);
    }
    else if (url.startsWithIgnoreCase ("http://"))
    {
        rest = url.substring (7);
    }
    else
    {
        return {};
    }

    auto authorityEnd = rest.indexOfAnyOf ("/?#");
    if (authorityEnd < 0)
        authorityEnd = rest.length();
    const auto authority = rest.substring (0, authorityEnd);
    auto path = rest.substring (authorityEnd).upToFirstOccurrenceOf ("#", false, false);
    if (! path.startsWithChar ('/'))
        path = "/" + path;

    juce::String host, port;
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return {};
        host = authority.substring (1, close);
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty() && ! after.startsWithChar (':'))
            return {};
        port = after.substring (1);
        if (after.isNotEmpty() && port.isEmpty())
            return {};
    }
    else
    {
        const auto colon = authority.lastIndexOfChar (':');
        host = colon < 0 ? authority : authority.substring (0, colon);
        port = colon < 0 ? juce::String() : authority.substring (colon + 1);
        if (colon >= 0 && port.isEmpty())
            return {};
    }

    if (host.isEmpty() || host.length() > 255 || host.containsAnyOf ("@[]/\\") || hasControlOrSpace (host))
        return {};
    if (path.length() > 2048 || hasControlOrSpace (path))
        return {};

    const auto defaultPort = target.secure ? 443 : 80;
    if (port.isNotEmpty())
    {
        if (port.length() > 5 || ! port.containsOnly ("0123456789") || port.getIntValue() < 1 || port.getIntValue() > 65535)
            return {};
    }
    const auto portNumber = port.isEmpty() ? defaultPort : port.getIntValue();

    target.host = host.toStdString();
    target.port = std::to_string (portNumber);
    beast::error_code ec;
    const auto address = net::ip::make_address (target.host, ec);
    target.hostIsAddress = ! ec;
    target.hostHeader = (target.hostIsAddress && address.is_v6()) ? "[" + target.host + "]" : target.host;
    if (portNumber != defaultPort)
        target.hostHeader += ":" + target.port;
    target.path = path.toStdString();
    return target;
}

// Name look-up within the time limit. getaddrinfo can't be cancelled, so a
// name is looked up on a thread of its own that may finish after the wait.
std::optional<tcp::resolver::results_type> resolveWithin (const Target& target)
{
    {
        net::io_context io;
        tcp::resolver resolver (io);
        beast::error_code ec;
        auto literal = resolver.resolve (target.host, target.port,
                                         tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
        if (! ec && ! literal.empty())
            return literal;
    }

    struct Lookup
    {
        std::mutex lock;
        std::condition_variable finishedChanged;
        bool finished = false;
        std::optional<tcp::resolver::results_type> results;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread ([lookup, host = target.host, port = target.port]
                 {
                     net::io_context io;
                     tcp::resolver resolver (io);
                     beast::error_code ec;
                     auto results = resolver.resolve (host, port, ec);
                     const std::lock_guard<std::mutex> l (lookup->lock);
                     if (! ec && ! results.empty())
                         lookup->results = std::move (results);
                     lookup->finished = true;
                     lookup->finishedChanged.notify_all();
                 })
        .detach();

    std::unique_lock<std::mutex> l (lookup->lock);
    lookup->finishedChanged.wait_for (l, timeLimit, [&] { return lookup->finished; });
    return lookup->results;
}

// One send handed to the socket's thread. It owns a copy of the bytes, so a
// sender that gives up waiting leaves nothing dangling.
struct PendingSend
{
    std::vector<unsigned char> bytes;
    bool isText = false;
    std::mutex lock;
    std::condition_variable finishedChanged;
    bool finished = false;
    bool ok = false;

    void finish (bool succeeded)
    {
        const std::lock_guard<std::mutex> l (lock);
        ok = succeeded;
        finished = true;
        finishedChanged.notify_all();
    }
};
} // namespace

// What every socket shares, whatever its stream: the queue of received
// messages, the user's side of send and close, and the socket's thread. The
// stream itself is touched only on that thread (and, before it starts, by
// connect on the caller's thread).
class Socket : public Platform::WebSocket
{
public:
    bool send (const void* data, juce::uint32 size, bool isText) override
    {
        const std::lock_guard<std::mutex> sl (sendLock);
        if (shutDown || broken || closed || ! thread.joinable() || (data == nullptr && size > 0))
            return false;

        auto pending = std::make_shared<PendingSend>();
        const auto* bytes = static_cast<const unsigned char*> (data);
        pending->bytes.assign (bytes, bytes + size);
        pending->isText = isText;
        net::post (io, [this, pending] { startWrite (pending); });

        std::unique_lock<std::mutex> l (pending->lock);
        if (pending->finishedChanged.wait_for (l, timeLimit, [&] { return pending->finished; }))
            return pending->ok;

        // The peer stopped reading. Half a message can't be taken back, so the
        // socket ends here.
        broken = true;
        net::post (io, [this] { abort(); });
        return false;
    }

    int receive (juce::MemoryBlock& message, bool& isText, int timeoutMs) override
    {
        std::unique_lock<std::mutex> l (queueLock);
        if (queue.empty() && ! closed && timeoutMs > 0)
            queueChanged.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return ! queue.empty() || closed; });

        if (queue.empty())
            return closed ? -1 : 0;

        auto& entry = queue.front();
        queuedBytes -= entry.bytes.getSize() + entryOverhead;
        message = std::move (entry.bytes);
        isText = entry.isText;
        queue.pop_front();

        if (readPaused && queuedBytes < maxQueuedBytes)
        {
            readPaused = false;
            net::post (io, [this]
                       {
                           if (! readerDone && ! reading)
                               startRead();
                       });
        }
        return 1;
    }

    int closeStatus() const override { return closeStatusCode.load(); }

    void close() override
    {
        const std::lock_guard<std::mutex> sl (sendLock);
        if (shutDown)
            return;
        shutDown = true;
        markClosed (false);

        if (thread.joinable())
        {
            if (! broken && ! readerDone)
            {
                net::post (io, [this] { startClose(); });
                std::unique_lock<std::mutex> l (queueLock);
                queueChanged.wait_for (l, closeWait, [this] { return readerDone.load(); });
            }
            net::post (io, [this]
                       {
                           abort();
                           io.stop();
                       });
            thread.join();
        }
        markClosed (true);
    }

protected:
    Socket() = default;

    // Runs the socket's work on the caller's thread until finished is set:
    // connect uses it before the socket's thread starts.
    void runUntil (const bool& finished)
    {
        while (! finished && io.run_one() > 0)
        {
        }
        if (io.stopped())
            io.restart();
    }

    void startThread()
    {
        work.emplace (net::make_work_guard (io));
        net::post (io, [this] { startRead(); });
        thread = std::thread ([this] { io.run(); });
    }

    // On the socket's thread. Each read, write and close ends with one of the
    // calls below.
    virtual void startRead() = 0;
    virtual void startWrite (std::shared_ptr<PendingSend> pending) = 0;
    virtual void startClose() = 0;
    // Closes the TCP connection: every pending operation ends at once.
    virtual void abort() = 0;

    // A whole message came in; true while the queue has room for more.
    bool messageArrived (juce::MemoryBlock&& bytes, bool isText)
    {
        const std::lock_guard<std::mutex> l (queueLock);
        queuedBytes += bytes.getSize() + entryOverhead;
        queue.push_back ({ std::move (bytes), isText });
        queueChanged.notify_all();
        if (queuedBytes < maxQueuedBytes)
            return true;
        readPaused = true;
        return false;
    }

    // The reader ended; serverStatus is the status of the server's close
    // frame, 0 when none came.
    void readerEnded (int serverStatus)
    {
        if (serverStatus != 0)
            closeStatusCode = serverStatus;
        markClosed (true);
    }

    net::io_context io;
    bool reading = false; // on the socket's thread only

private:
    struct Entry
    {
        juce::MemoryBlock bytes;
        bool isText = false;
    };

    void markClosed (bool readerEnded)
    {
        const std::lock_guard<std::mutex> l (queueLock);
        closed = true;
        if (readerEnded)
            readerDone = true;
        queueChanged.notify_all();
    }

    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::thread thread;

    std::mutex sendLock;
    bool shutDown = false; // under sendLock
    bool broken = false;   // under sendLock: a send gave up and ended the socket

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Entry> queue;
    std::size_t queuedBytes = 0; // under queueLock
    bool readPaused = false;     // under queueLock

    std::atomic<bool> closed { false };
    std::atomic<bool> readerDone { false };
    std::atomic<int> closeStatusCode { 0 };
};

namespace
{
template <bool secure>
struct StreamOf
{
    using type = websocket::stream<beast::tcp_stream>;
};

template <>
struct StreamOf<true>
{
    using type = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
};

template <bool secure>
class Connection final : public Socket
{
public:
    explicit Connection (Target t)
        requires (! secure)
        : target (std::move (t)), ws (io)
    {
    }

    explicit Connection (Target t)
        requires secure
        : target (std::move (t)), tls (makeTlsContext()), ws (io, tls)
    {
    }

    ~Connection() override { close(); }

    // Connects, shakes hands and upgrades on the caller's thread, then starts
    // the socket's thread; true when the server answered 101. httpStatus gets
    // the status of any answer.
    bool open (const tcp::resolver::results_type& addresses, int& httpStatus)
    {
        beast::get_lowest_layer (ws).expires_after (timeLimit);
        beast::get_lowest_layer (ws).async_connect (addresses, [this] (beast::error_code ec, const tcp::endpoint&)
                                                    {
                                                        if (ec)
                                                            opening.finished = true;
                                                        else
                                                            secureThenUpgrade();
                                                    });
        runUntil (opening.finished);
        httpStatus = opening.httpStatus;
        if (opening.upgraded)
            startThread();
        return opening.upgraded;
    }

private:
    static ssl::context makeTlsContext()
    {
        ssl::context context (ssl::context::tls_client);
        beast::error_code ec;
        context.set_default_verify_paths (ec);
        context.set_verify_mode (ssl::verify_peer, ec);
        SSL_CTX_set_min_proto_version (context.native_handle(), TLS1_2_VERSION);
        return context;
    }

    void secureThenUpgrade()
    {
        if constexpr (secure)
        {
            auto& stream = ws.next_layer();
            if (! target.hostIsAddress)
                SSL_set_tlsext_host_name (stream.native_handle(), target.host.c_str());
            beast::error_code ec;
            stream.set_verify_callback (ssl::host_name_verification (target.host), ec);
            beast::get_lowest_layer (ws).expires_after (timeLimit);
            stream.async_handshake (ssl::stream_base::client, [this] (beast::error_code handshakeError)
                                    {
                                        if (handshakeError)
                                            opening.finished = true;
                                        else
                                            upgrade();
                                    });
        }
        else
        {
            upgrade();
        }
    }

    void upgrade()
    {
        ws.set_option (websocket::stream_base::decorator ([] (websocket::request_type& request)
                                                          { request.set (beast::http::field::user_agent, "Orvo"); }));
        ws.read_message_max (maxMessageBytes);
        ws.auto_fragment (false);
        // Stays 0 unless a whole answer was read.
        response.result (0u);
        beast::get_lowest_layer (ws).expires_after (timeLimit);
        ws.async_handshake (response, target.hostHeader, target.path, [this] (beast::error_code ec)
                            {
                                opening.httpStatus = (int) response.result_int();
                                if (! ec)
                                {
                                    opening.upgraded = true;
                                    // From here on the WebSocket's own timer bounds only the
                                    // closing handshake; a quiet connection may stay open.
                                    beast::get_lowest_layer (ws).expires_never();
                                    websocket::stream_base::timeout limits;
                                    limits.handshake_timeout = timeLimit;
                                    limits.idle_timeout = websocket::stream_base::none();
                                    limits.keep_alive_pings = false;
                                    ws.set_option (limits);
                                }
                                opening.finished = true;
                            });
    }

    void startRead() override
    {
        reading = true;
        ws.async_read (readBuffer, [this] (beast::error_code ec, std::size_t)
                       {
                           reading = false;
                           if (ec)
                           {
                               readerEnded (ws.reason().code);
                               return;
                           }
                           const auto bytes = readBuffer.cdata();
                           juce::MemoryBlock message (bytes.data(), bytes.size());
                           readBuffer.consume (readBuffer.size());
                           if (readBuffer.capacity() > keptReadBuffer)
                               readBuffer.shrink_to_fit();
                           if (messageArrived (std::move (message), ws.got_text()))
                               startRead();
                       });
    }

    void startWrite (std::shared_ptr<PendingSend> pending) override
    {
        if (! ws.is_open())
        {
            pending->finish (false);
            return;
        }
        ws.text (pending->isText);
        ws.async_write (net::buffer (pending->bytes), [pending] (beast::error_code ec, std::size_t written)
                        { pending->finish (! ec && written == pending->bytes.size()); });
    }

    void startClose() override
    {
        if (! ws.is_open())
            return;
        ws.async_close (websocket::close_code::normal, [this] (beast::error_code)
                        {
                            // A paused reader has no read of its own to end.
                            if (! reading)
                                readerEnded (ws.reason().code);
                        });
    }

    void abort() override { beast::get_lowest_layer (ws).close(); }

    struct Opening
    {
        bool finished = false;
        bool upgraded = false;
        int httpStatus = 0;
    };

    const Target target;
    Opening opening;
    ssl::context tls { ssl::context::tls_client };
    typename StreamOf<secure>::type ws;
    websocket::response_type response;
    beast::flat_buffer readBuffer;
};

template <bool secure>
std::unique_ptr<Platform::WebSocket> openConnection (const Target& target, const tcp::resolver::results_type& addresses,
                                                     int& httpStatus)
{
    auto socket = std::make_unique<Connection<secure>> (target);
    if (! socket->open (addresses, httpStatus))
        return {};
    return socket;
}
} // namespace

juce::String mapScheme (const juce::String& url)
{
    if (url.startsWithIgnoreCase ("wss://"))
        return "https://" + url.substring (6);
    if (url.startsWithIgnoreCase ("ws://"))
        return "http://" + url.substring (5);
    return url;
}

std::unique_ptr<Platform::WebSocket> connect (const juce::String& url, int& httpStatus)
{
    httpStatus = 0;
    const auto target = crackUrl (mapScheme (url));
    if (! target)
        return {};
    const auto addresses = resolveWithin (*target);
    if (! addresses)
        return {};
    if (target->secure)
        return openConnection<true> (*target, *addresses, httpStatus);
    return openConnection<false> (*target, *addresses, httpStatus);
}
} // namespace WebSocketLinux
