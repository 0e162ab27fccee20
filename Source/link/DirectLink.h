#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace Platform
{
class WebRtcChannel;
class WebRtcConnection;
} // namespace Platform

// Direct data channels between two relay members, on GStreamer's webrtcbin
// (Platform::WebRtcConnection). Its callbacks run on GStreamer's own threads
// and touch only a peer's Shared part; everything else runs on the link
// thread. The room code keys the signalling mac, so only members who know
// the code can take part.
namespace DirectLink
{
// Put before the fingerprint when the signalling mac is made. Members meet
// directly only when they use the same text, so it must never change.
inline constexpr std::string_view signalPrefix = "orvo-direct-v1";
static_assert (signalPrefix.size() == 14);

// The ICE servers for a STUN setting "stun:host:port" in webrtcbin's form
// ("stun://host:port"); empty (host candidates only) when none is set or
// the setting holds more than a host and a port.
juce::String stunUrlFor (const juce::String& stunSetting);

// Only these local addresses are gathered when the list is not empty
// (process-wide; tests keep ICE on 127.0.0.1).
void setLocalAddresses (const juce::StringArray& addresses);

// HMAC-SHA-256 keyed with the room code over the prefix, the fingerprint and
// "sender>receiver", as 64 lower-case hex characters.
juce::String signalMac (const juce::String& roomCode, const juce::String& fingerprint, int sender, int receiver);

// The DTLS fingerprint of a session description: the value of its first
// "a=fingerprint:" line after the hash name, as upper-case hexadecimal pairs
// joined by ":"; empty when there is none or it is not of that form.
juce::String fingerprintOf (const juce::String& sdp);

// False when webrtcbin can't be made here (the plug-ins are missing).
bool available();

class Peer
{
public:
    struct Shared : std::enable_shared_from_this<Shared>
    {
        static constexpr size_t maxSignals = 64;
        static constexpr uint64_t maxReceivedBytes = 8u * 1024u * 1024u;

        // An outgoing signalling text; dropped when 64 wait.
        void queueSignal (const juce::String& text);
        // A binary message; dropped when more than 8 MiB would wait.
        void onBinary (const void* data, size_t size);
        // Stores a channel in its slot ("motion" or the main one) and listens
        // to it; its callbacks hold the Shared weakly.
        void attach (std::shared_ptr<Platform::WebRtcChannel> channel);

        std::mutex mutex;
        std::deque<juce::String> signals;      // mutex
        std::deque<juce::MemoryBlock> received; // mutex
        uint64_t receivedBytes = 0;             // mutex
        std::atomic<bool> open { false };
        std::atomic<bool> closed { false };
        std::shared_ptr<Platform::WebRtcChannel> mainChannel, motionChannel; // mutex
    };

    static constexpr uint64_t maxBufferedBytes = 1024u * 1024u;

    // The member with the smaller id opens the channels and offers. A peer
    // that can't be made (the plug-ins are missing) is closed at once.
    Peer (int localId, int remoteId, const juce::String& roomCode, const juce::String& stunUrl);
    ~Peer();

    // An offer, answer or candidate of the remote member. False for anything
    // refused: an offer or answer from the wrong side, without a fingerprint
    // or with a wrong mac (closed is then set), or an unknown kind.
    bool handleSignal (const juce::var& message);
    // One binary message on the main channel; false when it is missing, not
    // open, has more than 1 MiB buffered, or refused the message.
    bool send (const void* data, size_t size);
    // Tells the remote member and ends the connection; closed is set.
    void close();

    std::vector<juce::String> takeSignals();
    std::vector<juce::MemoryBlock> takeReceived (int most);

    const std::shared_ptr<Shared> shared;
    const int localId, remoteId;
    const juce::String roomCode;

    Peer (const Peer&) = delete;
    Peer& operator= (const Peer&) = delete;

private:
    std::shared_ptr<Platform::WebRtcConnection> connection;
};
} // namespace DirectLink
