/*
 * Talks to a page bridge over loopback sockets on behalf of tests. One-shot requests open a fresh
 * socket on a second thread while the calling thread pumps the JUCE message loop. A page socket
 * connects in the same way, then gets its own io thread: sends and pauses are posted to that
 * thread, and received frames come back through a locked queue that the calling thread polls.
 * Connecting must finish before that thread starts, because both use the same stream.
 */
#include "platform/web/BridgeClient.h"

#include "foundation/JsonGuard.h"
#include "presets/CompactJson.h"

// GCC sees uninitialised optionals inside Beast's parser that are not there
// (with the sanitizers' instrumentation).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace orvo::test
{
namespace
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto ioDeadline = std::chrono::seconds (5);

tcp::endpoint loopback (int port) { return { asio::ip::address_v4::loopback(), (unsigned short) port }; }

// Runs work on another thread while this one runs the message loop.
template <typename Result>
Result whilePumping (std::function<Result()> work)
{
    // The async policy forces a new thread. A deferred task would never report ready below and
    // would run inside get(), with the message loop stopped.
    auto future = std::async (std::launch::async, std::move (work));
    pumpUntil ([&] { return future.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 10000);
    // If pumping gives up after ten seconds, get() still blocks until the work ends, now without
    // the loop running. It also rethrows what the work threw.
    return future.get();
}
} // namespace

std::string hostFor (int port) { return "127.0.0.1:" + std::to_string (port); }

Headers upgradeHeaders (const std::string& origin)
{
    Headers headers { { "Upgrade", "websocket" }, { "Connection", "Upgrade" },
                      { "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==" }, { "Sec-WebSocket-Version", "13" } };
    if (! origin.empty())
        headers.emplace_back ("Origin", origin);
    return headers;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // done() is tried before the clock, so a condition that already holds succeeds even with a
    // timeout of 0. It is not called again after returning true, which lets receive() take a frame
    // inside it.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

HttpAnswer httpRequest (int port, const std::string& target, const Headers& headers, const std::string& method)
{
    return whilePumping<HttpAnswer> ([=] {
        // Status starts at 0 and the early returns below hand it back unchanged, so a failed
        // connect, write or read looks the same to the caller.
        HttpAnswer answer;
        asio::io_context io;
        beast::tcp_stream stream (io);
        beast::error_code ec;
        stream.expires_after (ioDeadline);
        stream.connect (loopback (port), ec);
        if (ec)
            return answer;

        http::request<http::string_body> request (http::string_to_verb (method), target, 11);
        bool hostGiven = false;
        for (auto& [name, value] : headers)
        {
            if (beast::iequals (name, "host"))
            {
                // An empty value still counts as given: nothing is inserted and the default below
                // is skipped, so the request goes out without a Host header.
                hostGiven = true;
                if (value.empty())
                    continue;
            }
            // insert() keeps an earlier field of the same name, where set() would replace it, so
            // repeated headers reach the server.
            request.insert (name, value);
        }
        if (! hostGiven)
            request.set (http::field::host, hostFor (port));
        request.prepare_payload();

        http::write (stream, request, ec);
        if (ec)
            return answer;

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // 256 << 20 is 268435456 bytes, above Beast's default for responses. A body over the limit
        // fails the read and gives status 0.
        parser.body_limit (std::uint64_t (256) << 20);
        http::read (stream, buffer, parser, ec);
        if (ec)
            return answer;

        auto response = parser.release();
        answer.status = (int) response.result_int();
        answer.body = response.body();
        for (auto& field : response)
        {
            auto name = std::string (field.name_string());
            std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            // A header that occurs more than once keeps its last value.
            answer.headers[name] = std::string (field.value());
        }
        return answer;
    });
}

int rawRequest (int port, const std::string& bytes)
{
    return whilePumping<int> ([=] {
        asio::io_context io;
        tcp::socket socket (io);
        beast::error_code ec;
        socket.connect (loopback (port), ec);
        if (ec)
            return 0;

        timeval timeout { 5, 0 };
        setsockopt (socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        asio::write (socket, asio::buffer (bytes), ec);

        std::string received;
        char chunk[4096];
        for (;;)
        {
            const auto n = socket.read_some (asio::buffer (chunk), ec);
            received.append (chunk, n);
            // The first line is enough for the status, so reading stops at the first CRLF and
            // leaves the rest of the answer unread.
            if (ec || received.find ("\r\n") != std::string::npos)
                break;
        }

        if (received.rfind ("HTTP/1.", 0) != 0 || received.size() < 12)
            return 0;
        // In "HTTP/1.1 403" the status starts at index 9 and ends at index 11, hence the minimum
        // length of 12 above.
        return std::atoi (received.c_str() + 9);
    });
}

//==============================================================================
class PageSocket::Impl
{
public:
    Impl() : socket (io) {}

    ~Impl()
    {
        // The stream belongs to the io thread, so the close is posted there. It makes a pending
        // read or write complete with an error, which ends their chains. If connect() failed, no
        // thread exists and the posted work never runs.
        asio::post (io, [this] {
            beast::error_code ignored;
            beast::get_lowest_layer (socket).socket().close (ignored);
        });
        // Without this the work guard would keep io.run() from returning and the join would hang.
        work.reset();
        if (thread.joinable())
            thread.join();
    }

    int connect (int port, const std::string& target, const std::string& origin)
    {
        beast::error_code ec;
        beast::get_lowest_layer (socket).expires_after (ioDeadline);
        beast::get_lowest_layer (socket).connect (loopback (port), ec);
        if (ec)
            return 0;

        socket.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& request) {
            if (! origin.empty())
                request.set (http::field::origin, origin);
        }));
        socket.read_message_max (std::size_t (512) << 20);

        socket.handshake (hostFor (port), target, ec);
        if (ec)
            return -1;

        // The deadline set before connecting would otherwise apply to the asynchronous reads too
        // and end a page that stays idle for five seconds.
        beast::get_lowest_layer (socket).expires_never();
        thread = std::thread ([this] {
            readNext();
            io.run();
        });
        return 101;
    }

    void send (std::string text, bool binary)
    {
        asio::post (io, [this, text = std::move (text), binary]() mutable {
            outgoing.push_back ({ std::move (text), binary });
            // A message stays at the front until its write completes, so a size of 1 means no
            // write is running. Beast allows one write at a time; later messages wait for the
            // completion handler.
            if (outgoing.size() == 1)
                writeNext();
        });
    }

    std::optional<std::string> receive (int timeoutMs)
    {
        std::optional<std::string> frame;
        pumpUntil ([&] {
            std::lock_guard<std::mutex> lock (mutex);
            // Frames are looked at before the closed flag, so those already queued when the socket
            // closes are still handed out.
            if (! frames.empty())
            {
                frame = std::move (frames.front());
                frames.pop_front();
                return true;
            }
            return closed.load();
        },
                   timeoutMs);
        return frame;
    }

    void pause (bool paused)
    {
        asio::post (io, [this, paused] {
            readingPaused = paused;
            // Pausing does not cancel a read in flight, so one more frame may arrive. Resuming
            // must not start a second read beside it.
            if (! paused && ! reading)
                readNext();
        });
    }

    // Set on the io thread when a read or write fails, and not reset. While reading is paused, a
    // close by the server can go unnoticed here.
    std::atomic<bool> closed { false };

private:
    void readNext()
    {
        if (readingPaused || closed)
            return;
        reading = true;
        socket.async_read (buffer, [this] (beast::error_code ec, std::size_t) {
            reading = false;
            if (ec)
            {
                closed = true;
                return;
            }
            {
                std::lock_guard<std::mutex> lock (mutex);
                frames.push_back (beast::buffers_to_string (buffer.data()));
            }
            // async_read appends to the buffer; without this the next frame would begin with the
            // previous one.
            buffer.consume (buffer.size());
            readNext();
        });
    }

    void writeNext()
    {
        socket.binary (outgoing.front().second);
        // asio::buffer only refers to the string, so it must stay in the deque until the handler
        // runs. Pushing at the back of a deque leaves that reference valid.
        socket.async_write (asio::buffer (outgoing.front().first), [this] (beast::error_code ec, std::size_t) {
            outgoing.pop_front();
            if (ec)
            {
                closed = true;
                outgoing.clear();
                return;
            }
            if (! outgoing.empty())
                writeNext();
        });
    }

    // Declared before the guard and the socket, which use it, so that it is destroyed after them.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work { asio::make_work_guard (io) };
    websocket::stream<beast::tcp_stream> socket;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::string, bool>> outgoing;
    bool reading = false, readingPaused = false;
    // Guards frames alone; the buffer, the outgoing queue and the two flags are left to the io
    // thread once it runs.
    std::mutex mutex;
    std::deque<std::string> frames;
    std::thread thread;
};

PageSocket::PageSocket (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
PageSocket::~PageSocket() = default;

std::unique_ptr<PageSocket> PageSocket::open (int port, const std::string& target, const std::string& origin, int& status)
{
    auto impl = std::make_unique<Impl>();
    status = whilePumping<int> ([&] { return impl->connect (port, target, origin); });
    if (status != 101)
        return nullptr;
    // Success also reports 0, the value for not connected, so callers must test the pointer first.
    status = 0;
    return std::unique_ptr<PageSocket> (new PageSocket (std::move (impl)));
}

void PageSocket::send (const std::string& text) { impl->send (text, false); }
void PageSocket::sendBinary (const std::string& bytes) { impl->send (bytes, true); }
std::optional<std::string> PageSocket::receive (int timeoutMs) { return impl->receive (timeoutMs); }
bool PageSocket::isClosed() const { return impl->closed; }
void PageSocket::pauseReading (bool paused) { impl->pause (paused); }

bool PageSocket::waitForClose (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! impl->closed)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Receiving runs the message loop for up to 10 ms and throws away a frame if one is there.
        impl->receive (10);
    }
    return true;
}

std::string pageFrame (const juce::String& eventId, const juce::var& payload)
{
    auto* object = new juce::DynamicObject();
    juce::var frame (object);
    object->setProperty ("eventId", eventId);
    object->setProperty ("payload", payload);
    juce::MemoryOutputStream out;
    writeCompactJson (out, frame, 17);
    return out.toString().toStdString();
}

juce::var frameOf (const std::string& text) { return parseJsonSafely (juce::String::fromUTF8 (text.data(), (int) text.size())); }
} // namespace orvo::test
