#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

// Direct data channels between two relay members, on GStreamer's webrtcbin.
// The element, its promises and its channels call back on GStreamer's own
// threads; those callbacks touch only a peer's Shared part. Everything else
// runs on the link thread.
namespace DirectLink
{
// Put before the fingerprint when the signalling mac is made. Members meet
// directly only when they use the same text, so it must never change.
inline constexpr std::string_view signalPrefix = "orvo-direct-v1";
static_assert (signalPrefix.size() == 14);

// The ICE servers for a STUN setting "stun:host:port" in webrtcbin's form
// ("stun://host:port"); empty (host candidates only) when none is set.
juce::String stunUrlFor (const juce::String& stunSetting);

// Only these local addresses are gathered when the list is not empty
// (process-wide; tests keep ICE on 127.0.0.1).
void setLocalAddresses (const juce::StringArray& addresses);

// HMAC-SHA-256 keyed with the room code over the prefix, the fingerprint and
// "sender>receiver", as 64 lower-case hex characters.
juce::String signalMac (const juce::String& roomCode, const juce::String& fingerprint, int sender, int receiver);

// The DTLS fingerprint of a session description: the value of its
// "a=fingerprint:" line after the hash name, in upper case; empty when none.
juce::String fingerprintOf (const juce::String& sdp);

// False when webrtcbin can't be made here (the plug-ins are missing).
bool available();

class Peer
{
public:
    struct Shared
    {
        static constexpr size_t maxSignals = 64;
        static constexpr uint64_t maxReceivedBytes = 8u * 1024u * 1024u;

        void queueSignal (const juce::String& text);
        void onBinary (const void* data, size_t size);

        std::mutex mutex;
        std::deque<juce::String> signals;      // mutex
        std::deque<juce::MemoryBlock> received; // mutex
        uint64_t receivedBytes = 0;             // mutex
        std::atomic<bool> open { false };
        std::atomic<bool> closed { false };
        void* mainChannel = nullptr;   // GObject, a reference held; mutex
        void* motionChannel = nullptr; // GObject, a reference held; mutex
    };

    // The member with the smaller id opens the channels and offers.
    Peer (int localId, int remoteId, const juce::String& roomCode, const juce::String& stunUrl);
    ~Peer();

    // An offer, answer or candidate of the remote member; false when refused.
    bool handleSignal (const juce::var& message);
    // One binary message on the main channel; false when it can't go now.
    bool send (const void* data, size_t size);
    void close();

    std::vector<juce::String> takeSignals();
    std::vector<juce::MemoryBlock> takeReceived (int most);

    const std::shared_ptr<Shared> shared;
    const int localId, remoteId;
    const juce::String roomCode;

    Peer (const Peer&) = delete;
    Peer& operator= (const Peer&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace DirectLink
