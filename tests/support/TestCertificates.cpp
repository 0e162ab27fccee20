/*
 * Makes a small set of certificates by running the openssl tool in a folder below HOME. shared()
 * calls make() once, which writes the configuration, creates the authority, signs two server
 * certificates with it and adds a self-signed one. The result holds only file paths, which the
 * test servers and trustAuthority() then use. HOME must already point at the isolated home when
 * shared() is first called.
 */
#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace orvo::test
{
namespace
{
// The last three sections are chosen by name through -extensions. The subject in [dn] gives way to
// the -subj passed on each call.
const char* const config = R"(
[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost, IP:127.0.0.1
extendedKeyUsage = serverAuth
[other]
basicConstraints = CA:FALSE
subjectAltName = DNS:other.example
extendedKeyUsage = serverAuth
)";

} // namespace

bool runOpenssl (const juce::File& folder, juce::StringArray args, juce::String* output)
{
    // Each insert goes to the front, so the command is built backwards: "req -new" ends up as "env
    // -C <folder> openssl req -new".
    args.insert (0, "openssl");
    juce::ChildProcess process;
    // The tool writes relative paths: run it from the folder through env -C.
    args.insert (0, folder.getFullPathName());
    args.insert (0, "-C");
    args.insert (0, "env");
    if (! process.start (args))
        return false;
    // The output is drained before waiting, because a child facing a full pipe would block and not
    // exit. The wait after it is limited to 20 seconds.
    const auto text = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (20000) || process.getExitCode() != 0)
    {
        ADD_FAILURE() << args.joinIntoString (" ") << ": " << text;
        return false;
    }
    if (output != nullptr)
        *output = text;
    return true;
}

namespace
{
juce::StringArray newKey (const char* keyFile)
{
    // -nodes leaves the key unencrypted, so no passphrase is asked for here or when a server loads
    // it.
    return { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile };
}

TestCertificates make()
{
    const auto home = juce::File (juce::String (std::getenv ("HOME")));
    const auto folder = home.getChildFile ("test-certificates");
    folder.createDirectory();
    folder.getChildFile ("openssl.cnf").replaceWithText (config);

    const juce::StringArray common { "-config", "openssl.cnf", "-days", "2" };
    // With -x509 the tool signs the certificate with its own new key, which suits both the
    // authority and the self-signed server certificate.
    auto request = [&] (const char* key, const char* out, const char* subject, const char* extensions)
    {
        juce::StringArray args { "req", "-x509" };
        args.addArray (newKey (key));
        args.addArray ({ "-out", out, "-subj", subject, "-extensions", extensions });
        args.addArray (common);
        return runOpenssl (folder, args);
    };
    // Takes two steps: a signing request with a new key, then a certificate signed by the
    // authority. The extensions are named in the second step, since that is where the
    // certificate's contents are settled. For "localhost" this leaves localhost.key, localhost.csr
    // and localhost.pem.
    auto signedLeaf = [&] (const char* name, const char* extensions)
    {
        const auto key = juce::String (name) + ".key";
        const auto csr = juce::String (name) + ".csr";
        const auto pem = juce::String (name) + ".pem";
        juce::StringArray args { "req", "-new" };
        args.addArray (newKey (key.toRawUTF8()));
        args.addArray ({ "-out", csr, "-subj", "/CN=" + juce::String (name), "-config", "openssl.cnf" });
        return runOpenssl (folder, args)
               && runOpenssl (folder, { "x509", "-req", "-in", csr, "-CA", "authority.pem", "-CAkey", "authority.key",
                                        "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", "openssl.cnf",
                                        "-extensions", extensions });
    };

    // The authority must come first, because both signed certificates need its key and
    // certificate. The first failure skips the rest.
    const bool made = request ("authority.key", "authority.pem", "/CN=Orvo Test Authority", "authority")
                      && signedLeaf ("localhost", "localhost")
                      && signedLeaf ("other", "other")
                      && request ("self.key", "self.pem", "/CN=localhost", "localhost");
    // The failure is recorded but does not stop the function, so the paths below are filled in
    // even if their files do not exist.
    EXPECT_TRUE (made) << "test certificates could not be made";

    auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };
    TestCertificates certificates;
    certificates.authority = path ("authority.pem");
    certificates.localhost = { path ("localhost.pem"), path ("localhost.key") };
    certificates.otherName = { path ("other.pem"), path ("other.key") };
    certificates.selfSigned = { path ("self.pem"), path ("self.key") };
    return certificates;
}
} // namespace

const TestCertificates& TestCertificates::shared()
{
    // The static is initialised once even if several threads ask together, and a failed attempt is
    // not repeated.
    static const TestCertificates certificates = make();
    return certificates;
}

void TestCertificates::trustAuthority() const
{
    // OpenSSL looks at this variable when a context loads its default verify paths, so contexts
    // that did so earlier are unaffected.
    setenv ("SSL_CERT_FILE", authority.c_str(), 1);
}
} // namespace orvo::test
