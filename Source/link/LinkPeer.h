#pragma once

#include "link/Link.h"
#include "link/LinkConnection.h"
#include "link/LinkServer.h"

// One remote instance, reached over its own TCP connection or, with a relay
// id, through the relay. Owned by the Link's peer list; marked closing when
// its connection ends, and then deleted by the network thread.
class Link::Peer
{
public:
    class Tcp;

    // A TCP peer (relay id 0) gets its connection, not yet attached.
    Peer (Link& owner, bool isOutgoing, int peerRelayId);
    ~Peer();

    // Over the connection, else through the relay; false when nothing went out.
    bool send (const juce::MemoryBlock& payload);

    Link& link;
    const bool outgoing;
    const int relayId;
    std::unique_ptr<Tcp> connection;
    std::atomic<bool> authenticated { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> needsFullSync { false };
    juce::MemoryBlock nonce; // only the thread that handles this peer's messages
    // For each key the peer holds, its channel + 1; pitch bends away from the
    // centre and sustain pedals down, one bit per channel.
    std::array<std::atomic<uint8_t>, 128> heldNotes {};
    std::atomic<juce::uint32> bendMask { 0 };
    std::atomic<juce::uint32> sustainMask { 0 };
    std::atomic<juce::uint32> lastHeard { 0 };
    std::atomic<bool> keepAliveSeen { false };
    std::atomic<bool> replaced { false };
    std::atomic<int64_t> deviceId { 0 };
    // When the connection was attached (never 0), 0 before.
    std::atomic<juce::uint32> attachedMs { 0 };

    Peer (const Peer&) = delete;
    Peer& operator= (const Peer&) = delete;
};

// The TCP connection of one peer.
class Link::Peer::Tcp : public LinkConnection
{
public:
    static constexpr uint32_t handshakeMessageSize = 4096;
    static constexpr uint32_t linkedMessageSize = 16u * 1024u * 1024u;

    explicit Tcp (Peer& owner);
    ~Tcp() override;

protected:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;
    uint32_t maxMessageSize() override;

private:
    Peer& peer;
};

// The listener of a room on the local network: each accepted socket becomes
// an incoming peer while the list holds fewer than 8 peers.
class Link::Server : public LinkServer
{
public:
    explicit Server (Link& owner);
    ~Server() override;

protected:
    LinkConnection* createConnection() override;

private:
    Link& link;
};
