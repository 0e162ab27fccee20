#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

// One framed TCP connection (LinkFrame): a reader thread that hands every
// whole payload to messageReceived, and a writer that any thread may call.
// Writes are serialised by the connection lock, so frames never interleave.
class LinkConnection : public juce::Thread
{
public:
    // A frame written without any progress for this long closes the connection.
    static constexpr int writeStallMs = 2000;
    // The reader's longest wait before it looks at its exit flag again.
    static constexpr int readWaitMs = 100;

    LinkConnection (const juce::String& threadName, uint32_t frameMagic);
    ~LinkConnection() override;

    // Takes a connected socket: replaces any earlier one, marks the
    // connection connected, calls connectionMade on this thread and starts
    // the reader.
    void attachSocket (std::unique_ptr<juce::StreamingSocket> newSocket);

    // Writes one whole frame around the payload. Waits for room in the send
    // buffer as long as the other side keeps taking bytes; after writeStallMs
    // without progress, when the calling thread is asked to exit or when the
    // connection is being disconnected, it closes the socket (a half-written
    // frame would corrupt the stream) and answers false. False, with nothing
    // written, when no socket is connected. A reset peer never raises SIGPIPE.
    bool sendMessage (const void* payload, size_t size);
    bool sendMessage (const juce::MemoryBlock& payload) { return sendMessage (payload.getData(), payload.getSize()); }

    // Stops the reader (waiting up to 4000 ms) and frees the socket; calls
    // connectionLost when the connection was still connected. Never from the
    // reader thread itself.
    void disconnect();

    // Closes the socket now, from any thread including the reader: the reader
    // then ends and reports the loss.
    void closeSocket();

    bool isConnected() const noexcept { return connected.load(); }

    void run() override;

protected:
    virtual void connectionMade() {}
    virtual void connectionLost() {}
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;
    // The largest payload accepted in the next header.
    virtual uint32_t maxMessageSize() = 0;

private:
    // Reads exactly size bytes in readWaitMs waits; false on an exit request,
    // an error or a closed socket.
    bool readFully (void* dest, size_t size);
    void endConnection();

    const uint32_t magic;
    juce::CriticalSection connectionLock;
    std::unique_ptr<juce::StreamingSocket> socket;
    std::atomic<bool> connected { false };
    std::atomic<bool> abandoned { false };
    // JUCE's threads are detached: the reader's last store, read back after
    // the stop, is what orders its work before the socket and peer go.
    std::atomic<bool> readerDone { true };
};
