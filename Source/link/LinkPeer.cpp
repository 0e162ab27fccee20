/*
 * Ties each remote peer to its transport. A peer sends over its own TCP connection if it has one
 * and through the relay otherwise, while the connection's callbacks pass attachment, loss and
 * payloads on to the Link. The server creates incoming peers and puts them in the Link's list,
 * which owns them.
 */
#include "link/LinkPeer.h"

#include "link/LinkFrame.h"

Link::Peer::Peer (Link& owner, bool isOutgoing, int peerRelayId)
    : link (owner), outgoing (isOutgoing), relayId (peerRelayId)
{
    if (relayId == 0)
        connection = std::make_unique<Tcp> (*this);
}

Link::Peer::~Peer()
{
    // Dropped first, because members declared after the connection would otherwise be destroyed
    // before it while its callbacks may still use them.
    connection.reset();
}

bool Link::Peer::send (const juce::MemoryBlock& payload)
{
    if (connection != nullptr)
        return connection->sendMessage (payload);
    return link.sendToRelay (relayId, payload);
}

//==============================================================================
Link::Peer::Tcp::Tcp (Peer& owner) : LinkConnection ("Orvo link peer", LinkFrame::magic), peer (owner)
{
}

Link::Peer::Tcp::~Tcp()
{
    // Done here because this class's callback overrides are gone once the base destructor runs.
    disconnect();
}

void Link::Peer::Tcp::connectionMade()
{
    // Kept off 0, which keepAlive reads as not attached.
    peer.attachedMs = juce::jmax (peer.link.nowMs(), (juce::uint32) 1);
    peer.link.sendHello (peer);
}

void Link::Peer::Tcp::connectionLost()
{
    peer.link.peerLost (peer);
}

void Link::Peer::Tcp::messageReceived (const juce::MemoryBlock& payload)
{
    peer.link.handleMessage (peer, payload, true);
}

uint32_t Link::Peer::Tcp::maxMessageSize()
{
    // A peer gets 4096 bytes per message until it is authenticated, then 16 MiB.
    return peer.authenticated.load() ? linkedMessageSize : handshakeMessageSize;
}

//==============================================================================
Link::Server::Server (Link& owner) : LinkServer ("Orvo link server"), link (owner)
{
}

Link::Server::~Server()
{
    stop();
}

LinkConnection* Link::Server::createConnection()
{
    auto peer = std::make_unique<Peer> (link, false, 0);
    auto* connection = peer->connection.get();

    const juce::ScopedLock sl (link.peersLock);
    // Peers marked closing still count until they are deleted.
    if ((int) link.peers.size() >= maxPeers)
        return nullptr;
    link.peers.push_back (std::move (peer));
    return connection;
}
