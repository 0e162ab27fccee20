#pragma once

#include "platform/WebSocket.h"

#include <cstddef>

// The WebSocket client of this platform, on Boost.Beast and OpenSSL. Each
// socket runs one thread of its own that reads whole messages into a queue
// and carries out the sends; the caller's thread blocks while it connects.
namespace WebSocketLinux
{
// Resolving, connecting, the TLS handshake, the upgrade, a send and the
// closing handshake each get this long.
inline constexpr int timeoutMs = 6000;

// A received message larger than this ends the socket.
inline constexpr std::size_t maxMessageBytes = 1048576;

// While this much waits unread, the socket stops reading, so TCP holds the
// sender back instead of memory growing.
inline constexpr std::size_t maxQueuedBytes = 16u * 1024u * 1024u;

// "wss://" becomes "https://" and "ws://" becomes "http://", in any case;
// anything else stays as it is.
juce::String mapScheme (const juce::String& url);

// Connects to an http(s) address after mapScheme. Null on any failure;
// httpStatus is 0 unless the server answered the upgrade, in which case it is
// that answer's status (429 or 503 for a refused upgrade). "https://" checks
// the server's certificate against the system's trusted ones and its name.
std::unique_ptr<Platform::WebSocket> connect (const juce::String& url, int& httpStatus);
} // namespace WebSocketLinux
