#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

namespace Platform
{
class WebRtcChannel;
class WebRtcConnection;
} // namespace Platform

// Direct data channels between two members of a relay room. The relay
// carries the signalling; the room code keys its mac, so only members who
// know the code can take part.
namespace DirectLink
{
// Put before every signalling mac; the same for every member that is to link
// directly, so it must never change.
inline constexpr std::string_view signalPrefix = "orvo-direct-v1";
static_assert (signalPrefix.size() == 14);

// The ICE servers of every new peer: the STUN setting ("stun:host:port") on
// first use, or none. Change it only while no peer is being made.
juce::StringArray& defaultIceServers();

// The first "stun:host:port" of servers in webrtcbin's "stun://host:port"
// form; empty when there is none (only host candidates are gathered).
juce::String stunServerFor (const juce::StringArray& servers);

// When not empty, new peers gather candidates on these local addresses
// only. Tests keep ICE on 127.0.0.1 with it. Change it only while no peer
// is being made.
juce::StringArray& localAddresses();

// The DTLS fingerprint of a session description: the value of its first
// "a=fingerprint" line after the hash name, as upper-case hexadecimal pairs
// joined by ":". Empty when it has none or the value is not of that form.
juce::String fingerprintOf (const juce::String& sdp);

// HMAC-SHA-256 keyed with the code over signalPrefix, the fingerprint, ":",
// the sender's id, ">" and the receiver's id; 64 lower-case hex characters.
juce::String signalMac (const juce::String& roomCode, const juce::String& fingerprint, int senderId, int receiverId);

// One direct link towards one remote member. Made, driven and destroyed on
// the link thread; destroying it closes it.
class Peer
{
public:
    static constexpr size_t maxSignals = 64;
    static constexpr uint64_t maxReceivedBytes = 8u * 1024u * 1024u;
    static constexpr uint64_t maxBufferedBytes = 1024u * 1024u;

    // What GStreamer's threads touch: the queues and channel slots under the
    // mutex, and the two flags.
    struct Shared : std::enable_shared_from_this<Shared>
    {
        std::mutex mutex;
        std::deque<juce::String> signals;      // mutex
        std::deque<juce::MemoryBlock> received; // mutex
        uint64_t receivedBytes = 0;             // mutex
        std::atomic<bool> open { false };
        std::atomic<bool> closed { false };
        std::shared_ptr<Platform::WebRtcChannel> mainChannel, motionChannel; // mutex

        // Stores a channel in its slot ("motion" or the main one) and listens to it.
        void attach (std::shared_ptr<Platform::WebRtcChannel> channel);
        // A binary message; dropped when more than 8 MiB would wait.
        void onBinary (const void* data, size_t size);
        // An outgoing signalling text; dropped when 64 wait.
        void queueSignal (const juce::String& text);

        // Link thread: the waiting texts, oldest first.
        std::deque<juce::String> takeSignals();
        // Link thread: up to limit received messages, oldest first.
        std::deque<juce::MemoryBlock> takeReceived (size_t limit);
    };

    // The member with the smaller id opens the channels and offers. A peer
    // that can't be made (GStreamer lacks webrtcbin) is closed at once.
    Peer (int localId, int remoteId, const juce::String& roomCode);
    ~Peer();

    Peer (const Peer&) = delete;
    Peer& operator= (const Peer&) = delete;

    // An offer, answer or candidate of the remote member. False for anything
    // refused: an offer or answer from the wrong side, without a fingerprint
    // or with a wrong mac (closed is then set), or an unknown kind.
    bool handleSignal (const juce::var& signal);

    // One binary message on the main channel; false when it is missing, not
    // open, has more than 1 MiB buffered, or refused the message.
    bool send (const void* data, size_t size);

    void close();

    bool isOpen() const noexcept { return shared->open.load() && ! shared->closed.load(); }

    std::shared_ptr<Shared> shared;
    const int localId;
    const int remoteId;
    const juce::String roomCode;
    std::shared_ptr<Platform::WebRtcConnection> connection;
};
} // namespace DirectLink
