#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Platform
{
// The page bridge's HTTP and WebSocket server on 127.0.0.1, with one thread
// of its own. It checks every request (Host, token, Origin, method, sizes)
// and hands what passes to its handler on the message thread, in arrival
// order. The wire rules are in docs/page-bridge.md.
class BridgeServer
{
public:
    struct Reply
    {
        std::string body;
        std::string mimeType;
    };

    // Called on the message thread only, never after stop() has returned.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // path: what follows the token, from its "/" on, escapes and query kept.
        virtual std::optional<Reply> serveRequest (const juce::String& path) = 0;
        // A page took the WebSocket (any older one is closed first).
        virtual void pageOpened (std::uint64_t page) = 0;
        virtual void pageClosed (std::uint64_t page) = 0;
        // One text frame of the page, parsed with parseJsonSafely (void when
        // it is not JSON).
        virtual void pageMessage (std::uint64_t page, const juce::var& frame) = 0;
    };

    struct Limits
    {
        int firstPort = 47631;
        int portCount = 16;
        int maxConnections = 16;
        std::uint32_t maxHeaderBytes = 16 * 1024;
        std::size_t maxMessageBytes = std::size_t (64) << 20;
        std::size_t maxUnsentBytes = std::size_t (64) << 20;
    };

    // Binds the first free port of the fixed range, else any free port, and
    // starts serving. Null when no port can be bound at all.
    static std::shared_ptr<BridgeServer> start (Handler& handler, const Limits& limits);
    static std::shared_ptr<BridgeServer> start (Handler& handler) { return start (handler, Limits()); }

    virtual ~BridgeServer() = default;

    virtual int port() const noexcept = 0;
    // 32 lower-case hex digits of 128 random bits; a secret.
    virtual const juce::String& token() const noexcept = 0;
    // "http://127.0.0.1:<port>"
    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port()); }

    // Queues one text frame for the page; dropped unless that page still holds
    // the WebSocket. A page with more than the limit unsent is closed. Any thread.
    virtual void send (std::uint64_t page, std::string frame) = 0;

    // Closes every connection and ends the thread. Message thread; idempotent.
    virtual void stop() = 0;
};
} // namespace Platform
