/*
 * Serves a page over HTTP on the loopback interface and exchanges JSON frames with it over a
 * WebSocket. One io thread accepts connections and runs the sessions; the handler is called on the
 * message thread, and answers and outgoing frames are posted back to the io thread. A request is
 * read by an HttpSession, checked by Core::admit, then answered through the handler or turned into
 * a WebSocketSession, which becomes the current page and displaces the one before. Sessions keep
 * themselves alive through their pending callbacks, while Core holds them weakly. Listening must
 * succeed before the thread starts, and stop() belongs on the message thread.
 */
#include "platform/web/BridgeServer.h"

#include "foundation/JsonGuard.h"

// GCC sees uninitialised optionals inside Beast's parser that are not there
// (with the sanitizers' instrumentation).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/random.h>
#include <thread>
#include <vector>

namespace Platform
{
namespace
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Applied afresh to reading a request and to writing its response, so it also bounds how long a
// kept-alive connection may sit idle between requests.
constexpr auto requestDeadline = std::chrono::seconds (30);
// What admit leaves of the target once the token is cut off. It has to match the address the
// bridge script derives from its own location.
constexpr std::string_view socketPath = "/__bridge__/socket";
constexpr int tokenHexDigits = 32;

// Draws 16 random bytes from the kernel and writes them as 32 hex digits, with a group size of 0
// so that no spaces come between them. Gives an empty string if the kernel refuses, which start()
// recognises by its length.
juce::String makeToken()
{
    unsigned char bytes[tokenHexDigits / 2];
    std::size_t got = 0;

    while (got < sizeof (bytes))
    {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from what it has: after 10 of 16 bytes it asks for the other 6.
        const auto n = getrandom (bytes + got, sizeof (bytes) - got, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += (std::size_t) n;
    }

    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guessed token was right.
bool sameSecret (std::string_view a, std::string_view b) noexcept
{
    // admit passes exactly 32 characters against a secret of 32, so this early return gives away
    // nothing about the token's content.
    if (a.size() != b.size())
        return false;

    // volatile keeps the compiler from leaving the loop once a difference is known.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = (unsigned char) (difference | (unsigned char) (a[i] ^ b[i]));

    return difference == 0;
}

// Copies nothing: the result is valid only while the request it points into lives.
std::string_view view (beast::string_view s) noexcept { return { s.data(), s.size() }; }

class Core;

// A connection the server can close at shutdown.
class Connection
{
public:
    virtual ~Connection() = default;
    virtual void abort() = 0;
};

using Request = http::request<http::empty_body>;

// The page's socket after the upgrade, used on the io thread only. It always has a read pending
// once accepted, and at most one write; closing the socket makes both finish with an error, and
// that is how a session winds down and releases itself.
class WebSocketSession final : public Connection, public std::enable_shared_from_this<WebSocketSession>
{
public:
    WebSocketSession (Core& owner, beast::tcp_stream&& stream);
    ~WebSocketSession() override;

    void accept (Request request);
    void queue (std::shared_ptr<const std::string> frame);
    void abort() override;

private:
    void onAccept (beast::error_code ec);
    void readNext();
    void onRead (beast::error_code ec);
    void writeNext();
    void ended();

    Core& core;
    websocket::stream<beast::tcp_stream> socket;
    beast::flat_buffer buffer;
    // The front frame is the one being written and must stay here until its write completes, since
    // the operation refers to its bytes. unsentBytes counts that frame too.
    std::deque<std::shared_ptr<const std::string>> unsent;
    std::size_t unsentBytes = 0;
    bool writing = false, hasEnded = false;
    // 0 until the handshake has succeeded; real ids start at 1.
    std::uint64_t page = 0;
};

// One HTTP connection, handling one request at a time: readNext, onRead, handle, then a response
// through write, which goes back to readNext or closes. The next request is not read before the
// current one is answered.
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (Core& owner, tcp::socket&& socket);
    ~HttpSession() override;

    void start() { readNext(); }
    void respond (std::optional<BridgeServer::Reply> reply, unsigned version, bool keepAlive);
    void abort() override;

private:
    void readNext();
    void onRead (beast::error_code ec);
    void handle (Request request);
    void sendStatus (http::status status, const Request& request);
    void write (std::shared_ptr<http::response<http::string_body>> response);

    Core& core;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    // A parser serves a single message, so readNext makes a new one for each request.
    std::optional<http::request_parser<http::empty_body>> parser;
    // Owns the response while async_write is still reading from it.
    std::shared_ptr<http::response<http::string_body>> pending;
};

// The server itself and the state its sessions share. Sessions hold a plain reference to it, which
// works because the io context that keeps their callbacks is a member, and calls waiting on the
// message thread hold the server as well.
class Core final : public BridgeServer, public std::enable_shared_from_this<Core>
{
public:
    Core (Handler& h, const Limits& l, juce::String t)
        : limits (l), secret (std::move (t)), secretText (secret.toStdString()), handler (&h)
    {
    }

    ~Core() override { stopThread(); }

    // Tries the preferred ports in turn, then lets the system choose. With firstPort 5000 and
    // portCount 3 that is 5000, 5001, 5002 and then port 0, meaning any free one.
    bool listen()
    {
        for (int i = 0; i < limits.portCount; ++i)
            if (bindTo (limits.firstPort + i))
                return true;

        return bindTo (0);
    }

    void startThread()
    {
        // The accept must be pending before run() starts, as an io context without work returns
        // from run() at once.
        acceptNext();
        thread = std::thread ([this] {
            pthread_setname_np (pthread_self(), "Orvo bridge");
            io.run();
            std::lock_guard<std::mutex> lock (runLock);
            runEnded = true;
            runEndedSignal.notify_all();
        });
    }

    int port() const noexcept override { return boundPort; }
    const juce::String& token() const noexcept override { return secret; }

    // May be called from any thread. The page id is compared on the io thread when the frame's
    // turn comes, so a frame meant for page 1 is dropped, not delivered to page 2, if the page
    // changed in between.
    void send (std::uint64_t page, std::string frame) override
    {
        auto shared = std::make_shared<const std::string> (std::move (frame));
        asio::post (io, [this, page, shared] {
            if (auto current = currentPage.lock(); current != nullptr && page == currentPageId)
                current->queue (shared);
        });
    }

    void stop() override
    {
        // Cleared first, so that calls already waiting on the message thread find no handler and
        // do nothing.
        handler = nullptr;
        stopThread();
    }

    //==========================================================================
    // The io thread's side.

    const Limits limits;

    // The checks every request passes before anything else sees it: exactly
    // one Host naming this port on 127.0.0.1, an Origin (when sent; always for
    // a WebSocket) that is this origin, and the token as the first segment.
    // On success, path is the rest of the target from its "/".
    http::status admit (const Request& request, bool upgrade, std::string& path) const
    {
        if (request.count (http::field::host) != 1 || view (request[http::field::host]) != hostText)
            return http::status::forbidden;

        const auto origins = request.count (http::field::origin);
        if (origins > 1 || (upgrade && origins == 0)
            || (origins == 1 && view (request[http::field::origin]) != originText))
            return http::status::forbidden;

        const auto target = view (request.target());
        // The shortest target is "/", 32 digits and "/", 34 characters in all. The size is tested
        // first because the indexing and substr after it rely on it.
        if (target.size() < (std::size_t) tokenHexDigits + 2 || target[0] != '/'
            || target[(std::size_t) tokenHexDigits + 1] != '/'
            || ! sameSecret (target.substr (1, (std::size_t) tokenHexDigits), secretText))
            return http::status::forbidden;

        // Starts at index 33, the second slash: the token followed by "/index.html" leaves
        // "/index.html".
        path.assign (target.substr ((std::size_t) tokenHexDigits + 1));
        return http::status::ok;
    }

    static bool isSocketPath (const std::string& path) { return path == socketPath; }

    // The floor the page may narrow with its own policy.
    const std::string& securityPolicy() const noexcept { return policyText; }

    bool mayConnect() const noexcept { return liveConnections.load() < limits.maxConnections; }

    void connectionOpened (const std::shared_ptr<Connection>& c)
    {
        // Counts sessions, not sockets, and is undone by the session's destructor, so each session
        // must be reported here exactly once. During an upgrade the HttpSession and its
        // WebSocketSession both count until the first is gone.
        ++liveConnections;
        connections.push_back (c);
        // Forget the ones that have gone, now and then.
        if (connections.size() > 64)
            connections.erase (std::remove_if (connections.begin(), connections.end(),
                                               [] (auto& w) { return w.expired(); }),
                               connections.end());
    }

    void connectionClosed() noexcept { --liveConnections; }

    std::uint64_t pageAccepted (const std::shared_ptr<WebSocketSession>& session)
    {
        // Closing the older socket only makes its pending read fail later, so the handler hears
        // pageOpened for the new page before pageClosed for the old one.
        if (auto older = currentPage.lock())
            older->abort();

        currentPage = session;
        currentPageId = ++lastPageId;
        onMessageThread ([id = currentPageId] (Handler& h) { h.pageOpened (id); });
        return currentPageId;
    }

    void pageEnded (std::uint64_t page)
    {
        // A displaced page ends after its successor has taken over. If page 1 ends while page 2 is
        // current, page 2 stays current and only the handler is told about page 1.
        if (page == currentPageId)
        {
            currentPage.reset();
            currentPageId = 0;
        }
        onMessageThread ([page] (Handler& h) { h.pageClosed (page); });
    }

    void pageSent (std::uint64_t page, std::string text)
    {
        // Beast has checked that a text frame is UTF-8.
        auto frame = parseJsonSafely (juce::String::fromUTF8 (text.data(), (int) text.size()));
        // The text is parsed on the io thread, so the message thread receives a finished value.
        onMessageThread ([page, frame = std::move (frame)] (Handler& h) { h.pageMessage (page, frame); });
    }

    // The session waits for the message thread without an operation of its
    // own pending, so the call holds it.
    void serve (std::shared_ptr<HttpSession> session, std::string path, unsigned version, bool keepAlive)
    {
        // The reply returns through the io context because the session's stream may only be
        // touched there. If the server has stopped by the time this runs, the session is simply
        // released and its socket closes unanswered.
        onMessageThread ([this, session, path = std::move (path), version, keepAlive] (Handler& h) {
            auto reply = h.serveRequest (juce::String::fromUTF8 (path.data(), (int) path.size()));
            asio::post (io, [session, reply = std::move (reply), version, keepAlive]() mutable {
                session->respond (std::move (reply), version, keepAlive);
            });
        });
    }

private:
    bool bindTo (int port)
    {
        beast::error_code ec;
        acceptor.open (tcp::v4(), ec);
        if (ec)
            return false;
        acceptor.set_option (asio::socket_base::reuse_address (true), ec);
        acceptor.bind ({ asio::ip::address_v4::loopback(), (unsigned short) port }, ec);
        if (! ec)
            acceptor.listen (asio::socket_base::max_listen_connections, ec);
        // The acceptor has to be closed again, or open() would fail for the next port that
        // listen() tries.
        if (ec)
        {
            beast::error_code ignored;
            acceptor.close (ignored);
            return false;
        }

        // Asked of the socket because the port passed in may have been 0. These values are written
        // before the io thread exists and not changed afterwards, so both threads read them
        // without a lock.
        boundPort = acceptor.local_endpoint().port();
        hostText = "127.0.0.1:" + std::to_string (boundPort);
        originText = "http://" + hostText;
        policyText = "default-src 'self'; connect-src 'self' ws://" + hostText
                     + "; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'"
                       "; img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:"
                       "; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'none'"
                       "; frame-ancestors 'none'";
        return true;
    }

    // Keeps one accept pending by calling itself after each connection; the chain ends when
    // stopThread closes the acceptor.
    void acceptNext()
    {
        acceptor.async_accept (io, [this] (beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || ! acceptor.is_open())
                return;

            if (ec)
            {
                // Out of descriptors, say: try again a little later rather than spin.
                retryAccept.expires_after (std::chrono::milliseconds (100));
                // The wait may already have expired when stopThread cancels it, so the acceptor is
                // checked as well as the error.
                retryAccept.async_wait ([this] (beast::error_code waitError) {
                    if (! waitError && acceptor.is_open())
                        acceptNext();
                });
                return;
            }

            // At the limit the connection is still accepted and then closed at once, so the client
            // doesn't hang in the backlog. With maxConnections 2, a third one is dropped until a
            // session ends.
            if (mayConnect())
            {
                auto session = std::make_shared<HttpSession> (*this, std::move (socket));
                connectionOpened (session);
                session->start();
            }
            else
            {
                beast::error_code ignored;
                socket.close (ignored);
            }
            acceptNext();
        });
    }

    // Runs f with the handler on the message thread, unless the server has
    // stopped by then. The call keeps the server (and so the io context)
    // alive until it has run.
    template <typename Fn>
    void onMessageThread (Fn&& f)
    {
        // The handler is tested when the call runs, not when it is queued, since stop() may come
        // in between.
        juce::MessageManager::callAsync ([self = shared_from_this(), f = std::forward<Fn> (f)]() mutable {
            if (self->handler != nullptr)
                f (*self->handler);
        });
    }

    void stopThread()
    {
        // Nothing to do if the thread never started or stop() has already joined it, so the
        // destructor can call this again.
        if (! thread.joinable())
            return;

        // Closing is posted because the acceptor, timer and sockets belong to the io thread.
        // Pending operations then finish with errors, their callbacks let go of the sessions, and
        // run() is left without work.
        asio::post (io, [this] {
            beast::error_code ignored;
            acceptor.close (ignored);
            retryAccept.cancel();
            for (auto& weak : connections)
                if (auto c = weak.lock())
                    c->abort();
            connections.clear();
        });

        // Closed connections let run() end by itself; a straggler may not hold it up.
        {
            // This lock must be released before join(): the io thread takes it after run()
            // returns, and holding it here would leave both waiting for each other.
            std::unique_lock<std::mutex> lock (runLock);
            if (! runEndedSignal.wait_for (lock, std::chrono::seconds (2), [this] { return runEnded; }))
                io.stop();
        }
        thread.join();
    }

    const juce::String secret;
    const std::string secretText;
    // Message thread only.
    Handler* handler;

    // io thread only.
    std::vector<std::weak_ptr<Connection>> connections;
    std::weak_ptr<WebSocketSession> currentPage;
    std::uint64_t currentPageId = 0, lastPageId = 0;
    // Atomic because serve's call can drop the last reference to a session on the message thread,
    // where the destructor then lowers the count.
    std::atomic<int> liveConnections { 0 };

    int boundPort = 0;
    std::string hostText, originText, policyText;

    std::mutex runLock;
    std::condition_variable runEndedSignal;
    // Guarded by runLock. It lets the wait succeed even if run() ended before the waiting began.
    bool runEnded = false;

    // Declared after everything the sessions reach, so that sessions that the
    // io context still holds at its destruction find it all intact.
    asio::io_context io { 1 };
    tcp::acceptor acceptor { io };
    asio::steady_timer retryAccept { io };
    std::thread thread;
};

//==============================================================================
HttpSession::HttpSession (Core& owner, tcp::socket&& socket)
    : core (owner), stream (std::move (socket))
{
}

HttpSession::~HttpSession() { core.connectionClosed(); }

void HttpSession::abort()
{
    beast::error_code ignored;
    stream.socket().close (ignored);
}

void HttpSession::readNext()
{
    parser.emplace();
    parser->header_limit (core.limits.maxHeaderBytes);
    parser->body_limit (0);
    stream.expires_after (requestDeadline);
    // The buffer outlives each request, as a read may already have taken in the start of the next
    // one. The captured pointer keeps the session alive until the read finishes.
    http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t) {
        self->onRead (ec);
    });
}

void HttpSession::onRead (beast::error_code ec)
{
    if (ec)
    {
        // Covers the end of a kept-alive connection, the deadline, oversized
        // headers and any body: the connection just closes.
        abort();
        return;
    }

    handle (parser->release());
}

void HttpSession::handle (Request request)
{
    const bool upgrade = websocket::is_upgrade (request);
    std::string path;

    // Comes before the path and the method are looked at, so a request without the right token
    // gets 403 whatever it asks for.
    if (const auto verdict = core.admit (request, upgrade, path); verdict != http::status::ok)
        return sendStatus (verdict, request);

    if (upgrade)
    {
        if (! Core::isSocketPath (path))
            return sendStatus (http::status::not_found, request);

        // The WebSocket stream has its own timeouts, and the deadline left from reading the
        // request would otherwise cut the connection off.
        stream.expires_never();
        // The socket moves to the new session. This one starts no further operation and goes away
        // once its callback returns.
        auto session = std::make_shared<WebSocketSession> (core, std::move (stream));
        core.connectionOpened (session);
        session->accept (std::move (request));
        return;
    }

    if (request.method() != http::verb::get)
        return sendStatus (http::status::method_not_allowed, request);

    stream.expires_after (requestDeadline);
    core.serve (shared_from_this(), std::move (path), request.version(), request.keep_alive());
}

// Answers a request the handler never sees. The connection closes afterwards, because keep_alive
// is off and write acts on that.
void HttpSession::sendStatus (http::status status, const Request& request)
{
    auto response = std::make_shared<http::response<http::string_body>> (status, request.version());
    response->set (http::field::content_type, "text/plain; charset=utf-8");
    response->set (http::field::cache_control, "no-store");
    response->set ("X-Content-Type-Options", "nosniff");
    response->set ("Referrer-Policy", "no-referrer");
    if (status == http::status::method_not_allowed)
        response->set (http::field::allow, "GET");
    response->body() = std::string (http::obsolete_reason (status)) + "\n";
    response->keep_alive (false);
    response->prepare_payload();
    write (std::move (response));
}

// Turns the handler's reply into a response; no reply becomes a 404, which still honours
// keep-alive. For example, a type of "text/html" followed by a line break goes out as "text/html",
// and one made only of controls falls back to the generic binary type.
void HttpSession::respond (std::optional<BridgeServer::Reply> reply, unsigned version, bool keepAlive)
{
    const auto status = reply.has_value() ? http::status::ok : http::status::not_found;
    auto response = std::make_shared<http::response<http::string_body>> (status, version);

    std::string type = reply.has_value() ? reply->mimeType : std::string ("text/plain; charset=utf-8");
    // A header value may not carry line breaks or other controls.
    type.erase (std::remove_if (type.begin(), type.end(), [] (char c) { return (unsigned char) c < 32 || c == 127; }),
                type.end());
    if (type.empty())
        type = "application/octet-stream";

    response->set (http::field::content_type, type);
    response->set (http::field::cache_control, "no-store");
    response->set ("X-Content-Type-Options", "nosniff");
    response->set ("Referrer-Policy", "no-referrer");
    response->set ("Content-Security-Policy", core.securityPolicy());
    response->set ("Cross-Origin-Resource-Policy", "same-origin");
    response->body() = reply.has_value() ? std::move (reply->body) : std::string ("Not Found\n");
    response->keep_alive (keepAlive);
    // Sets the length from the body, so it must come after the body is in place.
    response->prepare_payload();
    write (std::move (response));
}

void HttpSession::write (std::shared_ptr<http::response<http::string_body>> response)
{
    pending = std::move (response);
    stream.expires_after (requestDeadline);
    http::async_write (stream, *pending, [self = shared_from_this()] (beast::error_code ec, std::size_t) {
        // Read before pending is reset, since the flag lives in the response.
        const bool again = ! ec && self->pending->keep_alive();
        self->pending.reset();
        if (again)
            self->readNext();
        else
            self->abort();
    });
}

//==============================================================================
WebSocketSession::WebSocketSession (Core& owner, beast::tcp_stream&& stream)
    : core (owner), socket (std::move (stream))
{
}

WebSocketSession::~WebSocketSession() { core.connectionClosed(); }

void WebSocketSession::accept (Request request)
{
    // Beast's server settings ping a silent peer and end the connection if nothing comes back, so
    // a page that vanished without closing is noticed.
    socket.set_option (websocket::stream_base::timeout::suggested (beast::role_type::server));
    socket.read_message_max (core.limits.maxMessageBytes);
    // Takes the request already read by the HttpSession; the overload without it would wait for
    // another one on the stream.
    socket.async_accept (request, [self = shared_from_this()] (beast::error_code ec) { self->onAccept (ec); });
}

void WebSocketSession::onAccept (beast::error_code ec)
{
    // No page id exists yet, so the handler hears nothing of a failed handshake.
    if (ec)
        return abort();

    // Registering before the first read puts pageOpened ahead of any pageMessage for this page.
    page = core.pageAccepted (shared_from_this());
    readNext();
}

void WebSocketSession::readNext()
{
    socket.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->onRead (ec); });
}

void WebSocketSession::onRead (beast::error_code ec)
{
    if (ec || ! socket.got_text())
    {
        // An oversized message has been refused with a close frame by now;
        // binary frames are not part of the protocol.
        abort();
        ended();
        return;
    }

    core.pageSent (page, beast::buffers_to_string (buffer.data()));
    // Without this the next message would be appended to the one just handled.
    buffer.consume (buffer.size());
    readNext();
}

void WebSocketSession::queue (std::shared_ptr<const std::string> frame)
{
    if (hasEnded)
        return;

    unsentBytes += frame->size();
    unsent.push_back (std::move (frame));

    // The frame in flight counts too: with a limit of 100, 60 bytes being written and 50 new ones
    // make 110 and end the session.
    if (unsentBytes > core.limits.maxUnsentBytes)
    {
        // The page has stopped reading.
        abort();
        ended();
        return;
    }

    if (! writing)
        writeNext();
}

// Sends the queue one frame at a time, each completion starting the next, because Beast allows
// only one write in progress on a stream. This also keeps the frames in order.
void WebSocketSession::writeNext()
{
    if (unsent.empty() || hasEnded)
    {
        writing = false;
        return;
    }

    writing = true;
    socket.text (true);
    socket.async_write (asio::buffer (*unsent.front()), [self = shared_from_this()] (beast::error_code ec, std::size_t) {
        if (! self->unsent.empty())
        {
            self->unsentBytes -= self->unsent.front()->size();
            self->unsent.pop_front();
        }
        if (ec)
        {
            self->writing = false;
            self->abort();
            self->ended();
            return;
        }
        self->writeNext();
    });
}

void WebSocketSession::abort()
{
    beast::error_code ignored;
    beast::get_lowest_layer (socket).socket().close (ignored);
}

// A single close can fail both the pending read and the pending write, and each path comes here;
// hasEnded makes sure that pageClosed is reported once.
void WebSocketSession::ended()
{
    if (hasEnded)
        return;

    hasEnded = true;
    if (page != 0)
        core.pageEnded (page);
}
} // namespace

// Gives null if no token could be made or no port opened. The handler is kept as a plain pointer,
// so it must live until stop() has been called.
std::shared_ptr<BridgeServer> BridgeServer::start (Handler& handler, const Limits& limits)
{
    auto secret = makeToken();
    if (secret.length() != tokenHexDigits)
        return nullptr;

    auto core = std::make_shared<Core> (handler, limits, std::move (secret));
    if (! core->listen())
        return nullptr;

    core->startThread();
    return core;
}
} // namespace Platform
