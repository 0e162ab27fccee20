/*
 * Serves one HTTP request per connection with blocking calls and lets a test's handler write the
 * raw answer. TestServerCore accepts the sockets and runs the lambda given to start() on a thread
 * for each connection; the lambda does the TLS handshake if there is a context and then calls
 * Impl::serve. That reads the request through an Exchange, adds a copy to the shared list under a
 * lock, and calls the handler. Handlers for different connections can therefore run at the same
 * time.
 */
#include "support/LocalHttpServer.h"

#include "support/TestServerCore.h"

// GCC sees uninitialised reads in Beast's inlined parser where there are none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cctype>

namespace orvo::test
{
namespace
{
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

bool sameName (const std::string& a, const std::string& b)
{
    // The size check comes first, since std::equal takes its length from a alone. The casts keep
    // bytes above 127 from reaching tolower as negative values.
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
}

template <typename Stream>
class Exchange final : public HttpExchange
{
public:
    Exchange (TestServerCore& server, Stream& s) : core (server), stream (s) {}

    // Reads one request, answering "Expect: 100-continue" on the way.
    bool readRequest()
    {
        http::request_parser<http::string_body> parser;
        // Raises Beast's default limit of 1 MiB for request bodies to 256 MiB, so that large
        // uploads can be tested.
        parser.body_limit (256u * 1024u * 1024u);
        beast::error_code ec;
        // Only the header is read here, because a client that sent "Expect: 100-continue" may hold
        // its body back until it is answered. Body bytes that arrive with the header stay in
        // buffer, so the second read must use the same buffer and parser.
        http::read_header (stream, buffer, parser, ec);
        if (ec)
            return false;

        const auto& head = parser.get();
        const auto expect = head[http::field::expect];
        if (beast::iequals (expect, "100-continue"))
        {
            seen.askedToContinue = true;
            if (! write ("HTTP/1.1 100 Continue\r\n\r\n"))
                return false;
        }
        // A request without a body is already complete after its header; ec then still holds the
        // success of the first read.
        if (! parser.is_done())
            http::read (stream, buffer, parser, ec);
        if (ec)
            return false;

        const auto& request = parser.get();
        seen.method = std::string (request.method_string());
        seen.target = std::string (request.target());
        // Repeated headers each get an entry of their own.
        for (const auto& field : request)
            seen.headers.emplace_back (std::string (field.name_string()), std::string (field.value()));
        seen.body = request.body();
        return true;
    }

    const SeenRequest& request() const override { return seen; }

    bool write (const std::string& bytes) override
    {
        beast::error_code ec;
        net::write (stream, net::buffer (bytes), ec);
        return ! ec;
    }

    void hold (std::chrono::milliseconds limit) override { core.waitForStop (limit); }

private:
    TestServerCore& core;
    Stream& stream;
    beast::flat_buffer buffer;
    SeenRequest seen;
};
} // namespace

std::string SeenRequest::header (const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (sameName (key, name))
            return value;
    return {};
}

bool SeenRequest::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(), [&] (const auto& h) { return sameName (h.first, name); });
}

struct LocalHttpServer::Impl
{
    explicit Impl (const TlsFiles* tls) : core (tls), secure (tls != nullptr) {}

    template <typename Stream>
    void serve (Stream& stream, const Handler& handler)
    {
        Exchange<Stream> exchange (core, stream);
        if (! exchange.readRequest())
            return;
        {
            // Recorded before the handler runs, so a client that has its answer will find its
            // request in requests(). The lock is released first, so a handler that holds the
            // connection does not block other connections.
            const std::lock_guard<std::mutex> l (lock);
            seen.push_back (exchange.request());
        }
        handler (exchange);
    }

    TestServerCore core;
    const bool secure;
    mutable std::mutex lock;
    std::vector<SeenRequest> seen;
};

LocalHttpServer::LocalHttpServer (Handler handler, const TlsFiles* tls) : impl (std::make_unique<Impl> (tls))
{
    // The lambda keeps this, so the server must outlive the threads; the destructor sees to that
    // by stopping first. All connections share the one handler, so state it captures needs its own
    // locking.
    impl->core.start ([this, handler = std::move (handler)] (TestServerCore::Socket& socket)
                      {
                          if (auto* context = impl->core.tlsContext())
                          {
                              // The TLS stream only refers to the socket, which the core still
                              // owns and closes. After a failed handshake the connection counts in
                              // connectionsAccepted() but leaves nothing in requests().
                              net::ssl::stream<TestServerCore::Socket&> stream (socket, *context);
                              beast::error_code ec;
                              stream.handshake (net::ssl::stream_base::server, ec);
                              if (! ec)
                                  impl->serve (stream, handler);
                          }
                          else
                          {
                              impl->serve (socket, handler);
                          }
                      });
}

LocalHttpServer::~LocalHttpServer()
{
    // Joins the threads while impl still exists, since they use its core, lock and list.
    stop();
}

int LocalHttpServer::port() const
{
    return impl->core.port();
}

std::string LocalHttpServer::root() const
{
    return (impl->secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string (port());
}

std::vector<SeenRequest> LocalHttpServer::requests() const
{
    const std::lock_guard<std::mutex> l (impl->lock);
    return impl->seen;
}

int LocalHttpServer::connectionsAccepted() const
{
    return impl->core.connectionsAccepted();
}

void LocalHttpServer::stop()
{
    impl->core.stop();
}

std::string LocalHttpServer::response (int status, const std::string& body, const std::string& contentType)
{
    // The length counts bytes, not characters: status 200 with body "{}" gives "HTTP/1.1 200
    // Answer" and "Content-Length: 2".
    return "HTTP/1.1 " + std::to_string (status) + " Answer\r\nContent-Type: " + contentType
           + "\r\nContent-Length: " + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
} // namespace orvo::test
