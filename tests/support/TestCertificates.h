#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace orvo::test
{
// Runs the openssl tool with the arguments in the folder (relative paths name
// files there); its output goes to output when given. A failure fails the
// calling test.
bool runOpenssl (const juce::File& folder, juce::StringArray args, juce::String* output = nullptr);

// A server certificate and its private key, as PEM files.
struct TlsFiles
{
    std::string certificateChain;
    std::string privateKey;
};

// Certificates for the test servers, made with the openssl tool once per
// process in the isolated home: a test authority and three server
// certificates.
struct TestCertificates
{
    // Made on first use; a failure to make them fails the calling test.
    static const TestCertificates& shared();

    // Points OpenSSL of this process at the test authority (SSL_CERT_FILE).
    // Call it before any thread that may read the environment is started.
    void trustAuthority() const;

    std::string authority;  // the authority's certificate
    TlsFiles localhost;     // "localhost" and 127.0.0.1, signed by the authority
    TlsFiles otherName;     // "other.example", signed by the authority
    TlsFiles selfSigned;    // "localhost" and 127.0.0.1, signed by itself
};
} // namespace orvo::test
