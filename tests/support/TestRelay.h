#pragma once

#include "support/TestCertificates.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvo::test
{
// One WebSocket connection as a relay script sees it. Every call blocks and
// returns false once the connection is gone.
class RelayPeer
{
public:
    virtual ~RelayPeer() = default;

    // The upgrade request: its target and one of its headers ("" when absent).
    virtual std::string target() const = 0;
    virtual std::string header (const std::string& name) const = 0;

    // Answers the upgrade with 101, or with status and no upgrade.
    virtual bool accept() = 0;
    virtual bool refuse (int status) = 0;

    virtual bool send (const std::string& bytes, bool isText) = 0;
    // One message in frames of at most pieceSize bytes.
    virtual bool sendInFragments (const std::string& bytes, bool isText, std::size_t pieceSize) = 0;

    // The next whole message; false when the connection ended, and then
    // closeCode() is the client's close status (0 when it sent none).
    virtual bool receive (std::string& bytes, bool& isText) = 0;
    virtual int closeCode() const = 0;

    // Sends a close frame with this status and waits for the client's answer.
    virtual bool close (int code) = 0;

    // Keeps the connection as it is until the relay stops or the time passes.
    virtual void hold (std::chrono::milliseconds limit) = 0;
};

// A WebSocket server on 127.0.0.1 whose every connection runs a script given
// by the test, over plain TCP or TLS. Stopped (and every connection cut) when
// it goes.
class TestRelay
{
public:
    using Script = std::function<void (RelayPeer&)>;

    explicit TestRelay (Script script, const TlsFiles* tls = nullptr);
    ~TestRelay();

    int port() const;
    // "ws://127.0.0.1:<port>", or "wss://localhost:<port>" with TLS.
    std::string url() const;
    int connectionsAccepted() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace orvo::test
