#pragma once

#include <memory>

#include <juce_core/juce_core.h>

class LinkConnection;

// A TCP listener whose thread accepts connections and hands each to the
// LinkConnection that createConnection names, or closes it at once.
class LinkServer : public juce::Thread
{
public:
    static constexpr int stopMs = 4000;

    explicit LinkServer (const juce::String& threadName);
    ~LinkServer() override;

    // Stops any earlier listener, then listens on the port on every local
    // interface. False when the port can't be opened (nothing listens then).
    // Connections wait in the backlog until startAccepting.
    bool listen (int port);

    // Starts the accept thread on the open listener.
    void startAccepting();

    // Ends the accept loop (waiting up to 4000 ms) and closes the listener.
    void stop();

    void run() override;

protected:
    // The connection that takes over an accepted socket (it stays owned
    // elsewhere), or null to refuse it.
    virtual LinkConnection* createConnection() = 0;

private:
    void acceptLoop();

    std::unique_ptr<juce::StreamingSocket> listener;
    // Stored last by the accept loop and read after the stop (JUCE's threads
    // are detached, so the stop alone orders nothing for the sanitizer).
    std::atomic<bool> acceptDone { true };
};
