/*
 * Forwards connection requests to the Beast-based Linux implementation, which zeroes httpStatus
 * before parsing the URL.
 */
#include "platform/WebSocket.h"

#include "platform/WebSocketLinux.h"

namespace Platform
{
std::unique_ptr<WebSocket> connectWebSocket (const juce::String& url, int& httpStatus)
{
    return WebSocketLinux::connect (url, httpStatus);
}
} // namespace Platform
