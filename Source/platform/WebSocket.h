#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Platform
{
// A connected WebSocket that carries whole text or binary messages. Owned
// through a std::unique_ptr by its user.
class WebSocket
{
public:
    virtual ~WebSocket() = default;

    // Sends one whole message; false when the socket is closed or sending failed.
    virtual bool send (const void* data, juce::uint32 size, bool isText) = 0;

    // Takes the next received message: 1 when one was taken, 0 when none came
    // within the time-out, -1 when the socket is closed and nothing is left.
    virtual int receive (juce::MemoryBlock& message, bool& isText, int timeoutMs) = 0;

    // The close status the server sent; 0 when none.
    virtual int closeStatus() const = 0;

    virtual void close() = 0;
};

// Opens a WebSocket to a "ws://" or "wss://" URL. Null when it can't be
// opened; httpStatus is set to 0 first and then to the status the server
// answered with, if any (for example 429 or 503 for a refused upgrade).
std::unique_ptr<WebSocket> connectWebSocket (const juce::String& url, int& httpStatus);
} // namespace Platform
