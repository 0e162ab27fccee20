// Rooms on the local network: hosting, joining, the connection attempts, the
// keep-alive pass and the host's address list.

#include "link/Link.h"

#include "foundation/FileLog.h"
#include "link/LinkPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <random>

namespace
{
// Matches the range that randomRoomNumber draws from, 100000 to 999999, so "012345" fails.
bool isRoomNumber (const juce::String& code)
{
    return code.length() == 6 && code.containsOnly ("0123456789") && ! code.startsWithChar ('0');
}

// Addresses are dotted IPv4 only: a host name would need a lookup that no
// deadline bounds.
bool isNumericIPv4 (const juce::String& host)
{
    in_addr parsed {};
    return ::inet_pton (AF_INET, host.toRawUTF8(), &parsed) == 1;
}

// A lower rank is listed earlier; -1 makes rankAddresses leave the address out.
int privateRank (const juce::IPAddress& address)
{
    const auto a = address.address[0];
    const auto b = address.address[1];
    if (a == 192 && b == 168)
        return 0;
    if (a == 100 && b >= 64 && b <= 127)
        return 1;
    if (a == 10)
        return 2;
    if (a == 172 && b >= 16 && b <= 31)
        return 3;
    return -1;
}
} // namespace

juce::String Link::randomRoomNumber()
{
    std::random_device device;
    // The remainder is 0 to 899999, so the sum has six digits and no leading zero.
    return juce::String ((int) (device() % 900000u) + 100000);
}

// Takes the first port from LinkPort upward that can be listened on. The old session is stopped
// before that, so a failed start leaves no session running, only the noPort status.
bool Link::startHost (const juce::String& wantedCode)
{
    stop();

    const auto code = wantedCode.trim();
    // Text that is not a room number is replaced by a random one rather than refused.
    roomCode.set (isRoomNumber (code) ? code : randomRoomNumber());

    server = std::make_unique<Server> (*this);
    bool listening = false;
    for (int candidate = LinkPort; candidate < LinkPort + portCount && ! listening; ++candidate)
    {
        if (server->listen (candidate))
        {
            // Kept because rankAddresses appends the port to each address when it differs from
            // LinkPort.
            port = candidate;
            listening = true;
        }
    }

    if (! listening)
    {
        server.reset();
        setStatus (LinkStatus::noPort);
        return false;
    }

    mode = Mode::host;
    claimRoomLock();
    band = bandWanted.load();
    hostPlayerId = (int64_t) ownId;
    syncSource = (int64_t) ownId;
    syncSequence = 0;
    begin (LinkStatus::waiting);
    // Only now, so no joiner is admitted before the session is in place.
    server->startAccepting();
    return true;
}

// Only prepares the session; connectToHost makes the attempts and takes the addresses in turn.
void Link::joinLan (const juce::String& addressesText, const juce::String& code)
{
    stop();

    hostAddresses = juce::StringArray::fromTokens (addressesText, ",", {});
    hostAddresses.trim();
    // "a, ,b" leaves two entries, so the rotation does not land on a blank one.
    hostAddresses.removeEmptyStrings();
    nextHostIndex = 0;
    roomCode.set (code.trim());

    mode = Mode::join;
    joining = true;
    nextConnectMs = 0;
    begin (LinkStatus::connecting);
}

// Makes one attempt per call, with the next address in the list. With three addresses the indices
// run 0, 1, 2, 0, so one unreachable host does not keep the others from being tried.
void Link::connectToHost()
{
    nextConnectMs = nowMs() + connectIntervalMs;
    if (hostAddresses.isEmpty())
        return;

    const auto address = hostAddresses[nextHostIndex % hostAddresses.size()];
    ++nextHostIndex;
    {
        const juce::ScopedLock sl (hostAddressLock);
        currentHostAddress = address;
    }

    juce::String host = address;
    int hostPort = LinkPort;
    if (address.containsChar (':'))
    {
        // Without a number after the last colon the port becomes 0 and fails the range check
        // below.
        host = address.upToLastOccurrenceOf (":", false, false);
        hostPort = address.fromLastOccurrenceOf (":", false, false).getIntValue();
    }

    auto peer = std::make_unique<Peer> (*this, true, 0);
    auto* added = peer.get();
    {
        const juce::ScopedLock sl (peersLock);
        peers.push_back (std::move (peer));
    }

    // The connect can block for up to connectTimeoutMs, so it runs after peersLock is released. If
    // it fails, the peer stays in the list marked closing until the network thread deletes it.
    auto socket = std::make_unique<juce::StreamingSocket>();
    const bool usable = hostPort > 0 && hostPort < 65536 && isNumericIPv4 (host);
    if (usable && socket->connect (host, hostPort, connectTimeoutMs))
        added->connection->attachSocket (std::move (socket));
    else
        added->closing = true;
}

// Does a full pass once per interval. In between it runs only when replacedPending is set, and
// then checks the peers without sending.
void Link::keepAlive (juce::uint32 now)
{
    bool sends = false;
    if (now - keepAliveMs >= keepAliveIntervalMs)
    {
        // A full pass looks at replaced peers as well, so a pending request needs no pass of its
        // own.
        replacedPending = false;
        keepAliveMs = now;
        sends = true;
    }
    else if (! replacedPending.exchange (false))
    {
        return;
    }

    struct Closing
    {
        Peer* peer;
        const char* reason;
    };
    // Peers are only noted under the lock and disconnected after it is released, so disconnect()
    // does not run with peersLock held.
    std::vector<Closing> closing;
    {
        const juce::MemoryBlock keepAliveMessage ("K", 1);
        const juce::ScopedLock sl (peersLock);
        for (auto& peer : peers)
        {
            // Relay peers have no connection of their own and are skipped here.
            if (peer->connection == nullptr || peer->closing.load())
                continue;

            if (! peer->authenticated.load())
            {
                const auto attached = peer->attachedMs.load();
                // An attached time of 0 means no socket yet, so the handshake deadline has not
                // started.
                if (attached != 0 && now - attached >= handshakeLimitMs)
                    closing.push_back ({ peer.get(), "no handshake in time, connection closed" });
                continue;
            }

            if (sends)
                peer->send (keepAliveMessage);

            // Silence counts only after keepAliveSeen is set; a peer without it is not dropped for
            // being quiet.
            if (peer->keepAliveSeen.load() && now - peer->lastHeard.load() > silenceLimitMs)
                closing.push_back ({ peer.get(), "no sign of life, connection closed" });
            else if (peer->replaced.load())
                closing.push_back ({ peer.get(), "same device again, old connection closed" });
        }
    }

    // Peers leave the list only on this thread, so the pointers stay valid.
    for (const auto& c : closing)
    {
        FileLog::shared().write ("link", c.reason);
        c.peer->connection->disconnect();
        c.peer->closing = true;
    }
}

// Compares the current address list with the published one at most once per interval, and raises
// changeCounter only when the text differs.
void Link::watchHostAddress (juce::uint32 now)
{
    if (mode.load() != Mode::host || now - addressCheckMs < addressCheckIntervalMs)
        return;
    addressCheckMs = now;

    const auto text = localAddresses().joinIntoString (",");
    if (text == publishedAddresses.get())
        return;
    publishedAddresses.set (text);
    FileLog::shared().write ("link", text.isNotEmpty() ? "host network address changed" : "host has no network address");
    ++changeCounter;
}

juce::StringArray Link::localAddresses() const
{
    juce::Array<juce::IPAddress> found;
    if (addressFinder != nullptr)
        found = addressFinder();
    else
        juce::IPAddress::findAllAddresses (found, false);
    return rankAddresses (found, port);
}

// Returns at most three private IPv4 addresses, best rank first.
juce::StringArray Link::rankAddresses (const juce::Array<juce::IPAddress>& found, int port)
{
    std::vector<std::pair<int, juce::String>> ranked;
    for (const auto& address : found)
    {
        if (address.isIPv6 || address == juce::IPAddress::local())
            continue;
        const int rank = privateRank (address);
        if (rank < 0)
            continue;
        auto text = address.toString();
        // The port is left out when it is LinkPort, which connectToHost assumes for an address
        // without one.
        if (port != LinkPort)
            text << ":" << port;
        ranked.emplace_back (rank, text);
    }
    // Stable, so addresses of equal rank stay in the order they were found.
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    juce::StringArray out;
    for (size_t i = 0; i < ranked.size() && i < 3; ++i)
        out.add (ranked[i].second);
    return out;
}
