/*
 * Runs a small WebSocket relay inside the test process, with its networking on one background
 * thread that drives io. A connection goes through start, upgrade and read; once join accepts a
 * text frame its Session enters rooms, and later frames are recorded in memberList and, where
 * addressed, passed on through the recipients' outboxes. Calls from the test either take lock to
 * reach the records and refusals, or post to io, because rooms and the sessions are used on that
 * thread without a lock. chunked and messagesOf stand apart: they write and read the records
 * inside binary frames.
 */
#include "link/RelayRooms.h"

// GCC sees uninitialised reads in Beast's inlined parser where there are none.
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
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace orvo::test
{
namespace
{
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

std::string textOf (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}
} // namespace

struct RelayRooms::Impl
{
    // One connection. Each pending handler holds a shared_ptr to it, and rooms holds another once
    // it has joined, so it lives until both have let go.
    struct Session : std::enable_shared_from_this<Session>
    {
        Session (Impl& owner, tcp::socket socket) : rooms (owner), ws (std::move (socket)) {}

        void start()
        {
            // The HTTP request is read separately from the WebSocket handshake so that upgrade can
            // still answer it with a plain HTTP status.
            http::async_read (ws.next_layer(), buffer, request,
                              [self = shared_from_this()] (beast::error_code ec, size_t) { self->upgrade (ec); });
        }

        void upgrade (beast::error_code ec)
        {
            if (ec)
                return;
            // Copied out under the lock so that the network calls below run without it; 0 means
            // the upgrade goes ahead.
            int refusal = 0;
            {
                const std::lock_guard<std::mutex> l (rooms.lock);
                ++rooms.upgradeCount;
                if (rooms.refusalsLeft > 0)
                {
                    --rooms.refusalsLeft;
                    refusal = rooms.refusalStatus;
                }
            }
            if (refusal != 0)
            {
                auto response = std::make_shared<http::response<http::string_body>> (static_cast<http::status> (refusal),
                                                                                      request.version());
                response->set (http::field::connection, "close");
                response->body() = "refused";
                response->prepare_payload();
                // The handler captures response because async_write refers to it until the write
                // has finished.
                http::async_write (ws.next_layer(), *response,
                                   [self = shared_from_this(), response] (beast::error_code, size_t) {
                                       beast::error_code ignored;
                                       self->ws.next_layer().shutdown (tcp::socket::shutdown_both, ignored);
                                   });
                return;
            }
            ws.async_accept (request, [self = shared_from_this()] (beast::error_code e) {
                if (! e)
                    self->read();
            });
        }

        void read()
        {
            ws.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, size_t) {
                if (ec)
                {
                    self->rooms.left (*self, self->ws.reason().code);
                    return;
                }
                const auto bytes = beast::buffers_to_string (self->buffer.data());
                // The bytes are copied out first, then the buffer is emptied; otherwise the next
                // message would be appended behind this one.
                self->buffer.consume (self->buffer.size());
                self->rooms.received (*self, bytes, self->ws.got_text());
                if (! self->closing)
                    self->read();
            });
        }

        // A stream allows one async_write at a time, so frames queue in outbox and writeNext sends
        // them one after another. Call it on the io thread.
        void send (std::string bytes, bool isText)
        {
            outbox.emplace_back (std::move (bytes), isText);
            if (! writing)
                writeNext();
        }

        void writeNext()
        {
            if (outbox.empty())
            {
                writing = false;
                // A close asked for during a write waits until the outbox is empty, so an error
                // reply queued just before it still goes out.
                if (closeWanted != 0)
                    closeNow();
                return;
            }
            writing = true;
            ws.text (outbox.front().second);
            // The front entry stays in outbox until the write completes, because net::buffer
            // points into its string. Appending to a deque leaves that reference valid.
            ws.async_write (net::buffer (outbox.front().first), [self = shared_from_this()] (beast::error_code ec, size_t) {
                self->outbox.pop_front();
                if (ec)
                {
                    self->writing = false;
                    return;
                }
                self->writeNext();
            });
        }

        void close (int code)
        {
            closeWanted = code;
            if (! writing)
                closeNow();
        }

        void closeNow()
        {
            if (closing)
                return;
            closing = true;
            // The pending read may fail before or after this handler runs. Whichever calls left
            // first sets the member's closeCode, which is 0 when it is this one.
            ws.async_close (websocket::close_reason (static_cast<std::uint16_t> (closeWanted)),
                            [self = shared_from_this()] (beast::error_code) { self->rooms.left (*self, 0); });
        }

        Impl& rooms;
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        std::deque<std::pair<std::string, bool>> outbox;
        bool writing = false, closing = false, joined = false, gone = false;
        int closeWanted = 0;
        int id = 0;
        std::string room;
        size_t index = 0; // into members
    };

    // Port 0 lets the system pick a free port, which centralRoot reads back. The first accept is
    // queued before the thread starts, so the constructor does not race with it.
    Impl() : acceptor (io, tcp::endpoint (net::ip::make_address ("127.0.0.1"), 0))
    {
        accept();
        thread = std::thread ([this] { io.run(); });
    }

    // The closing is posted because rooms belongs to the io thread. Closed sockets make their
    // pending operations end with an error, which releases the sessions; with the work guard gone
    // too, run can return and the join completes before the members are destroyed.
    ~Impl()
    {
        net::post (io, [this] {
            beast::error_code ignored;
            acceptor.close (ignored);
            for (auto& [key, room] : rooms)
                for (auto& [id, session] : room)
                    session->ws.next_layer().close (ignored);
            rooms.clear();
        });
        work.reset();
        thread.join();
    }

    void accept()
    {
        acceptor.async_accept ([this] (beast::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            std::make_shared<Session> (*this, std::move (socket))->start();
            accept();
        });
    }

    void received (Session& s, const std::string& bytes, bool isText)
    {
        // Until a join succeeds, text counts as a join request and binary frames are dropped
        // unrecorded. A client whose request got no reply can therefore ask again on the same
        // connection.
        if (! s.joined)
        {
            if (isText)
                join (s, bytes);
            return;
        }
        {
            const std::lock_guard<std::mutex> l (lock);
            auto& m = memberList[s.index];
            (isText ? m.texts : m.frames).push_back (bytes);
        }
        changed.notify_all();
        if (isText)
        {
            // Signalling goes to its member with the sender's id in its place.
            const auto message = juce::JSON::parse (juce::String (bytes));
            // If member 2 sends {"signal": 1, "data": x}, member 1 receives {"signal": 2, "data":
            // x}. Other texts, unknown ids and the sender's own id go no further than the record
            // above.
            if (message.getDynamicObject() != nullptr && message.hasProperty ("signal"))
            {
                const int to = (int) message["signal"];
                auto* forwarded = new juce::DynamicObject();
                const juce::var held (forwarded);
                forwarded->setProperty ("signal", s.id);
                forwarded->setProperty ("data", message["data"]);
                if (auto other = rooms[s.room].find (to); other != rooms[s.room].end() && to != s.id && ! blockSignals)
                    other->second->send (textOf (held), true);
            }
            return;
        }
        if (bytes.empty())
            return;

        // Going through uint8_t keeps bytes above 127 from turning negative where char is signed.
        // The sender's id then overwrites this byte, so the length stays the same: 00 41 from
        // member 3 reaches members 1 and 2 as 03 41.
        const int recipient = (uint8_t) bytes[0];
        auto delivered = bytes;
        delivered[0] = (char) s.id;
        for (auto& [id, other] : rooms[s.room])
            if (id != s.id && (recipient == 0 || recipient == id))
                other->send (delivered, false);
    }

    void join (Session& s, const std::string& text)
    {
        const auto request = juce::JSON::parse (juce::String (text));
        const auto role = request["role"].toString().toStdString();
        const auto key = request["room"].toString().toStdString();

        std::string word;
        // An empty word taken from the queue means no reply, while an empty word without one means
        // no refusal, so a separate flag tells them apart.
        bool silent = false;
        {
            const std::lock_guard<std::mutex> l (lock);
            auto& refusals = joinRefusals[role];
            if (! refusals.empty())
            {
                word = refusals.front();
                refusals.pop_front();
                silent = word.empty();
            }
            ++joinCount;
            requests.push_back (text);
        }
        auto& room = rooms[key];
        if (word.empty() && ! silent)
        {
            // An empty room counts as absent, since the test is for member 1. Once the host has
            // left, new joiners get "no-room" although earlier joiners may still be inside, and a
            // new host can take the place.
            if (role == "host" && room.count (1) > 0)
                word = "taken";
            else if (role == "join" && room.count (1) == 0)
                word = "no-room";
        }
        if (silent)
            return;
        if (! word.empty())
        {
            auto* reply = new juce::DynamicObject();
            reply->setProperty ("error", juce::String (word));
            s.send (textOf (juce::var (reply)), true);
            s.close (1000);
            return;
        }

        int id = 1;
        // Joiners get the lowest free number: with 1, 2 and 4 present the next is 3. Numbers are
        // reused after a member leaves, so memberList can hold several entries with one id.
        if (role != "host")
            for (id = 2; room.count (id) > 0; ++id) {}
        s.id = id;
        s.room = key;
        s.joined = true;
        room[id] = s.shared_from_this();

        {
            const std::lock_guard<std::mutex> l (lock);
            Member m;
            m.id = id;
            m.role = role;
            m.room = key;
            m.token = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16).toStdString();
            m.joinRequest = text;
            m.open = true;
            // Taken before push_back, so it is the new entry's position. It stays valid because
            // entries are not removed.
            s.index = memberList.size();
            memberList.push_back (m);

            auto* reply = new juce::DynamicObject();
            reply->setProperty ("ok", true);
            reply->setProperty ("id", id);
            reply->setProperty ("token", juce::String (m.token));
            // Sending under the lock cannot deadlock, as send just queues and starts a write. The
            // reply is queued ahead of the "peers" text that tellPeers adds below.
            s.send (textOf (juce::var (reply)), true);
        }
        changed.notify_all();

        if (id != 1)
            if (auto host = room.find (1); host != room.end())
                host->second->send ("{\"joined\":" + std::to_string (id) + "}", true);
        tellPeers (key);
    }

    void left (Session& s, int code)
    {
        // A failed read and a finished close can both arrive here; the flag lets the first one do
        // the work.
        if (s.gone)
            return;
        s.gone = true;
        if (! s.joined)
            return;
        {
            const std::lock_guard<std::mutex> l (lock);
            memberList[s.index].open = false;
            memberList[s.index].closeCode = code;
        }
        changed.notify_all();

        auto& room = rooms[s.room];
        // Erases the entry just when it is still this session. The calling handler's own
        // shared_ptr keeps s alive for the lines after it.
        if (auto found = room.find (s.id); found != room.end() && found->second.get() == &s)
            room.erase (found);
        if (s.id != 1)
            if (auto host = room.find (1); host != room.end())
                host->second->send ("{\"left\":" + std::to_string (s.id) + "}", true);
        tellPeers (s.room);
    }

    // Each member gets the others' ids in ascending order: in a room of 1, 2 and 3, member 2 hears
    // {"peers": [1, 3]}. A member left alone gets an empty list.
    void tellPeers (const std::string& key)
    {
        auto& room = rooms[key];
        for (auto& [id, session] : room)
        {
            juce::Array<juce::var> others;
            for (auto& [otherId, other] : room)
                if (otherId != id)
                    others.add (otherId);
            auto* message = new juce::DynamicObject();
            message->setProperty ("peers", others);
            session->send (textOf (juce::var (message)), true);
        }
    }

    // The latest room's open session with that id (io thread).
    std::shared_ptr<Session> find (int id)
    {
        std::string key;
        {
            const std::lock_guard<std::mutex> l (lock);
            // The last open entry wins, so the room is that of the most recent joiner still
            // connected, not the room created last.
            for (const auto& m : memberList)
                if (m.open)
                    key = m.room;
        }
        auto& room = rooms[key];
        const auto found = room.find (id);
        return found != room.end() ? found->second : nullptr;
    }

    net::io_context io;
    // Keeps run from returning while nothing is pending; it is optional so that the destructor can
    // release it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work { net::make_work_guard (io) };
    tcp::acceptor acceptor;
    std::thread thread;
    std::map<std::string, std::map<int, std::shared_ptr<Session>>> rooms; // io thread

    // Guards the records, counters and refusals below, which both the test's thread and the io
    // thread use. blockSignals is atomic instead.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<Member> memberList;
    std::vector<std::string> requests;
    std::atomic<bool> blockSignals { false };
    int upgradeCount = 0, joinCount = 0;
    int refusalsLeft = 0, refusalStatus = 0;
    std::map<std::string, std::deque<std::string>> joinRefusals;
};

RelayRooms::RelayRooms() : impl (std::make_unique<Impl>())
{
}

RelayRooms::~RelayRooms() = default;

juce::String RelayRooms::centralRoot() const
{
    return "http://127.0.0.1:" + juce::String (impl->acceptor.local_endpoint().port());
}

// Replaces whatever is left of an earlier call, whereas refuseJoins adds to the end of its role's
// queue.
void RelayRooms::refuseUpgrades (int status, int count)
{
    const std::lock_guard<std::mutex> l (impl->lock);
    impl->refusalStatus = status;
    impl->refusalsLeft = count;
}

void RelayRooms::refuseJoins (const std::string& role, const std::string& word, int count)
{
    const std::lock_guard<std::mutex> l (impl->lock);
    for (int i = 0; i < count; ++i)
        impl->joinRefusals[role].push_back (word);
}

void RelayRooms::passSignals (bool pass)
{
    impl->blockSignals = ! pass;
}

std::vector<std::string> RelayRooms::requestsSeen() const
{
    const std::lock_guard<std::mutex> l (impl->lock);
    return impl->requests;
}

std::vector<RelayRooms::Member> RelayRooms::members() const
{
    const std::lock_guard<std::mutex> l (impl->lock);
    return impl->memberList;
}

int RelayRooms::upgrades() const
{
    const std::lock_guard<std::mutex> l (impl->lock);
    return impl->upgradeCount;
}

int RelayRooms::joinRequests() const
{
    const std::lock_guard<std::mutex> l (impl->lock);
    return impl->joinCount;
}

void RelayRooms::sendText (int id, const std::string& text)
{
    // The arguments are copied because the work runs later on the io thread. The member is looked
    // up then, and an id without an open session is ignored.
    net::post (impl->io, [this, id, text] {
        if (auto s = impl->find (id))
            s->send (text, true);
    });
}

void RelayRooms::sendBinary (int id, const std::string& bytes)
{
    // The bytes go out as given, so the caller supplies the leading sender byte itself.
    net::post (impl->io, [this, id, bytes] {
        if (auto s = impl->find (id))
            s->send (bytes, false);
    });
}

void RelayRooms::close (int id, int code)
{
    net::post (impl->io, [this, id, code] {
        if (auto s = impl->find (id))
            s->close (code);
    });
}

// The condition runs with lock held, so it must use its argument and not call members() or another
// method that locks. Joins, recorded frames and departures wake it; upgrades and refused joins do
// not. On timeout the result is the condition's final value.
bool RelayRooms::waitFor (const std::function<bool (const std::vector<Member>&)>& condition, int timeoutMs) const
{
    std::unique_lock<std::mutex> l (impl->lock);
    return impl->changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return condition (impl->memberList); });
}

// Each record is a four-byte little-endian header and up to 49152 bytes; the low 31 bits hold the
// length and the top bit says more follows. 100000 bytes become records of 49152, 49152 and 1696,
// the first header being 00 C0 00 80. The do loop gives an empty message one record of length 0.
std::string chunked (const std::string& message)
{
    std::string out;
    size_t at = 0;
    do
    {
        const auto n = std::min<size_t> (49152, message.size() - at);
        const bool more = at + n < message.size();
        const uint32_t header = (uint32_t) n | (more ? 0x80000000u : 0u);
        for (int b = 0; b < 4; ++b)
            out.push_back ((char) ((header >> (8 * b)) & 0xff));
        out.append (message, at, n);
        at += n;
    } while (at < message.size());
    return out;
}

std::vector<std::string> messagesOf (const std::vector<std::string>& frames)
{
    std::vector<std::string> messages;
    // Lives outside the loop over frames, so a message may begin in one frame and end in another.
    // An unfinished one is not returned.
    std::string partial;
    for (const auto& frame : frames)
    {
        size_t at = 1;
        while (frame.size() - at >= 4)
        {
            uint32_t header = 0;
            for (int b = 0; b < 4; ++b)
                header |= (uint32_t) (uint8_t) frame[at + (size_t) b] << (8 * b);
            at += 4;
            const size_t n = header & 0x7fffffffu;
            // Compared with what remains instead of adding n to at, so a huge length cannot
            // overflow. Messages completed before the bad record are still returned.
            if (n > frame.size() - at)
                return messages;
            partial.append (frame, at, n);
            at += n;
            if ((header & 0x80000000u) == 0)
            {
                messages.push_back (partial);
                partial.clear();
            }
        }
    }
    return messages;
}
} // namespace orvo::test
