#pragma once

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A client of the page bridge on real sockets, for tests on the message
// thread: every wait runs the message loop, so the bridge's handler can
// answer meanwhile. Waits end after a few seconds at most.
namespace orvo::test
{
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer
{
    int status = 0; // 0: the connection closed without an answer
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};

// The Host header a request to port should carry.
std::string hostFor (int port);

// One request on a fresh connection. Host is hostFor (port) unless headers
// give one (an empty value leaves it out).
HttpAnswer httpRequest (int port, const std::string& target, const Headers& headers = {},
                        const std::string& method = "GET");

// The headers of a WebSocket upgrade request, with the Origin unless empty.
Headers upgradeHeaders (const std::string& origin);

// Sends bytes as they are and reads what comes back until the server closes
// or the wait ends: the status of the first answer, 0 for none.
int rawRequest (int port, const std::string& bytes);

// Runs the message loop until done() or the wait ends; true when done.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000);

// A page's WebSocket.
class PageSocket
{
public:
    // Opens target ("/<token>/__bridge__/socket") with the Origin (none when
    // empty). Null when refused (status -1) or not connected (status 0).
    static std::unique_ptr<PageSocket> open (int port, const std::string& target, const std::string& origin,
                                             int& status);
    ~PageSocket();

    void send (const std::string& text);
    void sendBinary (const std::string& bytes);
    // The next text frame; nullopt when none came in time or the socket closed.
    std::optional<std::string> receive (int timeoutMs = 5000);
    // Waits for the server to close the socket (frames that come first are
    // dropped); true when it did in time.
    bool waitForClose (int timeoutMs = 5000);
    bool isClosed() const;

    // Stops or resumes reading, so that the server's frames pile up.
    void pauseReading (bool paused);

    class Impl;

private:
    explicit PageSocket (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

// A page frame {"eventId": id, "payload": payload} as text, and back.
std::string pageFrame (const juce::String& eventId, const juce::var& payload);
juce::var frameOf (const std::string& text);
} // namespace orvo::test
