#pragma once

#include "support/TestCertificates.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvo::test
{
// A request as the server read it.
struct SeenRequest
{
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;
    bool askedToContinue = false; // "Expect: 100-continue" came (and was answered)

    // The first header of that name (any case); "" when absent.
    std::string header (const std::string& name) const;
    bool hasHeader (const std::string& name) const;
};

// One request on its connection, as a handler sees it. The handler answers
// with raw bytes, so it can lie about the length, drip, hang or hang up.
class HttpExchange
{
public:
    virtual ~HttpExchange() = default;
    virtual const SeenRequest& request() const = 0;
    // False once the client is gone.
    virtual bool write (const std::string& bytes) = 0;
    // Keeps the connection as it is until the server stops or the time passes.
    virtual void hold (std::chrono::milliseconds limit) = 0;
};

// An HTTP server on 127.0.0.1 (plain or TLS) for tests: one request per
// connection, each passed to the test's handler on a thread of its own; the
// connection closes when the handler returns. Stopped (and every connection
// cut) when it goes.
class LocalHttpServer
{
public:
    using Handler = std::function<void (HttpExchange&)>;

    explicit LocalHttpServer (Handler handler, const TlsFiles* tls = nullptr);
    ~LocalHttpServer();

    int port() const;
    // "http://127.0.0.1:<port>", or "https://127.0.0.1:<port>" with TLS.
    std::string root() const;
    // Every request read so far, in order.
    std::vector<SeenRequest> requests() const;
    int connectionsAccepted() const;
    void stop();

    // A whole answer: status line, Content-Type, Content-Length, "Connection: close".
    static std::string response (int status, const std::string& body, const std::string& contentType = "application/json");

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace orvo::test
