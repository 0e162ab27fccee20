#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform
{
// One data channel of a WebRtcConnection. Its callbacks run on GStreamer's
// threads; everything else may be called from any thread.
class WebRtcChannel : public std::enable_shared_from_this<WebRtcChannel>
{
public:
    struct Callbacks
    {
        std::function<void()> opened;
        std::function<void()> closed;
        std::function<void (const void* data, size_t size)> binary;
    };

    ~WebRtcChannel();

    WebRtcChannel (const WebRtcChannel&) = delete;
    WebRtcChannel& operator= (const WebRtcChannel&) = delete;

    juce::String label() const { return labelText; }
    bool isOpen() const noexcept { return openNow.load(); }
    juce::uint64 bufferedAmount() const;

    // Sends one binary message; false when the channel is not open or refused it.
    bool send (const void* data, size_t size);

    // Asks the remote side to close the channel too.
    void close();

    // Replaces the callbacks. A channel that opened or closed before they
    // were set reports it at once, so nothing is missed.
    void setCallbacks (Callbacks newCallbacks);

    // A GstWebRTCDataChannel; takes over one reference to it. For the
    // connection's own use.
    static std::shared_ptr<WebRtcChannel> adopt (void* channelObject);

    void reportOpen();
    void reportClosed();
    void reportBinary (const void* data, size_t size);

private:
    explicit WebRtcChannel (void* channelObject);
    void connectSignals();

    void* channel = nullptr; // GstWebRTCDataChannel, one reference held
    juce::String labelText;
    std::atomic<bool> openNow { false }, closedNow { false };
    std::mutex callbackLock;
    Callbacks callbacks; // callbackLock
    std::vector<unsigned long> handlers;
};

// A peer connection on GStreamer's webrtcbin that carries data channels only.
// Driven through GObject signals and properties: the headers of
// libgstwebrtc are not used, its session description is reached through its
// GType and the library's exported constructor.
//
// The callbacks run on GStreamer's threads. close() must be called by the
// owner (never from a callback); it stops every thread of the connection.
class WebRtcConnection
{
public:
    struct Config
    {
        // "stun://host:port", or empty for host candidates only.
        juce::String stunServer;
        // When not empty, ICE gathers on these local addresses only.
        juce::StringArray localAddresses;
        // This side makes the offer whenever negotiation is needed; the other only answers.
        bool offering = false;
    };

    struct Callbacks
    {
        // "offer" or "answer", and the description as text with CRLF line ends.
        std::function<void (const juce::String& type, const juce::String& sdp)> localDescription;
        // The "candidate:..." text and the index of its m-line.
        std::function<void (const juce::String& candidate, int mLine)> localCandidate;
        // The connection failed or closed.
        std::function<void()> failedOrClosed;
        // A channel the remote side opened.
        std::function<void (std::shared_ptr<WebRtcChannel>)> dataChannel;
    };

    // Null when GStreamer lacks webrtcbin or its helpers (a missing plug-in).
    static std::shared_ptr<WebRtcConnection> create (const Config& config, Callbacks callbacks);

    // True when connections can be made in this process (initialises GStreamer once).
    static bool isAvailable();

    ~WebRtcConnection();

    WebRtcConnection (const WebRtcConnection&) = delete;
    WebRtcConnection& operator= (const WebRtcConnection&) = delete;

    // Before start: a channel that this side offers. maxRetransmits < 0 keeps
    // the channel reliable. Null when webrtcbin refused it.
    std::shared_ptr<WebRtcChannel> createDataChannel (const juce::String& label, bool ordered, int maxRetransmits);

    // Sets the connection going; an offering side negotiates by itself.
    void start();

    // "offer" or "answer". False when the text is no session description;
    // an offer is answered by itself.
    bool setRemoteDescription (const juce::String& type, const juce::String& sdp);

    // A "candidate:..." text of the remote side.
    void addRemoteCandidate (const juce::String& candidate, int mLine);

    void close();

    struct Core;

private:
    explicit WebRtcConnection (std::shared_ptr<Core> core);
    std::shared_ptr<Core> core;
};
} // namespace Platform
