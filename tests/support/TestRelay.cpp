/*
 * Runs a test's script against each WebSocket connection, using blocking Beast calls.
 * TestServerCore supplies a socket on a thread of its own; the lambda in the constructor wraps it
 * in a Peer, does the TLS handshake if needed, reads the upgrade request and hands the Peer to the
 * script. The script looks at the request and then calls accept() or refuse(); messages can flow
 * only after accept(). The connection ends when the script returns.
 */
#include "support/TestRelay.h"

#include "support/TestServerCore.h"

// GCC sees uninitialised reads in Beast's inlined parser where there are none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#pragma GCC diagnostic pop

namespace orvo::test
{
namespace
{
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Stream is either a reference to the core's socket or a TLS stream around such a reference, so
// the core stays the owner of the socket. The constructor passes its remaining arguments on to
// build that layer.
template <typename Stream>
class Peer final : public RelayPeer
{
public:
    template <typename... Args>
    Peer (TestServerCore& server, Args&&... args) : core (server), ws (std::forward<Args> (args)...)
    {
    }

    Stream& nextLayer() { return ws.next_layer(); }

    // Reads the upgrade request; false when none came.
    bool readRequest()
    {
        beast::error_code ec;
        // Read as plain HTTP below the WebSocket layer, so that the script can see the target and
        // headers before it decides how to answer.
        http::read (ws.next_layer(), buffer, request, ec);
        return ! ec;
    }

    std::string target() const override { return std::string (request.target()); }

    std::string header (const std::string& name) const override
    {
        const auto found = request.find (name);
        return found == request.end() ? std::string() : std::string (found->value());
    }

    bool accept() override
    {
        beast::error_code ec;
        // The request has already been taken off the stream, so it is passed in rather than read
        // again.
        ws.accept (request, ec);
        return ! ec;
    }

    bool refuse (int status) override
    {
        http::response<http::string_body> response { static_cast<http::status> (status), request.version() };
        response.set (http::field::connection, "close");
        response.body() = "refused";
        // Sets the Content-Length from the body, here 7 for "refused".
        response.prepare_payload();
        beast::error_code ec;
        http::write (ws.next_layer(), response, ec);
        return ! ec;
    }

    bool send (const std::string& bytes, bool isText) override
    {
        beast::error_code ec;
        ws.text (isText);
        ws.write (net::buffer (bytes), ec);
        return ! ec;
    }

    bool sendInFragments (const std::string& bytes, bool isText, std::size_t pieceSize) override
    {
        ws.text (isText);
        // Without this Beast could split a piece into smaller frames of its own. The setting stays
        // off for later sends on this connection.
        ws.auto_fragment (false);
        for (std::size_t at = 0;;)
        {
            // Ten bytes with a pieceSize of 4 go out as frames of 4, 4 and 2 bytes, and only the
            // third, where 8 + 2 equals 10, is marked final. An empty message is one empty final
            // frame. For anything longer pieceSize must be above 0, or the position would not
            // advance.
            const auto piece = std::min (pieceSize, bytes.size() - at);
            const bool last = at + piece == bytes.size();
            beast::error_code ec;
            ws.write_some (last, net::buffer (bytes.data() + at, piece), ec);
            if (ec)
                return false;
            if (last)
                return true;
            at += piece;
        }
    }

    bool receive (std::string& bytes, bool& isText) override
    {
        beast::flat_buffer message;
        beast::error_code ec;
        ws.read (message, ec);
        if (ec)
        {
            // Kept here so that closeCode() can report it after the failed read; it remains 0 if
            // the client gave no status.
            clientCloseCode = ws.reason().code;
            return false;
        }
        bytes = beast::buffers_to_string (message.data());
        // Valid only after the read, since the type belongs to the message just received.
        isText = ws.got_text();
        return true;
    }

    int closeCode() const override { return clientCloseCode; }

    bool close (int code) override
    {
        beast::error_code ec;
        ws.close (websocket::close_reason (static_cast<std::uint16_t> (code)), ec);
        return ! ec;
    }

    void hold (std::chrono::milliseconds limit) override { core.waitForStop (limit); }

private:
    TestServerCore& core;
    websocket::stream<Stream> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    int clientCloseCode = 0;
};
} // namespace

struct TestRelay::Impl
{
    Impl (const TlsFiles* tls) : core (tls), secure (tls != nullptr) {}

    TestServerCore core;
    const bool secure;
};

TestRelay::TestRelay (Script script, const TlsFiles* tls) : impl (std::make_unique<Impl> (tls))
{
    // One script object serves all connections and may run on several threads at once. The Peer
    // lives on the connection's thread, so the script must not keep a reference to it after
    // returning.
    impl->core.start ([this, script = std::move (script)] (TestServerCore::Socket& socket)
                      {
                          if (auto* context = impl->core.tlsContext())
                          {
                              Peer<net::ssl::stream<TestServerCore::Socket&>> peer (impl->core, socket, *context);
                              beast::error_code ec;
                              peer.nextLayer().handshake (net::ssl::stream_base::server, ec);
                              // A failed handshake or a missing upgrade request ends the
                              // connection without running the script.
                              if (! ec && peer.readRequest())
                                  script (peer);
                          }
                          else
                          {
                              Peer<TestServerCore::Socket&> peer (impl->core, socket);
                              if (peer.readRequest())
                                  script (peer);
                          }
                      });
}

TestRelay::~TestRelay()
{
    // Waits for running scripts, which use impl->core, before impl is destroyed. A script blocked
    // on something other than its peer delays this.
    stop();
}

int TestRelay::port() const
{
    return impl->core.port();
}

std::string TestRelay::url() const
{
    return (impl->secure ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string (port());
}

int TestRelay::connectionsAccepted() const
{
    return impl->core.connectionsAccepted();
}

void TestRelay::stop()
{
    impl->core.stop();
}
} // namespace orvo::test
