#include "platform/WebSocket.h"

namespace Platform
{
// No client is built in yet: every connection fails as "no answer".
// The network link supplies the real client.
std::unique_ptr<WebSocket> connectWebSocket (const juce::String&, int& httpStatus)
{
    httpStatus = 0;
    return nullptr;
}
} // namespace Platform
